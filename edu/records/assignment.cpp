#include "edu/records/assignment.h"

#include <chrono>

#include "support/unicode.h"

namespace edu {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// Seconds after local midnight of an hour and minute; a pair out of range
// (hour 24 or more, minute 60 or more) counts as 00:00 as a whole.
std::int64_t bound_seconds(std::uint8_t hour, std::uint8_t minute) {
    if (hour >= 24 || minute >= 60) return 0;
    return std::int64_t{hour} * 3600 + std::int64_t{minute} * 60;
}

// The wall clock of a moment (its instant plus the offset paired with it), as a
// local date, whole seconds since local midnight and the part of the second.
struct WallTime {
    date::sys_days today;
    std::int64_t t;  // 0 to 86399
    nanoseconds f;
};

WallTime wall_time(const support::OffsetDateTime& now) {
    const support::WallTime wall = support::wall_clock(now);
    const auto day = date::floor<date::days>(wall.seconds());
    return {date::sys_days{day.time_since_epoch()}, (wall.seconds() - day).count(),
            wall.subsecond()};
}

// The instant a stored access time names, when its text is RFC 3339.
std::optional<support::Instant> access_instant(std::string_view text) {
    const auto parsed = support::parse_rfc3339(text);
    if (!parsed) return std::nullopt;
    return parsed->utc;
}

std::optional<support::Instant> later(std::optional<support::Instant> a,
                                      std::optional<support::Instant> b) {
    if (!a) return b;
    if (!b) return a;
    return *a >= *b ? a : b;
}

}  // namespace

bool ActiveDays::on(date::weekday day) const {
    switch (day.c_encoding()) {
        case 0:
            return sunday;
        case 1:
            return monday;
        case 2:
            return tuesday;
        case 3:
            return wednesday;
        case 4:
            return thursday;
        case 5:
            return friday;
        default:
            return saturday;
    }
}

std::optional<WindowAnchor> AssignmentWindow::active_anchor(
    const support::OffsetDateTime& now) const {
    const WallTime wall = wall_time(now);
    const std::int64_t start = bound_seconds(start_hour, start_minute);
    const std::int64_t end = bound_seconds(end_hour, end_minute);

    // Before the start of an overnight window, the occurrence that matters is the
    // one that began the day before.
    const date::sys_days anchor_day =
        (wall.t >= start || end >= start) ? wall.today : wall.today - date::days{1};
    const date::year_month_day anchor_date{anchor_day};
    if (end_date && anchor_date > *end_date) return std::nullopt;
    return WindowAnchor{anchor_date, date::weekday{anchor_day}};
}

bool AssignmentWindow::contains(const support::OffsetDateTime& now) const {
    const auto anchor = active_anchor(now);
    if (!anchor) return false;
    const WallTime wall = wall_time(now);
    const std::int64_t start = bound_seconds(start_hour, start_minute);
    const std::int64_t end = bound_seconds(end_hour, end_minute);
    // The end bound is the single instant hh:mm:00.000000000 and is inside.
    const bool not_past_end = wall.t < end || (wall.t == end && wall.f == nanoseconds::zero());

    if (end >= start) return days.on(anchor->weekday) && wall.t >= start && not_past_end;
    if (wall.t >= start) return days.on(date::weekday{wall.today});
    return days.on(date::weekday{wall.today - date::days{1}}) && not_past_end;
}

std::optional<support::OffsetDateTime> AssignmentWindow::active_deadline(
    const support::OffsetDateTime& now, const date::time_zone* zone) const {
    const auto anchor = active_anchor(now);
    if (!anchor || !contains(now)) return std::nullopt;
    const std::int64_t start = bound_seconds(start_hour, start_minute);
    const std::int64_t end = bound_seconds(end_hour, end_minute);

    date::year_month_day end_day = anchor->day;
    if (end < start) {
        const date::year_month_day next{date::sys_days{anchor->day} + date::days{1}};
        if (next.ok()) end_day = next;
    }
    const date::local_seconds wall_end = date::local_days{end_day} + seconds{end};

    const auto offsets = support::local_offsets_at_local(wall_end, zone);
    if (offsets.empty()) return std::nullopt;  // the clocks skip over that time
    // When the time occurs twice, the smaller offset (listed first) gives the
    // second, later occurrence.
    const seconds offset = offsets.front();
    const support::Instant instant{date::sys_seconds{wall_end.time_since_epoch() - offset},
                                   nanoseconds{0}};
    return support::OffsetDateTime{instant, offset};
}

std::string Assignment::normalized_student_key(std::string_view name) {
    return support::to_lower_full(support::trim_white_space(name));
}

namespace {

// The instant of the effective temporary access: the later of the student's own
// entry (looked up by normalised name against the keys as stored) and the
// assignment-wide value; texts that do not parse count as absent.
std::optional<support::Instant> effective_access_instant(
    const Assignment& assignment, std::optional<std::string_view> student_name) {
    std::optional<support::Instant> own;
    if (student_name && !assignment.student_temporary_access_until.empty()) {
        const auto entry = assignment.student_temporary_access_until.find(
            Assignment::normalized_student_key(*student_name));
        if (entry != assignment.student_temporary_access_until.end()) {
            own = access_instant(entry->second);
        }
    }
    std::optional<support::Instant> wide;
    if (assignment.temporary_access_until)
        wide = access_instant(*assignment.temporary_access_until);
    return later(own, wide);
}

bool open_with(const Assignment& assignment, const support::OffsetDateTime& now,
               std::optional<support::Instant> temporary_access) {
    if (assignment.access_revoked) return false;
    if (temporary_access && *temporary_access >= now.utc) return true;
    for (const AssignmentWindow& window : assignment.windows) {
        if (window.contains(now)) return true;
    }
    return false;
}

}  // namespace

std::optional<support::OffsetDateTime> Assignment::effective_temporary_access_until(
    std::optional<std::string_view> student_name, const date::time_zone* zone) const {
    const auto instant = effective_access_instant(*this, student_name);
    if (!instant) return std::nullopt;
    return support::OffsetDateTime{*instant, support::local_offset_at_utc(*instant, zone)};
}

bool Assignment::is_open_at(const support::OffsetDateTime& now) const {
    return open_with(*this, now, effective_access_instant(*this, std::nullopt));
}

bool Assignment::is_open_at_for_student(const support::OffsetDateTime& now,
                                        std::optional<std::string_view> student_name) const {
    return open_with(*this, now, effective_access_instant(*this, student_name));
}

std::optional<support::OffsetDateTime> Assignment::current_access_deadline_for_student(
    const support::OffsetDateTime& now, std::optional<std::string_view> student_name,
    const date::time_zone* zone) const {
    if (access_revoked) return std::nullopt;

    std::optional<support::OffsetDateTime> latest;
    const auto consider = [&](const support::OffsetDateTime& candidate) {
        if (!latest || candidate.utc > latest->utc) latest = candidate;
    };
    for (const AssignmentWindow& window : windows) {
        if (const auto deadline = window.active_deadline(now, zone)) consider(*deadline);
    }
    if (const auto access = effective_temporary_access_until(student_name, zone);
        access && access->utc >= now.utc) {
        consider(*access);
    }
    return latest;
}

}  // namespace edu
