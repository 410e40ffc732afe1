/*
 * Checks reading, writing and time zone lookup of dates and times against tables of fixed cases.
 * Small helpers build the expected instants and wall clock times straight from calendar fields, so
 * the expected values do not pass through the parsers or formatters under test. An instant is kept
 * in UTC beside an offset, and the tests follow that pair from text to value and back, then
 * through zones looked up by name. The zone cases need the machine's time zone database. The tests
 * that read the TZ variable set it themselves, in a scope of its own for each value.
 */
#include "support/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/common/scoped_env.h"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using support::Instant;
using support::OffsetDateTime;
using test_support::ScopedEnv;

// An instant from a UTC calendar date and time of day.
Instant utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0,
            nanoseconds frac = 0ns) {
    // The date becomes an Instant before the time of day is added, so the sum is made in that
    // type. A plain signed 64-bit count of nanoseconds since 1970 ends in 2262, while the tables
    // below need years from 0 to 10000.
    return Instant{date::sys_days{date::year{y} / mo / d}} + hours{h} + minutes{mi} + seconds{s} +
           frac;
}

// A wall clock time carries no offset and has a type of its own, so it cannot be passed where an
// Instant is wanted by mistake.
date::local_seconds wall(int y, unsigned mo, unsigned d, int h, int mi) {
    return date::local_days{date::year{y} / mo / d} + hours{h} + minutes{mi};
}

const date::time_zone* zone(std::string_view name) {
    // A null zone is a legal argument to local_offset_at_utc and counts as UTC. Without the throw,
    // a zone missing from the database would show up as puzzling wrong offsets instead of as a
    // missing zone.
    const auto* z = support::zone_named(name);
    if (z == nullptr) throw std::runtime_error("time zone missing: " + std::string(name));
    return z;
}

// The failure texts of reading a time stamp or a calendar date.
constexpr const char* invalid = "input contains invalid characters";
// Expected when the text stops where a required part should follow, even if all before it is well
// formed.
constexpr const char* too_short = "premature end of input";
// Expected when a complete value has been read and characters are left over.
constexpr const char* too_long = "trailing input";
// Expected when the digits are well formed but the field, or the day within its month, does not
// exist.
constexpr const char* range = "input is out of range";

TEST(FormatRfc3339, UsesTheShortestExactFractionAndANumericOffset) {
    struct Case {
        OffsetDateTime time;
        std::string text;
    };
    // Fractions come out with 0, 3, 6 or 9 digits, whichever is the fewest that loses nothing:
    // 100us needs six, as .000100. An offset of 3208s is 53 min 28 s, so the wall clock shows
    // 00:53:28 but the offset only +00:53; reading that text back gives an instant 28 s later. In
    // the last two cases the shifted years would be 10000 and -1, so the offset is given up and
    // the instant kept.
    const Case cases[] = {
        {{utc(2024, 3, 1, 12), 0s}, "2024-03-01T12:00:00+00:00"},
        {{utc(2024, 3, 1, 12, 0, 0, 500ms), 0s}, "2024-03-01T12:00:00.500+00:00"},
        {{utc(2024, 3, 1, 12, 0, 0, 120ms), 0s}, "2024-03-01T12:00:00.120+00:00"},
        {{utc(2024, 3, 1, 12, 0, 0, 123456us), 0s}, "2024-03-01T12:00:00.123456+00:00"},
        {{utc(2024, 3, 1, 12, 0, 0, 100us), 0s}, "2024-03-01T12:00:00.000100+00:00"},
        {{utc(2024, 3, 1, 12, 0, 0, 1ns), 0s}, "2024-03-01T12:00:00.000000001+00:00"},
        {{utc(2024, 3, 1, 12, 0, 0, 999999999ns), 0s}, "2024-03-01T12:00:00.999999999+00:00"},
        // the wall clock shown is the instant moved by the offset, across days
        {{utc(2024, 3, 1, 20, 15), 5h + 30min}, "2024-03-02T01:45:00+05:30"},
        {{utc(2024, 1, 1, 3), -8h}, "2023-12-31T19:00:00-08:00"},
        {{utc(1969, 12, 31, 23, 59, 59, 250ms), 0s}, "1969-12-31T23:59:59.250+00:00"},
        // offsets with seconds (old local mean time) go to the nearest minute
        {{utc(1880, 1, 1), 3208s}, "1880-01-01T00:53:28+00:53"},
        // Far instants keep their nanoseconds and their offset...
        {{utc(9999, 12, 31, 23, 59, 59, 999999999ns), 0s}, "9999-12-31T23:59:59.999999999+00:00"},
        {{utc(9999, 12, 31, 23, 59, 59), -5h}, "9999-12-31T18:59:59-05:00"},
        {{utc(1, 1, 1, 0, 0, 0, 1ns), 9h}, "0001-01-01T09:00:00.000000001+09:00"},
        {{utc(1500, 6, 1, 12), 0s}, "1500-06-01T12:00:00+00:00"},
        // ...unless the offset takes the year past four digits: then they are written in UTC.
        {{utc(9999, 12, 31, 23, 59, 59), 1h}, "9999-12-31T23:59:59+00:00"},
        {{utc(0, 1, 1, 2), -3h}, "0000-01-01T02:00:00+00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(support::format_rfc3339(c.time), c.text);
    }
}

TEST(ParseRfc3339, ReadsTheVariantsAndKeepsTheWrittenOffset) {
    struct Case {
        std::string text;
        Instant instant;
        // The offset as written in the text, kept beside the instant because the instant alone
        // cannot give it back.
        seconds offset;
    };
    const Case cases[] = {
        {"2024-03-01T12:00:00Z", utc(2024, 3, 1, 12), 0s},
        {"2024-03-01t12:00:00z", utc(2024, 3, 1, 12), 0s},
        {"2024-03-01 12:00:00+00:00", utc(2024, 3, 1, 12), 0s},
        {"2024-03-02T01:45:00+05:30", utc(2024, 3, 1, 20, 15), 5h + 30min},
        {"2023-12-31T19:00:00-08:00", utc(2024, 1, 1, 3), -8h},
        {"2023-12-31T19:00:00\u221208:00", utc(2024, 1, 1, 3), -8h},
        {"2024-03-01T12:00:00.5Z", utc(2024, 3, 1, 12, 0, 0, 500ms), 0s},
        {"2024-03-01T12:00:00.123456789Z", utc(2024, 3, 1, 12, 0, 0, 123456789ns), 0s},
        // digits past the ninth are read and dropped
        {"2024-03-01T12:00:00.1234567891234Z", utc(2024, 3, 1, 12, 0, 0, 123456789ns), 0s},
        // a leap second counts as the next minute's first second
        {"2016-12-31T23:59:60Z", utc(2017, 1, 1), 0s},
        {"1970-01-01T00:00:00+23:59", utc(1969, 12, 31, 0, 1), 23h + 59min},
    };
    for (const auto& c : cases) {
        const auto parsed = support::parse_rfc3339(c.text);
        // Stops the test before the value is dereferenced below. The message is only built when
        // the check fails, so error() is not called on a result that holds a value.
        ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
        EXPECT_EQ(parsed->utc, c.instant) << c.text;
        EXPECT_EQ(parsed->offset, c.offset) << c.text;
    }
}

TEST(ParseRfc3339, NamesTheFirstFault) {
    struct Case {
        std::string text;
        std::string error;
    };
    // The first fault from the left decides. "10000-01-01" has its four year digits in 1000, and
    // the next 0 stands where a hyphen must be, hence invalid and not out of range. In "+0100" the
    // same happens at the missing colon. Second 60 is read as a leap second, so 61 is the first
    // one out of range.
    const Case cases[] = {
        {"", too_short},
        {"2024-03-01", too_short},
        {"2024-03-01T12:00:00", too_short},
        {"2024-03-01T12:00:00+01", too_short},
        {"2024-03-01T12:00", too_short},
        {"x", too_short},  // shorter than the four digits of the year
        {"abcd-03-01T12:00:00Z", invalid},
        {"24-03-01T12:00:00Z", invalid},
        {"2024-3-01T12:00:00Z", invalid},
        {"2024-03-01X12:00:00Z", invalid},
        {"2024-03-01T12:00:00.Z", invalid},
        {"2024-03-01T12:00:00 Z", invalid},
        {"2024-03-01T12:00:00+0100", invalid},
        {"2024-03-01T12:00:00Zx", too_long},
        {"2024-03-01T12:00:00+01:00 ", too_long},
        {"2024-13-01T12:00:00Z", range},
        {"2024-02-30T12:00:00Z", range},
        {"2023-02-29T12:00:00Z", range},
        {"2024-03-01T24:00:00Z", range},
        {"2024-03-01T12:60:00Z", range},
        {"2024-03-01T12:00:61Z", range},
        {"2024-03-01T12:00:00+24:00", range},
        {"2024-03-01T12:00:00+01:60", range},
        {"+2024-03-01T12:00:00Z", invalid},
        {"10000-01-01T00:00:00Z", invalid},
    };
    for (const auto& c : cases) {
        const auto parsed = support::parse_rfc3339(c.text);
        ASSERT_FALSE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
}

TEST(ParseRfc3339, ReadsEveryYearFromOneTo9999ToTheNanosecond) {
    // The written year and the year in UTC may differ. 23:59:59 on the last day of 9999 at -23:59
    // is 47:58:59 counted from that midnight, so 23:58:59 on the first day of year 10000. Year 0
    // is a leap year in this calendar, which is why midnight on 1 March at +01:00 falls on 29
    // February.
    const struct {
        std::string text;
        Instant instant;
    } cases[] = {
        {"9999-12-31T23:59:59Z", utc(9999, 12, 31, 23, 59, 59)},
        {"9999-12-31T23:59:59.999999999-23:59", utc(10000, 1, 1, 23, 58, 59, 999999999ns)},
        {"2300-01-01T00:00:00+05:00", utc(2299, 12, 31, 19)},
        {"0001-01-01T00:00:00Z", utc(1, 1, 1)},
        {"0000-03-01T00:00:00.5+01:00", utc(0, 2, 29, 23, 0, 0, 500ms)},
        {"1600-02-29T12:00:00Z", utc(1600, 2, 29, 12)},
        {"1969-12-31T23:59:59.999999999Z", Instant{sys_time<nanoseconds>{-1ns}}},
    };
    for (const auto& c : cases) {
        const auto parsed = support::parse_rfc3339(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
        EXPECT_EQ(parsed->utc, c.instant) << c.text;
    }
    // Instants compare in time order across the whole range.
    EXPECT_LT(support::parse_rfc3339("2262-04-11T23:47:16.854775808Z")->utc,
              support::parse_rfc3339("9999-12-31T23:59:59Z")->utc);
    // The two odd-looking times lie one nanosecond outside what a signed 64-bit nanosecond count
    // from 1970 can hold, one past each end. An Instant that wrapped around there would sort on
    // the wrong side.
    EXPECT_LT(support::parse_rfc3339("0001-01-01T00:00:00Z")->utc,
              support::parse_rfc3339("1677-09-21T00:12:43.145224191Z")->utc);
}

TEST(Rfc3339, RoundTripsThroughTextAndValue) {
    for (std::string_view text :
         {"2024-03-01T12:00:00+00:00", "2024-10-27T02:30:00.250+02:00",
          "1999-12-31T23:59:59.999999-09:30", "2262-04-11T23:47:16.854775808+00:00",
          "1677-09-21T00:12:43.145224191+00:00", "9999-12-31T23:59:59.999999999-12:00",
          "0001-01-01T00:00:00+00:00"}) {
        const auto parsed = support::parse_rfc3339(text);
        ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
        // Holds only for text already in the form the formatter writes: T as separator, a numeric
        // offset instead of Z, and a fraction of 0, 3, 6 or 9 digits.
        EXPECT_EQ(support::format_rfc3339(*parsed), text);
    }
    // 1234567ns is 1 ms, 234 us and 567 ns, so all nine fraction digits are needed. The wall clock
    // is 08:09:10 less 3 h 30 min, which is 04:39:10 on the same day.
    const OffsetDateTime value{utc(2031, 7, 4, 8, 9, 10, 1234567ns), -(3h + 30min)};
    EXPECT_EQ(support::parse_rfc3339(support::format_rfc3339(value)), value);
    EXPECT_EQ(support::wall_clock(value),
              date::local_days{date::year{2031} / 7 / 4} + 4h + 39min + 10s + 1234567ns);
    // 23:59:59 plus 14 h is 13:59:59 on the next day, in year 10000. wall_clock gives that shifted
    // time as it is, whereas format_rfc3339 would turn to UTC for such a year.
    const OffsetDateTime far{utc(9999, 12, 31, 23, 59, 59, 5ns), 14h};
    // WallTime is built from whole seconds first and the 5ns added after. Adding them to the plain
    // local time would make a 64-bit nanosecond count, which overflows long before year 10000.
    EXPECT_EQ(
        support::wall_clock(far),
        support::WallTime{date::local_days{date::year{10000} / 1 / 1} + 13h + 59min + 59s} + 5ns);
}

TEST(ZoneOffsets, OffsetInForceAtAnInstant) {
    const auto* berlin = zone("Europe/Berlin");
    const auto* new_york = zone("America/New_York");
    const auto* sydney = zone("Australia/Sydney");
    struct Case {
        const date::time_zone* zone;
        Instant instant;
        seconds offset;
    };
    // The paired cases one step apart pin the exact moment of change: the old offset holds up to
    // the last nanosecond before 01:00 UTC, the new one from 01:00 on. In 2100 the last Sunday of
    // March is the 28th.
    const Case cases[] = {
        {berlin, utc(2024, 1, 15, 12), 1h},
        {berlin, utc(2024, 7, 15, 12), 2h},
        // clocks go forward at 01:00 UTC on 2024-03-31
        {berlin, utc(2024, 3, 31, 0, 59, 59, 999999999ns), 1h},
        {berlin, utc(2024, 3, 31, 1), 2h},
        {new_york, utc(2024, 1, 15, 12), -5h},
        {new_york, utc(2024, 7, 15, 12), -4h},
        {nullptr, utc(2024, 7, 15, 12), 0s},
        // far beyond the last listed transition (2037) the zone's yearly rule
        // still applies, in both hemispheres, with negative summer time and
        // offsets in minutes
        {berlin, utc(2100, 7, 1), 2h},
        {berlin, utc(2100, 12, 1), 1h},
        {berlin, utc(2100, 3, 28, 0, 59, 59), 1h},
        {berlin, utc(2100, 3, 28, 1), 2h},
        {sydney, utc(2100, 1, 15), 11h},
        {sydney, utc(2100, 7, 1), 10h},
        {zone("Europe/Dublin"), utc(2100, 7, 1), 1h},
        {zone("Europe/Dublin"), utc(2100, 1, 15), 0s},
        {zone("Pacific/Chatham"), utc(2100, 1, 15), 13h + 45min},
        {zone("Pacific/Chatham"), utc(2100, 7, 1), 12h + 45min},
        {zone("America/Nuuk"), utc(2100, 7, 1), -1h},
        {zone("America/Nuuk"), utc(2100, 1, 15), -2h},
        {zone("Asia/Tokyo"), utc(2100, 7, 1), 9h},
    };
    for (const auto& c : cases) {
        // The message shows the instant in UTC and not the zone's name, since the zone may be null
        // here.
        EXPECT_EQ(support::local_offset_at_utc(c.instant, c.zone), c.offset)
            << support::format_rfc3339(support::in_utc(c.instant));
        EXPECT_EQ(support::in_zone(c.instant, c.zone).offset, c.offset);
    }
}

TEST(ZoneOffsets, WallClockTimesInGapsAndFolds) {
    const auto* berlin = zone("Europe/Berlin");
    const auto* new_york = zone("America/New_York");
    using Offsets = std::vector<seconds>;
    struct Case {
        const date::time_zone* zone;
        date::local_seconds wall;
        // The offsets under which this wall clock time really occurs: none in a gap, two in a
        // fold, otherwise one.
        Offsets offsets;
    };
    // An offset counts if the zone uses it at the instant it leads to. For 02:30 on 31 March, 1h
    // leads to 01:30 UTC, when 2h is in force, and 2h leads to 00:30 UTC, when 1h is, so neither
    // fits. On 27 October both fit. Gaps and folds include their first minute and exclude their
    // end: 02:00 belongs to them, 03:00 does not.
    const Case cases[] = {
        {berlin, wall(2024, 3, 31, 1, 59), {1h}},
        {berlin, wall(2024, 3, 31, 2, 0), {}},
        {berlin, wall(2024, 3, 31, 2, 30), {}},
        {berlin, wall(2024, 3, 31, 3, 0), {2h}},
        {berlin, wall(2024, 10, 27, 1, 59), {2h}},
        // the fold: smaller offset first
        {berlin, wall(2024, 10, 27, 2, 0), {1h, 2h}},
        {berlin, wall(2024, 10, 27, 2, 30), {1h, 2h}},
        {berlin, wall(2024, 10, 27, 3, 0), {1h}},
        {new_york, wall(2024, 3, 10, 2, 30), {}},
        {new_york, wall(2024, 11, 3, 1, 30), {-5h, -4h}},
        {new_york, wall(2024, 6, 1, 12, 0), {-4h}},
        {zone("UTC"), wall(2024, 3, 31, 2, 30), {0s}},
        // past the listed transitions, from the zone's yearly rule
        {berlin, wall(2100, 3, 28, 2, 30), {}},
        {berlin, wall(2100, 10, 31, 2, 30), {1h, 2h}},
        {berlin, wall(2100, 10, 31, 3, 0), {1h}},
        {zone("Australia/Sydney"), wall(2100, 4, 4, 2, 30), {10h, 11h}},
        {zone("Australia/Sydney"), wall(2100, 10, 3, 2, 30), {}},
        {zone("Australia/Sydney"), wall(2100, 10, 3, 3, 0), {11h}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(support::local_offsets_at_local(c.wall, c.zone), c.offsets)
            << c.zone->name() << " " << date::format("%F %R", c.wall);
    }
}

TEST(Now, LocalIsTheUtcClockWithTheZonesOffset) {
    // Tokyo keeps no summer time, so the expected 9h does not depend on the day the test runs.
    const auto* tokyo = zone("Asia/Tokyo");
    // The two UTC readings enclose the local one, which avoids comparing with a fixed time. The
    // order of the three calls matters, and the clock must not be set back between them.
    const Instant before = support::now_utc();
    const OffsetDateTime now = support::now_local(tokyo);
    const Instant after = support::now_utc();
    EXPECT_LE(before, now.utc);
    EXPECT_LE(now.utc, after);
    EXPECT_EQ(now.offset, 9h);
    EXPECT_EQ(support::in_utc(before).offset, 0s);
}

// The blocks expect different zones within one process, so machine_zone must look at TZ afresh and
// not keep its first answer.
TEST(MachineZone, FollowsTzAndNeverFails) {
    {
        const ScopedEnv tz("TZ", "Asia/Kolkata");
        ASSERT_NE(support::machine_zone(), nullptr);
        EXPECT_EQ(support::machine_zone()->name(), "Asia/Kolkata");
        // Called without a zone, now_local uses the machine's zone. India has no summer time, so
        // this holds all year.
        EXPECT_EQ(support::now_local().offset, 5h + 30min);
    }
    {
        // A leading colon is allowed in TZ and is not part of the zone's name.
        const ScopedEnv tz("TZ", ":America/New_York");
        EXPECT_EQ(support::machine_zone()->name(), "America/New_York");
    }
    {
        // A path into the zone database is cut down to the name of the zone it leads to.
        const ScopedEnv tz("TZ", "/usr/share/zoneinfo/Europe/Berlin");
        EXPECT_EQ(support::machine_zone()->name(), "Europe/Berlin");
    }
    {
        const ScopedEnv tz("TZ", "");
        EXPECT_EQ(support::local_offset_at_utc(utc(2024, 7, 1)), 0s);
    }
    {
        // an unknown name falls back to the system's zone
        const ScopedEnv tz("TZ", "No/Such_Zone");
        // Which zone comes back depends on the host, so only its presence can be checked.
        EXPECT_NE(support::machine_zone(), nullptr);
    }
    // The lookup by name does not fall back: it returns null, and the zone helper above relies on
    // that.
    EXPECT_EQ(support::zone_named("No/Such_Zone"), nullptr);
}

TEST(CalendarDate, ReadsStrictDatesWithTheUsualLeniency) {
    struct Case {
        std::string text;
        date::year_month_day day;
        std::string canonical;
    };
    using date::year;
    // Spaces and tabs may surround the numbers, and month and day may have one digit. A short year
    // is taken literally: 99 is the year 99, not 1999. More than four digits need a sign, as in
    // +12345.
    const Case cases[] = {
        {"2024-03-05", year{2024} / 3 / 5, "2024-03-05"},
        {"2024-3-5", year{2024} / 3 / 5, "2024-03-05"},
        {" 2024 - 03 -\t05 ", year{2024} / 3 / 5, "2024-03-05"},
        {"2024-02-29", year{2024} / 2 / 29, "2024-02-29"},
        {"99-1-1", year{99} / 1 / 1, "0099-01-01"},
        {"+2024-01-01", year{2024} / 1 / 1, "2024-01-01"},
        {"+12345-06-07", year{12345} / 6 / 7, "+12345-06-07"},
        {"-1-12-31", year{-1} / 12 / 31, "-0001-12-31"},
        {"0000-01-01", year{0} / 1 / 1, "0000-01-01"},
    };
    for (const auto& c : cases) {
        const auto parsed = support::parse_calendar_date(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
        EXPECT_EQ(*parsed, c.day) << c.text;
        // Lenient input still comes out in one form, so "2024-3-5" and "2024-03-05" are written
        // alike.
        EXPECT_EQ(support::format_calendar_date(*parsed), c.canonical);
    }
}

TEST(CalendarDate, NamesTheFirstFault) {
    struct Case {
        std::string text;
        std::string error;
    };
    // The parser takes at most two digits for the day, so the last 1 of "2024-01-011" is trailing
    // input. Since the month is judged at once, "2024-13-" is out of range and not too short. The
    // twenty-digit year exceeds even 64 bits and must be reported as out of range, not wrap to
    // some small year.
    const Case cases[] = {
        {"", too_short},
        {"   ", too_short},
        {"2024", too_short},
        {"2024-01", too_short},
        {"2024-01-", too_short},
        {"-", too_short},
        {"x", invalid},
        {"2024/01/01", invalid},
        {"2024-x-01", invalid},
        {"12345-01-01", invalid},  // an unsigned year has at most four digits
        {"2024-01-01x", too_long},
        {"2024-01-011", too_long},
        {"2024-01-01T00:00:00Z", too_long},
        {"2024-13-01", range},
        {"2024-00-10", range},
        {"2024-02-30", range},
        {"2023-02-29", range},
        {"2024-04-31", range},
        {"2024-01-00", range},
        {"2024-13-", range},  // the month is checked as soon as it is read
        {"+99999-01-01", range},
        {"+99999999999999999999-01-01", range},
    };
    for (const auto& c : cases) {
        const auto parsed = support::parse_calendar_date(c.text);
        ASSERT_FALSE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
}

TEST(CalendarDate, FormatsYearsOutsideFourDigitsWithASign) {
    using date::year;
    EXPECT_EQ(support::format_calendar_date(year{7} / 8 / 9), "0007-08-09");
    EXPECT_EQ(support::format_calendar_date(year{9999} / 12 / 31), "9999-12-31");
    // The plus sign is needed to read the date back: the parser refuses an unsigned year of five
    // digits.
    EXPECT_EQ(support::format_calendar_date(year{10000} / 1 / 1), "+10000-01-01");
    // The padding to four digits does not count the sign, so -44 becomes -0044.
    EXPECT_EQ(support::format_calendar_date(year{-44} / 3 / 15), "-0044-03-15");
}

}  // namespace
