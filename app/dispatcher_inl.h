#pragma once
// Template definitions of dispatcher.h.

#include "app/input.h"

namespace app {

template <class Request, class Work>
Dispatcher::Async async_request_command(Work work) {
    return [work = std::move(work)](CommandContext& context, platform::CommandCall& call) {
        auto request = read_request<Request>(call);
        if (!request) return call.responder.reject(request.error());
        if (auto problem = environment_integrity_problem()) return call.responder.reject(*problem);
        using Result = std::invoke_result_t<Work&, CommandContext&, Request>;
        using Answer = typename Result::value_type;
        auto result = context.runtime.run_blocking<Answer>(
            [&context, &work, request = std::move(*request)]() mutable -> Result {
                return work(context, std::move(request));
            });
        answer(call.responder, result);
    };
}

}  // namespace app
