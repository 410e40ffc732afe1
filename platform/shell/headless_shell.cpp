/*
 * Stands in for a windowing system by keeping windows, web views and child views as records in
 * memory and logging the operations asked of it, so that a caller can inspect the outcome. One
 * mutex guards the records, logs and task queue; hooks, handlers and tasks are called with it
 * released, because they may call back into the shell. No event loop turns by itself: queued tasks
 * run when run_main_tasks is called, directly or from run_until, call or end_loop. start must come
 * first to create the windows, and closing the last one or requesting an exit leads to end_loop,
 * after which posting fails.
 */
#include "platform/shell/headless_shell.h"

#include <fmt/format.h>

#include <algorithm>

namespace platform {

namespace {

std::string window_not_found(std::string_view label) {
    return fmt::format("window not found: {}", label);
}

const char* bool_text(bool value) { return value ? "true" : "false"; }

// The exit code stays empty unless the caller passes one, so a hook can tell a requested exit with
// code 0 from a loop that ended because the last window closed.
RunEvent run_event(RunEventKind kind, std::string label = {}, bool focused = false,
                   std::optional<int> code = std::nullopt) {
    RunEvent event;
    event.kind = kind;
    event.label = std::move(label);
    event.focused = focused;
    event.exit_code = code;
    return event;
}

WindowEvent window_event(WindowEventKind kind, bool focused = false) {
    WindowEvent event;
    event.kind = kind;
    event.focused = focused;
    return event;
}

}  // namespace

// The constructing thread is remembered as the main thread, so the shell has to be built on the
// thread that will later run the queued tasks.
HeadlessShell::HeadlessShell(AppConfig config, AppHooks hooks)
    : config_(std::move(config)),
      hooks_(std::move(hooks)),
      main_thread_(std::this_thread::get_id()) {}

HeadlessShell::~HeadlessShell() = default;

// Windows are registered before the setup hook so that setup can look them up and change them. The
// ready event is logged before its hook, so run_events called inside that hook already contains
// it.
void HeadlessShell::start() {
    {
        std::lock_guard lock(mutex_);
        for (const WindowConfig& w : config_.windows) {
            WindowState state;
            state.title = w.title;
            state.width = w.width;
            state.height = w.height;
            state.visible = w.visible;
            // A window that starts hidden is not focused even when its configuration asks for it:
            // visible false and focused true give false.
            state.focused = w.visible && w.focused;
            state.fullscreen = w.fullscreen;
            state.always_on_top = w.always_on_top;
            state.content_protected = w.content_protected;
            // A second window with the same label replaces the first one's state.
            windows_[w.label] = state;
            // The main web view shares its window's label. The map leads from web view label to
            // window label, which is what the removal code compares against.
            webviews_[w.label] = w.label;
        }
    }
    if (hooks_.setup) hooks_.setup(*this);
    {
        std::lock_guard lock(mutex_);
        run_events_.push_back(RunEventKind::ready);
    }
    if (hooks_.on_run_event) hooks_.on_run_event(*this, run_event(RunEventKind::ready));
}

// Runs tasks oldest first until the queue is empty and returns how many ran. Tasks posted by a
// running task are run in the same call, so a task that always posts itself again would keep this
// from returning.
std::size_t HeadlessShell::run_main_tasks() {
    std::size_t count = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) return count;
            // The task is moved out and the lock dropped before it runs, since a task that posts
            // another or changes a window needs the same mutex.
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
        ++count;
    }
}

// Alternates between running tasks and testing the condition on the calling thread. The condition
// is tested without the mutex, so it may use the shell's locking methods. Even a zero timeout runs
// the waiting tasks and tests the condition.
bool HeadlessShell::run_until(const std::function<bool()>& done,
                              std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        run_main_tasks();
        std::uint64_t seen = 0;
        {
            std::lock_guard lock(mutex_);
            // The counter is read before the condition is tested, so a change in between is not
            // missed. If it is 7 here and another thread raises it to 8 just after done returned
            // false, the wait sees 8 != 7 and does not sleep.
            seen = wakeups_;
        }
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return done();
        // Woken by a task or a change; a condition nothing signals is looked at again soon.
        std::unique_lock lock(mutex_);
        // Each sleep is capped by the deadline: with 100 ms left it lasts at most 5 ms, with 3 ms
        // left at most 3 ms.
        auto until =
            std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
        tasks_changed_.wait_until(lock, until, [&] { return !tasks_.empty() || wakeups_ != seen; });
    }
}

// Hands a command to the hook as if a page had invoked it, then runs tasks until the responder has
// been used or the time is up. Handlers that answer from a posted task therefore work, with those
// tasks running on the calling thread.
HeadlessShell::Answer HeadlessShell::call(std::string_view name, std::string_view args,
                                          std::chrono::milliseconds timeout,
                                          std::string_view webview) {
    struct Slot {
        std::mutex mutex;
        std::optional<Answer> answer;
    };
    // The slot is shared with the responder because an answer may arrive after this call has timed
    // out and returned. The responder also holds the shell's pointer, so the shell must outlive a
    // late answer.
    auto slot = std::make_shared<Slot>();
    CommandCall call{
        .name = std::string(name),
        .args = std::string(args),
        .webview = std::string(webview),
        .responder = Responder([this, slot](bool ok, std::string text) {
            {
                // The slot's mutex is released before the shell's is taken, so the two are not
                // held together here and no lock order arises between them.
                std::lock_guard lock(slot->mutex);
                slot->answer = Answer{ok, std::move(text)};
            }
            std::lock_guard lock(mutex_);
            wake_locked();
        }),
    };
    bool taken = hooks_.on_command && hooks_.on_command(*this, call);
    // With no hook, or one that returns false, the call is rejected here at once instead of
    // waiting out the timeout. A hook that returns true takes over the duty to answer.
    if (!taken) call.responder.reject(command_not_found_error(name));
    auto answered = [&] {
        std::lock_guard lock(slot->mutex);
        return slot->answer.has_value();
    };
    if (!run_until(answered, timeout)) return Answer{false, "no answer in time"};
    std::lock_guard lock(slot->mutex);
    return *slot->answer;
}

// Plays a user closing the window: the window hook comes first, then the run event, and the window
// is destroyed unless the close was prevented. An unknown label raises no events.
void HeadlessShell::user_close(std::string_view label) {
    if (!find_window(label)) return;
    WindowEvent event = window_event(WindowEventKind::close_requested);
    if (hooks_.on_window_event) hooks_.on_window_event(*this, label, event);
    if (hooks_.on_run_event)
        hooks_.on_run_event(*this,
                            run_event(RunEventKind::window_close_requested, std::string(label)));
    // Read after both hooks have run, so the run event goes out for a prevented close too.
    if (event.close_prevented) return;
    destroy_window(std::string(label));
}

// The flag is stored before the hooks run, so a hook that queries the window sees the new state.
// Other windows keep their own flag, and an unknown label raises nothing.
void HeadlessShell::user_focus(std::string_view label, bool focused) {
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return;
        it->second.focused = focused;
    }
    WindowEvent event = window_event(WindowEventKind::focused, focused);
    if (hooks_.on_window_event) hooks_.on_window_event(*this, label, event);
    if (hooks_.on_run_event)
        hooks_.on_run_event(*this,
                            run_event(RunEventKind::window_focused, std::string(label), focused));
}

// Changes the state without logging an operation or calling a hook, which keeps it apart from
// set_window_fullscreen in the log.
void HeadlessShell::user_set_fullscreen(std::string_view label, bool on) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it != windows_.end()) it->second.fullscreen = on;
}

// Drops a window and the views belonging to it silently: unlike destroy_window it logs nothing,
// raises no event and does not end the loop when no window is left.
void HeadlessShell::remove_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
    std::erase_if(webviews_, [&](const auto& entry) { return entry.second == label; });
    std::erase_if(child_views_, [&](const auto& entry) { return entry.second.window == label; });
}

// Removes the window with its main and child views, reports it, and ends the loop if it was the
// last. With windows a and b, closing b leaves one and the loop goes on; closing a then empties
// the map and leads to end_loop.
void HeadlessShell::destroy_window(const std::string& label) {
    bool last = false;
    {
        std::lock_guard lock(mutex_);
        operations_.push_back("destroyed " + label);
        windows_.erase(label);
        std::erase_if(webviews_, [&](const auto& entry) { return entry.second == label; });
        std::erase_if(child_views_,
                      [&](const auto& entry) { return entry.second.window == label; });
        // Decided under the lock together with the erase, but acted on only after the destroyed
        // events, so hooks see them before exit_requested.
        last = windows_.empty();
    }
    WindowEvent event = window_event(WindowEventKind::destroyed);
    if (hooks_.on_window_event) hooks_.on_window_event(*this, label, event);
    if (hooks_.on_run_event)
        hooks_.on_run_event(*this, run_event(RunEventKind::window_destroyed, label));
    if (last) end_loop(std::nullopt);
}

// The code travels with exit_requested only; the final exit event carries none. Once the loop has
// ended, further calls return without raising events.
void HeadlessShell::end_loop(std::optional<int> code) {
    {
        std::lock_guard lock(mutex_);
        if (loop_ended_) return;
        run_events_.push_back(RunEventKind::exit_requested);
    }
    if (hooks_.on_run_event)
        hooks_.on_run_event(*this, run_event(RunEventKind::exit_requested, {}, false, code));
    // Tasks posted by the exit_requested hook still run, because loop_ended_ is set only
    // afterwards. Setting it earlier would make those posts fail.
    run_main_tasks();
    {
        std::lock_guard lock(mutex_);
        loop_ended_ = true;
        run_events_.push_back(RunEventKind::exit);
    }
    if (hooks_.on_run_event) hooks_.on_run_event(*this, run_event(RunEventKind::exit));
}

void HeadlessShell::queue_save_dialog_answer(std::optional<std::string> path) {
    std::lock_guard lock(mutex_);
    save_answers_.push_back(std::move(path));
}

// While set, new posts fail as if the loop were not running. Tasks already queued are kept and
// still run.
void HeadlessShell::fail_posts(bool fail) {
    std::lock_guard lock(mutex_);
    fail_posts_ = fail;
}

std::vector<std::string> HeadlessShell::operations() const {
    std::lock_guard lock(mutex_);
    return operations_;
}

void HeadlessShell::clear_operations() {
    std::lock_guard lock(mutex_);
    operations_.clear();
}

std::optional<HeadlessShell::WindowState> HeadlessShell::window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return it->second;
}

std::vector<HeadlessShell::Emitted> HeadlessShell::emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
}

// Holds only ready, exit_requested and exit; window events reach the hooks but are not logged
// here.
std::vector<RunEventKind> HeadlessShell::run_events() const {
    std::lock_guard lock(mutex_);
    return run_events_;
}

std::vector<SaveDialogOptions> HeadlessShell::save_dialogs() const {
    std::lock_guard lock(mutex_);
    return save_dialogs_;
}

bool HeadlessShell::loop_ended() const {
    std::lock_guard lock(mutex_);
    return loop_ended_;
}

bool HeadlessShell::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

// Queues the task from any thread and never runs it inside this call, even on the main thread.
// Success means it was accepted, not that it has run.
std::expected<void, std::string> HeadlessShell::post_to_main_thread(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (fail_posts_ || loop_ended_) return std::unexpected("the event loop is not running");
    tasks_.push_back(std::move(task));
    wake_locked();
    return {};
}

// Takes the mutex itself, so code that already holds it must append to operations_ directly.
void HeadlessShell::record(std::string operation) {
    std::lock_guard lock(mutex_);
    operations_.push_back(std::move(operation));
    wake_locked();
}

// The caller must hold the mutex. run_until compares the counter under that same mutex, so a
// wakeup cannot slip in between its check and its sleep.
void HeadlessShell::wake_locked() {
    ++wakeups_;
    tasks_changed_.notify_all();
}

// The shared path of the window setters: on the main thread it logs and applies the change under
// one lock, and an unknown label is an error that leaves no log entry. The change runs with the
// mutex held, so it must not call shell methods.
std::expected<void, std::string> HeadlessShell::change_window(std::string_view label,
                                                              std::string operation,
                                                              Change change) {
    if (!on_main_thread()) {
        // The label is copied because the view may point at text that is gone when the task runs.
        // From another thread, success only means queued; a window not found by then is dropped
        // without a report.
        std::string owned(label);
        return post_to_main_thread(
            [this, owned, operation = std::move(operation), change = std::move(change)] {
                (void)change_window(owned, operation, change);
            });
    }
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected(window_not_found(label));
    operations_.push_back(std::move(operation));
    change(it->second);
    wake_locked();
    return {};
}

bool HeadlessShell::find_window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    return windows_.contains(label);
}

std::expected<void, std::string> HeadlessShell::show_window(std::string_view label) {
    return change_window(label, fmt::format("show {}", label),
                         [](WindowState& w) { w.visible = true; });
}

std::expected<void, std::string> HeadlessShell::hide_window(std::string_view label) {
    return change_window(label, fmt::format("hide {}", label), [](WindowState& w) {
        // Showing the window again does not bring the focus back.
        w.visible = false;
        w.focused = false;
    });
}

std::expected<void, std::string> HeadlessShell::focus_window(std::string_view label) {
    // Sets the flag without raising a focus event; user_focus is the path that calls the hooks.
    return change_window(label, fmt::format("focus {}", label),
                         [](WindowState& w) { w.focused = true; });
}

std::expected<void, std::string> HeadlessShell::set_window_fullscreen(std::string_view label,
                                                                      bool on) {
    return change_window(label, fmt::format("fullscreen {} {}", label, bool_text(on)),
                         [on](WindowState& w) { w.fullscreen = on; });
}

// Reads directly on any thread, so a change requested from another thread shows up only after the
// main thread has run its tasks.
std::expected<bool, std::string> HeadlessShell::query_window_fullscreen(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected(window_not_found(label));
    return it->second.fullscreen;
}

std::expected<void, std::string> HeadlessShell::set_window_always_on_top(std::string_view label,
                                                                         bool on) {
    return change_window(label, fmt::format("always_on_top {} {}", label, bool_text(on)),
                         [on](WindowState& w) { w.always_on_top = on; });
}

std::expected<void, std::string> HeadlessShell::set_window_content_protected(std::string_view label,
                                                                             bool on) {
    return change_window(label, fmt::format("content_protected {} {}", label, bool_text(on)),
                         [on](WindowState& w) { w.content_protected = on; });
}

std::expected<void, std::string> HeadlessShell::set_window_title(std::string_view label,
                                                                 std::string title) {
    return change_window(label, fmt::format("title {} {}", label, title),
                         [title](WindowState& w) { w.title = title; });
}

// The label is checked now but the close itself is queued, so the close hooks do not run inside
// this call. If two closes are queued and the first destroys the window, user_close finds nothing
// for the second and returns.
std::expected<void, std::string> HeadlessShell::close_window(std::string_view label) {
    if (!find_window(label)) return std::unexpected(window_not_found(label));
    std::string owned(label);
    return post_to_main_thread([this, owned] { user_close(owned); });
}

bool HeadlessShell::find_webview(std::string_view label) const {
    std::lock_guard lock(mutex_);
    return webviews_.contains(label) || child_views_.contains(label);
}

// Looks among main web views first, then child views. create_child_view refuses a label found in
// either map, so it cannot make the answer ambiguous.
std::optional<std::string> HeadlessShell::webview_window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    if (auto it = webviews_.find(label); it != webviews_.end()) return it->second;
    if (auto it = child_views_.find(label); it != child_views_.end()) return it->second.window;
    return std::nullopt;
}

// Adds the view at once on the calling thread. The window must exist and the label must be unused
// among all web views; a refused request is not logged.
std::expected<void, std::string> HeadlessShell::create_child_view(ChildViewConfig config) {
    std::lock_guard lock(mutex_);
    if (!windows_.contains(config.window)) return std::unexpected(window_not_found(config.window));
    if (webviews_.contains(config.label) || child_views_.contains(config.label))
        return std::unexpected(fmt::format("a web view labelled {} exists", config.label));
    operations_.push_back(
        fmt::format("create_view {} {} {}", config.label, config.window, config.url));
    ViewState state;
    state.window = config.window;
    state.url = config.url;
    state.bounds = config.bounds;
    state.commands = std::move(config.commands);
    state.handlers = std::move(config.handlers);
    child_views_[config.label] = std::move(state);
    wake_locked();
    return {};
}

// Unlike change_window, this applies the change at once on whatever thread calls it. Only child
// views are searched, so the label of a window's main web view is reported as not found.
std::expected<void, std::string> HeadlessShell::change_view(std::string_view label,
                                                            std::string operation,
                                                            ViewChange change) {
    std::lock_guard lock(mutex_);
    auto it = child_views_.find(label);
    if (it == child_views_.end())
        return std::unexpected(fmt::format("web view not found: {}", label));
    operations_.push_back(std::move(operation));
    change(it->second);
    wake_locked();
    return {};
}

std::expected<void, std::string> HeadlessShell::set_view_bounds(std::string_view label,
                                                                Rect bounds) {
    return change_view(label,
                       fmt::format("view_bounds {} {} {} {} {}", label, bounds.x, bounds.y,
                                   bounds.width, bounds.height),
                       [bounds](ViewState& v) { v.bounds = bounds; });
}

std::expected<void, std::string> HeadlessShell::show_view(std::string_view label) {
    return change_view(label, fmt::format("show_view {}", label),
                       [](ViewState& v) { v.visible = true; });
}

std::expected<void, std::string> HeadlessShell::hide_view(std::string_view label) {
    return change_view(label, fmt::format("hide_view {}", label),
                       [](ViewState& v) { v.visible = false; });
}

// Stores the address without asking the navigation handler or reporting a page load;
// simulate_navigation does both.
std::expected<void, std::string> HeadlessShell::navigate_view(std::string_view label,
                                                              std::string url) {
    return change_view(label, fmt::format("navigate_view {} {}", label, url),
                       [url](ViewState& v) { v.url = url; });
}

std::expected<void, std::string> HeadlessShell::reload_view(std::string_view label) {
    // Nothing changes in the record, but going through change_view still checks that the view
    // exists and logs the request.
    return change_view(label, fmt::format("reload_view {}", label), [](ViewState&) {});
}

std::expected<void, std::string> HeadlessShell::set_view_zoom(std::string_view label, double zoom) {
    return change_view(label, fmt::format("view_zoom {} {}", label, zoom),
                       [zoom](ViewState& v) { v.zoom = zoom; });
}

// The script is stored, not executed. The log names only the view; the text is kept in the view's
// scripts.
std::expected<void, std::string> HeadlessShell::run_view_script(std::string_view label,
                                                                std::string script) {
    return change_view(label, fmt::format("view_script {}", label),
                       [script = std::move(script)](ViewState& v) { v.scripts.push_back(script); });
}

std::optional<ViewPlacement> HeadlessShell::view_placement(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = child_views_.find(label);
    if (it == child_views_.end()) return std::nullopt;
    const ViewState& view = it->second;
    ViewPlacement placement;
    placement.bounds = view.bounds;
    placement.allocation = view.bounds;
    // The allocation is at least 1 by 1 while the bounds are reported as set: bounds of 0 by 40
    // give an allocation of 1 by 40.
    placement.allocation.width = std::max(1.0, view.bounds.width);
    placement.allocation.height = std::max(1.0, view.bounds.height);
    placement.visible = view.visible;
    placement.zoom = view.zoom;
    placement.url = view.url;
    return placement;
}

// Plays a page navigating by itself. Returns false for an unknown view or a refusal by the
// handler; a refusal leaves the address unchanged and reports no page load.
bool HeadlessShell::simulate_navigation(std::string_view view, std::string_view url) {
    ChildViewHandlers handlers;
    {
        std::lock_guard lock(mutex_);
        auto it = child_views_.find(view);
        if (it == child_views_.end()) return false;
        // Copied so that the handlers can run without the mutex and remain valid even if one of
        // them removes the view.
        handlers = it->second.handlers;
    }
    if (handlers.navigation && !handlers.navigation(url)) return false;
    {
        std::lock_guard lock(mutex_);
        // Looked up again because the navigation handler ran unlocked and may have removed the
        // view.
        if (auto it = child_views_.find(view); it != child_views_.end()) it->second.url = url;
    }
    if (handlers.page_load) handlers.page_load(url, false);
    if (handlers.page_load) handlers.page_load(url, true);
    return true;
}

// Only commands on the view's own list, matched exactly, reach the hook. Others get the same error
// as an unknown command, so the page cannot tell the two apart.
HeadlessShell::Answer HeadlessShell::call_from_view(std::string_view view, std::string_view name,
                                                    std::string_view args) {
    bool allowed = false;
    {
        std::lock_guard lock(mutex_);
        auto it = child_views_.find(view);
        if (it != child_views_.end())
            for (const std::string& command : it->second.commands)
                if (command == name) allowed = true;
    }
    if (!allowed) return Answer{false, command_not_found_error(name)};
    return call(name, args, std::chrono::seconds(10), view);
}

std::optional<HeadlessShell::ViewState> HeadlessShell::view(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = child_views_.find(label);
    if (it == child_views_.end()) return std::nullopt;
    return it->second;
}

// The report is fixed and the label is not checked, so an unknown web view gives the same answer.
TextAssistanceReport HeadlessShell::configure_text_assistance(std::string_view webview) {
    record(fmt::format("text_assistance {}", webview));
    return TextAssistanceReport{.views = 1, .continuous = true, .correction = false};
}

// Events are stored rather than delivered to a page. The wakeup lets a run_until condition that
// looks at emitted be tested at once.
std::expected<void, std::string> HeadlessShell::emit_event(std::string_view event,
                                                           std::string payload_json) {
    std::lock_guard lock(mutex_);
    emitted_.push_back(Emitted{std::string(event), std::move(payload_json)});
    wake_locked();
    return {};
}

// Answers at once from the queue, oldest first, and logs the options even when no answer is
// waiting. After queueing "a.txt", the first call returns it and the next returns nullopt, just as
// a queued nullopt would.
std::optional<std::string> HeadlessShell::show_save_file_dialog(const SaveDialogOptions& options) {
    std::lock_guard lock(mutex_);
    save_dialogs_.push_back(options);
    if (save_answers_.empty()) return std::nullopt;
    auto answer = std::move(save_answers_.front());
    save_answers_.pop_front();
    return answer;
}

void HeadlessShell::show_message_dialog(std::string title, std::string message) {
    record(fmt::format("message {}: {}", title, message));
}

// Log entry and options change under one lock, so a reader cannot see the new options without the
// entry. No wakeup is sent, so run_until notices at its next timed look.
void HeadlessShell::enter_lockdown_mode() {
    std::lock_guard lock(mutex_);
    operations_.push_back("enter_lockdown_mode");
    presentation_options_ = lockdown_presentation_options;
}

void HeadlessShell::exit_lockdown_mode() {
    std::lock_guard lock(mutex_);
    operations_.push_back("exit_lockdown_mode");
    presentation_options_ = 0;
}

void HeadlessShell::activate_ignoring_other_apps() { record("activate_ignoring_other_apps"); }

std::uint64_t HeadlessShell::presentation_options() const {
    std::lock_guard lock(mutex_);
    return presentation_options_;
}

// Ends the loop inside this call, hooks included, rather than queueing the exit.
void HeadlessShell::request_exit(int code) { end_loop(code); }

}  // namespace platform
