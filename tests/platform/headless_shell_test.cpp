/*
 * Drives a shell without a display and checks what it records: the operations list, window and
 * view state, run events and the answers to page calls. Each shell test builds its shell from
 * one_window() plus hooks, calls start() and then acts on labels. Changes made on the test's own
 * thread show at once, while those from another thread sit in a queue until run_main_tasks().
 * Separate tests cover the one-shot responder and the conversion of page rectangles to whole
 * pixels.
 */
#include "platform/shell/headless_shell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace {

using platform::HeadlessShell;

platform::AppConfig one_window() {
    platform::AppConfig config;
    platform::WindowConfig main;
    main.label = "main";
    main.title = "T";
    config.windows.push_back(main);
    return config;
}

TEST(HeadlessShell, ChangesFromOtherThreadsWaitForTheMainThreadAndKeepTheirOrder) {
    HeadlessShell shell(one_window(), {});
    shell.start();
    // The join comes before the first check, so all three requests are already queued when
    // operations() is read. An empty list then means they wait, not that the thread was slow.
    std::thread([&] {
        (void)shell.hide_window("main");
        (void)shell.set_window_fullscreen("main", true);
        (void)shell.post_to_main_thread([&] { (void)shell.focus_window("main"); });
    }).join();
    EXPECT_TRUE(shell.operations().empty());
    // Returns how many queued tasks ran: two window changes and one posted closure make 3. The
    // focus call inside the closure is already on the main thread, so it does not add a fourth.
    EXPECT_EQ(shell.run_main_tasks(), 3u);
    EXPECT_EQ(shell.operations(),
              (std::vector<std::string>{"hide main", "fullscreen main true", "focus main"}));
    auto window = shell.window("main");
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->fullscreen);
    EXPECT_TRUE(window->focused);
    EXPECT_FALSE(window->visible);
}

TEST(HeadlessShell, MissingWindowIsAnErrorNotAChange) {
    HeadlessShell shell(one_window(), {});
    shell.start();
    EXPECT_FALSE(shell.show_window("other"));
    EXPECT_FALSE(shell.query_window_fullscreen("other"));
    EXPECT_TRUE(shell.operations().empty());
}

TEST(Responder, AnswersExactlyOnceAndNeverLeavesThePageWaiting) {
    std::vector<std::pair<bool, std::string>> got;
    auto collect = [&](bool ok, std::string text) { got.emplace_back(ok, std::move(text)); };
    {
        // The first answer wins: "1" is recorded, "2" and "late" are dropped. The inner block ends
        // the responder's life before the count is checked, so an extra answer from its destructor
        // would show up.
        platform::Responder responder(collect);
        responder.resolve("1");
        responder.resolve("2");
        responder.reject("late");
    }
    { platform::Responder dropped(collect); }
    // One entry per responder. The second comes from the one destroyed unanswered, which reports a
    // failure by itself.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], std::make_pair(true, std::string("1")));
    EXPECT_FALSE(got[1].first);
}

TEST(HeadlessShell, CallsNotTakenGetTheNotFoundError) {
    platform::AppHooks hooks;
    hooks.on_command = [](platform::Shell&, platform::CommandCall& call) {
        // Returning false leaves the call unanswered, and the shell then rejects it with the
        // not-found text. Names are compared by case, so "Ping" takes this path.
        if (call.name != "ping") return false;
        call.responder.resolve("\"pong\"");
        return true;
    };
    HeadlessShell shell(one_window(), hooks);
    shell.start();
    auto pong = shell.call("ping");
    EXPECT_TRUE(pong.ok);
    EXPECT_EQ(pong.text, "\"pong\"");
    auto missing = shell.call("Ping");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.text, platform::command_not_found_error("Ping"));
}

TEST(HeadlessShell, ClosingTheLastWindowEndsTheLoopUnlessPrevented) {
    bool prevent = true;
    std::vector<platform::WindowEventKind> window_events;
    platform::AppHooks hooks;
    hooks.on_window_event = [&](platform::Shell&, std::string_view, platform::WindowEvent& e) {
        window_events.push_back(e.kind);
        // The hook reads prevent by reference, so the same shell refuses the first close and lets
        // the second through.
        if (e.kind == platform::WindowEventKind::close_requested && prevent) e.prevent_close();
    };
    HeadlessShell shell(one_window(), hooks);
    shell.start();
    shell.user_close("main");
    EXPECT_TRUE(shell.find_window("main"));
    EXPECT_FALSE(shell.loop_ended());
    prevent = false;
    shell.user_close("main");
    EXPECT_FALSE(shell.find_window("main"));
    EXPECT_TRUE(shell.loop_ended());
    using K = platform::WindowEventKind;
    // The refused close gives close_requested alone; the second gives close_requested and then
    // destroyed.
    EXPECT_EQ(window_events,
              (std::vector<K>{K::close_requested, K::close_requested, K::destroyed}));
    using R = platform::RunEventKind;
    // exit_requested appears once, because the refused close never left the shell without windows.
    EXPECT_EQ(shell.run_events(), (std::vector<R>{R::ready, R::exit_requested, R::exit}));
    EXPECT_FALSE(shell.post_to_main_thread([] {}));
}

}  // namespace

namespace {

TEST(HeadlessShell, ChildViewsFollowTheirHandlersAndCommandList) {
    platform::AppHooks hooks;
    hooks.on_command = [](platform::Shell&, platform::CommandCall& call) {
        // Answers with the label of the calling view, so the test can tell whom the shell names as
        // the caller.
        call.responder.resolve("\"" + call.webview + "\"");
        return true;
    };
    HeadlessShell shell(one_window(), hooks);
    shell.start();

    std::vector<std::string> seen;
    platform::ChildViewConfig config;
    config.label = "student-browser";
    config.window = "main";
    config.url = "about:blank";
    config.bounds = platform::Rect{10, 20, 300, 200};
    // The hook above answers whatever reaches it, so the refusal of load_bootstrap further down
    // can only come from this list.
    config.commands = {"browser_edge_scroll"};
    config.handlers.navigation = [](std::string_view url) { return url.starts_with("https:"); };
    config.handlers.page_load = [&](std::string_view url, bool finished) {
        seen.push_back(std::string(finished ? "finished " : "started ") + std::string(url));
    };

    platform::ChildViewConfig elsewhere = config;
    elsewhere.window = "other";
    // A view needs an existing parent window. This failed attempt must not reserve the label, or
    // the next creation with the same label would fail.
    EXPECT_FALSE(shell.create_child_view(elsewhere));
    ASSERT_TRUE(shell.create_child_view(config));
    EXPECT_FALSE(shell.create_child_view(config));  // label taken
    EXPECT_EQ(shell.webview_window("student-browser"), "main");

    EXPECT_FALSE(shell.simulate_navigation("student-browser", "http://example.org/"));
    EXPECT_TRUE(shell.simulate_navigation("student-browser", "https://example.org/"));
    // The refused http address left no trace here: page_load runs only for a navigation that the
    // handler let through, first with finished false and then true.
    EXPECT_EQ(seen, (std::vector<std::string>{"started https://example.org/",
                                              "finished https://example.org/"}));
    EXPECT_EQ(shell.view("student-browser")->url, "https://example.org/");

    EXPECT_EQ(shell.call_from_view("student-browser", "browser_edge_scroll", "{}").text,
              "\"student-browser\"");
    auto refused = shell.call_from_view("student-browser", "load_bootstrap", "{}");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, platform::command_not_found_error("load_bootstrap"));

    ASSERT_TRUE(shell.hide_view("student-browser"));
    EXPECT_FALSE(shell.view("student-browser")->visible);
    EXPECT_FALSE(shell.set_view_zoom("nothing", 1.5));
}

// Bounds come from the page as doubles of any size; a view is placed at whole pixels within
// what a window can hold.
TEST(PixelRect, RoundsTowardZeroAndClampsToAWindowsRange) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    // Fractions are dropped, then positions are held to -32767..32767 and sizes to 1..32767: -3.2
    // gives -3, a height of 0.5 gives 0 and then 1. Infinities end at the same limits, while NaN
    // gives 0 for a position and 1 for a size. Converting a double outside the integer's range is
    // undefined in C++, so the limits must apply before the conversion.
    const struct {
        platform::Rect bounds;
        platform::PixelRect pixels;
    } cases[] = {
        {{10.7, -3.2, 300.9, 200.1}, {10, -3, 300, 200}},
        {{0, 0, 0, 0.5}, {0, 0, 1, 1}},  // at least one pixel each way
        {{1e20, -1e20, 1e300, 5e9}, {32767, -32767, 32767, 32767}},
        {{inf, -inf, inf, -inf}, {32767, -32767, 32767, 1}},
        {{nan, nan, nan, nan}, {0, 0, 1, 1}},
        {{-3e9, 12.5, -7, 40}, {-32767, 12, 1, 40}},
    };
    for (const auto& c : cases) {
        const platform::PixelRect got = platform::pixel_rect(c.bounds);
        EXPECT_EQ(got, c.pixels) << c.bounds.x << " " << c.bounds.y << " " << c.bounds.width << " "
                                 << c.bounds.height << " -> " << got.x << " " << got.y << " "
                                 << got.width << " " << got.height;
    }
}

}  // namespace
