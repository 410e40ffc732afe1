/*
 * Converts instants to the unsigned nanosecond stamps used in records, and combines an
 * assignment's access rule with window focus to decide on editing.
 */
#include "edu/records/enforcement.h"

#include <chrono>
#include <limits>

namespace edu {

std::uint64_t unix_time_ns(support::Instant instant) {
    const std::int64_t seconds = instant.seconds().time_since_epoch().count();
    // Must precede the unsigned cast, which would turn -1 into a huge count.
    if (seconds < 0) return 0;
    // Past the 64-bit count (the year 2554) the largest count stands for the instant.
    constexpr std::uint64_t per_second = 1'000'000'000;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const auto whole = static_cast<std::uint64_t>(seconds);
    const auto subsecond = static_cast<std::uint64_t>(instant.subsecond().count());
    // Dividing keeps the test itself from overflowing: 18446744073 s passes with up to 709551615
    // ns, and one more saturates.
    if (whole > (max - subsecond) / per_second) return max;
    return whole * per_second + subsecond;
}

std::uint64_t now_ns() { return unix_time_ns(support::now_utc()); }

bool editing_allowed(const Assignment& assignment, const support::OffsetDateTime& now,
                     std::optional<std::string_view> student_name, bool focused) {
    // Focus cannot open a closed assignment; losing it matters only under require_lockdown.
    return assignment.is_open_at_for_student(now, student_name) &&
           (focused || !assignment.policy.require_lockdown);
}

}  // namespace edu
