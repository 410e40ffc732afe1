/*
 * Turns a function from request to result into an asynchronous command. The checks run in a fixed
 * order on the async worker, and the first that fails rejects the call, so the work starts only
 * once all have passed.
 */
#pragma once
// Template definitions of dispatcher.h.

#include <type_traits>

#include "app/input.h"

namespace app {

template <class Request, class Work>
Dispatcher::Async async_request_command(Work work, ManagedStates states) {
    return [work = std::move(work), states](CommandContext& context, platform::CommandCall& call) {
        auto request = read_request<Request>(call);
        if (!request) return call.responder.reject(request.error());
        if (states == ManagedStates::runtime) {
            auto runtime = managed_state<StudentRuntime>(context.shell, call.name, "runtime");
            if (!runtime) return call.responder.reject(runtime.error());
        }
        if (auto problem = environment_integrity_problem()) return call.responder.reject(*problem);
        using Result = std::invoke_result_t<Work&, CommandContext&, Request>;
        using Answer = typename Result::value_type;
        // The result is used right below, so the work has ended before this frame does; that lets
        // the inner lambda hold `context` and `work` by reference. It is mutable so that the
        // request can be moved on.
        auto result = context.runtime.run_blocking<Answer>(
            [&context, &work, request = std::move(*request)]() mutable -> Result {
                return work(context, std::move(request));
            });
        if constexpr (std::is_void_v<Answer>) {
            if (!result) return call.responder.reject(result.error());
            answer_null(call.responder);
        } else {
            answer(call.responder, result);
        }
    };
}

}  // namespace app
