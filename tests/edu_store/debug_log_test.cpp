/*
 * Exercises the student debug log, where one call writes a line both to standard error and to
 * logs/student-debug.log below the application folder. The tests share a fixture that supplies
 * `root`; they log through edu::student_debug_log and then compare the captured output, the file
 * read back, or both. Beyond the line format they pin down what happens when the folder is gone,
 * when the file cannot be written and when several threads log at once.
 */
#include "edu/store/debug_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/time.h"
#include "tests/edu_store/temp_app_dir.h"

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

namespace {

class DebugLog : public edu_store_test::TempAppDir {
  protected:
    fs::path log_file() const { return root / "logs" / "student-debug.log"; }

    // Logs one line and answers what reached standard error.
    static std::string log_capturing_stderr(std::string_view event, std::string_view details) {
        ::testing::internal::CaptureStderr();
        edu::student_debug_log(event, details);
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(DebugLog, WritesTimeEventAndDetailsToFileAndStandardError) {
    const std::string printed = log_capturing_stderr("run_event.built", "0.1.1-20260517.025420");
    const std::string written = read_file(log_file());

    // The printed line is the file's line plus a prefix. The time must therefore be read once per
    // call, because two clock readings could differ in the fraction.
    EXPECT_EQ(printed, "[student-debug] " + written);
    // The fraction is either absent or has exactly 3, 6 or 9 digits. The outer parentheses make
    // the whole time match[1], which is parsed below.
    static const std::regex line{
        R"(^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?[+-]\d\d:\d\d) )"
        R"(run_event\.built 0\.1\.1-20260517\.025420\n$)"};
    // std::smatch holds iterators into `written`, so that string has to stay alive while `match`
    // is used.
    std::smatch match;
    ASSERT_TRUE(std::regex_match(written, match, line)) << written;

    // The time is now, in the machine's local offset (never "Z").
    const auto time = support::parse_rfc3339(match[1].str());
    ASSERT_TRUE(time) << time.error();
    EXPECT_EQ(time->offset, support::local_offset_at_utc(time->utc));
    EXPECT_LT(std::chrono::abs(support::now_utc().seconds() - time->utc.seconds()),
              std::chrono::minutes{1});
}

TEST_F(DebugLog, DetailsAreWrittenUnchangedAndLinesAppend) {
    edu::student_debug_log("a.first", "");
    // The line break in the details is not escaped, so this call takes up two lines of the file
    // and the two calls together make three.
    edu::student_debug_log("b.second", "x=1 y=two\nthird line");
    std::istringstream lines{read_file(log_file())};
    std::string first, second, third, rest;
    std::getline(lines, first);
    std::getline(lines, second);
    std::getline(lines, third);
    EXPECT_TRUE(first.ends_with(" a.first ")) << first;  // empty details: a blank before the end
    EXPECT_TRUE(second.ends_with(" b.second x=1 y=two")) << second;
    EXPECT_EQ(third, "third line");
    EXPECT_FALSE(std::getline(lines, rest));
}

TEST_F(DebugLog, RecreatesADeletedLogsFolder) {
    edu::student_debug_log("one.before", "");
    // Text written through a handle still open on the deleted file would vanish, so the next call
    // has to create both folder and file again.
    fs::remove_all(root / "logs");
    edu::student_debug_log("two.after", "");
    const std::string written = read_file(log_file());
    EXPECT_EQ(written.find("one.before"), std::string::npos);
    EXPECT_NE(written.find("two.after"), std::string::npos);
}

TEST_F(DebugLog, FailureToWriteTheFileIsIgnored) {
    // With a plain file in its place the folder cannot be created, yet standard error must still
    // get the complete line.
    write_file(root / "logs", "not a folder");
    const std::string printed = log_capturing_stderr("window_event.focused", "focused=true");
    EXPECT_TRUE(printed.starts_with("[student-debug] ")) << printed;
    EXPECT_TRUE(printed.ends_with(" window_event.focused focused=true\n")) << printed;
    EXPECT_EQ(read_file(root / "logs"), "not a folder");

    // A folder standing where the file should be.
    fs::remove(root / "logs");
    fs::create_directories(log_file());
    EXPECT_NO_FATAL_FAILURE(log_capturing_stderr("x.y", ""));
}

TEST_F(DebugLog, LinesOfConcurrentThreadsStayWhole) {
    constexpr int per_thread = 200;
    const std::string padding(300, 'p');
    ::testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // `t` is copied because the loop goes on changing it; the other variables outlive the
        // threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                edu::student_debug_log("thread.line", "t=" + std::to_string(t) + " i=" +
                                                          std::to_string(i) + " " + padding);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    ::testing::internal::GetCapturedStderr();

    std::istringstream lines{read_file(log_file())};
    std::set<std::string> seen;
    static const std::regex whole{R"(^\S+ thread\.line t=\d i=\d+ p{300}$)"};
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(std::regex_match(line, whole)) << line;
        // Dropping the time leaves a key such as " t=2 i=17 ppp...". A lost or doubled line then
        // shows as fewer than 4 * 200 = 800 distinct keys.
        seen.insert(line.substr(line.find(" t=")));
    }
    EXPECT_EQ(seen.size(), 4u * per_thread);
}

}  // namespace
