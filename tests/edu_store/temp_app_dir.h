#pragma once

// A fresh application directory for one test: a temporary folder that
// INKWARDEN_EDU_APP_DIR points at while the test runs, removed afterwards.

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/common/scoped_env.h"
#include "tests/common/temp_dir.h"

namespace edu_store_test {

class TempAppDir : public ::testing::Test {
  protected:
    test_support::TempDir dir_;
    const std::filesystem::path root = dir_.path();

  private:
    test_support::ScopedEnv app_dir_{"INKWARDEN_EDU_APP_DIR", root.c_str()};
};

}  // namespace edu_store_test
