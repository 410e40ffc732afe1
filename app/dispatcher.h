#pragma once
// Routing of the page's commands: exact name matching, reading of the named arguments, and
// the two frames a command runs in (plain: to completion on the main thread; asynchronous: on
// a worker, with its heavy work on the blocking pool). Each command answers exactly once.

#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/async_runtime.h"
#include "app/browser_state.h"
#include "app/commands.h"
#include "edu/store/backend.h"
#include "platform/shell/shell.h"
#include "platform/spell/spell_checker.h"
#include "support/json/json.h"

namespace app {

// Managed state of the session commands; it holds nothing.
struct StudentRuntime {};

// What the commands are given besides their arguments. It outlives every command task.
struct CommandContext {
    platform::Shell& shell;
    AsyncRuntime& runtime;
    platform::SpellChecker& spell_checker;
    OpenLink open_link;
    std::string support_email;
    // The backend the session commands call (a fake one in tests).
    edu::BackendClient backend;
};

// Argument records: each names the key a command reads from its arguments object. They are
// read from the call's text, so that a record's own reader sees repeated keys.
template <class T>
struct RequestArgument {
    T request;
};
template <class T>
struct OptionalRequestArgument {
    std::optional<T> request;
};
struct MailtoArgument {
    std::string mailtoUrl;
};

// Reads the argument record `A` (whose one key is `key`) from the call's arguments object; a
// failure is the shell's argument error naming the command, the key and the reader's message.
// The text is read directly, so that a record refuses a repeated key.
template <class A>
std::expected<A, std::string> read_arguments(const platform::CommandCall& call,
                                             std::string_view key) {
    std::string_view text = call.args;
    std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        text = "{}";
    else if (text[first] != '{')
        return std::unexpected(
            platform::invalid_args_error(call.name, key, "the arguments are not a JSON object"));
    auto read = json::from_str<A>(text);
    if (read) return std::move(*read);
    // The message is the one of the parsed arguments, which carries no place in the call's
    // text; only what the parsed value cannot show (a repeated key) keeps the text's message.
    std::string message = read.error();
    if (auto value = json::parse(text)) {
        auto from_value = json::from_value<A>(*value);
        if (!from_value) message = from_value.error();
    }
    return std::unexpected(platform::invalid_args_error(call.name, key, message));
}

// The "request" record of a call.
template <class T>
std::expected<T, std::string> read_request(const platform::CommandCall& call) {
    auto args = read_arguments<RequestArgument<T>>(call, "request");
    if (!args) return std::unexpected(args.error());
    return std::move(args->request);
}

// A managed state handed to a command under `key`; the argument error when none is managed.
template <class T>
std::expected<std::shared_ptr<T>, std::string> managed_state(platform::Shell& shell,
                                                             std::string_view command,
                                                             std::string_view key) {
    auto state = shell.state<T>();
    if (!state)
        return std::unexpected(platform::invalid_args_error(command, key, "state not managed"));
    return state;
}

// Answers a command's result: compact JSON of the value, or the failure text unchanged.
template <class T>
void answer(platform::Responder& responder, const std::expected<T, std::string>& result) {
    if (!result) {
        responder.reject(result.error());
        return;
    }
    responder.resolve(json::to_string(*result));
}
inline void answer_null(platform::Responder& responder) { responder.resolve("null"); }

class Dispatcher {
  public:
    // Runs to completion on the main thread and answers before it returns.
    using Plain = std::function<void(CommandContext&, platform::CommandCall&)>;
    // Runs on an async worker: reads its arguments there, answers when done.
    using Async = std::function<void(CommandContext&, platform::CommandCall&)>;

    void add_plain(std::string name, Plain command);
    void add_async(std::string name, Async command);

    // Whether the name is a command; a command's call is always answered exactly once, later
    // for asynchronous ones. A name that is no command is left to the shell's not-found error.
    bool dispatch(CommandContext& context, platform::CommandCall& call) const;

  private:
    struct Entry {
        Plain plain;
        Async async;
    };
    std::map<std::string, Entry, std::less<>> commands_;
};

// The managed states a command is handed besides its request; a missing one is the argument
// error under its key.
enum class ManagedStates { none, runtime };

// An asynchronous command with a "request" record (then the "runtime" state when asked, then
// the integrity check) whose work runs on the blocking pool:
// work(context, request) -> std::expected<Answer, std::string>; a void answer is null.
template <class Request, class Work>
Dispatcher::Async async_request_command(Work work, ManagedStates states = ManagedStates::none);

// The commands of the student application.
Dispatcher student_dispatcher();

}  // namespace app

template <class T>
struct json::Record<app::RequestArgument<T>> {
    static constexpr std::string_view name = "arguments";
    static constexpr auto members =
        std::tuple{json::member("request", &app::RequestArgument<T>::request)};
};
template <class T>
struct json::Record<app::OptionalRequestArgument<T>> {
    static constexpr std::string_view name = "arguments";
    static constexpr auto members = std::tuple{
        json::member("request", &app::OptionalRequestArgument<T>::request, json::optional)};
};
template <>
struct json::Record<app::MailtoArgument> {
    static constexpr std::string_view name = "arguments";
    static constexpr auto members =
        std::tuple{json::member("mailtoUrl", &app::MailtoArgument::mailtoUrl)};
};

#include "app/dispatcher_inl.h"
