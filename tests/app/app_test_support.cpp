/*
 * Resets the process-wide flags, reads the debug log back and builds the configuration, assignment
 * and headless application that the tests run on. open_student() creates the application first,
 * because the shell is built from its hooks, and only then passes the finished shell to
 * manage_states(). TearDown() closes both before the base fixture finishes.
 */
#include "tests/app/app_test_support.h"

#include <fstream>

#include "app/config.h"
#include "app/flags.h"

namespace app_test {

void AppTest::SetUp() {
    app::ASSIGNMENT_LOCKDOWN_ACTIVE = false;
    app::WINDOWS_EXPORT_SAVE_DIALOG_ACTIVE = false;
    app::LOCKDOWN_FULLSCREEN_VIOLATION_REPORTED = false;
}

std::vector<std::string> AppTest::log_lines() const {
    std::vector<std::string> lines;
    std::ifstream in(app_dir / "logs" / "student-debug.log");
    std::string line;
    while (std::getline(in, line)) {
        auto blank = line.find(' ');
        // Cuts through the first space, which drops the time. A line without a space, such as the
        // tail of an entry that contained a line break, is kept whole.
        lines.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
    }
    return lines;
}

std::vector<std::string> AppTest::log_lines(std::string_view prefix) const {
    std::vector<std::string> matching;
    // The temporary vector lives until the loop ends, so its lines can be moved out.
    for (std::string& line : log_lines())
        if (line.starts_with(prefix)) matching.push_back(std::move(line));
    return matching;
}

platform::AppConfig test_config() {
    // Static storage keeps the asset valid after the function returns, since the span only points
    // at it.
    static constexpr platform::ServedAsset page{"/index.html", "text/html",
                                                "<!doctype html><title>placeholder</title>"};
    auto config = app::build_app_config(std::span(&page, 1), false);
    if (!config) throw std::logic_error(config.error());
    return *config;
}

edu::Assignment open_assignment(std::string id, bool lockdown, bool fullscreen) {
    edu::Assignment assignment;
    assignment.id = std::move(id);
    assignment.title = "Essay";
    assignment.course = "English";
    assignment.policy.require_lockdown = lockdown;
    assignment.policy.require_fullscreen = fullscreen;
    assignment.temporary_access_until = "2099-01-01T00:00:00+00:00";
    return assignment;
}

void StudentTest::open_student(app::StudentApp::Options options, platform::AppConfig config,
                               const std::function<void(platform::AppHooks&)>& adjust) {
    student = std::make_unique<app::StudentApp>(std::move(options));
    platform::AppHooks hooks = student->hooks();
    // An empty function is the default and must not be called.
    if (adjust) adjust(hooks);
    shell = std::make_unique<platform::HeadlessShell>(std::move(config), std::move(hooks));
    student->manage_states(*shell);
}

void StudentTest::close_student() {
    student.reset();
    shell.reset();
}

void StudentTest::TearDown() {
    close_student();
    AppTest::TearDown();
}

}  // namespace app_test
