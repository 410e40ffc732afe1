#include "app/browser.h"

#include <utility>

namespace app {

bool configure_browser_assignment(BrowserRuntime& runtime, const edu::Assignment& assignment) {
    std::lock_guard lock(runtime.mutex);
    BrowserSessionState& state = runtime.state;
    bool changed = !(state.current_assignment_id == assignment.id &&
                     state.browser_policy == assignment.browser_policy);
    state.current_assignment_id = assignment.id;
    state.browser_policy = assignment.browser_policy;
    if (changed) state.queued_source.reset();
    return changed;
}

void clear_browser_session(BrowserRuntime& runtime) {
    std::lock_guard lock(runtime.mutex);
    runtime.state = BrowserSessionState{};
}

bool reset_browser_view(platform::Shell& shell) {
    if (!shell.find_webview(browser_view_label)) return false;
    (void)shell.hide_view(browser_view_label);
    (void)shell.navigate_view(browser_view_label, "about:blank");
    return true;
}

void queue_browser_source(BrowserRuntime& runtime, std::string label) {
    std::lock_guard lock(runtime.mutex);
    runtime.state.queued_source = std::move(label);
}

void register_browser_commands(Dispatcher&) {}

}  // namespace app
