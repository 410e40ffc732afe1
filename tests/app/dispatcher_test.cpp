/*
 * Sends commands by name with JSON arguments through the headless shell and checks the exact
 * answers and side effects. Most tests use call(), which returns the finished answer. The
 * asynchronous ones register their own commands and hand a CommandCall straight to the
 * application, so that they can observe the time between dispatch and answer. Links that would be
 * opened are recorded in the fixture instead, and log entries are read back from the test's own
 * directory.
 */
#include <condition_variable>
#include <future>
#include <mutex>

#include "app/student_app.h"
#include "edu/store/paths.h"
#include "edu/store/storage.h"
#include "tests/app/app_test_support.h"

namespace {

using Answer = platform::HeadlessShell::Answer;

// Replaces the link launcher with a recorder. The callback captures the fixture itself, which
// works because TearDown() destroys the application while these members still exist.
class DispatcherTest : public app_test::StudentTest {
  protected:
    void SetUp() override {
        // The flags are reset before the application is constructed, so it does not start with
        // values left by an earlier test.
        AppTest::SetUp();
        app::StudentApp::Options options;
        options.support_email = "support@inkwarden.example";
        options.open_link = [this](std::string_view link) -> std::expected<void, std::string> {
            // The link is recorded before the simulated failure is considered, so `opened` shows
            // attempts and not just successes.
            opened.emplace_back(link);
            if (launcher_error) return std::unexpected(*launcher_error);
            return {};
        };
        open_student(std::move(options));
    }
    Answer call(std::string_view name, std::string_view args) { return shell->call(name, args); }

    std::vector<std::string> opened;
    std::optional<std::string> launcher_error;
};

TEST_F(DispatcherTest, NamesMatchExactly) {
    // The same arguments succeed under the exact name, so the failures below can only come from
    // the name.
    EXPECT_TRUE(call("check_spelling", R"({"request":{"text":""}})").ok);
    using namespace std::string_view_literals;
    // The sv suffix keeps the length of each name. As a plain C string, "check_spelling\0x" would
    // end at the NUL and turn into the valid name.
    for (std::string_view name :
         {"Check_spelling"sv, "check_spelling "sv, " check_spelling"sv, "check_spellin"sv,
          "check_spellingx"sv, ""sv, "check_spelling\0x"sv, "load_homework"sv}) {
        Answer answer = call(name, R"({"request":{"text":""}})");
        EXPECT_FALSE(answer.ok) << name;
        EXPECT_EQ(answer.text, platform::command_not_found_error(name));
    }
}

TEST_F(DispatcherTest, UnreadableArgumentsGetTheArgumentErrorAndRunNothing) {
    struct Case {
        const char* command;
        const char* args;
        const char* key;
        const char* message;  // part of the reader's text
    };
    // A request may also be an array read by position. There both elements must be present, so
    // ["a"] fails with length 1, although the object form may leave out the language. Three
    // elements are too many, and an empty array reports length 0.
    const Case cases[] = {
        {"check_spelling", "{}", "request", "missing field `request`"},
        {"check_spelling", R"({"request":null})", "request", "invalid type: null"},
        {"check_spelling", R"({"request":5})", "request", "invalid type: integer `5`"},
        {"check_spelling", R"({"request":{"txt":"a"}})", "request", "missing field `text`"},
        {"check_spelling", R"({"request":{"text":"a","text":"b"}})", "request",
         "duplicate field `text`"},
        {"check_spelling", R"({"request":{"text":7}})", "request", "invalid type: integer `7`"},
        {"check_spelling", R"({"request":[]})", "request", "invalid length 0"},
        {"check_spelling", R"({"request":["a"]})", "request",
         "invalid length 1, expected struct CheckSpellingRequest with 2 elements"},
        {"check_spelling", R"({"request":["a",null,1]})", "request",
         "invalid length 3, expected fewer elements in array"},
        {"check_spelling", "[]", "request", "not a JSON object"},
        {"check_spelling", "{", "request", "EOF"},
        {"open_support_email", "{}", "mailtoUrl", "missing field `mailtoUrl`"},
        {"open_support_email", R"({"mailtoUrl":"a","mailtoUrl":"b"})", "mailtoUrl",
         "duplicate field `mailtoUrl`"},
        {"open_support_email", R"({"mailtoUrl":5})", "mailtoUrl", "invalid type: integer `5`"},
        {"student_frontend_debug_log", R"({"request":{"details":"x"}})", "request",
         "missing field `event`"},
        {"student_frontend_debug_log", R"({"request":{"event":"e","details":3}})", "request",
         "invalid type: integer `3`"},
        {"check_input_allowed", R"({"request":["a1","Ann"]})", "request", "invalid length 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        Answer answer = call(c.command, c.args);
        EXPECT_FALSE(answer.ok);
        // The error must name both the command and the argument key in backticks, so a message
        // that merely contains the bare word does not pass.
        EXPECT_NE(answer.text.find(std::string("`") + c.command + "`"), std::string::npos)
            << answer.text;
        EXPECT_NE(answer.text.find(std::string("`") + c.key + "`"), std::string::npos)
            << answer.text;
        EXPECT_NE(answer.text.find(c.message), std::string::npos) << answer.text;
    }
    // Checked once after the loop: a single rejected call that still opened a link or wrote a
    // frontend entry would show up here.
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(log_lines("frontend.").empty());
}

TEST_F(DispatcherTest, HostileArgumentsAreAnsweredWithAnError) {
    // Covers deep nesting, invalid UTF-8, a lone surrogate, a number too large for a double,
    // trailing text, an unterminated string and values that are not objects. The entry with the
    // NUL passes its length of 26 explicitly, because the constructor without a length would stop
    // at the NUL and test a truncated text instead. That count must follow any edit to the
    // literal.
    std::vector<std::string> hostile = {
        std::string(100000, '['),
        R"({"request":)" + std::string(100000, '[') + "}",
        std::string("{\"request\":{\"text\":\"\xff\xfe\"}}"),
        // A raw NUL inside a text.
        std::string("{\"request\":{\"text\":\"a\0b\"}}", 26),
        R"({"request":{"text":"\ud800"}})",
        R"({"request":{"text":"a","language":1e999}})",
        R"({"request":{"text":"a"}} trailing)",
        "{\"request\":{\"text\":\"" + std::string(1 << 20, 'x'),
        "\"just a string\"",
        "null",
    };
    for (const std::string& args : hostile) {
        // Each input goes to commands with different argument shapes, so it has to fail for all
        // four, whether through its syntax or through a missing or mistyped field.
        for (const char* command : {"check_spelling", "student_frontend_debug_log",
                                    "open_support_email", "check_input_allowed"}) {
            Answer answer = call(command, args);
            // Only the first 40 bytes are printed, since some inputs are very long; substr()
            // accepts shorter ones as they are.
            EXPECT_FALSE(answer.ok) << command << " " << args.substr(0, 40);
        }
    }
    EXPECT_TRUE(opened.empty());
}

TEST_F(DispatcherTest, CheckSpellingAnswersUtf16Ranges) {
    platform::SpellChecker probe;
    // The expected ranges depend on an installed dictionary, so without one the test is skipped
    // and not failed.
    if (!probe.has_dictionary()) GTEST_SKIP() << "no en_US dictionary installed";
    struct Case {
        const char* args;
        const char* answer;
    };
    // Ranges are half-open and count UTF-16 units. In the second case the emoji takes two units
    // and the space one, so "teh" covers 3 to 6; counting code points would give 2 to 5, and UTF-8
    // bytes 5 to 8. A blank or null language is accepted, and an unknown key beside the request is
    // ignored.
    const Case cases[] = {
        {R"({"request":{"text":"Helo wrld","language":"en-US"}})",
         R"([{"start":0,"end":4},{"start":5,"end":9}])"},
        {R"({"request":{"text":"\ud83d\ude00 teh","language":"   "}})", R"([{"start":3,"end":6}])"},
        {R"({"request":["all good here",null]})", "[]"},
        {R"({"request":{"text":""},"extra":true})", "[]"},
    };
    for (const Case& c : cases) {
        Answer answer = call("check_spelling", c.args);
        EXPECT_TRUE(answer.ok) << answer.text;
        EXPECT_EQ(answer.text, c.answer) << c.args;
    }
    // A huge text is answered, not refused.
    std::string huge = R"({"request":{"text":")";
    // Each round adds five units, so 200000 rounds put the misspelled word at 1000000, and its
    // four letters end at 1000004.
    for (int i = 0; i < 200000; ++i) huge += "word ";
    huge += "wrld\"}}";
    Answer answer = call("check_spelling", huge);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, R"([{"start":1000000,"end":1000004}])");
}

TEST_F(DispatcherTest, SupportEmailOpensOnlyLinksToTheSupportAddress) {
    struct Case {
        const char* link;
        const char* error;  // none: opened
    };
    // The scheme and address are compared with case, while the field name is not: "Subject"
    // passes. Empty fields between ampersands are tolerated. Field names are decoded before the
    // check, so "%61ttach" is refused just like "attach".
    const Case cases[] = {
        {"mailto:support@inkwarden.example", nullptr},
        {"mailto:support@inkwarden.example?subject=Help&body=It%20broke", nullptr},
        {"mailto:support@inkwarden.example?Subject=a&&body=", nullptr},
        {"MAILTO:support@inkwarden.example", "unsupported support email recipient"},
        {"mailto:Support@inkwarden.example", "unsupported support email recipient"},
        {"mailto:support@inkwarden.exampl", "unsupported support email recipient"},
        {"mailto:support@inkwarden.example.evil", "unsupported support email recipient"},
        {"mailto:support@inkwarden.example,other@evil.example",
         "unsupported support email recipient"},
        {"mailto:other@evil.example", "unsupported support email recipient"},
        {"https://evil.example/", "unsupported support email recipient"},
        {"", "unsupported support email recipient"},
        // Further recipients or attachments are not what the support form sends.
        {"mailto:support@inkwarden.example?to=other@evil.example",
         "unsupported support email field"},
        {"mailto:support@inkwarden.example?subject=a&cc=other@evil.example",
         "unsupported support email field"},
        {"mailto:support@inkwarden.example?attach=/home/student/.ssh/id_ed25519",
         "unsupported support email field"},
        {"mailto:support@inkwarden.example?%61ttach=/etc/passwd",
         "unsupported support email field"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        // All cases share one fixture, so links from the previous case have to be dropped first.
        opened.clear();
        // The link is put into the JSON without escaping, so a new case must not contain quotes or
        // backslashes.
        std::string args = std::string(R"({"mailtoUrl":)") + "\"" + c.link + "\"}";
        Answer answer = call("open_support_email", args);
        if (!c.error) {
            EXPECT_TRUE(answer.ok) << answer.text;
            EXPECT_EQ(answer.text, "null");
            // The launcher receives the link unchanged, with its percent escapes intact.
            EXPECT_EQ(opened, std::vector<std::string>{c.link});
        } else {
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.text, c.error);
            EXPECT_TRUE(opened.empty());
        }
    }
    // Set after the table because it makes every later launch fail. The launcher's text must reach
    // the caller without a prefix.
    launcher_error = "No such file or directory (os error 2)";
    Answer failed =
        call("open_support_email", R"({"mailtoUrl":"mailto:support@inkwarden.example"})");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.text, "No such file or directory (os error 2)");
}

TEST_F(DispatcherTest, FrontendDebugLogWritesUnderTheFrontendPrefix) {
    const char* calls[] = {
        R"({"request":{"event":"backend.reachable","details":"{\"reason\":\"x\"}"}})",
        R"({"request":{"event":"boot"}})",
        R"({"request":{"event":"boot","details":null}})",
        R"({"request":{"event":""}})",
        R"({"request":["two","line\nbreak"]})",
    };
    for (const char* args : calls) {
        Answer answer = call("student_frontend_debug_log", args);
        EXPECT_TRUE(answer.ok) << answer.text;
        EXPECT_EQ(answer.text, "null");
    }
    // The whole log is compared, so an additional entry from elsewhere would fail the test too.
    // Missing and null details both leave an empty text after the separating space. The line break
    // is written as it is, which splits the last entry in two; "break" has no space, so
    // log_lines() returns it uncut.
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               R"(frontend.backend.reachable {"reason":"x"})",
                               "frontend.boot ",
                               "frontend.boot ",
                               "frontend. ",
                               "frontend.two line",
                               "break",
                           }));
}

TEST_F(DispatcherTest, InputAllowedFollowsAccessAndFocus) {
    ASSERT_TRUE(edu::ensure_app_dirs());
    // ASSERT_TRUE returns from the lambda only. A failed save is reported, but the test goes on.
    auto save = [](const edu::Assignment& assignment) {
        auto path = edu::student_assignments_dir() / edu::assignment_file_name(assignment);
        ASSERT_TRUE(edu::save_assignment(path, assignment));
    };
    edu::Assignment locked = app_test::open_assignment("locked", true, false);
    locked.title = "Locked";
    edu::Assignment free = app_test::open_assignment("free", false, false);
    free.title = "Free";
    edu::Assignment closed = app_test::open_assignment("closed", false, false);
    closed.title = "Closed";
    // Revocation outweighs the temporary access that open_assignment() grants far into the future.
    closed.access_revoked = true;
    save(locked);
    save(free);
    save(closed);

    struct Case {
        const char* id;
        bool focused;
        const char* answer;
    };
    // An unknown or closed assignment is answered with a plain "false", not with an error. Focus
    // matters only under lockdown: "locked" changes with it, while "free" is allowed either way.
    const Case cases[] = {
        {"missing", true, "false"}, {"closed", true, "false"}, {"locked", false, "false"},
        {"locked", true, "true"},   {"free", false, "true"},   {"free", true, "true"},
    };
    for (const Case& c : cases) {
        std::string args = std::string(R"({"request":{"assignment_id":")") + c.id +
                           R"(","student_name":"Ann","focused":)" + (c.focused ? "true" : "false") +
                           "}}";
        Answer answer = call("check_input_allowed", args);
        EXPECT_TRUE(answer.ok) << answer.text;
        EXPECT_EQ(answer.text, c.answer) << c.id << " focused=" << c.focused;
    }
}

TEST_F(DispatcherTest, AsynchronousFrameAnswersLaterAndSurvivesABrokenTask) {
    // The command stays registered until TearDown(), after these locals are gone, so the handler
    // holds its own copy of the shared future. Once released, the future stays ready and later
    // calls pass the wait at once.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    student->dispatcher().add_async(
        "test_async", app::async_request_command<app::CheckSpellingRequest>(
                          [released](app::CommandContext&, app::CheckSpellingRequest request)
                              -> std::expected<std::vector<app::SpellingRange>, std::string> {
                              // Both failing texts return before the wait, so they do not depend
                              // on the release.
                              if (request.text == "throw") throw std::runtime_error("boom");
                              if (request.text == "fail") return std::unexpected("it failed");
                              released.wait();
                              return std::vector<app::SpellingRange>{{0, request.text.size()}};
                          }));

    std::promise<std::pair<bool, std::string>> got;
    platform::CommandCall direct{
        .name = "test_async",
        .args = R"({"request":{"text":"abc"}})",
        .webview = "main",
        .responder = platform::Responder([&got](bool ok, std::string text) {
            got.set_value({ok, std::move(text)});
        }),
    };
    auto answered = got.get_future();
    // Dispatched directly because call() hands back a finished answer and could not show the gap.
    // If the work ran inside the dispatch, this line would hang, as the release comes further
    // down.
    EXPECT_TRUE(student->dispatch_command(*shell, direct));
    // Dispatch returned while the work still waits.
    EXPECT_EQ(answered.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release->set_value();
    auto [ok, text] = answered.get();
    EXPECT_TRUE(ok);
    EXPECT_EQ(text, R"([{"start":0,"end":3}])");

    // An exception becomes an error with a prefix, while an error returned by the handler arrives
    // unchanged. The last call shows that the command still works after these failures.
    Answer broken = call("test_async", R"({"request":{"text":"throw"}})");
    EXPECT_FALSE(broken.ok);
    EXPECT_EQ(broken.text, "blocking task failed: boom");
    Answer failed = call("test_async", R"({"request":{"text":"fail"}})");
    EXPECT_EQ(failed.text, "it failed");
    Answer bad = call("test_async", R"({"request":{}})");
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.text.find("missing field `text`"), std::string::npos);
    Answer next = call("test_async", R"({"request":{"text":"ok"}})");
    EXPECT_TRUE(next.ok);
    EXPECT_EQ(next.text, R"([{"start":0,"end":2}])");
}

TEST_F(DispatcherTest, ManyAsynchronousCallsAreOutstandingAtOnce) {
    // Each call's work waits until every call has started: calls held up behind waiting ones
    // would never get there.
    constexpr int calls = 12;
    // `started` is guarded by the mutex. The gate is shared because the registered handler
    // outlives this test body.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        int started = 0;
    };
    auto gate = std::make_shared<Gate>();
    student->dispatcher().add_async(
        "test_wait", app::async_request_command<app::CheckSpellingRequest>(
                         [gate](app::CommandContext&, app::CheckSpellingRequest)
                             -> std::expected<std::vector<app::SpellingRange>, std::string> {
                             std::unique_lock lock(gate->mutex);
                             ++gate->started;
                             gate->changed.notify_all();
                             // Waiting gives up the lock, so the other calls can count themselves
                             // in. The last arrival finds the condition true and its notification
                             // wakes the rest. If only four calls could run at once, the count
                             // would stop at 4 and the first would report "held up" after ten
                             // seconds.
                             if (!gate->changed.wait_for(lock, std::chrono::seconds(10),
                                                         [&] { return gate->started == calls; }))
                                 return std::unexpected("held up");
                             return std::vector<app::SpellingRange>{};
                         }));
    std::vector<std::future<std::pair<bool, std::string>>> answers;
    for (int i = 0; i < calls; ++i) {
        // The callback shares ownership of the promise, because the answer arrives after this loop
        // round has ended.
        auto got = std::make_shared<std::promise<std::pair<bool, std::string>>>();
        answers.push_back(got->get_future());
        platform::CommandCall call{
            .name = "test_wait",
            .args = R"({"request":{"text":"a"}})",
            .webview = "main",
            .responder = platform::Responder([got](bool ok, std::string text) {
                got->set_value({ok, std::move(text)});
            }),
        };
        EXPECT_TRUE(student->dispatch_command(*shell, call));
    }
    // Answers are collected only after all calls are dispatched; waiting inside the loop above
    // would block the first call until its timeout.
    for (auto& answer : answers) {
        auto [ok, text] = answer.get();
        EXPECT_TRUE(ok) << text;
        EXPECT_EQ(text, "[]");
    }
}

}  // namespace
