#pragma once
// A shell without a display, for tests. It keeps the state of each window, records every
// operation asked of the windows and the lockdown presentation in order, runs main-thread tasks
// in order when the test says so, and lets the test act as the page, the user and the desktop.
//
// The thread that constructs it is its main thread. As in the GTK shell, window changes asked
// from another thread are queued to the main thread; the full-screen query answers at once.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

#include "platform/shell/shell.h"

namespace platform {

class HeadlessShell final : public Shell {
  public:
    struct WindowState {
        std::string title;
        int width = 0;
        int height = 0;
        bool visible = false;
        bool focused = false;
        bool fullscreen = false;
        bool always_on_top = false;
        bool content_protected = false;
    };
    struct ViewState {
        std::string window;
        std::string url;
        Rect bounds;
        bool visible = true;
        double zoom = 1.0;
        std::vector<std::string> scripts;
        std::vector<std::string> commands;
        ChildViewHandlers handlers;
    };
    struct Answer {
        bool ok = false;
        std::string text;
    };
    struct Emitted {
        std::string event;
        std::string payload;
    };

    HeadlessShell(AppConfig config, AppHooks hooks);
    ~HeadlessShell() override;

    // The loop becomes ready: the configured windows and their web views are created, the
    // setup hook runs, then the ready run event is delivered.
    void start();

    // Runs queued main-thread tasks, including tasks they post, until none is left.
    std::size_t run_main_tasks();
    // Runs main-thread tasks until `done` holds or the time runs out; returns `done()`.
    bool run_until(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Calls a command as the page of `webview` does and waits (running main-thread tasks)
    // for its answer. A call the handler does not take gets the not-found error.
    Answer call(std::string_view name, std::string_view args = "{}",
                std::chrono::milliseconds timeout = std::chrono::seconds(10),
                std::string_view webview = "main");

    // The user and the desktop.
    void user_close(std::string_view label);
    void user_focus(std::string_view label, bool focused);
    void user_set_fullscreen(std::string_view label, bool on);
    void remove_window(std::string_view label);  // gone without events, as during shutdown

    // A child view's page as the web view reports it: the navigation handler decides, and an
    // allowed navigation starts and finishes loading. Returns whether it was allowed.
    bool simulate_navigation(std::string_view view, std::string_view url);
    // A script of a child view's page calls a command.
    Answer call_from_view(std::string_view view, std::string_view name, std::string_view args);
    std::optional<ViewState> view(std::string_view label) const;

    // The answer the next save dialog gives (none = cancelled).
    void queue_save_dialog_answer(std::optional<std::string> path);
    // Makes every later post to the main thread fail.
    void fail_posts(bool fail);

    // What was asked, in order: "show main", "fullscreen main true", "enter_lockdown_mode", ...
    std::vector<std::string> operations() const;
    void clear_operations();
    std::optional<WindowState> window(std::string_view label) const;
    std::vector<Emitted> emitted() const;
    std::vector<RunEventKind> run_events() const;
    std::vector<SaveDialogOptions> save_dialogs() const;
    bool loop_ended() const;

    // Shell
    bool on_main_thread() const override;
    std::expected<void, std::string> post_to_main_thread(std::function<void()> task) override;
    bool find_window(std::string_view label) const override;
    std::expected<void, std::string> show_window(std::string_view label) override;
    std::expected<void, std::string> hide_window(std::string_view label) override;
    std::expected<void, std::string> focus_window(std::string_view label) override;
    std::expected<void, std::string> set_window_fullscreen(std::string_view label,
                                                           bool on) override;
    std::expected<bool, std::string> query_window_fullscreen(std::string_view label) override;
    std::expected<void, std::string> set_window_always_on_top(std::string_view label,
                                                              bool on) override;
    std::expected<void, std::string> set_window_content_protected(std::string_view label,
                                                                  bool on) override;
    std::expected<void, std::string> set_window_title(std::string_view label,
                                                      std::string title) override;
    std::expected<void, std::string> close_window(std::string_view label) override;
    bool find_webview(std::string_view label) const override;
    std::optional<std::string> webview_window(std::string_view label) const override;
    TextAssistanceReport configure_text_assistance(std::string_view webview) override;
    std::expected<void, std::string> create_child_view(ChildViewConfig config) override;
    std::expected<void, std::string> set_view_bounds(std::string_view label, Rect bounds) override;
    std::expected<void, std::string> show_view(std::string_view label) override;
    std::expected<void, std::string> hide_view(std::string_view label) override;
    std::expected<void, std::string> navigate_view(std::string_view label,
                                                   std::string url) override;
    std::expected<void, std::string> reload_view(std::string_view label) override;
    std::expected<void, std::string> set_view_zoom(std::string_view label, double zoom) override;
    std::expected<void, std::string> run_view_script(std::string_view label,
                                                     std::string script) override;
    std::optional<ViewPlacement> view_placement(std::string_view label) const override;
    std::expected<void, std::string> emit_event(std::string_view event,
                                                std::string payload_json) override;
    std::optional<std::string> show_save_file_dialog(const SaveDialogOptions& options) override;
    void show_message_dialog(std::string title, std::string message) override;
    void enter_lockdown_mode() override;
    void exit_lockdown_mode() override;
    void activate_ignoring_other_apps() override;
    std::uint64_t presentation_options() const override;
    void request_exit(int code) override;

  private:
    using Change = std::function<void(WindowState&)>;
    using ViewChange = std::function<void(ViewState&)>;
    std::expected<void, std::string> change_view(std::string_view label, std::string operation,
                                                 ViewChange change);
    std::expected<void, std::string> change_window(std::string_view label, std::string operation,
                                                   Change change);
    void record(std::string operation);
    // Wakes run_until; called with the mutex held after any change a test may wait for.
    void wake_locked();
    void destroy_window(const std::string& label);
    void end_loop(std::optional<int> code);

    AppConfig config_;
    AppHooks hooks_;
    std::thread::id main_thread_;

    mutable std::mutex mutex_;
    std::condition_variable tasks_changed_;
    std::deque<std::function<void()>> tasks_;
    std::uint64_t wakeups_ = 0;
    bool fail_posts_ = false;
    bool loop_ended_ = false;
    std::map<std::string, WindowState, std::less<>> windows_;
    std::map<std::string, std::string, std::less<>> webviews_;  // web view -> window
    std::map<std::string, ViewState, std::less<>> child_views_;
    std::vector<std::string> operations_;
    std::vector<Emitted> emitted_;
    std::vector<RunEventKind> run_events_;
    std::deque<std::optional<std::string>> save_answers_;
    std::vector<SaveDialogOptions> save_dialogs_;
    std::uint64_t presentation_options_ = 0;
};

}  // namespace platform
