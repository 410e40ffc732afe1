/*
 * Keeps the table of page commands and runs each call by its name. A plain command runs inside
 * dispatch and has answered by the time dispatch returns; an asynchronous one takes the call over
 * and answers later from a spawned task. The handlers here share one shape: read the arguments,
 * reject with the reader's message if that fails, do the work, then resolve with JSON text.
 * student_dispatcher fills the table from these handlers and from the register functions of the
 * other command groups.
 */
#include "app/dispatcher.h"

#include <memory>

#include "app/browser.h"
#include "app/classes.h"
#include "app/exporting.h"
#include "app/input.h"
#include "app/saving.h"
#include "app/session.h"

namespace app {

// Adding a name again replaces its earlier entry. Exactly one of the two functions is filled in,
// and dispatch tells the kinds apart by whether `plain` is set.
void Dispatcher::add_plain(std::string name, Plain command) {
    commands_[std::move(name)] = Entry{.plain = std::move(command), .async = {}};
}

void Dispatcher::add_async(std::string name, Async command) {
    commands_[std::move(name)] = Entry{.plain = {}, .async = std::move(command)};
}

bool Dispatcher::dispatch(CommandContext& context, platform::CommandCall& call) const {
    auto it = commands_.find(call.name);
    // Returning before the call is touched leaves it whole for the caller, which still has to
    // answer it.
    if (it == commands_.end()) return false;
    const Entry& entry = it->second;
    if (entry.plain) {
        // An exception from a plain command becomes a rejection carrying its text, instead of
        // unwinding into the caller of dispatch.
        try {
            entry.plain(context, call);
        } catch (const std::exception& e) {
            call.responder.reject(e.what());
        }
        // A command that forgot to answer must not leave the page waiting.
        if (!call.responder.answered()) answer_null(call.responder);
        return true;
    }
    // The call is moved to the heap because the task outlives this function and the caller's
    // reference. It is shared because a std::function must be copyable. After this line the
    // caller's `call` is moved from.
    auto owned = std::make_shared<platform::CommandCall>(std::move(call));
    // Points into the map's node, which stays put when other commands are added. The dispatcher
    // must therefore outlive its tasks, and an entry must not be replaced while one runs.
    const Async* command = &entry.async;
    context.runtime.spawn([&context, command, owned] { (*command)(context, *owned); });
    return true;
}

namespace {

// The checker reports no failure, so only unreadable arguments are rejected; a text without
// mistakes answers with an empty array.
void check_spelling_command(CommandContext& context, platform::CommandCall& call) {
    auto request = read_request<CheckSpellingRequest>(call);
    if (!request) return call.responder.reject(request.error());
    call.responder.resolve(json::to_string(check_spelling(context.spell_checker, *request)));
}

void check_input_allowed_command(CommandContext& context, platform::CommandCall& call) {
    auto request = read_request<CheckInputAllowedRequest>(call);
    if (!request) return call.responder.reject(request.error());
    // The state's value is not used, only its presence: without it the command fails with the
    // argument error under "runtime". The request is read first, so a bad request is the error
    // reported when both are wrong.
    auto runtime = managed_state<StudentRuntime>(context.shell, call.name, "runtime");
    if (!runtime) return call.responder.reject(runtime.error());
    call.responder.resolve(check_input_allowed(*request) ? "true" : "false");
}

void open_support_email_command(CommandContext& context, platform::CommandCall& call) {
    // The link is a bare string under "mailtoUrl", not a "request" record as in the neighbouring
    // commands.
    auto args = read_arguments<MailtoArgument>(call, "mailtoUrl");
    if (!args) return call.responder.reject(args.error());
    // The permitted address and the opener both come from the context, so the page supplies
    // nothing but the link.
    auto opened = open_support_email(args->mailtoUrl, context.support_email, context.open_link);
    if (!opened) return call.responder.reject(opened.error());
    answer_null(call.responder);
}

void student_frontend_debug_log_command(CommandContext&, platform::CommandCall& call) {
    auto request = read_request<DebugLogRequest>(call);
    if (!request) return call.responder.reject(request.error());
    student_frontend_debug_log(*request);
    answer_null(call.responder);
}

#ifdef INKWARDEN_AUTOMATION
struct EmitEventArguments {
    std::string event;
    json::Value payload;  // absent: null
};
struct ViewPlacementArguments {
    std::string label;
};
// Where a child view stands: `x`, `y`, `width` and `height` as laid out, in the main web
// view's logical points, and the rectangle last asked for.
struct ViewPlacementAnswer {
    // Stays false for a label the shell does not know; the other fields then keep their defaults,
    // with zoom 1 and an empty url.
    bool exists = false;
    bool visible = false;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double bounds_x = 0;
    double bounds_y = 0;
    double bounds_width = 0;
    double bounds_height = 0;
    double zoom = 1;
    std::string url;
};
}  // namespace
}  // namespace app

// A specialisation of json::Record has to stand in a namespace enclosing that template, hence the
// break in namespace app. It also has to come before the handlers below, whose use of the reader
// and writer would instantiate it.
template <>
struct json::Record<app::ViewPlacementArguments> {
    static constexpr std::string_view name = "arguments";
    static constexpr auto members =
        std::tuple{json::member("label", &app::ViewPlacementArguments::label)};
};
template <>
struct json::Record<app::ViewPlacementAnswer> {
    using T = app::ViewPlacementAnswer;
    static constexpr std::string_view name = "ViewPlacement";
    static constexpr auto members = std::tuple{
        json::member("exists", &T::exists),
        json::member("visible", &T::visible),
        json::member("x", &T::x),
        json::member("y", &T::y),
        json::member("width", &T::width),
        json::member("height", &T::height),
        json::member("bounds_x", &T::bounds_x),
        json::member("bounds_y", &T::bounds_y),
        json::member("bounds_width", &T::bounds_width),
        json::member("bounds_height", &T::bounds_height),
        json::member("zoom", &T::zoom),
        json::member("url", &T::url),
    };
};

template <>
struct json::Record<app::EmitEventArguments> {
    static constexpr std::string_view name = "arguments";
    static constexpr auto members = std::tuple{
        json::member("event", &app::EmitEventArguments::event),
        json::member("payload", &app::EmitEventArguments::payload, json::defaulted),
    };
};

namespace app {
namespace {

// Test builds only: sends an event to the page as the native side does.
void e2e_emit_event_command(CommandContext& context, platform::CommandCall& call) {
    auto args = read_arguments<EmitEventArguments>(call, "event");
    if (!args) return call.responder.reject(args.error());
    // The event takes its payload as JSON text, so the parsed value is written out again; an
    // absent payload goes out as null.
    auto emitted = context.shell.emit_event(args->event, json::to_string(args->payload));
    if (!emitted) return call.responder.reject(emitted.error());
    answer_null(call.responder);
}

// Test builds only: where a child view stands, so that tests can compare it with the page.
void e2e_view_placement_command(CommandContext& context, platform::CommandCall& call) {
    auto args = read_arguments<ViewPlacementArguments>(call, "label");
    if (!args) return call.responder.reject(args.error());
    ViewPlacementAnswer out;
    // An unknown label is not an error: the answer then says exists = false.
    if (auto placement = context.shell.view_placement(args->label)) {
        out.exists = true;
        out.visible = placement->visible;
        out.x = placement->allocation.x;
        out.y = placement->allocation.y;
        out.width = placement->allocation.width;
        out.height = placement->allocation.height;
        out.bounds_x = placement->bounds.x;
        out.bounds_y = placement->bounds.y;
        out.bounds_width = placement->bounds.width;
        out.bounds_height = placement->bounds.height;
        out.zoom = placement->zoom;
        out.url = placement->url;
    }
    call.responder.resolve(json::to_string(out));
}
#endif

}  // namespace

// Names are matched exactly, and as a later registration replaces an earlier one, they must be
// unique across all the groups.
Dispatcher student_dispatcher() {
    Dispatcher dispatcher;
    dispatcher.add_plain("check_input_allowed", check_input_allowed_command);
    dispatcher.add_plain("check_spelling", check_spelling_command);
    dispatcher.add_plain("open_support_email", open_support_email_command);
    dispatcher.add_plain("student_frontend_debug_log", student_frontend_debug_log_command);
    register_browser_commands(dispatcher);
    register_session_commands(dispatcher);
    register_saving_commands(dispatcher);
    register_class_commands(dispatcher);
    register_exporting_commands(dispatcher);
#ifdef INKWARDEN_AUTOMATION
    // Registered only in automation builds; elsewhere dispatch returns false for these names.
    dispatcher.add_plain("e2e_emit_event", e2e_emit_event_command);
    dispatcher.add_plain("e2e_view_placement", e2e_view_placement_command);
#endif
    return dispatcher;
}

}  // namespace app
