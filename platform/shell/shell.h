#pragma once
// The application shell the student application is written against: windows by label, the
// main web view and child web views, the command bridge from the page, events to the page,
// managed state, the main-thread task queue, native dialogs, the page assets and the lockdown
// presentation. Two implementations: GTK/WebKitGTK (gtk_shell.h) and a headless one for tests
// (headless_shell.h). Nothing here includes GTK.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace platform {

// One file the shell serves to its web views from memory.
struct ServedAsset {
    std::string_view path;  // "/index.html"
    std::string_view mime;  // "text/html"
    std::string_view body;
};

struct WindowConfig {
    std::string label;  // "main"
    std::string title;
    std::string page;  // asset path of the page, "/index.html"
    int width = 800;
    int height = 600;
    bool resizable = true;
    bool visible = true;
    bool focused = true;
    bool fullscreen = false;
    bool always_on_top = false;
    bool content_protected = false;
};

struct AppConfig {
    std::string product_name;
    std::string identifier;
    std::string version;
    std::vector<WindowConfig> windows;
    // Sent in the headers of every page and asset the shell serves.
    std::string content_security_policy;
    std::vector<ServedAsset> assets;
    // The asset path of the windows' icon, a PNG image; "" for the desktop's default.
    std::string icon;
    // Lets a WebDriver session drive the application; only test builds turn it on.
    bool automation = false;
};

// The scheme and host under which the assets are served: "inkwarden://app/index.html".
inline constexpr std::string_view asset_scheme = "inkwarden";
inline constexpr std::string_view asset_host = "app";
std::string asset_url(std::string_view path);

enum class WindowEventKind { close_requested, destroyed, focused };

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::focused;
    bool focused = false;  // for `focused`
    // For `close_requested`: keeps the window open.
    void prevent_close() { close_prevented = true; }
    bool close_prevented = false;
};

enum class RunEventKind {
    ready,
    window_close_requested,
    window_destroyed,
    window_focused,
    exit_requested,
    exit,
};

struct RunEvent {
    RunEventKind kind = RunEventKind::ready;
    std::string label;             // window events
    bool focused = false;          // window_focused
    std::optional<int> exit_code;  // exit_requested: none when the request carries no code
};

// Carries exactly one answer of a command call back to the page. Any thread may answer; an
// answer after the first is ignored. A responder dropped without an answer answers an error,
// so that the page's promise never hangs.
class Responder {
  public:
    using Deliver = std::function<void(bool ok, std::string text)>;
    Responder() = default;
    explicit Responder(Deliver deliver);
    Responder(Responder&&) noexcept = default;
    Responder& operator=(Responder&&) noexcept = default;
    ~Responder();

    // `json` is the compact JSON text of the answer ("null" for none).
    void resolve(std::string json);
    void reject(std::string error);
    bool answered() const;

  private:
    // Delivers the first answer only; later ones are dropped.
    void settle(bool ok, std::string text);

    struct State;
    std::shared_ptr<State> state_;
};

// One call of a command from a page.
struct CommandCall {
    std::string name;
    std::string args;     // the compact JSON text of the arguments object
    std::string webview;  // label of the calling web view
    Responder responder;
};

// The shell's own answers to calls its command handler did not take, and to arguments it
// cannot read.
std::string command_not_found_error(std::string_view name);
std::string invalid_args_error(std::string_view command, std::string_view key,
                               std::string_view message);

struct SaveDialogOptions {
    std::string title;
    std::string default_name;
    std::string filter_name;
    std::vector<std::string> extensions;
    std::optional<std::string> start_folder;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// A rectangle in whole pixels, as a view is placed in its window.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 1;
    int height = 1;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The largest coordinate or size a view is given: what an X11 window can hold.
inline constexpr int max_view_extent = 32767;

// `bounds` in whole pixels: each value rounded toward zero and kept within
// ±max_view_extent (a value that is no number counts as 0), width and height at least 1.
PixelRect pixel_rect(const Rect& bounds);

// What a child web view asks of the application; every handler runs on the main thread.
struct ChildViewHandlers {
    // A navigation of the view's pages; false refuses it.
    std::function<bool(std::string_view url)> navigation;
    // A page asked for a new window; it is refused whatever this does.
    std::function<void(std::string_view url)> new_window;
    std::function<void(std::string_view title)> title_changed;
    // Loading of a page started (finished false) or finished (true).
    std::function<void(std::string_view url, bool finished)> page_load;
    // A download; it is cancelled whatever this does.
    std::function<void(std::string_view url)> download;
};

// Where a child view stands: the rectangle last asked for and the one the window system laid
// it out in, both in logical points of its window's main web view.
struct ViewPlacement {
    Rect bounds;
    Rect allocation;
    bool visible = false;  // shown and on screen
    double zoom = 1.0;
    std::string url;
};

// A web view placed over a rectangle of a window, above its main web view. Its pages never get
// the page bridge; scripts the application runs in it run in a world of their own, where
// `window.__inkwardenInvoke(command, args)` may call the commands named here and no other.
struct ChildViewConfig {
    std::string label;   // "student-browser"
    std::string window;  // "main"
    std::string url;
    Rect bounds;  // logical points in the window; width and height at least 1
    ChildViewHandlers handlers;
    std::vector<std::string> commands;
};

class Shell;

// The application's callbacks into the shell's event loop.
struct AppHooks {
    // Runs once when the loop is ready, after the windows of the configuration exist and before
    // the ready run event.
    std::function<void(Shell&)> setup;
    std::function<void(Shell&, const RunEvent&)> on_run_event;
    std::function<void(Shell&, std::string_view label, WindowEvent&)> on_window_event;
    // Returns whether the call was taken; the shell answers calls not taken with its
    // not-found error.
    std::function<bool(Shell&, CommandCall&)> on_command;
};

// What the main web view reports after its spelling help was configured.
struct TextAssistanceReport {
    std::uint64_t views = 0;
    bool continuous = false;
    bool correction = false;
};

class Shell {
  public:
    virtual ~Shell() = default;

    // Main-thread queue. Tasks run in the order they were posted.
    virtual bool on_main_thread() const = 0;
    virtual std::expected<void, std::string> post_to_main_thread(std::function<void()> task) = 0;

    // Windows, by label. Callable from any thread: off the main thread a change is queued to
    // the main thread and reported as done; the full-screen query waits for the main thread.
    virtual bool find_window(std::string_view label) const = 0;
    virtual std::expected<void, std::string> show_window(std::string_view label) = 0;
    virtual std::expected<void, std::string> hide_window(std::string_view label) = 0;
    virtual std::expected<void, std::string> focus_window(std::string_view label) = 0;
    virtual std::expected<void, std::string> set_window_fullscreen(std::string_view label,
                                                                   bool on) = 0;
    virtual std::expected<bool, std::string> query_window_fullscreen(std::string_view label) = 0;
    virtual std::expected<void, std::string> set_window_always_on_top(std::string_view label,
                                                                      bool on) = 0;
    // No counterpart on X11 or Wayland: kept as the window's state and reported.
    virtual std::expected<void, std::string> set_window_content_protected(std::string_view label,
                                                                          bool on) = 0;
    virtual std::expected<void, std::string> set_window_title(std::string_view label,
                                                              std::string title) = 0;
    virtual std::expected<void, std::string> close_window(std::string_view label) = 0;

    // Web views. The main one fills its window and gets the command bridge; child views are
    // placed over a rectangle of a window (logical points) and never get the bridge.
    virtual bool find_webview(std::string_view label) const = 0;
    // Label of the window that holds the web view.
    virtual std::optional<std::string> webview_window(std::string_view label) const = 0;
    // Main thread: turns continuous spell checking on and automatic correction off.
    virtual TextAssistanceReport configure_text_assistance(std::string_view webview) = 0;

    // Child web views; main thread.
    virtual std::expected<void, std::string> create_child_view(ChildViewConfig config) = 0;
    virtual std::expected<void, std::string> set_view_bounds(std::string_view label,
                                                             Rect bounds) = 0;
    virtual std::expected<void, std::string> show_view(std::string_view label) = 0;
    virtual std::expected<void, std::string> hide_view(std::string_view label) = 0;
    virtual std::expected<void, std::string> navigate_view(std::string_view label,
                                                           std::string url) = 0;
    virtual std::expected<void, std::string> reload_view(std::string_view label) = 0;
    virtual std::expected<void, std::string> set_view_zoom(std::string_view label, double zoom) = 0;
    // Runs a script in the view's page without waiting for a result.
    virtual std::expected<void, std::string> run_view_script(std::string_view label,
                                                             std::string script) = 0;
    // Where the child view stands now; none when no child view has the label.
    virtual std::optional<ViewPlacement> view_placement(std::string_view label) const = 0;

    // Sends `event` with the JSON payload to every listener of every page that has the bridge.
    virtual std::expected<void, std::string> emit_event(std::string_view event,
                                                        std::string payload_json) = 0;

    // Blocking dialogs: call them off the main thread; they run on it and wait for the answer.
    virtual std::optional<std::string> show_save_file_dialog(const SaveDialogOptions& options) = 0;
    virtual void show_message_dialog(std::string title, std::string message) = 0;

    // Lockdown presentation of the application; main thread. The options value is kept as
    // asked and what the desktop has a counterpart for is applied.
    virtual void enter_lockdown_mode() = 0;
    virtual void exit_lockdown_mode() = 0;
    virtual void activate_ignoring_other_apps() = 0;
    virtual std::uint64_t presentation_options() const = 0;

    // Asks the event loop to end; the exit-requested and exit run events follow.
    virtual void request_exit(int code) = 0;

    // Managed state, one object per type, registered before the loop runs.
    template <class T>
    void manage(std::shared_ptr<T> value) {
        std::lock_guard lock(states_mutex_);
        states_[std::type_index(typeid(T))] = std::move(value);
    }
    template <class T>
    std::shared_ptr<T> state() const {
        std::lock_guard lock(states_mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

  private:
    mutable std::mutex states_mutex_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
};

// The presentation options value of the kiosk state the application enters under lockdown.
inline constexpr std::uint64_t lockdown_presentation_options = 0x13FA;

}  // namespace platform
