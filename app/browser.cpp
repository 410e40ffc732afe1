/*
 * Runs the study browser, a child web view, for a page that drives it by commands and hears back
 * through events. sync_browser_view copies an assignment's policy and the page's viewport request
 * into the shared BrowserRuntime, then creates or places the view. The view's handlers later read
 * that state, so the policy has to be stored before a page loads. A command that starts a load
 * first queues a source label, and the next page start takes it and reports it with the visit. The
 * state is guarded by the runtime's mutex, while the view itself is looked up by its label for
 * each operation.
 */
#include "app/browser.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <utility>

#include "app/input.h"
#include "edu/store/debug_log.h"
#include "edu/store/storage.h"
#include "support/unicode.h"
#include "support/url/url.h"

namespace app {

// What the study browser reports to the page with the event "student-browser-event".
struct BrowserEventPayload {
    // The kinds sent from here are "blocked", "popup_redirected", "title", "visit", "load" and
    // "download_blocked". The kind is set in each of them; the other fields are filled as the kind
    // needs and stay empty otherwise.
    std::string kind;
    std::optional<std::string> url;
    std::optional<std::string> title;
    std::optional<bool> loading;
    std::optional<std::string> message;
    std::optional<bool> allowed;
    std::optional<std::string> source;
};

// Goes out under the same event name as BrowserEventPayload, so the page tells the two apart by
// kind. It is a type of its own because its number has no place among the other fields.
struct BrowserEdgeScrollPayload {
    std::string kind = "edge_scroll";
    double delta_y = 0;
};

}  // namespace app

// A field without a value is written as null, not left out, so the page finds the same keys in an
// event of any kind. A title event, for example, carries "url": null and "loading": null.
template <>
struct json::Record<app::BrowserEventPayload> {
    using T = app::BrowserEventPayload;
    static constexpr std::string_view name = "BrowserEventPayload";
    static constexpr auto members = std::tuple{
        json::member("kind", &T::kind),
        json::member("url", &T::url, json::optional, json::Emit::null_when_none),
        json::member("title", &T::title, json::optional, json::Emit::null_when_none),
        json::member("loading", &T::loading, json::optional, json::Emit::null_when_none),
        json::member("message", &T::message, json::optional, json::Emit::null_when_none),
        json::member("allowed", &T::allowed, json::optional, json::Emit::null_when_none),
        json::member("source", &T::source, json::optional, json::Emit::null_when_none),
    };
};
template <>
struct json::Record<app::BrowserEdgeScrollPayload> {
    using T = app::BrowserEdgeScrollPayload;
    static constexpr std::string_view name = "BrowserEdgeScrollPayload";
    static constexpr auto members = std::tuple{
        json::member("kind", &T::kind),
        json::member("delta_y", &T::delta_y),
    };
};

namespace app {
namespace {

// Stands in wherever there is no page to open, and is compared literally in
// handle_browser_navigation, so the text sent to the view and the text accepted there have to stay
// the same.
constexpr std::string_view blank_page = "about:blank";

using Clock = std::chrono::steady_clock;

// The steady clock does not jump when the system time is set, so the result cannot go negative.
// The cast cuts off fractions: 1.9 ms is logged as 1.
long long elapsed_ms(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::expected<void, std::string> emit_browser_event(platform::Shell& shell,
                                                    const BrowserEventPayload& payload) {
    return shell.emit_event(browser_event_name, json::to_string(payload));
}

// Shared by the two places that refuse an address. The source tells them apart:
// "student_navigation" for an address given to navigate_browser, "blocked_navigation" for one the
// view itself tried to open. A failure to deliver the event is ignored, as the refusal stands
// without it.
void emit_blocked(platform::Shell& shell, std::string url, std::string source) {
    (void)emit_browser_event(shell, BrowserEventPayload{
                                        .kind = "blocked",
                                        .url = std::move(url),
                                        .title = std::nullopt,
                                        .loading = false,
                                        .message = std::string(browser_blocked_message),
                                        .allowed = false,
                                        .source = std::move(source),
                                    });
}

// Keeps only the verdict of the parser and drops the parsed parts. The callers go on using the
// address text they passed in.
std::expected<void, std::string> parse_web_url(std::string_view address) {
    auto parsed = support::url::parse(address);
    if (!parsed) return std::unexpected(parsed.error());
    return {};
}

// The result can be null when the shell holds no such state, so the handlers test it before use.
// The shared pointer keeps the state alive while a handler works with it.
std::shared_ptr<BrowserRuntime> browser_runtime(platform::Shell& shell) {
    return shell.state<BrowserRuntime>();
}

// The view's handlers; the shell outlives every view it holds.
platform::ChildViewHandlers browser_handlers(platform::Shell& shell) {
    // The lambdas hold the shell by reference and look the browser state up at each call, so they
    // carry no pointer to a BrowserRuntime. Only the navigation handler gives an answer back to
    // the view; the download handler's result is dropped because that slot returns nothing.
    return platform::ChildViewHandlers{
        .navigation =
            [&shell](std::string_view url) { return handle_browser_navigation(shell, url); },
        .new_window = [&shell](std::string_view url) { handle_browser_new_window(shell, url); },
        .title_changed =
            [&shell](std::string_view title) { handle_browser_title_change(shell, title); },
        .page_load = [&shell](std::string_view url,
                              bool finished) { handle_browser_page_load(shell, url, finished); },
        .download = [&shell](std::string_view url) { (void)handle_browser_download(shell, url); },
    };
}

// The address the view opens with when it is created.
std::expected<std::string, std::string> initial_address(const edu::BrowserPolicy& policy,
                                                        const BrowserViewportRequest& request) {
    // The order decides which address wins: a disabled browser gets the blank page even when the
    // request names a URL. A requested URL that cannot be normalized is an error for the caller,
    // whereas an empty or malformed home page falls back to the blank page, so a bad policy entry
    // does not keep the view from being created.
    if (!policy.browser_enabled) return std::string(blank_page);
    if (request.url) return edu::normalize_url(*request.url);
    std::string home = support::trim_white_space(policy.home_url);
    if (home.empty()) return std::string(blank_page);
    auto normalized = edu::normalize_url(home);
    if (!normalized) return std::string(blank_page);
    return std::move(*normalized);
}

// Bounds, presentation, then shown or hidden after the policy.
std::expected<void, std::string> place_view(platform::Shell& shell, platform::Rect bounds,
                                            const BrowserViewportRequest& request, bool enabled) {
    // Each step runs only when the one before it succeeded, so a failed placement or zoom leaves
    // the view's visibility as it was. Showing comes last, so that a view that was hidden appears
    // already in its new place and zoom.
    if (auto placed = shell.set_view_bounds(browser_view_label, bounds); !placed) return placed;
    if (auto presented = apply_browser_presentation(shell, browser_view_label, request); !presented)
        return presented;
    return enabled ? shell.show_view(browser_view_label) : shell.hide_view(browser_view_label);
}

std::expected<void, std::string> ensure_browser_webview(platform::Shell& shell,
                                                        platform::Rect bounds,
                                                        const edu::BrowserPolicy& policy,
                                                        const BrowserViewportRequest& request) {
    // An existing view is only placed again and never navigated, so request.url counts just for
    // the first creation. This keeps the student's current page when the pane is moved or resized;
    // going elsewhere is the work of navigate_browser.
    if (shell.find_webview(browser_view_label))
        return place_view(shell, bounds, request, policy.browser_enabled);
    if (!shell.find_window("main")) return std::unexpected("Main window not available");
    auto address = initial_address(policy, request);
    if (!address) return std::unexpected(address.error());
    if (auto parsed = parse_web_url(*address); !parsed) return parsed;
    // The first page may start loading as soon as the view exists, which is why the caller has
    // stored the policy by now. The one command listed here is the one the presentation script
    // calls from inside the page.
    auto created = shell.create_child_view(platform::ChildViewConfig{
        .label = std::string(browser_view_label),
        .window = "main",
        .url = *address,
        .bounds = bounds,
        .handlers = browser_handlers(shell),
        .commands = {"browser_edge_scroll"},
    });
    if (!created) return created;
    // A disabled browser still gets its view, opened on the blank page and then hidden. Zoom and
    // script are not applied on this path; sync_browser_view does that with place_view right
    // afterwards.
    if (!policy.browser_enabled) return shell.hide_view(browser_view_label);
    return {};
}

// The common path of reload, back and forward. These commands do not know the address they lead
// to, so they check no policy here; the resulting navigation is judged by
// handle_browser_navigation.
std::expected<BrowserCommandStatus, std::string> queue_and_act(
    platform::Shell& shell, BrowserRuntime& runtime, std::string label,
    const std::function<std::expected<void, std::string>()>& action, std::string status) {
    // The label is queued before the action, because the page start that takes it can follow at
    // once. Queued afterwards, it could miss its own load and be reported with a later one.
    queue_browser_source(runtime, std::move(label));
    if (!shell.find_webview(browser_view_label))
        return std::unexpected(std::string(browser_not_ready_message));
    if (auto done = action(); !done) return std::unexpected(done.error());
    return BrowserCommandStatus{std::move(status)};
}

}  // namespace

bool configure_browser_assignment(BrowserRuntime& runtime, const edu::Assignment& assignment) {
    std::lock_guard lock(runtime.mutex);
    BrowserSessionState& state = runtime.state;
    // Both the id and the whole policy are compared, so a policy edited under the same assignment
    // also counts as a change. Repeating a call with equal values returns false and keeps the
    // queued label.
    bool changed = !(state.current_assignment_id == assignment.id &&
                     state.browser_policy == assignment.browser_policy);
    state.current_assignment_id = assignment.id;
    state.browser_policy = assignment.browser_policy;
    // A label queued under the former assignment or policy would otherwise be reported with the
    // first page of the new one.
    if (changed) state.queued_source.reset();
    return changed;
}

// The whole state is replaced in one step under the lock, so a handler sees either the old session
// or the empty one, never a mixture of the two.
void clear_browser_session(BrowserRuntime& runtime) {
    std::lock_guard lock(runtime.mutex);
    runtime.state = BrowserSessionState{};
}

// The view is hidden before it is blanked, so the change of page is not seen. This also works
// after clear_browser_session, because handle_browser_navigation accepts the blank page without
// asking for a policy.
bool reset_browser_view(platform::Shell& shell) {
    if (!shell.find_webview(browser_view_label)) return false;
    (void)shell.hide_view(browser_view_label);
    (void)shell.navigate_view(browser_view_label, std::string(blank_page));
    return true;
}

// There is one slot, not a queue: a second label replaces the first if no page has started in
// between. The function takes the mutex itself, so its callers call it without holding it.
void queue_browser_source(BrowserRuntime& runtime, std::string label) {
    std::lock_guard lock(runtime.mutex);
    runtime.state.queued_source = std::move(label);
}

// Stores the state first and touches the view second. A hidden request also updates policy and
// presentation, but it does not create a view that is not there yet.
std::expected<BrowserCommandStatus, std::string> sync_browser_view(
    platform::Shell& shell, BrowserRuntime& runtime, const BrowserViewportRequest& request) {
    auto start = Clock::now();
    edu::student_debug_log("sync_browser_view.start",
                           fmt::format("assignment_id={} visible={} url={}", request.assignment_id,
                                       request.visible, request.url.value_or("none")));
    auto assignment = edu::find_assignment(request.assignment_id);
    if (!assignment) return std::unexpected(assignment.error());
    // This has to come before the view is created, since handle_browser_navigation judges the
    // first page by the policy stored here and would refuse it without one.
    configure_browser_assignment(runtime, *assignment);
    {
        // The request is kept because each finished page load applies its zoom and the script
        // again, long after this command has been answered. The lock is released before the view
        // is touched, as the view's handlers take the same mutex.
        std::lock_guard lock(runtime.mutex);
        runtime.state.presentation = request;
    }
    // Hiding is done as well as it can be: a failure is ignored and the answer is the same whether
    // or not a view existed. The step name in the log tells the two cases apart.
    if (!request.visible) {
        const char* step = "sync_browser_view.hidden_noop";
        if (shell.find_webview(browser_view_label)) {
            (void)shell.hide_view(browser_view_label);
            step = "sync_browser_view.hidden_existing";
        }
        edu::student_debug_log(step, fmt::format("assignment_id={} elapsed_ms={}",
                                                 request.assignment_id, elapsed_ms(start)));
        return BrowserCommandStatus{"Browser hidden."};
    }
    // A collapsed pane may report no size. The floor of 1 keeps the view's area from being empty
    // or negative: a width of 0 with a height of 400 becomes 1 by 400. The position is passed on
    // unchanged.
    platform::Rect bounds{
        .x = request.x,
        .y = request.y,
        .width = std::max(request.width, 1.0),
        .height = std::max(request.height, 1.0),
    };
    const edu::BrowserPolicy& policy = assignment->browser_policy;
    if (auto ready = ensure_browser_webview(shell, bounds, policy, request); !ready)
        return std::unexpected(ready.error());
    edu::student_debug_log(
        "sync_browser_view.webview_ready",
        fmt::format("assignment_id={} elapsed_ms={}", request.assignment_id, elapsed_ms(start)));
    // A view that was just created has bounds but no zoom or script yet, and gets them here. It is
    // also shown here when the policy allows the browser; for a view that was already there, this
    // repeats the placement with the same values.
    if (shell.find_webview(browser_view_label)) {
        if (auto placed = place_view(shell, bounds, request, policy.browser_enabled); !placed)
            return std::unexpected(placed.error());
    }
    edu::student_debug_log("sync_browser_view.done",
                           fmt::format("assignment_id={} visible={} elapsed_ms={}",
                                       request.assignment_id, request.visible, elapsed_ms(start)));
    return BrowserCommandStatus{"Browser ready."};
}

// A view that does not exist counts as hidden, so the command can be repeated freely. Unlike the
// hidden case of sync_browser_view, a failure to hide is returned to the caller.
std::expected<void, std::string> hide_browser_view(platform::Shell& shell) {
    auto start = Clock::now();
    edu::student_debug_log("hide_browser_view.start", "");
    if (!shell.find_webview(browser_view_label)) {
        edu::student_debug_log("hide_browser_view.noop",
                               fmt::format("elapsed_ms={}", elapsed_ms(start)));
        return {};
    }
    if (auto hidden = shell.hide_view(browser_view_label); !hidden) return hidden;
    edu::student_debug_log("hide_browser_view.hidden_existing",
                           fmt::format("elapsed_ms={}", elapsed_ms(start)));
    return {};
}

std::expected<BrowserCommandStatus, std::string> navigate_browser(
    platform::Shell& shell, BrowserRuntime& runtime, const NavigateBrowserRequest& request) {
    auto assignment = edu::find_assignment(request.assignment_id);
    if (!assignment) return std::unexpected(assignment.error());
    auto address = edu::normalize_url(request.url);
    if (!address) return std::unexpected(address.error());
    // A refused address is an answer, not an error: the caller gets the blocked message as its
    // status and the page gets a "blocked" event. The policy asked here belongs to the assignment
    // named in the request, while the view's own handler asks the one stored by the last sync, so
    // an address has to pass both.
    if (!edu::url_allowed(assignment->browser_policy, *address)) {
        emit_blocked(shell, *address, "student_navigation");
        return BrowserCommandStatus{std::string(browser_blocked_message)};
    }
    queue_browser_source(runtime, "student_navigation");
    if (auto parsed = parse_web_url(*address); !parsed) return std::unexpected(parsed.error());
    if (!shell.find_webview(browser_view_label))
        return std::unexpected(std::string(browser_not_ready_message));
    if (auto navigated = shell.navigate_view(browser_view_label, *address); !navigated)
        return std::unexpected(navigated.error());
    // The view may have been hidden since it was last placed, so it is shown once the navigation
    // has been accepted.
    if (auto shown = shell.show_view(browser_view_label); !shown)
        return std::unexpected(shown.error());
    return BrowserCommandStatus{fmt::format("Loading {}", *address)};
}

std::expected<BrowserCommandStatus, std::string> browser_find(platform::Shell& shell,
                                                              const BrowserFindRequest& request) {
    std::string query = support::trim_white_space(request.query);
    // Answered before the view is looked up, so clearing the search succeeds even when there is no
    // view. No script runs in this case.
    if (query.empty()) return BrowserCommandStatus{"Find query cleared."};
    // The query is written as JSON so that it stands in the script as one quoted string: a"b
    // becomes "a\"b" and cannot end the literal early. The flags ask for a search that ignores
    // case, runs forward, wraps around at the end, accepts parts of words, looks into frames and
    // opens no dialog.
    std::string script = fmt::format("window.find({}, false, false, true, false, true, false);",
                                     json::to_string(query));
    if (!shell.find_webview(browser_view_label))
        return std::unexpected(std::string(browser_not_ready_message));
    if (auto ran = shell.run_view_script(browser_view_label, std::move(script)); !ran)
        return std::unexpected(ran.error());
    return BrowserCommandStatus{fmt::format("Finding \"{}\"...", query)};
}

std::expected<BrowserCommandStatus, std::string> browser_reload(platform::Shell& shell,
                                                                BrowserRuntime& runtime) {
    // The reload keeps the page's address, and its start is reported as a visit with the source
    // "reload".
    return queue_and_act(
        shell, runtime, "reload", [&] { return shell.reload_view(browser_view_label); },
        "Reloading page\u2026");
}

std::expected<BrowserCommandStatus, std::string> browser_history_back(platform::Shell& shell,
                                                                      BrowserRuntime& runtime) {
    // Going back runs through the page's own history object, so with nothing to go back to the
    // script has no effect and the status is still "Going back…".
    return queue_and_act(
        shell, runtime, "history_back",
        [&] { return shell.run_view_script(browser_view_label, "history.back();"); },
        "Going back\u2026");
}

std::expected<BrowserCommandStatus, std::string> browser_history_forward(platform::Shell& shell,
                                                                         BrowserRuntime& runtime) {
    return queue_and_act(
        shell, runtime, "history_forward",
        [&] { return shell.run_view_script(browser_view_label, "history.forward();"); },
        "Going forward\u2026");
}

std::expected<void, std::string> browser_edge_scroll(platform::Shell& shell,
                                                     const BrowserEdgeScrollRequest& request) {
    double delta = request.delta_y;
    // Tiny or meaningless movements succeed without an event. The finite test is needed because
    // NaN fails every comparison and would pass both the size test and the clamp. For example,
    // -0.4 is dropped, 30 is sent as it is and 1500 is sent as 900.
    if (!std::isfinite(delta) || std::fabs(delta) < 0.5) return {};
    delta = std::clamp(delta, -900.0, 900.0);
    return shell.emit_event(browser_event_name,
                            json::to_string(BrowserEdgeScrollPayload{.delta_y = delta}));
}

std::string_view browser_presentation_script() {
    // Runs again on every sync and page load, so a fixed window property guards against a second
    // wheel listener. A wheel step is relayed only where the page cannot scroll further: with a
    // scroll height of 2000 and a client height of 800, maxTop is 1200, so scrolling down is
    // relayed from 1199 on but not at 600. A page with nothing to scroll relays both directions.
    // Relays are at least 40 ms apart, and the closing resize event lets the page lay itself out
    // anew.
    static constexpr std::string_view script = R"JS((function () {
  try {
    var root = document.documentElement;
    var body = document.body;
    if (root) {
      root.style.overflowX = 'auto';
      root.style.overflowY = 'auto';
      root.style.overscrollBehavior = 'auto';
      root.style.webkitTextSizeAdjust = '100%';
    }
    if (body) {
      body.style.overflowX = 'auto';
      body.style.overflowY = 'auto';
      body.style.webkitTextSizeAdjust = '100%';
    }
    if (!window.__inkwardenEdgeScrollInstalled) {
      Object.defineProperty(window, '__inkwardenEdgeScrollInstalled', {
        value: true, writable: false, enumerable: false, configurable: false
      });
      var lastRelay = 0;
      window.addEventListener('wheel', function (event) {
        try {
          var deltaY = Number(event.deltaY) || 0;
          if (!isFinite(deltaY) || Math.abs(deltaY) < 0.5) return;
          var scroller = document.scrollingElement || document.documentElement || document.body;
          if (!scroller) return;
          var maxTop = Math.max(0, scroller.scrollHeight - scroller.clientHeight);
          var atTop = scroller.scrollTop <= 1;
          var atBottom = scroller.scrollTop >= maxTop - 1;
          if (!(maxTop <= 1 || (deltaY < 0 && atTop) || (deltaY > 0 && atBottom))) return;
          var now = Date.now();
          if (now - lastRelay < 40) return;
          lastRelay = now;
          if (typeof window.__inkwardenInvoke === 'function') {
            window.__inkwardenInvoke('browser_edge_scroll', {request: {delta_y: deltaY}})
              .catch(function () {});
          }
        } catch (error) {}
      }, {passive: true});
    }
    var head = document.head || document.documentElement;
    if (head) {
      var meta = head.querySelector('meta[name="viewport"]');
      if (!meta) {
        meta = document.createElement('meta');
        meta.setAttribute('name', 'viewport');
        head.appendChild(meta);
      }
      meta.setAttribute('content', 'width=device-width, initial-scale=1');
    }
    window.dispatchEvent(new Event('resize'));
  } catch (error) {}
})();)JS";
    return script;
}

std::expected<void, std::string> apply_browser_presentation(platform::Shell& shell,
                                                            std::string_view view,
                                                            const BrowserViewportRequest& request) {
    // The zoom is held between 0.5 and 3, so a request of 0.2 gives 0.5 and one of 4 gives 3. A
    // failed zoom is returned and the script is then skipped; a script that cannot be run is
    // ignored, since the page is usable without it.
    double zoom = std::min(std::max(request.zoom_factor, 0.5), 3.0);
    if (auto zoomed = shell.set_view_zoom(view, zoom); !zoomed) return zoomed;
    (void)shell.run_view_script(view, std::string(browser_presentation_script()));
    return {};
}

bool handle_browser_navigation(platform::Shell& shell, std::string_view url) {
    // The application's own blank page carries nothing; the view is sent there when a session
    // is reset or closed, also while no policy is set.
    if (url == blank_page) return true;
    // The policy is copied under the lock and judged after its release, so the mutex is not held
    // during the URL check or the event. With no runtime or no policy the optional stays empty and
    // the address is refused.
    std::optional<edu::BrowserPolicy> policy;
    if (auto runtime = browser_runtime(shell)) {
        std::lock_guard lock(runtime->mutex);
        policy = runtime->state.browser_policy;
    }
    if (policy && edu::url_allowed(*policy, url)) return true;
    emit_blocked(shell, std::string(url), "blocked_navigation");
    return false;
}

// A link that asks for its own window is opened in the study browser instead, replacing the
// current page. The address is not checked here; that is left to handle_browser_navigation. The
// label is queued first so that the resulting visit is reported as a redirect.
void handle_browser_new_window(platform::Shell& shell, std::string_view url) {
    if (auto runtime = browser_runtime(shell))
        queue_browser_source(*runtime, "new_window_redirect");
    if (shell.find_webview(browser_view_label))
        (void)shell.navigate_view(browser_view_label, std::string(url));
    (void)emit_browser_event(shell, BrowserEventPayload{
                                        .kind = "popup_redirected",
                                        .url = std::string(url),
                                        .title = std::nullopt,
                                        .loading = std::nullopt,
                                        .message = "Opened requested link in the study browser.",
                                        .allowed = true,
                                        .source = "new_window_redirect",
                                    });
}

// Only the title is sent, without the address it belongs to, so the page has to relate it to the
// last visit it was told of.
void handle_browser_title_change(platform::Shell& shell, std::string_view title) {
    (void)emit_browser_event(shell, BrowserEventPayload{.kind = "title",
                                                        .url = std::nullopt,
                                                        .title = std::string(title),
                                                        .loading = std::nullopt,
                                                        .message = std::nullopt,
                                                        .allowed = std::nullopt,
                                                        .source = std::nullopt});
}

void handle_browser_page_load(platform::Shell& shell, std::string_view url, bool finished) {
    auto runtime = browser_runtime(shell);
    if (!finished) {
        std::optional<std::string> queued;
        if (runtime) {
            std::lock_guard lock(runtime->mutex);
            // Taking the label empties the slot, so it is reported with one page only. After
            // "history_back" has been used for a visit, a link the student then follows is
            // reported as "embedded_navigation". Without a runtime, visits are still reported,
            // under that same default.
            queued = std::exchange(runtime->state.queued_source, std::nullopt);
        }
        (void)emit_browser_event(shell, BrowserEventPayload{
                                            .kind = "visit",
                                            .url = std::string(url),
                                            .title = std::nullopt,
                                            .loading = true,
                                            .message = "Loading page\u2026",
                                            .allowed = true,
                                            .source = queued.value_or("embedded_navigation"),
                                        });
        return;
    }
    // A newly loaded document has none of the styles or the wheel listener put into the one before
    // it, so the last stored request is applied again. Before the first sync there is no request
    // and the page stays as it is.
    if (runtime) {
        std::lock_guard lock(runtime->mutex);
        if (runtime->state.presentation)
            (void)apply_browser_presentation(shell, browser_view_label,
                                             *runtime->state.presentation);
    }
    (void)emit_browser_event(shell, BrowserEventPayload{.kind = "load",
                                                        .url = std::string(url),
                                                        .title = std::nullopt,
                                                        .loading = false,
                                                        .message = "Page ready.",
                                                        .allowed = true,
                                                        .source = std::nullopt});
}

// The result is false for any address, as no policy setting is asked about downloads.
bool handle_browser_download(platform::Shell& shell, std::string_view url) {
    return block_browser_download(shell, url);
}

bool block_browser_download(platform::Shell& shell, std::string_view url) {
    (void)emit_browser_event(shell, BrowserEventPayload{
                                        .kind = "download_blocked",
                                        .url = std::string(url),
                                        .title = std::nullopt,
                                        .loading = std::nullopt,
                                        .message = "Downloads are blocked in the study browser.",
                                        .allowed = false,
                                        .source = "download",
                                    });
    return false;
}

namespace {

// Gives the command frames one place to ask. An empty result lets the command go on; a text
// refuses it and becomes the error the caller sees.
std::optional<std::string> integrity_problem() { return environment_integrity_problem(); }

// The command frame: reads the request, takes the browser state, refuses while the environment
// reports a problem, then answers the work's result.
template <class Request, class Work>
Dispatcher::Plain request_command(Work work) {
    // The returned handler keeps its own copy of the work, so it stays valid after registration
    // has ended. Each failure rejects and returns at once, so the responder is answered one time
    // per call.
    return [work](CommandContext& context, platform::CommandCall& call) {
        auto request = read_request<Request>(call);
        if (!request) return call.responder.reject(request.error());
        auto runtime = managed_state<BrowserRuntime>(context.shell, call.name, "browser");
        if (!runtime) return call.responder.reject(runtime.error());
        if (auto problem = integrity_problem()) return call.responder.reject(*problem);
        // The first star opens the expected result and the second the pointer to the state inside
        // it; both were settled by the check above.
        answer(call.responder, work(context.shell, **runtime, *request));
    };
}

template <class Work>
Dispatcher::Plain state_command(Work work) {
    // The same frame for commands without arguments: no request is read, so a call's arguments, if
    // it has some, go unnoticed.
    return [work](CommandContext& context, platform::CommandCall& call) {
        auto runtime = managed_state<BrowserRuntime>(context.shell, call.name, "browser");
        if (!runtime) return call.responder.reject(runtime.error());
        if (auto problem = integrity_problem()) return call.responder.reject(*problem);
        answer(call.responder, work(context.shell, **runtime));
    };
}

// A result of void holds no value to write out, so success is answered with null and a failure
// with its text.
void answer_void(platform::Responder& responder, const std::expected<void, std::string>& result) {
    if (!result) return responder.reject(result.error());
    answer_null(responder);
}

}  // namespace

// The names given here are what the page calls. One of them, "browser_edge_scroll", also appears
// in the view's command list and in the presentation script, so a change to it has to be made in
// all three places.
void register_browser_commands(Dispatcher& dispatcher) {
    dispatcher.add_plain(
        "sync_browser_view",
        request_command<BrowserViewportRequest>([](platform::Shell& shell, BrowserRuntime& runtime,
                                                   const BrowserViewportRequest& request) {
            return sync_browser_view(shell, runtime, request);
        }));
    dispatcher.add_plain(
        "navigate_browser",
        request_command<NavigateBrowserRequest>([](platform::Shell& shell, BrowserRuntime& runtime,
                                                   const NavigateBrowserRequest& request) {
            return navigate_browser(shell, runtime, request);
        }));
    // The find command needs the view but not the browser state, so it is written out here without
    // the state lookup that request_command would do.
    dispatcher.add_plain("browser_find", [](CommandContext& context, platform::CommandCall& call) {
        auto request = read_request<BrowserFindRequest>(call);
        if (!request) return call.responder.reject(request.error());
        if (auto problem = integrity_problem()) return call.responder.reject(*problem);
        answer(call.responder, browser_find(context.shell, *request));
    });
    // Called from the page inside the study browser, by the wheel listener of the presentation
    // script, and not from the application's own page. The script ignores a rejection, so an error
    // here does not disturb the page.
    dispatcher.add_plain(
        "browser_edge_scroll", [](CommandContext& context, platform::CommandCall& call) {
            auto request = read_request<BrowserEdgeScrollRequest>(call);
            if (!request) return call.responder.reject(request.error());
            if (auto problem = integrity_problem()) return call.responder.reject(*problem);
            answer_void(call.responder, browser_edge_scroll(context.shell, *request));
        });
    dispatcher.add_plain("browser_reload",
                         state_command([](platform::Shell& shell, BrowserRuntime& runtime) {
                             return browser_reload(shell, runtime);
                         }));
    dispatcher.add_plain("browser_history_back",
                         state_command([](platform::Shell& shell, BrowserRuntime& runtime) {
                             return browser_history_back(shell, runtime);
                         }));
    dispatcher.add_plain("browser_history_forward",
                         state_command([](platform::Shell& shell, BrowserRuntime& runtime) {
                             return browser_history_forward(shell, runtime);
                         }));
    // Hiding takes no request and does not ask for an integrity problem, so the view can still be
    // put away while the other commands are being refused.
    dispatcher.add_plain("hide_browser_view",
                         [](CommandContext& context, platform::CommandCall& call) {
                             answer_void(call.responder, hide_browser_view(context.shell));
                         });
}

}  // namespace app
