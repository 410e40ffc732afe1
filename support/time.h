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

// A point of time on a clock (the system clock for instants, date::local_t for wall-clock
// times) as whole seconds since 1970-01-01T00:00:00 and the nanoseconds into that second
// (0 to 999,999,999). Holds every time of the years 1 to 9999, which 64-bit nanoseconds cannot
// (they end in 2262). Built from any time point of the clock with an integral count; durations
// move it.
template <class Clock>
class TimeOf {
  public:
    using Seconds = std::chrono::time_point<Clock, std::chrono::seconds>;

    constexpr TimeOf() = default;
    // `subsecond` may be any count of nanoseconds; whole seconds of it move `seconds`.
    constexpr TimeOf(Seconds seconds, std::chrono::nanoseconds subsecond) : seconds_(seconds) {
        add(subsecond);
    }
    template <class Duration>
    requires(!std::chrono::treat_as_floating_point_v<typename Duration::rep>) constexpr TimeOf(
        std::chrono::time_point<Clock, Duration> time) {
        static_assert(std::ratio_less_equal_v<std::nano, typename Duration::period>,
                      "no finer than nanoseconds");
        const auto whole = std::chrono::floor<std::chrono::seconds>(time);
        seconds_ = Seconds{whole.time_since_epoch()};
        subsecond_ = std::chrono::duration_cast<std::chrono::nanoseconds>(time - whole);
    }

    constexpr Seconds seconds() const { return seconds_; }
    constexpr std::chrono::nanoseconds subsecond() const { return subsecond_; }

    template <class Rep, class Period>
    constexpr TimeOf& operator+=(std::chrono::duration<Rep, Period> d) {
        static_assert(std::ratio_less_equal_v<std::nano, Period>, "no finer than nanoseconds");
        const auto whole = std::chrono::floor<std::chrono::seconds>(d);
        seconds_ += whole;
        add(std::chrono::duration_cast<std::chrono::nanoseconds>(d - whole));
        return *this;
    }
    template <class Rep, class Period>
    constexpr TimeOf& operator-=(std::chrono::duration<Rep, Period> d) {
        return *this += -d;
    }
    template <class Rep, class Period>
    friend constexpr TimeOf operator+(TimeOf t, std::chrono::duration<Rep, Period> d) {
        return t += d;
    }
    template <class Rep, class Period>
    friend constexpr TimeOf operator-(TimeOf t, std::chrono::duration<Rep, Period> d) {
        return t -= d;
    }

    friend constexpr auto operator<=>(const TimeOf&, const TimeOf&) = default;

  private:
    constexpr void add(std::chrono::nanoseconds n) {
        n += subsecond_;
        const auto whole = std::chrono::floor<std::chrono::seconds>(n);
        seconds_ += whole;
        subsecond_ = n - whole;
    }

    Seconds seconds_{};
    std::chrono::nanoseconds subsecond_{0};
};

// An instant (UTC) and a wall-clock date and time.
using Instant = TimeOf<std::chrono::system_clock>;
using WallTime = TimeOf<date::local_t>;

// An instant together with the UTC offset it is shown in.
struct OffsetDateTime {
    Instant utc;
    std::chrono::seconds offset{0};

    friend bool operator==(const OffsetDateTime&, const OffsetDateTime&) = default;
};

// The machine's time zone: the zone named by TZ when it is set and known, else
// the system's configured zone, else UTC. Never fails.
const date::time_zone* machine_zone();

// A zone of the time-zone database by name, or nullptr when there is none.
const date::time_zone* zone_named(std::string_view name);

// The wall clock now, as an instant.
Instant now_utc();

// The wall clock now, with the offset of `zone` in force at that instant.
OffsetDateTime now_local(const date::time_zone* zone = machine_zone());

// The instant with offset +00:00.
OffsetDateTime in_utc(Instant instant);

// The instant with the offset of `zone` in force at that instant.
OffsetDateTime in_zone(Instant instant, const date::time_zone* zone = machine_zone());

// The wall-clock date and time the instant shows in its offset.
WallTime wall_clock(const OffsetDateTime& time);

// RFC 3339 text: "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]+HH:MM". The
// fraction has the fewest of 3, 6 or 9 digits that hold it exactly and is left
// out when the second has none; the offset is always numeric (UTC is +00:00).
// The text has four digits for the year: an instant whose wall clock falls
// outside the years 0 to 9999 in its offset (the last second of 9999 east of
// Greenwich) is written in UTC when that year fits there.
std::string format_rfc3339(const OffsetDateTime& time);

// Reads RFC 3339 text: a date (years 0000 to 9999), "T" or "t" (or a blank), a
// time with an optional fraction (one or more digits, the first nine of which
// count; second 60 is the next minute's first), and "Z", "z" or a numeric offset
// up to 23:59. Fails with "input contains invalid characters", "premature end
// of input", "trailing input" or "input is out of range".
std::expected<OffsetDateTime, std::string> parse_rfc3339(std::string_view text);

// The UTC offset of `zone` in force at the instant.
std::chrono::seconds local_offset_at_utc(Instant instant,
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
