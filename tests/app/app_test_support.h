#pragma once
// Shared pieces of the application tests: a private application directory per test (the debug
// log lands there), the process-wide flags reset, a headless shell with the main window.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "edu/records/assignment.h"
#include "platform/shell/headless_shell.h"

namespace app_test {

class AppTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The debug log's lines without their time: "event details".
    std::vector<std::string> log_lines() const;
    // The lines whose event begins with `prefix`.
    std::vector<std::string> log_lines(std::string_view prefix) const;

    std::filesystem::path app_dir;
};

// The configuration of the application with a one-page placeholder asset table.
platform::AppConfig test_config();

// An assignment with the given policy that is open now for everyone.
edu::Assignment open_assignment(std::string id, bool lockdown, bool fullscreen);

}  // namespace app_test
