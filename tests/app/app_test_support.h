#pragma once
// Shared pieces of the application tests: a private application directory per test (the debug
// log lands there), the process-wide flags reset, a headless shell with the main window.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/student_app.h"
#include "edu/records/assignment.h"
#include "platform/shell/headless_shell.h"
#include "tests/common/scoped_env.h"
#include "tests/common/temp_dir.h"

namespace app_test {

class AppTest : public ::testing::Test {
  protected:
    void SetUp() override;

    // The debug log's lines without their time: "event details".
    std::vector<std::string> log_lines() const;
    // The lines whose event begins with `prefix`.
    std::vector<std::string> log_lines(std::string_view prefix) const;

  private:
    test_support::TempDir app_dir_folder_;

  protected:
    // INKWARDEN_EDU_APP_DIR points here while the test runs; removed with everything in it
    // afterwards.
    const std::filesystem::path app_dir = app_dir_folder_.path();

  private:
    test_support::ScopedEnv app_dir_env_{"INKWARDEN_EDU_APP_DIR", app_dir.c_str()};
};

// The configuration of the application with a one-page placeholder asset table.
platform::AppConfig test_config();

// An AppTest with the student application on a headless shell.
class StudentTest : public AppTest {
  protected:
    // Makes the application and its shell and hands the shell the application's states;
    // `adjust` may change the hooks before the shell takes them.
    void open_student(app::StudentApp::Options options = {},
                      platform::AppConfig config = test_config(),
                      const std::function<void(platform::AppHooks&)>& adjust = {});
    // The application goes first: it joins its threads while the shell still exists.
    void close_student();
    void TearDown() override;

    std::unique_ptr<app::StudentApp> student;
    std::unique_ptr<platform::HeadlessShell> shell;
};

// An assignment with the given policy that is open now for everyone.
edu::Assignment open_assignment(std::string id, bool lockdown, bool fullscreen);

}  // namespace app_test
