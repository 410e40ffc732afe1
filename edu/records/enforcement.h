#pragma once

// Enforcement of an assignment's rules: the record of a policy violation, the
// wall clock in the unit violations and visits are stamped in, and the editing
// rule.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "edu/records/assignment.h"
#include "support/json/json.h"
#include "support/time.h"

namespace edu {

// One breach of the assignment's rules.
struct PolicyViolationRecord {
    std::uint64_t t = 0;  // nanoseconds since the Unix epoch
    std::string kind;
    std::string detail;

    friend bool operator==(const PolicyViolationRecord&, const PolicyViolationRecord&) = default;
};

// Nanoseconds since 1970-01-01T00:00:00Z of an instant; 0 for an instant before,
// the largest count for one after the count's end (2554).
std::uint64_t unix_time_ns(support::Instant instant);

// The wall clock as nanoseconds since the Unix epoch; 0 when it reads before 1970.
std::uint64_t now_ns();

// Whether the student may edit: the assignment is open for this student at `now`
// (their own temporary access counts, as it does for opening the assignment), and
// the writing window is focused or the policy does not require lockdown. Without a
// name only the assignment-wide access and the windows count.
bool editing_allowed(const Assignment& assignment, const support::OffsetDateTime& now,
                     std::optional<std::string_view> student_name, bool focused);

}  // namespace edu

template <>
struct json::Record<edu::PolicyViolationRecord> {
    using T = edu::PolicyViolationRecord;
    static constexpr std::string_view name = "PolicyViolationRecord";
    static constexpr auto members = std::tuple{
        json::member("t", &T::t),
        json::member("kind", &T::kind),
        json::member("detail", &T::detail),
    };
};
