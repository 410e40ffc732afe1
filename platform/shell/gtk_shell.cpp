/*
 * Runs the desktop windows on GTK and WebKitGTK, with a page in each and child web views laid over
 * it. Creation opens the display and registers the scheme that serves the page; run() then queues
 * the making of the windows and enters the loop. A page's call travels as a posted message through
 * read_message to the command hook, and its answer returns as a script that settles the promise.
 * Windows and views belong to the main thread; labels are mirrored under a mutex for lookups from
 * elsewhere. Dialogs and lockdown share one keyboard grab.
 */
#include "platform/shell/gtk_shell.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <glib-unix.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <set>
#include <thread>
#include <utility>

namespace platform {

namespace {

// The name of the message channel the bridge script posts to.
constexpr const char* bridge_channel = "inkwardenBridge";

// Settles the promise of call `id` from a native answer: an error's text, or the answer's
// JSON, read as data and never run as script. The page's bridge and a child view's channel
// each hold it between the two halves of their script, with their own `pending` map.
constexpr std::string_view settle_source = R"JS(  const settle = (id, ok, text) => {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (!ok) { call.reject(String(text)); return; }
    let value;
    try { value = JSON.parse(text); } catch (error) {
      call.reject('the answer is not JSON: ' + String(error));
      return;
    }
    call.resolve(value);
  };
)JS";

// `head` has to leave the script's function open with a `pending` map declared, and `tail` has to
// close it: `settle` lands between them and reads that map by name. Summing the three sizes first
// lets the string grow in one allocation.
std::string with_settle(std::string_view head, std::string_view tail) {
    std::string source;
    source.reserve(head.size() + settle_source.size() + tail.size());
    source.append(head).append(settle_source).append(tail);
    return source;
}

// Installs the page's half of the bridge once: a second run finds window.nativeBridge and returns.
// `invoke` files the promise's two functions under a fresh id and posts id, command and arguments,
// the arguments as JSON text because read_message accepts a string there. Null or missing
// arguments become {}, while an array or a plain value rejects before an id is used. `listen`
// returns the function that takes its handler off again.
constexpr std::string_view bridge_head = R"JS((() => {
  if (window.nativeBridge) return;
  const channel = window.webkit && window.webkit.messageHandlers &&
                  window.webkit.messageHandlers.inkwardenBridge;
  if (!channel) return;
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextListener = 1;
  const invoke = (command, args) => new Promise((resolve, reject) => {
    if (args === undefined || args === null) args = {};
    if (typeof args !== 'object' || Array.isArray(args)) {
      reject('invalid args for command `' + String(command) + '`: the arguments are not a JSON object');
      return;
    }
    let text;
    try {
      text = JSON.stringify(args);
    } catch (error) {
      reject('invalid args for command `' + String(command) + '`: ' + String(error));
      return;
    }
    const id = nextCall++;
    pending.set(id, {resolve, reject});
    channel.postMessage({id, command: String(command), args: text});
  });
  const listen = (event, handler) => {
    const name = String(event);
    const id = nextListener++;
    let handlers = listeners.get(name);
    if (!handlers) listeners.set(name, handlers = new Map());
    handlers.set(id, handler);
    return () => {
      const current = listeners.get(name);
      if (current) current.delete(id);
    };
  };
)JS";
// `emit` walks a copy of the handlers, so a handler may add or remove listeners while an event is
// delivered, and one that throws does not keep the rest from running. The properties are neither
// writable nor configurable, so page code cannot put another function under the names the native
// side calls.
constexpr std::string_view bridge_tail = R"JS(  const emit = (event, text) => {
    const handlers = listeners.get(event);
    if (!handlers) return;
    let payload;
    try { payload = JSON.parse(text); } catch (error) { console.error(error); return; }
    for (const handler of Array.from(handlers.values())) {
      try { handler(payload); } catch (error) { console.error(error); }
    }
  };
  const fixed = (value) => ({value, writable: false, enumerable: false, configurable: false});
  Object.defineProperty(window, 'nativeBridge', fixed(Object.freeze({invoke, listen})));
  Object.defineProperty(window, '__inkwardenSettle', fixed(settle));
  Object.defineProperty(window, '__inkwardenEmit', fixed(emit));
})();)JS";

// The world in which scripts of the application run in child views, and its command channel.
constexpr const char* child_world = "inkwarden-browser";
// The name is spelled out a second time inside child_head, which finds the handler by it; if the
// two differ, that script returns before installing anything.
constexpr const char* child_channel = "inkwardenBrowser";

// The child view's shorter counterpart of the bridge: commands and their answers, with no
// listeners, since emit_event delivers to main web views alone. Missing arguments go out as "{}",
// which keeps `args` a string as read_message demands.
constexpr std::string_view child_head = R"JS((() => {
  if (window.__inkwardenInvoke) return;
  const channel = window.webkit && window.webkit.messageHandlers &&
                  window.webkit.messageHandlers.inkwardenBrowser;
  if (!channel) return;
  const pending = new Map();
  let nextCall = 1;
  const invoke = (command, args) => new Promise((resolve, reject) => {
    const id = nextCall++;
    pending.set(id, {resolve, reject});
    channel.postMessage({id, command: String(command), args: JSON.stringify(args || {})});
  });
)JS";
constexpr std::string_view child_tail =
    R"JS(  const fixed = (value) => ({value, writable: false, enumerable: false, configurable: false});
  Object.defineProperty(window, '__inkwardenInvoke', fixed(invoke));
  Object.defineProperty(window, '__inkwardenSettle', fixed(settle));
})();)JS";

// The next code point of `text` at `i`, moving `i` past it; ill-formed UTF-8 gives U+FFFD for
// each maximal ill-formed part, as the WHATWG decoder does.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i++);
    if (lead < 0x80) return lead;
    int more = 0;
    char32_t c = 0;
    // The bounds narrow the first continuation byte, and the loop widens them again after it.
    // After E0 that byte must be at least A0 and after F0 at least 90, which shuts out overlong
    // forms; after ED at most 9F, which shuts out surrogates; after F4 at most 8F, which keeps the
    // result at or below U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        c = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        c = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // Stray continuation bytes 80 to BF, the leads C0 and C1, and F5 upward end here with one
        // byte consumed.
        return 0xFFFD;
    }
    for (int k = 0; k < more; ++k) {
        // The offending byte is left unread, so that it is decoded afresh on the next call: E2 82
        // 41 gives U+FFFD with `i` on 41, and then the letter A.
        if (i >= text.size() || byte(i) < low || byte(i) > high) return 0xFFFD;
        // Each continuation byte adds six bits: for E2 82 AC, `c` goes from 2 to 0x82 and then to
        // 0x20AC.
        c = (c << 6) | (byte(i++) & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return c;
}

// A JavaScript string literal of the text, in ASCII alone: every other character as an escape,
// ill-formed UTF-8 as U+FFFD. Whatever the text holds, the literal is one well-formed string.
std::string js_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    // The loop has no increment of its own: next_code_point moves `i` by at least one byte, so the
    // walk ends for any input.
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_code_point(text, i);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x10000) {
            // Control characters, line ends and 0x7F come this way too; an unescaped line end
            // would break the literal.
            out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(c));
        } else {
            const char32_t v = c - 0x10000;
            out += fmt::format("\\u{:04x}\\u{:04x}", static_cast<std::uint32_t>(0xD800 + (v >> 10)),
                               static_cast<std::uint32_t>(0xDC00 + (v & 0x3FF)));
        }
    }
    out.push_back('"');
    return out;
}

// Whether a window manager puts windows into full screen for us (X11 without one does not).
bool window_manager_does_fullscreen(GtkWidget* window) {
#ifdef GDK_WINDOWING_X11
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GDK_IS_X11_SCREEN(screen))
        return gdk_x11_screen_supports_net_wm_hint(
            screen, gdk_atom_intern_static_string("_NET_WM_STATE_FULLSCREEN"));
#else
    (void)window;
#endif
    return true;
}

// The windows' icon in the sizes the desktop shows: decoded and scaled with gdk-pixbuf alone, so
// that this may run on a thread of its own while the toolkit and the web context start.
class WindowIcons {
  public:
    WindowIcons() = default;
    // Moving leaves the source empty, so one object frees the list. Assignment swaps instead, and
    // the old list goes with the other object's destructor.
    WindowIcons(WindowIcons&& other) noexcept : list_(std::exchange(other.list_, nullptr)) {}
    WindowIcons& operator=(WindowIcons&& other) noexcept {
        std::swap(list_, other.list_);
        return *this;
    }
    ~WindowIcons() { g_list_free_full(list_, g_object_unref); }

    // Takes over the caller's reference, which the destructor gives back; a pixbuf that is merely
    // borrowed needs a g_object_ref first.
    void add(GdkPixbuf* icon) { list_ = g_list_append(list_, icon); }
    bool empty() const { return list_ == nullptr; }
    // Every window's icon from now on; main thread.
    void apply() const { gtk_window_set_default_icon_list(list_); }

  private:
    GList* list_ = nullptr;  // of owned GdkPixbuf
};

std::expected<WindowIcons, std::string> decode_window_icons(const ServedAsset* found,
                                                            const std::string& path) {
    if (!found) return std::unexpected(fmt::format("no icon asset {}", path));
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    // A failed write closes the loader by itself, so the close here follows a good write; it is
    // also where a truncated image shows up. The && keeps `error` from being set twice.
    bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(found->body.data()),
                                        found->body.size(), &error) &&
                gdk_pixbuf_loader_close(loader, &error);
    if (!read) {
        std::string reason = error ? error->message : "unreadable image";
        if (error) g_error_free(error);
        g_object_unref(loader);
        return std::unexpected(fmt::format("the icon {} cannot be read: {}", path, reason));
    }
    // The desktop is handed the icon in the sizes it shows; an image as large as the logo
    // itself is more than a window property may carry, and would be dropped.
    GdkPixbuf* logo = gdk_pixbuf_loader_get_pixbuf(loader);
    // The longer side sets the limit, so no size above it is made: a 100 by 100 logo gives 64, 48,
    // 32 and 16. One below 16 gives none, and is then added as it is.
    const int side = std::max(gdk_pixbuf_get_width(logo), gdk_pixbuf_get_height(logo));
    WindowIcons icons;
    for (int size : {256, 128, 64, 48, 32, 16}) {
        if (size > side) continue;
        icons.add(gdk_pixbuf_scale_simple(logo, size, size, GDK_INTERP_HYPER));
    }
    // The loader owns `logo`, so the list takes a reference of its own, and the loader is released
    // after the last use.
    if (icons.empty()) icons.add(GDK_PIXBUF(g_object_ref(logo)));
    g_object_unref(loader);
    return icons;
}

std::string window_not_found(std::string_view label) {
    return fmt::format("window not found: {}", label);
}

}  // namespace

bool has_gpu_render_node(const std::filesystem::path& dri_dir) {
    // The error-code overloads turn a missing or unreadable folder into "no node" in place of an
    // exception. On a false answer create_window turns hardware acceleration off.
    std::error_code error;
    for (std::filesystem::directory_iterator it(dri_dir, error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().filename().string().starts_with("renderD")) return true;
    }
    return false;
}

std::string_view bridge_script() {
    static const std::string source = with_settle(bridge_head, bridge_tail);
    return source;
}

// Holds the shell's state and the main-thread plumbing that the public methods call into. The
// toolkit's callbacks receive raw pointers to Impl, Window and ChildView objects, so these must
// keep their addresses: the maps therefore hold unique_ptr, and the shell's destructor disconnects
// callbacks before it frees the objects.
struct GtkShell::Impl {
    struct Window {
        std::string label;
        GtkWidget* window = nullptr;
        GtkWidget* overlay = nullptr;
        WebKitWebView* view = nullptr;  // the main web view, with the bridge
        // A reference of our own beside the one the view holds; window_destroyed or the shell's
        // destructor gives it back.
        WebKitUserContentManager* bridge = nullptr;
        bool fullscreen = false;
        bool content_protected = false;
        // Full screen done by the shell itself where no window manager does it.
        bool emulated_fullscreen = false;
        GdkRectangle saved_geometry{};
        Impl* impl = nullptr;
    };

    struct ChildView {
        std::string label;
        std::string window;
        WebKitWebView* view = nullptr;
        WebKitUserContentManager* content = nullptr;
        Rect bounds;
        ChildViewHandlers handlers;
        // The commands this view may call; handle_child_message refuses a name that is not listed.
        std::vector<std::string> commands;
        Impl* impl = nullptr;
    };

    GtkShell* shell = nullptr;
    AppConfig config;
    AppHooks hooks;
    std::thread::id main_thread;
    std::atomic<bool> loop_started{false};
    std::atomic<bool> loop_ended{false};
    // Tasks queued for the main thread run only while the shell exists: one queued after the
    // loop's end stays in the toolkit's queue, where a later loop would find it.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    // Set once and not reset: it makes the exit sequence run a single time, and a dialog asked for
    // later is answered without being opened.
    bool exit_requested = false;
    WebKitWebContext* context = nullptr;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;  // main thread only
    std::map<std::string, std::unique_ptr<ChildView>, std::less<>> child_views;
    // Nonzero while lockdown is on; close_dialog reads it to decide whether the keyboard grab
    // comes back. Atomic, so that its getter can be called on other threads.
    std::atomic<std::uint64_t> presentation_options{0};
    GdkSeat* grabbed_seat = nullptr;
    // The display connection is gone: nothing may reach the toolkit any more.
    std::atomic<bool> display_gone{false};

    // Labels, readable from any thread.
    mutable std::mutex labels_mutex;
    // Copies of the labels in `windows`, and of which window each web view sits in, a main view
    // being listed under its window's own label. They must be changed together with the maps,
    // because find_window and find_webview answer from them alone.
    std::set<std::string, std::less<>> window_labels;
    std::map<std::string, std::string, std::less<>> webview_windows;

    Window* find(std::string_view label) {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second.get();
    }

    // Runs `change` on the main thread: now when called there, else queued.
    std::expected<void, std::string> on_main(std::string_view label,
                                             std::function<void(Window&)> change) {
        // On the main thread the result tells whether the window was found. Elsewhere success
        // means just that the label was known and the change is queued: the window may close
        // before its turn, so the task looks it up again, by an owned copy of the label because
        // the caller's view may dangle by then.
        if (shell->on_main_thread()) {
            Window* window = find(label);
            if (!window) return std::unexpected(window_not_found(label));
            if (!display_gone) change(*window);
            return {};
        }
        if (!shell->find_window(label)) return std::unexpected(window_not_found(label));
        return shell->post_to_main_thread([this, owned = std::string(label), change] {
            if (Window* window = find(owned)) change(*window);
        });
    }

    // Blocks a non-main thread until the main thread has run `work`.
    template <class T>
    std::expected<T, std::string> ask_main(std::function<std::expected<T, std::string>()> work) {
        if (shell->on_main_thread()) return work();
        // The promise is shared with the queued task because a waiter that times out leaves while
        // the task may still run and set the value. std::function must also be copyable, which a
        // bare promise is not.
        auto promise = std::make_shared<std::promise<std::expected<T, std::string>>>();
        auto answer = promise->get_future();
        auto posted = shell->post_to_main_thread([promise, work] { promise->set_value(work()); });
        if (!posted) return std::unexpected(posted.error());
        // A bound, so that a thread does not hang when the loop is busy or ends before the task's
        // turn. After a timeout the work may still be carried out later.
        if (answer.wait_for(std::chrono::seconds(2)) != std::future_status::ready)
            return std::unexpected("the main thread did not answer in time");
        return answer.get();
    }

    // Runs in the page's own world, where the bridge's settle and emit functions are defined. With
    // no callback, the script's result and errors are dropped.
    void evaluate(WebKitWebView* view, const std::string& script) {
        webkit_web_view_evaluate_javascript(view, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

    bool page_is_ours(WebKitWebView* view) {
        const char* uri = webkit_web_view_get_uri(view);
        std::string prefix = asset_url("/");
        return uri && std::string_view(uri).starts_with(prefix);
    }

    // The keyboard grab of the lockdown; dialogs need the keyboard while they are open.
    void grab_keyboard() {
        // Does nothing when the window is missing, hidden or not yet realised, or when the seat is
        // already held. A refused grab leaves grabbed_seat null, so a later call can try again.
        Window* main = find("main");
        if (!main || grabbed_seat || display_gone) return;
        GdkWindow* gdk_window = gtk_widget_get_window(main->window);
        if (!gdk_window || !gtk_widget_get_visible(main->window)) return;
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        if (seat && gdk_seat_grab(seat, gdk_window, GDK_SEAT_CAPABILITY_KEYBOARD, TRUE, nullptr,
                                  nullptr, nullptr, nullptr) == GDK_GRAB_SUCCESS)
            grabbed_seat = seat;
    }
    void release_keyboard() {
        if (!grabbed_seat || display_gone) return;
        gdk_seat_ungrab(grabbed_seat);
        grabbed_seat = nullptr;
    }
    // Dialogs that are open, each with what closes it; main thread. While any is open the
    // lockdown's keyboard grab is let go, so that the student can type into it; it returns when
    // the last one closes, if lockdown is still on.
    struct Dialog {
        // Allocated by the method that shows the dialog and deleted by close_dialog, which calls
        // `done` once before the object is destroyed.
        Impl* impl = nullptr;
        GObject* object = nullptr;  // a GtkNativeDialog or a GtkDialog
        std::function<void(gint response)> done;
    };
    std::vector<Dialog*> open_dialogs;
    bool grab_after_dialogs = false;

    void open_dialog(Dialog* dialog) {
        // Noted before the release, which clears grabbed_seat. With a second dialog the seat is
        // already free, and the flag from the first one stays.
        if (grabbed_seat) grab_after_dialogs = true;
        release_keyboard();
        open_dialogs.push_back(dialog);
    }
    // Answers the dialog's caller with `response` and closes the dialog; once per dialog.
    void close_dialog(Dialog* dialog, gint response) {
        // A pointer no longer listed was already closed and deleted: it is compared here and not
        // dereferenced. Erasing it before `done` runs keeps a nested close of the same dialog from
        // doing the work twice.
        auto it = std::find(open_dialogs.begin(), open_dialogs.end(), dialog);
        if (it == open_dialogs.end()) return;
        open_dialogs.erase(it);
        g_signal_handlers_disconnect_by_data(dialog->object, dialog);
        // Must come before the object is destroyed, since the save dialog's `done` reads the
        // chosen name from the chooser.
        dialog->done(response);
        if (display_gone) {
            // Left as it is: destroying it would talk to the display that is gone.
        } else if (GTK_IS_NATIVE_DIALOG(dialog->object)) {
            gtk_native_dialog_hide(GTK_NATIVE_DIALOG(dialog->object));
            gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog->object));
            // The native dialog was created with a reference that is ours to drop; the message
            // dialog is a toplevel widget that the toolkit owns, and destroying it is enough.
            g_object_unref(dialog->object);
        } else {
            gtk_widget_destroy(GTK_WIDGET(dialog->object));
        }
        delete dialog;
        if (open_dialogs.empty() && grab_after_dialogs) {
            grab_after_dialogs = false;
            if (presentation_options.load() != 0) grab_keyboard();
        }
    }
    // On the way out every open dialog is closed as if cancelled.
    void cancel_dialogs() {
        while (!open_dialogs.empty()) close_dialog(open_dialogs.back(), GTK_RESPONSE_CANCEL);
    }

    // Blocks a thread other than the main one until `start`, run on the main thread, has
    // called the `finish` it is given, however long that takes: a dialog waits for the student.
    // Gives `fallback` when the loop ends before then; on the main thread itself the loop runs
    // until the answer comes.
    template <class T>
    T await_main(std::function<void(std::function<void(T)> finish)> start, T fallback) {
        struct Answer {
            std::mutex mutex;
            std::condition_variable changed;
            std::optional<T> value;
        };
        // Shared by the waiter and by each copy of `finish`, so an answer that arrives after the
        // waiter left with `fallback` still has a place to go.
        auto answer = std::make_shared<Answer>();
        std::function<void(T)> finish = [answer](T value) {
            {
                std::lock_guard lock(answer->mutex);
                if (answer->value) return;
                answer->value = std::move(value);
            }
            answer->changed.notify_all();
        };
        // Waiting on the condition here would block the very thread that must handle the dialog,
        // so events are run one round at a time until `finish` has stored a value. The lock is let
        // go before each round because `finish` takes the same mutex.
        if (shell->on_main_thread()) {
            start(finish);
            for (;;) {
                {
                    std::lock_guard lock(answer->mutex);
                    if (answer->value) return std::move(*answer->value);
                }
                g_main_context_iteration(nullptr, TRUE);
            }
        }
        if (!shell->post_to_main_thread([start, finish] { start(finish); })) return fallback;
        std::unique_lock lock(answer->mutex);
        // The loop's end is looked at now and then: a task queued after it is never run.
        while (!answer->changed.wait_for(lock, std::chrono::milliseconds(100),
                                         [&] { return answer->value.has_value(); }))
            if (loop_ended) return fallback;
        return std::move(*answer->value);
    }

    void create_windows();
    void create_window(const WindowConfig& config);
    void window_destroyed(Window* window);
    void begin_exit(std::optional<int> code);
    [[noreturn]] void exit_without_display();
    void handle_message(WebKitWebView* view, JSCValue* message);
    void handle_child_message(ChildView* child, JSCValue* message);
    ChildView* find_child(std::string_view label) {
        auto it = child_views.find(label);
        return it == child_views.end() ? nullptr : it->second.get();
    }
    ChildView* child_of(WebKitWebView* view) {
        for (auto& [label, child] : child_views)
            if (child->view == view) return child.get();
        return nullptr;
    }
    std::expected<void, std::string> with_child(std::string_view label,
                                                const std::function<void(ChildView&)>& action) {
        // Child views are refused on other threads, not queued. The action therefore runs before
        // the return, and callers may capture their arguments by reference. With the display gone
        // the call reports success and changes nothing.
        if (!shell->on_main_thread())
            return std::unexpected("web views are changed on the main thread only");
        ChildView* child = find_child(label);
        if (!child) return std::unexpected(fmt::format("web view not found: {}", label));
        if (!display_gone) action(*child);
        return {};
    }
};

namespace {

using Impl = GtkShell::Impl;

// One shot: the source is removed after the call, and free_task, as its destroy notify, then
// deletes the function.
gboolean run_task(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Answers a request for the application's scheme from config.assets. "/" and an empty path mean
// /index.html; an unknown path finishes with a not-found error. If two assets share a path, the
// later one is served.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    const ServedAsset* found = nullptr;
    for (const ServedAsset& asset : impl->config.assets)
        if (asset.path == path) found = &asset;
    if (!found) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset %.*s",
                                    static_cast<int>(path.size()), path.data());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The stream borrows the asset's bytes, as no free function is given, so the assets have to
    // outlive the request.
    GInputStream* stream = g_memory_input_stream_new_from_data(
        found->body.data(), static_cast<gssize>(found->body.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(found->body.size()));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    std::string mime(found->mime);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy",
                                impl->config.content_security_policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* window = static_cast<Impl::Window*>(data);
    window->impl->handle_message(window->view, webkit_javascript_result_get_js_value(result));
}

// The main web view stays on the application's page, which alone may use the bridge; its
// frames may show blob, data and about pages (reference documents). It opens no windows.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    // TRUE means that the decision was made here; FALSE leaves it to WebKit's default, as for
    // responses and for the allowed addresses.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view target = uri ? uri : "";
    if (target.starts_with(asset_url("/")) || target.starts_with("blob:") ||
        target.starts_with("data:") || target.starts_with("about:"))
        return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<Impl::Window*>(data);
    Impl* impl = window->impl;
    // Copied first, so that the label stays valid whatever the hooks do to the window.
    std::string label = window->label;
    WindowEvent event;
    event.kind = WindowEventKind::close_requested;
    if (impl->hooks.on_window_event) impl->hooks.on_window_event(*impl->shell, label, event);
    if (impl->hooks.on_run_event) {
        RunEvent run;
        run.kind = RunEventKind::window_close_requested;
        run.label = label;
        impl->hooks.on_run_event(*impl->shell, run);
    }
    // The window hook may set close_prevented, and TRUE then stops the toolkit from destroying the
    // window; FALSE lets it go on to on_destroy. The run event merely reports the request.
    return event.close_prevented ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<Impl::Window*>(data);
    window->impl->window_destroyed(window);
}

void on_active(GObject* object, GParamSpec*, gpointer data) {
    auto* window = static_cast<Impl::Window*>(data);
    Impl* impl = window->impl;
    bool focused = gtk_window_is_active(GTK_WINDOW(object));
    std::string label = window->label;
    WindowEvent event;
    event.kind = WindowEventKind::focused;
    event.focused = focused;
    if (impl->hooks.on_window_event) impl->hooks.on_window_event(*impl->shell, label, event);
    if (impl->hooks.on_run_event) {
        RunEvent run;
        run.kind = RunEventKind::window_focused;
        run.label = label;
        run.focused = focused;
        impl->hooks.on_run_event(*impl->shell, run);
    }
}

// Only a change of the full-screen bit itself moves the state: other changes (focus, maximise)
// also arrive while the window manager has not yet carried out a full-screen request, and must
// not make the window look as if it had left full screen.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* window = static_cast<Impl::Window*>(data);
    // With emulated full screen the window manager knows nothing of the state, so its report is
    // ignored.
    if (!window->emulated_fullscreen && (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN))
        window->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
}

// Child views.

void on_child_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* child = static_cast<Impl::ChildView*>(data);
    child->impl->handle_child_message(child, webkit_javascript_result_get_js_value(result));
}

gboolean on_child_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                         WebKitPolicyDecisionType type, gpointer data) {
    // Handles three kinds of decision: a response is shown or reported as a download, a new window
    // is refused and handed to new_window, and a navigation is put to the navigation handler.
    // Other kinds go to WebKit's default.
    auto* child = static_cast<Impl::ChildView*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // A response the view cannot show, or one sent as an attachment, would be a download:
        // it is refused here and reported as one.
        auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        WebKitURIResponse* response =
            webkit_response_policy_decision_get_response(response_decision);
        const char* disposition = nullptr;
        if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response))
            disposition = soup_message_headers_get_one(headers, "Content-Disposition");
        // A prefix test without regard to case: "Attachment; filename=a.pdf" counts, "inline" and
        // a missing header do not.
        bool attachment = disposition && g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
        if (!attachment &&
            webkit_response_policy_decision_is_mime_type_supported(response_decision))
            return FALSE;
        webkit_policy_decision_ignore(decision);
        const char* uri = webkit_uri_response_get_uri(response);
        // The handlers are copied before the call, here and in the callbacks below, so that the
        // running callback stays alive even if it makes the ChildView go away.
        ChildViewHandlers handlers = child->handlers;
        if (handlers.download) handlers.download(uri ? uri : "");
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string url = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        ChildViewHandlers handlers = child->handlers;
        if (handlers.new_window) handlers.new_window(url);
        return TRUE;
    }
    ChildViewHandlers handlers = child->handlers;
    // With no handler the navigation goes ahead; a handler refuses it by answering false.
    if (handlers.navigation && !handlers.navigation(url)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    webkit_policy_decision_use(decision);
    return TRUE;
}

GtkWidget* on_child_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* child = static_cast<Impl::ChildView*>(data);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    ChildViewHandlers handlers = child->handlers;
    if (handlers.new_window) handlers.new_window(uri ? uri : "");
    // No view is returned, so WebKit opens nothing; the address was handed over for the
    // application to deal with.
    return nullptr;
}

void on_child_title(GObject* object, GParamSpec*, gpointer data) {
    auto* child = static_cast<Impl::ChildView*>(data);
    const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(object));
    ChildViewHandlers handlers = child->handlers;
    if (handlers.title_changed) handlers.title_changed(title ? title : "");
}

void on_child_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* child = static_cast<Impl::ChildView*>(data);
    // A page's start is reported when it commits: only then does the view know the address it
    // shows (when it starts, a history step or a load that replaced another still reports the
    // previous address, or none).
    if (event != WEBKIT_LOAD_COMMITTED && event != WEBKIT_LOAD_FINISHED) return;
    const char* uri = webkit_web_view_get_uri(view);
    ChildViewHandlers handlers = child->handlers;
    // The flag is false at the commit and true at the end, so one completed load calls this twice.
    if (handlers.page_load) handlers.page_load(uri ? uri : "", event == WEBKIT_LOAD_FINISHED);
}

void on_download(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    // The signal belongs to the web context that the views share, so the child is looked up from
    // the download; one that started elsewhere is left alone.
    Impl::ChildView* child = impl->child_of(webkit_download_get_web_view(download));
    if (!child) return;
    // The address then goes to the same handler as a response refused in on_child_policy, so the
    // application sees one kind of event for both.
    webkit_download_cancel(download);
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    ChildViewHandlers handlers = child->handlers;
    if (handlers.download) handlers.download(uri ? uri : "");
}

gboolean on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation,
                           gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    // Called while the overlay lays itself out: the child's stored bounds become its allocation.
    // TRUE says that the rectangle was filled in; FALSE leaves a widget that is no child view to
    // the toolkit's placing.
    for (auto& [label, child] : impl->child_views) {
        if (GTK_WIDGET(child->view) != widget) continue;
        const PixelRect pixels = pixel_rect(child->bounds);
        allocation->x = pixels.x;
        allocation->y = pixels.y;
        allocation->width = pixels.width;
        allocation->height = pixels.height;
        return TRUE;
    }
    return FALSE;
}

#ifdef INKWARDEN_AUTOMATION
void on_view_close(WebKitWebView*, gpointer data) {
    auto* window = static_cast<Impl::Window*>(data);
    gtk_widget_destroy(window->window);
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    for (auto& [label, window] : impl->windows)
        if (window->view) return window->view;
    return nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, impl->config.product_name.c_str());
    // Parts that the version text lacks stay 0: "1.2" is reported as 1.2.0.
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(impl->config.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), impl);
}
#endif

}  // namespace

namespace {

struct BridgeMessage {
    std::string id;
    std::string command;
    std::string args;
};

std::optional<BridgeMessage> read_message(JSCValue* message) {
    if (!jsc_value_is_object(message)) return std::nullopt;
    // Each property comes with a reference, released below on both the good and the malformed
    // path, which is why no return stands between here and the releases.
    JSCValue* id_value = jsc_value_object_get_property(message, "id");
    JSCValue* command_value = jsc_value_object_get_property(message, "command");
    JSCValue* args_value = jsc_value_object_get_property(message, "args");
    bool well_formed = jsc_value_is_number(id_value) && jsc_value_is_string(command_value) &&
                       jsc_value_is_string(args_value);
    // The range test below also fails for NaN because it is negated, and it bounds the value
    // before the cast to a 64-bit integer, which would be undefined far outside the range. A
    // fraction is cut off: 2.7 becomes "2".
    double id = well_formed ? jsc_value_to_double(id_value) : 0;
    // Call ids are counters from 1; anything else is no call of the bridge.
    if (!(id >= 0 && id <= 9007199254740992.0)) well_formed = false;
    std::string name, args;
    if (well_formed) {
        char* text = jsc_value_to_string(command_value);
        name = text;
        g_free(text);
        text = jsc_value_to_string(args_value);
        args = text;
        g_free(text);
    }
    g_object_unref(id_value);
    g_object_unref(command_value);
    g_object_unref(args_value);
    if (!well_formed) return std::nullopt;
    return BridgeMessage{fmt::format("{}", static_cast<std::uint64_t>(id)), std::move(name),
                         std::move(args)};
}

}  // namespace

// Turns a posted message into a CommandCall for the command hook. Messages from a page that is not
// the application's, and malformed ones, are dropped without an answer, while a command that the
// hook does not take is rejected by name.
void Impl::handle_message(WebKitWebView* view, JSCValue* message) {
    if (!page_is_ours(view)) return;
    auto read = read_message(message);
    if (!read) return;
    std::string webview;
    // The label, not the pointer, goes into the responder: the answer may come after the window
    // closed, and a lookup that finds nothing then drops it.
    for (auto& [label, window] : windows)
        if (window->view == view) webview = label;
    std::string call_id = read->id;
    std::string name = read->command;
    CommandCall call{
        .name = name,
        .args = std::move(read->args),
        .webview = webview,
        .responder = Responder([this, webview, call_id](bool ok, std::string text) {
            // `call_id` holds digits alone and js_string makes one literal of the text, so an
            // answer cannot change the shape of the script. For id 7 and the text {} it reads
            // window.__inkwardenSettle(7, true, "{}").
            std::string script = fmt::format("window.__inkwardenSettle({}, {}, {});", call_id,
                                             ok ? "true" : "false", js_string(text));
            auto deliver = [this, webview, script] {
                if (Window* window = find(webview); window && window->view)
                    evaluate(window->view, script);
            };
            // An answer may be given on another thread, but scripts are started from the main one.
            // Once the loop is over the post fails and the answer is dropped.
            if (shell->on_main_thread()) {
                deliver();
            } else {
                (void)shell->post_to_main_thread(deliver);
            }
        }),
    };
    bool taken = hooks.on_command && hooks.on_command(*shell, call);
    if (!taken) call.responder.reject(command_not_found_error(name));
}

// The same path for a child view, with two differences: the command must be in the view's own
// list, and the answer is evaluated in the world where child_tail put its settle function, since
// the page's own world does not have it.
void Impl::handle_child_message(ChildView* child, JSCValue* message) {
    auto read = read_message(message);
    if (!read) return;
    std::string label = child->label;
    std::string call_id = read->id;
    std::string name = read->command;
    CommandCall call{
        .name = name,
        .args = std::move(read->args),
        .webview = label,
        .responder = Responder([this, label, call_id](bool ok, std::string text) {
            std::string script = fmt::format("window.__inkwardenSettle({}, {}, {});", call_id,
                                             ok ? "true" : "false", js_string(text));
            auto deliver = [this, label, script] {
                if (ChildView* target = find_child(label))
                    webkit_web_view_evaluate_javascript(target->view, script.c_str(), -1,
                                                        child_world, nullptr, nullptr, nullptr,
                                                        nullptr);
            };
            if (shell->on_main_thread()) {
                deliver();
            } else {
                (void)shell->post_to_main_thread(deliver);
            }
        }),
    };
    // A command outside the list gets the same rejection as an unknown one, and the hook is not
    // called for it.
    bool allowed = false;
    for (const std::string& command : child->commands)
        if (command == name) allowed = true;
    bool taken = allowed && hooks.on_command && hooks.on_command(*shell, call);
    if (!taken) call.responder.reject(command_not_found_error(name));
}

// Builds the window, its overlay and the bridged web view, then registers them and loads the page.
// The script, the message handler and the signals are in place before the load, so the page's
// first call finds them; the labels are recorded before it too, since lookups made for that call
// read them.
void Impl::create_window(const WindowConfig& wc) {
    auto entry = std::make_unique<Window>();
    // `window` stays valid after `entry` is moved into the map, because the move passes on the
    // same heap object; the callbacks keep this pointer.
    Window* window = entry.get();
    window->label = wc.label;
    window->impl = this;
    window->content_protected = wc.content_protected;

    window->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window->window), wc.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window->window), wc.width, wc.height);
    gtk_window_set_resizable(GTK_WINDOW(window->window), wc.resizable);
    gtk_window_set_keep_above(GTK_WINDOW(window->window), wc.always_on_top);
    gtk_window_set_focus_on_map(GTK_WINDOW(window->window), wc.focused);
    window->overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(window->window), window->overlay);
    g_signal_connect(window->overlay, "get-child-position", G_CALLBACK(on_child_position), this);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Pages get no element full screen: WebKit would put the whole window into full screen and
    // take it out again when the element leaves, so a page (a PDF's presentation mode, a video)
    // could end the full screen that a lockdown keeps. The window's state is the core's alone.
    webkit_settings_set_enable_fullscreen(settings, FALSE);
    // Typing into a long document redraws little, but composing the layers through a software
    // GL costs far more than drawing that little straight into the window.
    if (!has_gpu_render_node()) {
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    bool automated = config.automation;
    window->bridge = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(window->bridge, bridge_channel);
    std::string source(bridge_script());
    // Top frame only: documents shown inside the page's frames get no bridge. Injection at
    // document start puts nativeBridge in place before the page's own scripts run.
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(window->bridge, script);
    webkit_user_script_unref(script);
    // The context, the content manager and the automation flag can be given only at construction,
    // hence g_object_new with properties.
    window->view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", window->bridge,
        "settings", settings, "is-controlled-by-automation", automated ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    gtk_container_add(GTK_CONTAINER(window->overlay), GTK_WIDGET(window->view));

    g_signal_connect(window->window, "delete-event", G_CALLBACK(on_delete), window);
    g_signal_connect(window->window, "destroy", G_CALLBACK(on_destroy), window);
    g_signal_connect(window->window, "notify::is-active", G_CALLBACK(on_active), window);
    g_signal_connect(window->window, "window-state-event", G_CALLBACK(on_window_state), window);
    g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), window);
    std::string channel_signal = fmt::format("script-message-received::{}", bridge_channel);
    g_signal_connect(window->bridge, channel_signal.c_str(), G_CALLBACK(on_script_message), window);
#ifdef INKWARDEN_AUTOMATION
    if (automated) g_signal_connect(window->view, "close", G_CALLBACK(on_view_close), window);
#endif

    {
        std::lock_guard lock(labels_mutex);
        window_labels.insert(wc.label);
        webview_windows[wc.label] = wc.label;
    }
    windows[wc.label] = std::move(entry);

    std::string uri = asset_url(wc.page);
    webkit_web_view_load_uri(window->view, uri.c_str());
    // show_all goes to the overlay and not to the window, so a window configured as not visible
    // stays hidden with its content ready. Full screen is asked for before the window is shown, so
    // that it appears in that state.
    gtk_widget_show_all(window->overlay);
    if (wc.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window->window));
    if (wc.visible) gtk_widget_show(window->window);
}

void Impl::create_windows() {
    for (const WindowConfig& wc : config.windows) create_window(wc);
}

// Runs from the "destroy" signal. The labels go first, so other threads stop finding the window;
// then its bridge callbacks, child views and entry. The hooks run after that and see a shell
// without it. When no window remains, the exit begins with no code.
void Impl::window_destroyed(Window* window) {
    std::string label = window->label;
    {
        std::lock_guard lock(labels_mutex);
        window_labels.erase(label);
        std::erase_if(webview_windows, [&](const auto& entry) { return entry.second == label; });
    }
    if (window->bridge) {
        // The content manager may outlive the Window while something else refers to it, so its
        // callbacks must not keep the pointer.
        g_signal_handlers_disconnect_by_data(window->bridge, window);
        g_object_unref(window->bridge);
        window->bridge = nullptr;
    }
    std::erase_if(child_views, [&](const auto& entry) {
        if (entry.second->window != label) return false;
        std::lock_guard lock(labels_mutex);
        webview_windows.erase(entry.first);
        return true;
    });
    // Moved out so that `window`, which the caller still holds, lives until this function returns.
    auto owned = std::move(windows[label]);
    windows.erase(label);
    WindowEvent event;
    event.kind = WindowEventKind::destroyed;
    if (hooks.on_window_event) hooks.on_window_event(*shell, label, event);
    if (hooks.on_run_event) {
        RunEvent run;
        run.kind = RunEventKind::window_destroyed;
        run.label = label;
        hooks.on_run_event(*shell, run);
    }
    if (windows.empty()) begin_exit(std::nullopt);
}

void Impl::exit_without_display() {
    // Set first: cancel_dialogs and the methods that hooks may call test it before they touch the
    // toolkit.
    display_gone = true;
    // When an exit was already under way, just the part not yet reported is run, so a hook does
    // not hear of either step twice.
    if (!exit_requested && !loop_ended) {
        exit_requested = true;
        cancel_dialogs();
        if (hooks.on_run_event) {
            RunEvent run;
            run.kind = RunEventKind::exit_requested;
            hooks.on_run_event(*shell, run);
        }
    }
    if (!loop_ended) {
        loop_ended = true;
        if (hooks.on_run_event) {
            RunEvent run;
            run.kind = RunEventKind::exit;
            hooks.on_run_event(*shell, run);
        }
    }
    std::fflush(nullptr);
    // What is still running (command work, their threads) ends with the process: the program
    // cannot unwind from inside the display library that found the connection gone.
    _exit(1);
}

void Impl::begin_exit(std::optional<int> code) {
    // Closing the last window, a signal and request_exit can all lead here; whichever is first
    // counts.
    if (exit_requested || loop_ended) return;
    exit_requested = true;
    // A dialog would hold up the way out; its caller gets no answer from it.
    cancel_dialogs();
    // The hook is told before the loop is asked to stop. `code` is empty when a window or a signal
    // caused the exit, and holds the number given to request_exit otherwise.
    if (hooks.on_run_event) {
        RunEvent run;
        run.kind = RunEventKind::exit_requested;
        run.exit_code = code;
        hooks.on_run_event(*shell, run);
    }
    gtk_main_quit();
}

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->shell = this; }

GtkShell::~GtkShell() {
    *impl_->alive = false;
    // Threads waiting in await_main get their answer, and the dialogs are closed while their
    // windows still exist.
    impl_->cancel_dialogs();
    // The callbacks carry ChildView pointers and are cut off before the entries are freed; the
    // views themselves go with their windows below.
    for (auto& [label, child] : impl_->child_views)
        if (child->content) {
            g_signal_handlers_disconnect_by_data(child->content, child.get());
            g_signal_handlers_disconnect_by_data(child->view, child.get());
            g_object_unref(child->content);
        }
    impl_->child_views.clear();
    for (auto& [label, window] : impl_->windows)
        if (window->window) {
            // Disconnected first: on_destroy would otherwise erase from the map that this loop is
            // walking, and would call hooks and begin an exit.
            g_signal_handlers_disconnect_by_data(window->window, window.get());
            gtk_widget_destroy(window->window);
            if (window->bridge) g_object_unref(window->bridge);
        }
    impl_->windows.clear();
    if (impl_->context) g_object_unref(impl_->context);
}

std::expected<std::unique_ptr<GtkShell>, std::string> GtkShell::create(AppConfig config,
                                                                       AppHooks hooks) {
    // The identifier names the program to the desktop (the window's class on X11, its
    // application id on Wayland), so that the desktop can match it with its entry and icon.
    if (!config.identifier.empty()) g_set_prgname(config.identifier.c_str());
    // Heap-allocated from the start, because serve_asset and the context's callbacks are given its
    // address before the shell exists.
    auto impl = std::make_unique<Impl>();
    impl->config = std::move(config);
    impl->hooks = std::move(hooks);
    // Decoding and scaling the icon takes about as long as opening the display or making the
    // web context: it runs beside them, and the icon is set once both are done.
    std::future<std::expected<WindowIcons, std::string>> icons;
    // `found` points into impl->config.assets and may be used on another thread. The future is
    // declared after `impl`, so on the early return for a missing display it is destroyed first,
    // and its destructor waits for a running task that still reads those assets.
    if (const std::string& path = impl->config.icon; !path.empty()) {
        const ServedAsset* found = nullptr;
        for (const ServedAsset& asset : impl->config.assets)
            if (asset.path == path) found = &asset;
        // Done here after all when no thread can be started.
        icons = std::async(std::launch::async | std::launch::deferred,
                           [found, path] { return decode_window_icons(found, path); });
    }
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
    // The toolkit's start makes the window class of the program name with its first letter
    // capitalised, replacing one set before it: the class is set after the start.
    if (!impl->config.identifier.empty()) gdk_set_program_class(impl->config.identifier.c_str());
    impl->main_thread = std::this_thread::get_id();
    g_set_application_name(impl->config.product_name.c_str());

    impl->context = webkit_web_context_new();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
    std::string scheme(asset_scheme);
    // Has the page treated as one from a secure origin, which some web features demand, and lets
    // requests to the scheme take part in CORS.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_register_uri_scheme(impl->context, scheme.c_str(), serve_asset, impl.get(),
                                           nullptr);
    g_signal_connect(impl->context, "download-started", G_CALLBACK(on_download), impl.get());
#ifdef INKWARDEN_AUTOMATION
    if (impl->config.automation) {
        webkit_web_context_set_automation_allowed(impl->context, TRUE);
        g_signal_connect(impl->context, "automation-started", G_CALLBACK(on_automation_started),
                         impl.get());
    }
#else
    impl->config.automation = false;
#endif
    // `icons` is valid just when an icon was configured; get() waits for the thread, or decodes
    // here when the task was deferred. An icon that is missing or unreadable fails the whole
    // creation.
    if (icons.valid()) {
        auto decoded = icons.get();
        if (!decoded) return std::unexpected(decoded.error());
        decoded->apply();
    }

    return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

namespace {

#ifdef GDK_WINDOWING_X11
// The shell that runs its loop; the display library's error handler is one for the process.
std::atomic<Impl*> running_shell{nullptr};

// The X server went away (the desktop session ended, the server stopped): the exit sequence
// runs without the display, and the process ends, as the toolkit's own handler would end it.
int on_display_lost(Display*) {
    // If something in the exit sequence reaches the display again and brings the handler back, the
    // second entry goes straight to _exit. On a thread other than the main one the hooks are not
    // run either.
    static std::atomic<bool> entered{false};
    Impl* impl = running_shell.load();
    if (!entered.exchange(true) && impl && impl->shell->on_main_thread())
        impl->exit_without_display();
    _exit(1);
}
#endif

// g_unix_signal_add delivers the signal through the main loop, so the hooks run as ordinary code
// and not inside a signal handler. The source stays installed, and a repeated signal finds
// exit_requested set.
gboolean on_exit_signal(gpointer data) {
    static_cast<Impl*>(data)->begin_exit(std::nullopt);
    return G_SOURCE_CONTINUE;
}

}  // namespace

void GtkShell::run() {
    // The windows are made inside the loop, not before it: windows first, then setup, which can
    // find them, then the ready event.
    auto start = std::make_unique<std::function<void()>>([this] {
        impl_->create_windows();
        if (impl_->hooks.setup) impl_->hooks.setup(*this);
        if (impl_->hooks.on_run_event) {
            RunEvent ready;
            ready.kind = RunEventKind::ready;
            impl_->hooks.on_run_event(*this, ready);
        }
    });
    impl_->loop_started = true;
    g_idle_add_full(G_PRIORITY_HIGH_IDLE, run_task, start.release(), free_task);
    // A request to end from outside (the system, a terminal, the end of the desktop session)
    // takes the same way out as any other exit, so that it runs the exit sequence.
    std::vector<guint> signal_sources;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        signal_sources.push_back(g_unix_signal_add(signal, on_exit_signal, impl_.get()));
#ifdef GDK_WINDOWING_X11
    running_shell = impl_.get();
    XIOErrorHandler previous = nullptr;
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default()))
        previous = XSetIOErrorHandler(on_display_lost);
#endif
    gtk_main();
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) XSetIOErrorHandler(previous);
    running_shell = nullptr;
#endif
    for (guint source : signal_sources) g_source_remove(source);
    // Set before the exit event, so that a hook that posts a task gets a failure and not a task
    // that stays unrun.
    impl_->loop_ended = true;
    if (impl_->hooks.on_run_event) {
        RunEvent exit;
        exit.kind = RunEventKind::exit;
        impl_->hooks.on_run_event(*this, exit);
    }
}

bool GtkShell::on_main_thread() const { return std::this_thread::get_id() == impl_->main_thread; }

std::expected<void, std::string> GtkShell::post_to_main_thread(std::function<void()> task) {
    if (impl_->loop_ended) return std::unexpected("the event loop is not running");
    // G_PRIORITY_DEFAULT ranks above the toolkit's redrawing, so queued tasks run before pending
    // paints. The `alive` flag is captured as its own shared pointer, since `this` may be gone
    // when a leftover task is reached.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task,
                    new std::function<void()>([alive = impl_->alive, task = std::move(task)] {
                        if (*alive) task();
                    }),
                    free_task);
    return {};
}

bool GtkShell::find_window(std::string_view label) const {
    std::lock_guard lock(impl_->labels_mutex);
    return impl_->window_labels.contains(label);
}

std::expected<void, std::string> GtkShell::show_window(std::string_view label) {
    return impl_->on_main(label, [](Impl::Window& w) { gtk_widget_show(w.window); });
}

std::expected<void, std::string> GtkShell::hide_window(std::string_view label) {
    return impl_->on_main(label, [](Impl::Window& w) { gtk_widget_hide(w.window); });
}

std::expected<void, std::string> GtkShell::focus_window(std::string_view label) {
    return impl_->on_main(label, [](Impl::Window& w) {
        gtk_window_present_with_time(GTK_WINDOW(w.window), GDK_CURRENT_TIME);
        if (w.view) gtk_widget_grab_focus(GTK_WIDGET(w.view));
    });
}

std::expected<void, std::string> GtkShell::set_window_fullscreen(std::string_view label, bool on) {
    return impl_->on_main(label, [on](Impl::Window& w) {
        // With a window manager the request is handed over and the state noted at once; without
        // one the window is moved and resized over its monitor. on_window_state corrects the flag
        // in the first case and stays out of the second.
        GtkWindow* window = GTK_WINDOW(w.window);
        if (window_manager_does_fullscreen(w.window)) {
            // The window manager answers later; until it does, the window counts as in the
            // state asked for, so that the full-screen watcher does not take a lockdown that
            // is still being entered for an exit from full screen.
            w.fullscreen = on;
            if (on) {
                gtk_window_fullscreen(window);
            } else {
                gtk_window_unfullscreen(window);
            }
            return;
        }
        // No window manager: cover the monitor ourselves, and put the window back after.
        if (on && !w.emulated_fullscreen) {
            // Saved on entry alone: a repeated request while emulated comes to neither branch, so
            // the saved place is not overwritten with the monitor's.
            gtk_window_get_position(window, &w.saved_geometry.x, &w.saved_geometry.y);
            gtk_window_get_size(window, &w.saved_geometry.width, &w.saved_geometry.height);
            GdkRectangle monitor{0, 0, 0, 0};
            GdkDisplay* display = gtk_widget_get_display(w.window);
            // The monitor under the window is preferred, then the primary one, then the first.
            // With none, the call returns with the flags unchanged.
            GdkMonitor* found = nullptr;
            if (GdkWindow* gdk_window = gtk_widget_get_window(w.window))
                found = gdk_display_get_monitor_at_window(display, gdk_window);
            if (!found) found = gdk_display_get_primary_monitor(display);
            if (!found) found = gdk_display_get_monitor(display, 0);
            if (!found) return;
            gdk_monitor_get_geometry(found, &monitor);
            gtk_window_move(window, monitor.x, monitor.y);
            gtk_window_resize(window, monitor.width, monitor.height);
            w.emulated_fullscreen = true;
            w.fullscreen = true;
        } else if (!on && w.emulated_fullscreen) {
            // Reached only after an emulated entry, so switching off a window that was not in full
            // screen moves nothing.
            gtk_window_move(window, w.saved_geometry.x, w.saved_geometry.y);
            gtk_window_resize(window, w.saved_geometry.width, w.saved_geometry.height);
            w.emulated_fullscreen = false;
            w.fullscreen = false;
        }
    });
}

std::expected<bool, std::string> GtkShell::query_window_fullscreen(std::string_view label) {
    // `fullscreen` is a plain bool of the main thread, so other threads ask there and may get the
    // timeout text. The label is copied because the task can outlive the caller's view.
    return impl_->ask_main<bool>(
        [this, owned = std::string(label)]() -> std::expected<bool, std::string> {
            Impl::Window* window = impl_->find(owned);
            if (!window) return std::unexpected(window_not_found(owned));
            return window->fullscreen;
        });
}

std::expected<void, std::string> GtkShell::set_window_always_on_top(std::string_view label,
                                                                    bool on) {
    return impl_->on_main(
        label, [on](Impl::Window& w) { gtk_window_set_keep_above(GTK_WINDOW(w.window), on); });
}

std::expected<void, std::string> GtkShell::set_window_content_protected(std::string_view label,
                                                                        bool on) {
    // X11 and Wayland offer no way to keep a window out of screen capture: kept as state.
    return impl_->on_main(label, [on](Impl::Window& w) { w.content_protected = on; });
}

std::expected<void, std::string> GtkShell::set_window_title(std::string_view label,
                                                            std::string title) {
    return impl_->on_main(label, [title = std::move(title)](Impl::Window& w) {
        gtk_window_set_title(GTK_WINDOW(w.window), title.c_str());
    });
}

std::expected<void, std::string> GtkShell::close_window(std::string_view label) {
    // Sends the same delete event as the user's close button, so on_delete runs and a hook can
    // still prevent it.
    return impl_->on_main(label, [](Impl::Window& w) { gtk_window_close(GTK_WINDOW(w.window)); });
}

bool GtkShell::find_webview(std::string_view label) const {
    std::lock_guard lock(impl_->labels_mutex);
    return impl_->webview_windows.contains(label);
}

std::optional<std::string> GtkShell::webview_window(std::string_view label) const {
    std::lock_guard lock(impl_->labels_mutex);
    auto it = impl_->webview_windows.find(label);
    if (it == impl_->webview_windows.end()) return std::nullopt;
    return it->second;
}

TextAssistanceReport GtkShell::configure_text_assistance(std::string_view webview) {
    TextAssistanceReport report;
    if (!find_webview(webview)) return report;
    // Spelling help is a setting of the web context; WebKitGTK never corrects automatically.
    // Its language is set here rather than with the context: loading the dictionary takes a
    // while, and by now the main window's page is loading beside it.
    const char* languages[] = {"en_US", nullptr};
    // The context is shared, so this reaches the child views too, whichever `webview` was named.
    webkit_web_context_set_spell_checking_languages(impl_->context, languages);
    webkit_web_context_set_spell_checking_enabled(impl_->context, TRUE);
    report.views = 1;
    report.continuous = webkit_web_context_get_spell_checking_enabled(impl_->context);
    report.correction = false;
    return report;
}

std::expected<void, std::string> GtkShell::create_child_view(ChildViewConfig config) {
    if (!on_main_thread()) return std::unexpected("web views are created on the main thread only");
    Impl::Window* window = impl_->find(config.window);
    if (!window) return std::unexpected(window_not_found(config.window));
    // Labels are shared with the main web views, so a child cannot take the label of a window
    // either.
    if (find_webview(config.label))
        return std::unexpected(fmt::format("a web view labelled {} exists", config.label));
    auto child = std::make_unique<Impl::ChildView>();
    child->label = config.label;
    child->window = config.window;
    child->bounds = config.bounds;
    child->handlers = std::move(config.handlers);
    child->commands = std::move(config.commands);
    child->impl = impl_.get();

    // Script and channel live in a named world: code of the shown page has a separate global scope
    // and sees neither __inkwardenInvoke nor the message handler.
    child->content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_in_world(
        child->content, child_channel, child_world);
    const std::string source = with_settle(child_head, child_tail);
    WebKitUserScript* script = webkit_user_script_new_for_world(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, child_world, nullptr, nullptr);
    webkit_user_content_manager_add_script(child->content, script);
    webkit_user_script_unref(script);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_fullscreen(settings, FALSE);  // as in the main web view
    child->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context,
                                               "user-content-manager", child->content, "settings",
                                               settings, "is-controlled-by-automation",
                                               impl_->config.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);

    Impl::ChildView* raw = child.get();
    std::string channel_signal = fmt::format("script-message-received::{}", child_channel);
    g_signal_connect(child->content, channel_signal.c_str(), G_CALLBACK(on_child_message), raw);
    g_signal_connect(child->view, "decide-policy", G_CALLBACK(on_child_policy), raw);
    g_signal_connect(child->view, "create", G_CALLBACK(on_child_create), raw);
    g_signal_connect(child->view, "notify::title", G_CALLBACK(on_child_title), raw);
    g_signal_connect(child->view, "load-changed", G_CALLBACK(on_child_load), raw);
    // At its next layout the overlay asks on_child_position for the place, which looks the view up
    // in child_views; the entry is added below, before control returns to the loop.
    gtk_overlay_add_overlay(GTK_OVERLAY(window->overlay), GTK_WIDGET(child->view));
    gtk_widget_show(GTK_WIDGET(child->view));
    {
        std::lock_guard lock(impl_->labels_mutex);
        impl_->webview_windows[config.label] = config.window;
    }
    impl_->child_views[config.label] = std::move(child);
    webkit_web_view_load_uri(raw->view, config.url.c_str());
    return {};
}

std::expected<void, std::string> GtkShell::set_view_bounds(std::string_view label, Rect bounds) {
    return impl_->with_child(label, [&](Impl::ChildView& child) {
        // The bounds are stored and the overlay is asked for a new layout; on_child_position then
        // applies them.
        child.bounds = bounds;
        if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(child.view)))
            gtk_widget_queue_resize(parent);
    });
}

std::expected<void, std::string> GtkShell::show_view(std::string_view label) {
    return impl_->with_child(
        label, [](Impl::ChildView& child) { gtk_widget_show(GTK_WIDGET(child.view)); });
}

std::expected<void, std::string> GtkShell::hide_view(std::string_view label) {
    return impl_->with_child(
        label, [](Impl::ChildView& child) { gtk_widget_hide(GTK_WIDGET(child.view)); });
}

std::expected<void, std::string> GtkShell::navigate_view(std::string_view label, std::string url) {
    return impl_->with_child(
        label, [&](Impl::ChildView& child) { webkit_web_view_load_uri(child.view, url.c_str()); });
}

std::expected<void, std::string> GtkShell::reload_view(std::string_view label) {
    return impl_->with_child(label,
                             [](Impl::ChildView& child) { webkit_web_view_reload(child.view); });
}

std::expected<void, std::string> GtkShell::set_view_zoom(std::string_view label, double zoom) {
    return impl_->with_child(label, [zoom](Impl::ChildView& child) {
        webkit_web_view_set_zoom_level(child.view, zoom);
    });
}

std::expected<void, std::string> GtkShell::run_view_script(std::string_view label,
                                                           std::string script) {
    return impl_->with_child(label, [&](Impl::ChildView& child) {
        // Runs in child_world, so the script can reach __inkwardenInvoke; its own result is
        // discarded, and what it has to report must come as a command.
        webkit_web_view_evaluate_javascript(child.view, script.c_str(),
                                            static_cast<gssize>(script.size()), child_world,
                                            nullptr, nullptr, nullptr, nullptr);
    });
}

std::optional<ViewPlacement> GtkShell::view_placement(std::string_view label) const {
    if (!on_main_thread()) return std::nullopt;
    Impl::ChildView* child = impl_->find_child(label);
    if (!child) return std::nullopt;
    ViewPlacement placement;
    placement.bounds = child->bounds;
    GtkWidget* widget = GTK_WIDGET(child->view);
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    placement.allocation = {static_cast<double>(allocation.x), static_cast<double>(allocation.y),
                            static_cast<double>(allocation.width),
                            static_cast<double>(allocation.height)};
    // The allocation's origin is relative to the overlay's window; the page measures from the
    // main web view's top left corner.
    Impl::Window* window = impl_->find(child->window);
    int x = 0;
    int y = 0;
    // Translating the child's corner 0, 0 into the main view's coordinates gives the offset the
    // page uses. If the translation fails, the allocation's own origin stays.
    if (window && window->view &&
        gtk_widget_translate_coordinates(widget, GTK_WIDGET(window->view), 0, 0, &x, &y)) {
        placement.allocation.x = x;
        placement.allocation.y = y;
    }
    placement.visible = gtk_widget_get_visible(widget) && gtk_widget_get_mapped(widget);
    placement.zoom = webkit_web_view_get_zoom_level(child->view);
    const char* uri = webkit_web_view_get_uri(child->view);
    placement.url = uri ? uri : "";
    return placement;
}

std::expected<void, std::string> GtkShell::emit_event(std::string_view event,
                                                      std::string payload_json) {
    // The payload is quoted as a string and parsed by `emit`, so it is handled as data: {"n":1}
    // travels as "{\"n\":1}". An empty payload becomes "null", since empty text is no JSON. The
    // leading test passes over a page whose bridge has not been set up.
    std::string script =
        fmt::format("window.__inkwardenEmit && window.__inkwardenEmit({}, {});", js_string(event),
                    js_string(payload_json.empty() ? std::string_view("null")
                                                   : std::string_view(payload_json)));
    // Goes to each window whose main view shows the application's page; child views get no events.
    auto deliver = [this, script] {
        for (auto& [label, window] : impl_->windows)
            if (window->view && impl_->page_is_ours(window->view))
                impl_->evaluate(window->view, script);
    };
    if (on_main_thread()) {
        deliver();
        return {};
    }
    return post_to_main_thread(deliver);
}

namespace {

void on_dialog_response(GObject*, gint response, gpointer data) {
    auto* dialog = static_cast<Impl::Dialog*>(data);
    dialog->impl->close_dialog(dialog, response);
}

}  // namespace

#ifdef INKWARDEN_AUTOMATION
namespace {
// WebDriver cannot answer a native dialog. The automation build, and only it, takes the
// answer from the file that INKWARDEN_E2E_SAVE_ANSWER names, when that file exists: its
// first line is the chosen path, and an empty first line cancels.
std::optional<std::optional<std::string>> scripted_save_answer() {
    // Two layers: no outer value means that no answer is scripted and the real dialog opens; an
    // outer value with no inner one means cancelled.
    const char* file = std::getenv("INKWARDEN_E2E_SAVE_ANSWER");
    if (file == nullptr || *file == '\0') return std::nullopt;
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::string path;
    std::getline(in, path);
    if (path.empty()) return std::optional<std::string>{};
    return std::optional<std::string>{path};
}
}  // namespace
#endif

std::optional<std::string> GtkShell::show_save_file_dialog(const SaveDialogOptions& options) {
#ifdef INKWARDEN_AUTOMATION
    if (auto answer = scripted_save_answer()) return *answer;
#endif
    using Answer = std::optional<std::string>;
    return impl_->await_main<Answer>(
        [this, options](std::function<void(Answer)> finish) {
            // An exit that begins between the call and its turn on the main thread would find no
            // dialog to cancel, so the caller is answered here.
            if (impl_->exit_requested || impl_->loop_ended) return finish(std::nullopt);
            GtkWindow* parent = nullptr;
            if (Impl::Window* main = impl_->find("main")) parent = GTK_WINDOW(main->window);
            GtkFileChooserNative* native = gtk_file_chooser_native_new(
                options.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
            gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            if (!options.default_name.empty())
                gtk_file_chooser_set_current_name(chooser, options.default_name.c_str());
            if (options.start_folder)
                gtk_file_chooser_set_current_folder(chooser, options.start_folder->c_str());
            if (!options.extensions.empty()) {
                GtkFileFilter* filter = gtk_file_filter_new();
                gtk_file_filter_set_name(filter, options.filter_name.c_str());
                for (const std::string& extension : options.extensions)
                    gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
                gtk_file_chooser_add_filter(chooser, filter);
            }
            auto* dialog = new Impl::Dialog{impl_.get(), G_OBJECT(native), nullptr};
            dialog->done = [chooser, finish](gint response) {
                if (response != GTK_RESPONSE_ACCEPT) return finish(std::nullopt);
                // A place that is no local file (a remote folder of the file manager) comes as
                // its address, for the caller to refuse.
                char* chosen = gtk_file_chooser_get_filename(chooser);
                if (!chosen) chosen = gtk_file_chooser_get_uri(chooser);
                Answer answer;
                if (chosen) answer = chosen;
                g_free(chosen);
                finish(std::move(answer));
            };
            g_signal_connect(native, "response", G_CALLBACK(on_dialog_response), dialog);
            // Before the dialog is shown, so that the keyboard grab is already released when it
            // wants the keys.
            impl_->open_dialog(dialog);
            gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
        },
        std::nullopt);
}

void GtkShell::show_message_dialog(std::string title, std::string message) {
    // Blocks until the message is acknowledged or closed; the answer carries no meaning, so the
    // fallback and the exit case simply end the wait.
    impl_->await_main<bool>(
        [this, title, message](std::function<void(bool)> finish) {
            if (impl_->exit_requested || impl_->loop_ended) return finish(false);
            GtkWindow* parent = nullptr;
            if (Impl::Window* main = impl_->find("main")) parent = GTK_WINDOW(main->window);
            // The message goes through "%s", so a percent sign in it is shown and not read as a
            // format.
            GtkWidget* widget = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                                       GTK_BUTTONS_OK, "%s", message.c_str());
            gtk_window_set_title(GTK_WINDOW(widget), title.c_str());
            auto* dialog =
                new Impl::Dialog{impl_.get(), G_OBJECT(widget), [finish](gint) { finish(true); }};
            g_signal_connect(widget, "response", G_CALLBACK(on_dialog_response), dialog);
            impl_->open_dialog(dialog);
            gtk_widget_show(widget);
        },
        false);
}

void GtkShell::enter_lockdown_mode() {
    // Set before the dialogs are looked at: close_dialog reads it when it decides whether to take
    // the keyboard back.
    impl_->presentation_options = lockdown_presentation_options;
    // The desktop's counterpart of refusing process switching: the keyboard goes to the main
    // window while lockdown is on, where the display server allows a grab. An open dialog
    // keeps the keyboard until it closes.
    if (impl_->open_dialogs.empty()) {
        impl_->grab_keyboard();
    } else {
        impl_->grab_after_dialogs = true;
    }
}

void GtkShell::exit_lockdown_mode() {
    // Both are cleared, so that a dialog still open does not bring the grab back when it closes.
    impl_->presentation_options = 0;
    impl_->grab_after_dialogs = false;
    impl_->release_keyboard();
    if (impl_->display_gone) return;
    // The arrow cursor again.
    for (auto& [label, window] : impl_->windows)
        if (GdkWindow* gdk_window = gtk_widget_get_window(window->window))
            gdk_window_set_cursor(gdk_window, nullptr);
}

void GtkShell::activate_ignoring_other_apps() {
    if (impl_->display_gone) return;
    // Hidden windows are left hidden, since presenting one would show it.
    for (auto& [label, window] : impl_->windows)
        if (gtk_widget_get_visible(window->window))
            gtk_window_present_with_time(GTK_WINDOW(window->window), GDK_CURRENT_TIME);
}

std::uint64_t GtkShell::presentation_options() const { return impl_->presentation_options; }

void GtkShell::request_exit(int code) {
    // On the main thread the exit sequence has begun by the time this returns; elsewhere it is
    // queued, and a request after the loop's end is dropped.
    if (on_main_thread()) {
        impl_->begin_exit(code);
        return;
    }
    (void)post_to_main_thread([this, code] { impl_->begin_exit(code); });
}

}  // namespace platform
