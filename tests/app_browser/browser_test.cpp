/*
 * Drives the study browser's commands through a headless shell and checks the answer text, the
 * operations asked of the view and the events sent to the window. The fixture opens the student
 * app, stores assignment "a1" and keeps the BrowserRuntime that the commands and the view's
 * handlers share. A view exists only after a visible sync, so tests that need one call open_view
 * first. Simulated navigations then run the view's handlers, which consult the session's policy
 * and its queued source label. Operations pile up until they are cleared, so an expected sequence
 * counts from the last clear.
 */
#include "app/browser.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "app/student_app.h"
#include "edu/store/paths.h"
#include "edu/store/storage.h"
#include "tests/app/app_test_support.h"

namespace {

using Answer = platform::HeadlessShell::Answer;
using Ops = std::vector<std::string>;

// The label under which the commands create the view. Lookups in the shell need it exactly, and
// view_ops searches for it in the operation texts.
constexpr const char* view = "student-browser";

// Every other policy field keeps its default. A test that needs the browser disabled or another
// logging mode changes the returned policy before storing it.
edu::BrowserPolicy allow_list(std::vector<std::string> domains, std::string home = "") {
    edu::BrowserPolicy policy;
    policy.allowed_domains = std::move(domains);
    policy.home_url = std::move(home);
    return policy;
}

// Builds the object form of a sync request. The extra text is spliced in right after the visible
// member, so it must start with a comma, as in `,"url":"wiki.org/x"`. Doubled braces are how fmt
// writes a literal brace, and nothing inserted here is JSON-escaped.
std::string visible_request(std::string_view assignment_id, std::string_view extra = "") {
    return fmt::format(
        R"({{"request":{{"assignment_id":"{}","x":10,"y":20,"width":300,"height":400,)"
        R"("zoom_factor":1,"visible":true{}}}}})",
        assignment_id, extra);
}

class BrowserTest : public app_test::StudentTest {
  protected:
    // FirstVisibleSyncOpensTheRightAddress also calls this by hand for each of its cases, so it
    // has to build a complete new app and may not rely on running once per test.
    void SetUp() override {
        AppTest::SetUp();
        open_student();
        shell->start();
        // Start-up operations are dropped, so that expectations see only what the test itself
        // causes.
        shell->clear_operations();
        // This is the app's own runtime and not a copy: a label queued or a session cleared
        // through it affects the commands and handlers that run afterwards.
        runtime = shell->state<app::BrowserRuntime>();
        store("a1", allow_list({"example.org"}, "example.org/home"));
    }

    // The title is set from the id, so storing the same id again writes to the same file and
    // replaces the policy. Tests use that to change what is on disk while the session still holds
    // the earlier policy.
    void store(std::string id, edu::BrowserPolicy policy) {
        edu::Assignment assignment = app_test::open_assignment(std::move(id), false, false);
        assignment.title = assignment.id;
        assignment.browser_policy = std::move(policy);
        auto saved = edu::save_assignment(
            edu::student_assignments_dir() / edu::assignment_file_name(assignment), assignment);
        // A failed ASSERT returns from this helper only. The calling test carries on and fails
        // again at whatever needed the assignment.
        ASSERT_TRUE(saved) << saved.error();
    }

    Answer call(std::string_view name, std::string_view args = "{}") {
        return shell->call(name, args);
    }
    // Creates the view through a first visible sync for "a1".
    void open_view() {
        Answer answer = call("sync_browser_view", visible_request("a1"));
        ASSERT_TRUE(answer.ok) << answer.text;
        shell->clear_operations();
    }
    // What was asked of the study browser's view (the window's own operations left out).
    Ops view_ops() const {
        Ops ops;
        for (std::string& op : shell->operations())
            if (op.find(view) != std::string::npos) ops.push_back(std::move(op));
        return ops;
    }
    // Returns a copy taken under the mutex, so the lock is free again before a command or handler
    // needs it. The copy does not follow later changes; call again after each step.
    app::BrowserSessionState session() {
        std::lock_guard lock(runtime->mutex);
        return runtime->state;
    }
    std::vector<std::string> browser_events() const {
        std::vector<std::string> payloads;
        for (const auto& emitted : shell->emitted())
            if (emitted.event == "student-browser-event") payloads.push_back(emitted.payload);
        return payloads;
    }
    // Yields an empty string when nothing was emitted, so a comparison fails cleanly where back()
    // on an empty vector would be undefined behaviour.
    std::string last_event() const {
        auto events = browser_events();
        return events.empty() ? std::string() : events.back();
    }
    // The view must exist already, because the lookup result is dereferenced directly. Call
    // open_view before this.
    platform::ChildViewHandlers handlers() const { return shell->view(view)->handlers; }

    std::shared_ptr<app::BrowserRuntime> runtime;
};

// Payloads are compared as whole strings, so the order of members and the explicit nulls are part
// of what the tests fix.
std::string visit_event(std::string_view url, std::string_view source) {
    return fmt::format(
        R"({{"kind":"visit","url":"{}","title":null,"loading":true,"message":"Loading page…",)"
        R"("allowed":true,"source":"{}"}})",
        url, source);
}

// The source here is "blocked_navigation" because the view's own handler refused the page. When
// the navigate command refuses an address before loading it, the event carries
// "student_navigation" instead.
constexpr const char* blocked_by_handler =
    R"({"kind":"blocked","url":"https://other.net/","title":null,"loading":false,)"
    R"("message":"That site is not on the teacher allowlist.","allowed":false,)"
    R"("source":"blocked_navigation"})";

TEST_F(BrowserTest, ConfigurationReportsChangesAndDropsTheQueuedLabelOnlyThen) {
    edu::Assignment assignment = app_test::open_assignment("a1", false, false);
    assignment.browser_policy = allow_list({"example.org", "wiki.org"});
    EXPECT_TRUE(app::configure_browser_assignment(*runtime, assignment));
    app::queue_browser_source(*runtime, "reload");
    // Configuring the same assignment again reports no change and must leave the label alone.
    // Otherwise a sync between a reload and its page would lose the reload's label.
    EXPECT_FALSE(app::configure_browser_assignment(*runtime, assignment));
    EXPECT_EQ(session().queued_source, "reload");

    edu::Assignment reordered = assignment;
    // The same domains in another order count as a change, since the lists are compared element by
    // element.
    reordered.browser_policy.allowed_domains = {"wiki.org", "example.org"};
    edu::Assignment other_id = assignment;
    other_id.id = "a2";
    edu::Assignment other_mode = assignment;
    other_mode.browser_policy.log_all_navigation = false;
    // Each variant is compared with the one configured just before it, not with the first
    // assignment. The label is queued anew in each pass because the previous change dropped it.
    for (const edu::Assignment* changed : {&reordered, &other_id, &other_mode}) {
        app::queue_browser_source(*runtime, "reload");
        EXPECT_TRUE(app::configure_browser_assignment(*runtime, *changed));
        EXPECT_EQ(session().queued_source, std::nullopt);
        EXPECT_EQ(session().current_assignment_id, changed->id);
        EXPECT_EQ(session().browser_policy, changed->browser_policy);
    }
}

TEST_F(BrowserTest, HiddenSyncBeforeAnyViewStoresThePresentationAndCreatesNothing) {
    Answer answer = call("sync_browser_view",
                         R"({"request":{"assignment_id":"a1","x":1,"y":2,"width":3,"height":4,)"
                         R"("zoom_factor":2,"visible":false}})");
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, R"({"status":"Browser hidden."})");
    EXPECT_FALSE(shell->find_webview(view));
    EXPECT_EQ(view_ops(), Ops{});
    // The presentation is kept although there is no view, so a page that loads later can be given
    // the zoom that was asked for.
    ASSERT_TRUE(session().presentation);
    EXPECT_EQ(session().presentation->zoom_factor, 2.0);
    EXPECT_EQ(session().current_assignment_id, "a1");
    EXPECT_EQ(log_lines("sync_browser_view").front(),
              "sync_browser_view.start assignment_id=a1 visible=false url=none");
    // The elapsed time differs from run to run, so the expected text stops right before its value.
    EXPECT_TRUE(log_lines("sync_browser_view.hidden_noop assignment_id=a1 elapsed_ms=").size() ==
                1);

    open_view();
    // The array lists the members in the order assignment id, url, x, y, width, height, zoom
    // factor, visible. With a view present, a hidden sync only hides it: no bounds, zoom or script
    // operation is expected.
    ASSERT_TRUE(call("sync_browser_view",
                     R"({"request":["a1",null,1,2,3,4,1,false]})")  // the array form
                    .ok);
    EXPECT_EQ(view_ops(), Ops{"hide_view student-browser"});
    EXPECT_EQ(log_lines("sync_browser_view.hidden_existing").size(), 1u);
}

TEST_F(BrowserTest, FirstVisibleSyncOpensTheRightAddress) {
    struct Case {
        const char* name;
        edu::BrowserPolicy policy;
        const char* extra;  // request members
        std::string url;
        bool visible;
    };
    // The home address is on the list and the request brings a valid address too, yet neither may
    // be opened while the browser is disabled. The view is still created, but blank and hidden.
    edu::BrowserPolicy disabled = allow_list({"example.org"}, "example.org");
    disabled.browser_enabled = false;
    const Case cases[] = {
        {"home address", allow_list({"example.org"}, "  example.org/home "), "",
         "https://example.org/home", true},
        {"request address wins", allow_list({}, "example.org"), R"(,"url":"wiki.org/x")",
         "https://wiki.org/x", true},
        {"blank home", allow_list({}, " \t"), R"(,"url":null)", "about:blank", true},
        {"home that does not normalise", allow_list({}, "https://exa mple.org"), "", "about:blank",
         true},
        {"browser disabled", disabled, R"(,"url":"wiki.org")", "about:blank", false},
    };
    std::size_t done = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp once and runs TearDown once more after the loop.
        // Both therefore have to bear being called twice in a row.
        SetUp();
        store("a1", c.policy);
        Answer answer = call("sync_browser_view", visible_request("a1", c.extra));
        ASSERT_TRUE(answer.ok) << answer.text;
        EXPECT_EQ(answer.text, R"({"status":"Browser ready."})");
        auto state = shell->view(view);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->url, c.url);
        EXPECT_EQ(state->visible, c.visible);
        EXPECT_EQ(state->window, "main");
        EXPECT_EQ(state->commands, std::vector<std::string>{"browser_edge_scroll"});
        // The address is part of the creation itself, and creation comes first, so no blank page
        // is loaded ahead of the wanted one.
        EXPECT_EQ(view_ops().front(), "create_view student-browser main " + c.url);
        // The log is not emptied between the cases, so the number of finished syncs grows by one
        // with each pass.
        EXPECT_EQ(log_lines("sync_browser_view.done").size(), ++done);
        TearDown();
    }
}

TEST_F(BrowserTest, SyncPlacesAnExistingViewAndKeepsTheSizeAtLeastOnePoint) {
    open_view();
    // A width of 0 and a height of -5 both become 1, and a zoom of 9 is cut to 3, as the expected
    // operations below show. The position is passed on unchanged.
    Answer answer = call("sync_browser_view",
                         R"({"request":{"assignment_id":"a1","x":5,"y":6,"width":0,"height":-5,)"
                         R"("zoom_factor":9,"visible":true}})");
    ASSERT_TRUE(answer.ok) << answer.text;
    const Ops placed = {"view_bounds student-browser 5 6 1 1", "view_zoom student-browser 3",
                        "view_script student-browser", "show_view student-browser"};
    // A single sync is expected to run the same four operations twice, each time in this order,
    // with the view shown last.
    Ops twice = placed;
    twice.insert(twice.end(), placed.begin(), placed.end());
    EXPECT_EQ(view_ops(), twice);
    EXPECT_EQ(shell->view(view)->scripts.back(), app::browser_presentation_script());
}

TEST_F(BrowserTest, FailedSyncsLeaveWhatTheyChangedBeforeTheViewWork) {
    Answer missing = call("sync_browser_view", visible_request("nope"));
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.text, "Assignment not found: nope");
    // An unknown assignment fails before anything is stored, so the session stays as it was.
    EXPECT_FALSE(session().presentation);
    EXPECT_FALSE(session().current_assignment_id);

    Answer bad_url =
        call("sync_browser_view", visible_request("a1", R"(,"url":"http://exa mple")"));
    EXPECT_FALSE(bad_url.ok);
    // The expected text comes from normalize_url itself: the test fixes that its error is passed
    // on unchanged, not how it is worded.
    EXPECT_EQ(bad_url.text, edu::normalize_url("http://exa mple").error());
    EXPECT_FALSE(shell->find_webview(view));
    // A bad address is noticed later than an unknown assignment: the presentation and the
    // assignment are already stored, but no view has been created.
    EXPECT_TRUE(session().presentation);
    EXPECT_EQ(session().current_assignment_id, "a1");

    shell->remove_window("main");
    Answer no_window = call("sync_browser_view", visible_request("a1"));
    EXPECT_EQ(no_window.text, "Main window not available");
}

TEST_F(BrowserTest, HideBrowserView) {
    ASSERT_TRUE(call("hide_browser_view").ok);
    EXPECT_EQ(log_lines("hide_browser_view.noop elapsed_ms=").size(), 1u);
    open_view();
    Answer hidden = call("hide_browser_view");
    EXPECT_EQ(hidden.text, "null");
    EXPECT_FALSE(shell->view(view)->visible);
    // Both calls log their start, the one without a view as well; only the closing line tells the
    // two outcomes apart.
    EXPECT_EQ(log_lines("hide_browser_view.start").size(), 2u);
    EXPECT_EQ(log_lines("hide_browser_view.hidden_existing elapsed_ms=").size(), 1u);
}

TEST_F(BrowserTest, NavigateToASiteOutsideTheListIsAnsweredAndReported) {
    open_view();
    Answer answer = call("navigate_browser",
                         R"({"request":{"assignment_id":"a1","url":"other.net/page?q=1"}})");
    // A refusal by the policy is a normal answer with a status, not a failed command.
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, R"({"status":"That site is not on the teacher allowlist."})");
    EXPECT_EQ(browser_events(),
              std::vector<std::string>{
                  R"({"kind":"blocked","url":"https://other.net/page?q=1","title":null,)"
                  R"("loading":false,"message":"That site is not on the teacher allowlist.",)"
                  R"("allowed":false,"source":"student_navigation"})"});
    EXPECT_EQ(view_ops(), Ops{});
    // No label may stay queued after a refusal, or the next page that the site opens by itself
    // would be reported as the student's navigation.
    EXPECT_EQ(session().queued_source, std::nullopt);
}

TEST_F(BrowserTest, NavigateToAnAllowedBareHostLoadsItAndLabelsTheVisit) {
    open_view();
    Answer answer =
        call("navigate_browser", R"({"request":{"assignment_id":"a1","url":"example.org"}})");
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, R"({"status":"Loading https://example.org/"})");
    EXPECT_EQ(view_ops(), (Ops{"navigate_view student-browser https://example.org/",
                               "show_view student-browser"}));
    // The headless view only records the navigate operation. Both events come from this call,
    // which runs the handlers as a web view would: first the visit, then the load once the page is
    // ready.
    ASSERT_TRUE(shell->simulate_navigation(view, "https://example.org/"));
    auto events = browser_events();
    ASSERT_EQ(events.size(), 2u);
    // The visit takes the queued label and uses it up, which is why the navigation further down is
    // reported as embedded.
    EXPECT_EQ(events[0], visit_event("https://example.org/", "student_navigation"));
    EXPECT_EQ(events[1],
              R"({"kind":"load","url":"https://example.org/","title":null,)"
              R"("loading":false,"message":"Page ready.","allowed":true,"source":null})");

    // The next page the site opens by itself is its own navigation.
    ASSERT_TRUE(shell->simulate_navigation(view, "https://www.example.org/next"));
    EXPECT_EQ(browser_events()[2],
              visit_event("https://www.example.org/next", "embedded_navigation"));
}

TEST_F(BrowserTest, NavigateFailures) {
    Answer not_ready =
        call("navigate_browser", R"({"request":{"assignment_id":"a1","url":"example.org"}})");
    EXPECT_EQ(not_ready.text, "Browser view is not ready yet.");
    // The label is queued before the view is looked up, so it remains even though the command
    // failed.
    EXPECT_EQ(session().queued_source, "student_navigation");

    Answer unknown =
        call("navigate_browser", R"({"request":{"assignment_id":"zz","url":"example.org"}})");
    EXPECT_EQ(unknown.text, "Assignment not found: zz");
    Answer bad = call("navigate_browser", R"({"request":["a1","http://"]})");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.text, edu::normalize_url("http://").error());
    EXPECT_TRUE(browser_events().empty());
}

TEST_F(BrowserTest, NavigateChecksThePolicyStoredForTheAssignment) {
    open_view();  // the session state holds a1's policy, which allows example.org
    // The list on disk no longer contains example.org while the session's policy still does. A
    // refusal therefore shows that the command reads the stored assignment.
    store("a1", allow_list({"wiki.org"}));
    Answer answer =
        call("navigate_browser", R"({"request":{"assignment_id":"a1","url":"example.org"}})");
    EXPECT_EQ(answer.text, R"({"status":"That site is not on the teacher allowlist."})");
}

TEST_F(BrowserTest, NavigationHandlerFollowsThePolicyOfTheSession) {
    open_view();
    // An entry also covers its subdomains: docs.example.org passes because example.org is listed.
    EXPECT_TRUE(shell->simulate_navigation(view, "https://docs.example.org/a"));
    shell->clear_operations();
    size_t before = browser_events().size();
    EXPECT_FALSE(shell->simulate_navigation(view, "https://other.net/"));
    ASSERT_EQ(browser_events().size(), before + 1);
    EXPECT_EQ(last_event(), blocked_by_handler);
    // A refused navigation leaves the view at the last accepted address.
    EXPECT_EQ(shell->view(view)->url, "https://docs.example.org/a");

    // Once the session is closed nothing passes but the blank page the view is reset to.
    app::clear_browser_session(*runtime);
    EXPECT_TRUE(app::reset_browser_view(*shell));
    EXPECT_EQ(view_ops(),
              (Ops{"hide_view student-browser", "navigate_view student-browser about:blank"}));
    EXPECT_FALSE(shell->simulate_navigation(view, "https://example.org/"));
    EXPECT_TRUE(shell->simulate_navigation(view, "about:blank"));
}

TEST_F(BrowserTest, PopUpOpensInTheViewAndStillPassesTheNavigationCheck) {
    open_view();
    shell->clear_operations();
    handlers().new_window("https://other.net/");
    // The pop-up handler sends the view to the address without consulting the policy itself, and
    // its event says allowed even for other.net. The decision is left to the navigation check that
    // follows.
    EXPECT_EQ(view_ops(), Ops{"navigate_view student-browser https://other.net/"});
    EXPECT_EQ(last_event(),
              R"({"kind":"popup_redirected","url":"https://other.net/","title":null,)"
              R"("loading":null,"message":"Opened requested link in the study browser.",)"
              R"("allowed":true,"source":"new_window_redirect"})");
    // The web view then asks about the navigation, which the policy refuses.
    EXPECT_FALSE(shell->simulate_navigation(view, "https://other.net/"));
    EXPECT_EQ(last_event(), blocked_by_handler);
    // A refused navigation does not use up the label, so it is still there for the next accepted
    // page.
    EXPECT_EQ(session().queued_source, "new_window_redirect");

    ASSERT_TRUE(shell->simulate_navigation(view, "https://example.org/"));
    // The last event is the load and the one before it the visit, hence the index size minus 2.
    EXPECT_EQ(browser_events()[browser_events().size() - 2],
              visit_event("https://example.org/", "new_window_redirect"));
}

TEST_F(BrowserTest, TitlesAndDownloadsAreReported) {
    open_view();
    handlers().title_changed("Über \"quotes\"");
    EXPECT_EQ(last_event(), R"({"kind":"title","url":null,"title":"Über \"quotes\"",)"
                            R"("loading":null,"message":null,"allowed":null,"source":null})");
    EXPECT_FALSE(app::handle_browser_download(*shell, "https://example.org/file.zip"));
    EXPECT_EQ(last_event(),
              R"({"kind":"download_blocked","url":"https://example.org/file.zip","title":null,)"
              R"("loading":null,"message":"Downloads are blocked in the study browser.",)"
              R"("allowed":false,"source":"download"})");
}

TEST_F(BrowserTest, FinishedPageGetsTheLastPresentationAgain) {
    open_view();
    // A hidden sync still replaces the stored presentation, here with zoom 1.25. The finished page
    // then gets zoom and script only; moving or showing the view at that point would bring a
    // hidden browser back.
    ASSERT_TRUE(call("sync_browser_view", R"({"request":["a1",null,0,0,100,100,1.25,false]})").ok);
    shell->clear_operations();
    ASSERT_TRUE(shell->simulate_navigation(view, "https://example.org/"));
    EXPECT_EQ(view_ops(), (Ops{"view_zoom student-browser 1.25", "view_script student-browser"}));
}

TEST_F(BrowserTest, PresentationZoomIsClamped) {
    open_view();
    // The zoom is held between 0.5 and 3: 5.0 becomes 3.0, 0.1 and -1.0 become 0.5, and 1.25
    // passes unchanged.
    for (auto [asked, applied] : {std::pair{5.0, 3.0}, {0.1, 0.5}, {1.25, 1.25}, {-1.0, 0.5}}) {
        app::BrowserViewportRequest request;
        request.zoom_factor = asked;
        ASSERT_TRUE(app::apply_browser_presentation(*shell, view, request));
        EXPECT_EQ(shell->view(view)->zoom, applied) << asked;
    }
    EXPECT_EQ(app::apply_browser_presentation(*shell, "nowhere", {}).error(),
              "web view not found: nowhere");
}

TEST_F(BrowserTest, Find) {
    // A blank query is answered before the view is looked up, so it succeeds with no view, while a
    // real query in the same state fails.
    Answer blank = call("browser_find", R"({"request":{"query":" \t "}})");
    EXPECT_EQ(blank.text, R"({"status":"Find query cleared."})");
    Answer not_ready = call("browser_find", R"({"request":{"query":"a"}})");
    EXPECT_EQ(not_ready.text, "Browser view is not ready yet.");

    open_view();
    Answer found = call("browser_find", R"({"request":{"query":"  say \"hi\"\\ "}})");
    ASSERT_TRUE(found.ok) << found.text;
    EXPECT_EQ(found.text, R"({"status":"Finding \"say \"hi\"\\\"..."})");
    EXPECT_EQ(shell->view(view)->scripts.back(),
              R"(window.find("say \"hi\"\\", false, false, true, false, true, false);)");
}

TEST_F(BrowserTest, ReloadAndHistoryQueueTheirLabelFirst) {
    struct Case {
        const char* command;
        const char* label;
        const char* op;
        const char* script;  // run in the page, if any
        const char* status;
    };
    const Case cases[] = {
        {"browser_reload", "reload", "reload_view student-browser", nullptr,
         R"({"status":"Reloading page…"})"},
        {"browser_history_back", "history_back", "view_script student-browser", "history.back();",
         R"({"status":"Going back…"})"},
        {"browser_history_forward", "history_forward", "view_script student-browser",
         "history.forward();", R"({"status":"Going forward…"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Clearing the session removes the label of the previous case, so the label checked below
        // can only come from this command.
        app::clear_browser_session(*runtime);
        Answer not_ready = call(c.command);
        EXPECT_EQ(not_ready.text, "Browser view is not ready yet.");
        EXPECT_EQ(session().queued_source, c.label);
    }
    open_view();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        shell->clear_operations();
        Answer answer = call(c.command);
        EXPECT_EQ(answer.text, c.status);
        // Reload has an operation of its own, but going back or forward is done by a script run in
        // the page, so those two show up as view_script.
        EXPECT_EQ(view_ops(), Ops{c.op});
        if (c.script) {
            EXPECT_EQ(shell->view(view)->scripts.back(), c.script);
        }
        ASSERT_TRUE(shell->simulate_navigation(view, "https://example.org/"));
        EXPECT_EQ(browser_events()[browser_events().size() - 2],
                  visit_event("https://example.org/", c.label));
    }
}

TEST_F(BrowserTest, EdgeScrollFromThePageIsClampedAndSmallDeltasDropped) {
    open_view();
    struct Case {
        const char* delta;
        const char* emitted;  // none when nullptr
    };
    // Deltas below 0.5 in either direction are dropped and larger ones are limited to 900 either
    // way, so 2500 is sent as 900.0 and -120 stays -120.0. The value 0.5 itself still passes.
    const Case cases[] = {
        {"0.4", nullptr},
        {"-0.4", nullptr},
        {"0.5", R"({"kind":"edge_scroll","delta_y":0.5})"},
        {"-120", R"({"kind":"edge_scroll","delta_y":-120.0})"},
        {"2500", R"({"kind":"edge_scroll","delta_y":900.0})"},
        {"-1e308", R"({"kind":"edge_scroll","delta_y":-900.0})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delta);
        size_t before = browser_events().size();
        Answer answer = shell->call_from_view(
            view, "browser_edge_scroll", fmt::format(R"({{"request":{{"delta_y":{}}}}})", c.delta));
        EXPECT_EQ(answer.text, "null");
        if (!c.emitted) {
            EXPECT_EQ(browser_events().size(), before);
        } else {
            ASSERT_EQ(browser_events().size(), before + 1);
            EXPECT_EQ(last_event(), c.emitted);
        }
    }
    // The page in the view may call nothing else.
    Answer other = shell->call_from_view(
        view, "navigate_browser", R"({"request":{"assignment_id":"a1","url":"example.org"}})");
    // The view was created with browser_edge_scroll as its only command. Any other gets the same
    // error as a command that does not exist.
    EXPECT_EQ(other.text, platform::command_not_found_error("navigate_browser"));
}

}  // namespace
