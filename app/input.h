#pragma once
// The input status the answers carry, and the check whether the student may type now.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "support/json/json.h"

namespace app {

// No input blocking below the page exists on this system; the answers say so.
std::string current_input_status();

struct CheckInputAllowedRequest {
    std::string assignment_id;
    std::string student_name;
    bool focused = false;
};

// Whether the stored assignment is open for the student now and editing is allowed with the
// given focus. Every failure (unknown assignment, unreadable store) answers false.
bool check_input_allowed(const CheckInputAllowedRequest& request);

// The problem the running environment's integrity check reports, if any; the commands that
// depend on it refuse while there is one. No such check exists on this system yet.
std::optional<std::string> environment_integrity_problem();

}  // namespace app

template <>
struct json::Record<app::CheckInputAllowedRequest> {
    using T = app::CheckInputAllowedRequest;
    static constexpr std::string_view name = "CheckInputAllowedRequest";
    static constexpr auto members = std::tuple{
        json::member("assignment_id", &T::assignment_id),
        json::member("student_name", &T::student_name),
        json::member("focused", &T::focused),
    };
};
