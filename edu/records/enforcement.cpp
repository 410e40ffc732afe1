#include "edu/records/enforcement.h"

#include <chrono>

namespace edu {

std::uint64_t unix_time_ns(support::Nanos instant) {
    const auto since_epoch = instant.time_since_epoch().count();
    return since_epoch < 0 ? 0 : static_cast<std::uint64_t>(since_epoch);
}

std::uint64_t now_ns() { return unix_time_ns(support::now_utc()); }

bool editing_allowed(const Assignment& assignment, const support::OffsetDateTime& now,
                     std::optional<std::string_view> student_name, bool focused) {
    return assignment.is_open_at_for_student(now, student_name) &&
           (focused || !assignment.policy.require_lockdown);
}

}  // namespace edu
