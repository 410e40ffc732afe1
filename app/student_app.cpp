/*
 * Connects the application to a shell through callbacks that capture this object, which therefore
 * has to outlive their use. Setup applies the environment without an assignment, starts the
 * watcher thread, then prepares and hides the main window and leaves showing it to a second
 * thread. Commands go to the dispatcher with a context built on first use. Both threads borrow the
 * shell by reference, so the destructor joins them while the shell still exists.
 */
#include "app/student_app.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "app/config.h"
#include "app/flags.h"
#include "app/lockdown.h"
#include "app/session.h"
#include "app/watcher.h"
#include "edu/store/debug_log.h"
#include "platform/system/system.h"

namespace app {

namespace {

const char* bool_text(bool value) { return value ? "true" : "false"; }

// A thread that cannot be created ends the program, so callers always get a running thread and
// need no error path.
template <class F>
std::jthread spawn_thread(F&& body) {
    try {
        return std::jthread(std::forward<F>(body));
    } catch (const std::system_error&) {
        fatal("failed to spawn thread");
    }
}

}  // namespace

void fatal(std::string_view message) {
    fmt::print(stderr, "fatal: {}\n", message);
    std::fflush(stderr);
    // quick_exit runs no destructors and no atexit handlers, so threads still running are not
    // joined; the message is flushed by hand beforehand.
    std::quick_exit(101);
}

StudentApp::StudentApp() : StudentApp(Options{}) {}

StudentApp::StudentApp(Options options)
    : options_(std::move(options)), dispatcher_(student_dispatcher()) {
    // Fills the gaps once, so that later code can use these options unchecked; dispatch_command
    // dereferences support_email on that basis. The backend stays optional and is resolved where
    // it is needed.
    if (!options_.open_link) options_.open_link = platform::open_with_desktop;
    if (!options_.support_email) options_.support_email = std::string(support_email());
    if (!options_.quit_close_record) {
        // The client is copied into the callback when the object is built, so the callback does
        // not refer back to options_.
        options_.quit_close_record =
            [backend = options_.backend ? *options_.backend : edu::BackendClient::built_in()](
                platform::Shell&) { record_active_assignment_close_for_app_quit(backend); };
    }
}

StudentApp::~StudentApp() {
    // The watch loop ends only on a stop request, so joining without one would wait forever. Both
    // joins come before the destruction of any member.
    watcher_.request_stop();
    if (watcher_.joinable()) watcher_.join();
    // The reveal thread ends by itself. It is not joinable when setup started none or
    // wait_revealed has already joined it.
    if (reveal_.joinable()) reveal_.join();
}

void StudentApp::wait_revealed() {
    // Repeated calls return at once, since a joined thread is no longer joinable.
    if (reveal_.joinable()) reveal_.join();
}

void StudentApp::manage_states(platform::Shell& shell) {
    shell.manage(std::make_shared<StudentRuntime>());
    shell.manage(std::make_shared<BrowserRuntime>());
}

platform::AppHooks StudentApp::hooks() {
    platform::AppHooks hooks;
    hooks.setup = [this](platform::Shell& shell) { setup(shell); };
    hooks.on_run_event = [this](platform::Shell& shell, const platform::RunEvent& event) {
        handle_run_event(shell, event);
    };
    hooks.on_window_event = [this](platform::Shell& shell, std::string_view label,
                                   platform::WindowEvent& event) {
        handle_window_event(shell, label, event);
    };
    hooks.on_command = [this](platform::Shell& shell, platform::CommandCall& call) {
        return dispatch_command(shell, call);
    };
    return hooks;
}

void StudentApp::setup(platform::Shell& shell) {
    (void)apply_assignment_environment(shell, nullptr);
    // Started before the window checks below, so the watcher runs even when setup returns early.
    watcher_ = spawn_thread(
        [&shell](std::stop_token stop) { fullscreen_watch_loop(shell, std::move(stop)); });
    if (!shell.find_webview(main_label)) return;
    // The main webview must sit in the window of the same name; otherwise the window steps below
    // are skipped and no reveal thread starts.
    if (shell.webview_window(main_label) != std::optional<std::string>(main_label)) return;
    const platform::TextAssistanceReport report = shell.configure_text_assistance(main_label);
    edu::student_debug_log(
        "native_text_assistance.configured",
        fmt::format("continuous={} correction={} views={}", bool_text(report.continuous),
                    bool_text(report.correction), report.views));
    (void)shell.set_window_title(main_label, std::string(product_name));
    (void)shell.set_window_content_protected(main_label, true);
    (void)shell.hide_window(main_label);
    // Started last, so the title, content protection and hiding have been requested before the
    // window is shown.
    reveal_ = spawn_thread([&shell] { reveal_main_window(shell); });
}

void StudentApp::handle_run_event(platform::Shell& shell, const platform::RunEvent& event) {
    using Kind = platform::RunEventKind;
    switch (event.kind) {
        case Kind::ready:
            edu::student_debug_log("run_event.ready", "");
            return;
        case Kind::window_close_requested:
            edu::student_debug_log("run_event.window.close_requested",
                                   fmt::format("label={}", event.label));
            return;
        case Kind::window_destroyed:
            edu::student_debug_log("run_event.window.destroyed",
                                   fmt::format("label={}", event.label));
            return;
        case Kind::window_focused:
            edu::student_debug_log(
                "run_event.window.focused",
                fmt::format("label={} focused={}", event.label, bool_text(event.focused)));
            return;
        case Kind::exit_requested:
            // An exit code of 0 is logged as "code=0", which keeps it apart from a request without
            // a code, "code=none".
            edu::student_debug_log("run_event.exit_requested",
                                   event.exit_code ? fmt::format("code={}", *event.exit_code)
                                                   : std::string("code=none"));
            // Comes before the environment is applied without an assignment, because the default
            // callback sends the record only while lockdown is on.
            if (options_.quit_close_record) options_.quit_close_record(shell);
            (void)apply_assignment_environment(shell, nullptr);
            return;
        case Kind::exit:
            edu::student_debug_log("run_event.exit", "");
            shell.exit_lockdown_mode();
            return;
    }
}

void StudentApp::handle_window_event(platform::Shell& shell, std::string_view label,
                                     platform::WindowEvent& event) {
    using Kind = platform::WindowEventKind;
    switch (event.kind) {
        case Kind::close_requested:
            edu::student_debug_log("window_event.close_requested", fmt::format("label={}", label));
            // During lockdown a close request for any window, whatever its label, is refused and
            // the lockdown window reinforced; otherwise the request goes through untouched.
            if (ASSIGNMENT_LOCKDOWN_ACTIVE.load()) {
                event.prevent_close();
                reinforce_lockdown_window(shell);
            }
            return;
        case Kind::destroyed:
            edu::student_debug_log("window_event.destroyed", fmt::format("label={}", label));
            return;
        case Kind::focused:
            edu::student_debug_log("window_event.focused", fmt::format("label={} focused={}", label,
                                                                       bool_text(event.focused)));
            // Runs when any window loses focus, with no test of the lockdown flag at this point;
            // gaining focus is only logged.
            if (!event.focused) reinforce_lockdown_window(shell);
            return;
    }
}

bool StudentApp::dispatch_command(platform::Shell& shell, platform::CommandCall& call) {
    // Built on the first command because it needs the shell, then reused. It keeps the reference
    // to that first shell, so later calls must pass the same one.
    if (!context_)
        context_.emplace(CommandContext{
            .shell = shell,
            .runtime = runtime_,
            .spell_checker = spell_checker_,
            .open_link = options_.open_link,
            .support_email = *options_.support_email,
            .backend = options_.backend ? *options_.backend : edu::BackendClient::built_in()});
    return dispatcher_.dispatch(*context_, call);
}

}  // namespace app
