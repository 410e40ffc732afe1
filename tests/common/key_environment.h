#pragma once
// For test programs that save or load documents: the installation key is looked up
// once per process, so for the whole run the user's folders point into one
// temporary folder and the key store is an in-memory one. Including this header
// registers the environment once per program.

#include <gtest/gtest.h>

#include <memory>

#include "core/signing.h"
#include "platform/keystore/keystore.h"
#include "tests/common/scoped_env.h"
#include "tests/common/temp_dir.h"

namespace test_support {

class KeyEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        home_ = std::make_unique<TempDir>();
        home_env_ = std::make_unique<ScopedEnv>("HOME", home_->path().c_str());
        data_env_ = std::make_unique<ScopedEnv>("XDG_DATA_HOME", (home_->path() / "data").c_str());
        core::installation_keys().set_key_store(std::make_shared<platform::MemoryKeyStore>());
    }
    void TearDown() override {
        data_env_.reset();
        home_env_.reset();
        home_.reset();
    }

  private:
    std::unique_ptr<TempDir> home_;
    std::unique_ptr<ScopedEnv> home_env_;
    std::unique_ptr<ScopedEnv> data_env_;
};

[[maybe_unused]] inline ::testing::Environment* const key_environment =
    ::testing::AddGlobalTestEnvironment(new KeyEnvironment);

}  // namespace test_support
