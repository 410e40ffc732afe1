#pragma once

// Date and time helpers on the date/tz library.
//
// Every call that depends on a time zone takes the zone as a parameter, the
// machine's zone by default, so that tests can name one ("Europe/Berlin"); a null
// zone counts as UTC. Past the last transition listed in the zone files (2037)
// offsets follow the zone's yearly rule from the same files.

#include <date/date.h>
#include <date/tz.h>

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace support {

using Nanos = std::chrono::sys_time<std::chrono::nanoseconds>;

// An instant together with the UTC offset it is shown in.
struct OffsetDateTime {
    Nanos utc;
    std::chrono::seconds offset{0};

    friend bool operator==(const OffsetDateTime&, const OffsetDateTime&) = default;
};

// The machine's time zone: the zone named by TZ when it is set and known, else
// the system's configured zone, else UTC. Never fails.
const date::time_zone* machine_zone();

// A zone of the time-zone database by name, or nullptr when there is none.
const date::time_zone* zone_named(std::string_view name);

// The wall clock now, as an instant.
Nanos now_utc();

// The wall clock now, with the offset of `zone` in force at that instant.
OffsetDateTime now_local(const date::time_zone* zone = machine_zone());

// The instant with offset +00:00.
OffsetDateTime in_utc(Nanos instant);

// The instant with the offset of `zone` in force at that instant.
OffsetDateTime in_zone(Nanos instant, const date::time_zone* zone = machine_zone());

// The wall-clock date and time the instant shows in its offset.
date::local_time<std::chrono::nanoseconds> wall_clock(const OffsetDateTime& time);

// RFC 3339 text: "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]+HH:MM". The
// fraction has the fewest of 3, 6 or 9 digits that hold it exactly and is left
// out when the second has none; the offset is always numeric (UTC is +00:00).
std::string format_rfc3339(const OffsetDateTime& time);

// Reads RFC 3339 text: a date, "T" or "t" (or a blank), a time with an optional
// fraction (one or more digits, the first nine of which count; second 60 is the
// next minute's first), and "Z", "z" or a numeric offset up to 23:59. Instants
// outside 64-bit nanoseconds since 1970 (years 1677 to 2262) are out of range.
// Fails with "input contains invalid characters", "premature end of input",
// "trailing input" or "input is out of range".
std::expected<OffsetDateTime, std::string> parse_rfc3339(std::string_view text);

// As parse_rfc3339, but a well-formed instant beyond the years 1677 to 2262 is
// clamped to the first or last representable nanosecond instead of failing, for
// callers that only compare instants (a far-future "9999-12-31T23:59:59Z" still
// lies after every moment the program meets).
std::expected<OffsetDateTime, std::string> parse_rfc3339_clamped(std::string_view text);

// The UTC offset of `zone` in force at the instant.
std::chrono::seconds local_offset_at_utc(Nanos instant,
                                         const date::time_zone* zone = machine_zone());

// The UTC offsets under which the wall-clock date-time exists in `zone`: none
// (skipped when the clocks go forward), one, or two when the clocks go back
// (the smaller offset first).
std::vector<std::chrono::seconds> local_offsets_at_local(
    date::local_seconds wall, const date::time_zone* zone = machine_zone());

// Reads a calendar date "YYYY-MM-DD": white space may stand around the parts,
// month and day may have one digit, the year up to four digits or a sign and any
// number (years -32767 to 32767 are held). Fails with "input contains invalid
// characters", "premature end of input", "trailing input" or "input is out of range".
std::expected<date::year_month_day, std::string> parse_calendar_date(std::string_view text);

// "YYYY-MM-DD" with a four-digit zero-padded year (a sign and more digits outside
// 0 to 9999).
std::string format_calendar_date(date::year_month_day day);

}  // namespace support
