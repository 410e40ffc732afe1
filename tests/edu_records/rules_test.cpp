// Access-time and editing rules: windows (weekly, overnight, out-of-range bounds,
// last dates), temporary access for everyone and per student, deadlines across
// clock changes, and the editing rule.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "edu/records/enforcement.h"
#include "support/time.h"
#include "tests/edu_records/test_support.h"

namespace {

using edu::ActiveDays;
using edu::Assignment;
using edu::AssignmentWindow;
using edu_test::moment;

// 2026-05-01 is a Friday; 2026-05-04 a Monday.
constexpr date::year_month_day kThursday = date::year{2026} / 4 / 30;
// Used as a last date, and also as the expected anchor day of the Friday night windows.
constexpr date::year_month_day kFriday = date::year{2026} / 5 / 1;

// The flags are positional and start with Monday, so the two false values are Saturday and Sunday.
ActiveDays weekdays() { return {true, true, true, true, true, false, false}; }
// Naming one flag leaves the others at their defaults; the "only" helpers depend on those defaults
// being false.
ActiveDays only_monday() { return {.monday = true}; }
ActiveDays only_friday() { return {.friday = true}; }
ActiveDays only_saturday() { return {.saturday = true}; }

// The bounds are taken as int so that cases can pass values no clock shows, such as hour 24 or
// minute 99. The casts are needed because braces refuse to narrow an int to a byte, and values
// above 255 would wrap. Without an end date the window repeats with no last day.
AssignmentWindow window(ActiveDays days, int start_hour, int start_minute, int end_hour,
                        int end_minute,
                        std::optional<date::year_month_day> end_date = std::nullopt) {
    return AssignmentWindow{.label = "w",
                            .days = days,
                            .end_date = end_date,
                            .start_hour = static_cast<std::uint8_t>(start_hour),
                            .start_minute = static_cast<std::uint8_t>(start_minute),
                            .end_hour = static_cast<std::uint8_t>(end_hour),
                            .end_minute = static_cast<std::uint8_t>(end_minute)};
}

// Turns an absent time into "none", so one string comparison covers both a missing deadline and a
// wrong one. The offset is part of the text, so the right instant in the wrong offset fails as
// well.
std::string text(const std::optional<support::OffsetDateTime>& time) {
    return time ? support::format_rfc3339(*time) : "none";
}

// Berlin is at +02:00 on the May dates used here and at +01:00 on 2026-03-28, before the clocks
// change.
const date::time_zone* berlin() { return support::zone_named("Europe/Berlin"); }

struct ContainsCase {
    const char* what;
    AssignmentWindow window;
    const char* now;
    bool inside;
};

TEST(AssignmentWindowTest, ContainsFollowsDaysBoundsAndLastDate) {
    // Both bounds belong to the window, to the nanosecond: 10:00:00 is inside and
    // 10:00:00.000000001 is not. An end earlier than the start makes the window overnight, so
    // Friday 22:00 to 02:00 covers Saturday 01:30 but not Friday 01:30, which belongs to Thursday.
    // The last date is compared with the day on which the window began. A bound with any part out
    // of range becomes 00:00 as a whole, so 24:60 to 25:99 is midnight to midnight, and equal
    // bounds hold a single instant instead of a full day.
    const std::vector<ContainsCase> cases = {
        {"weekday start bound", window(weekdays(), 9, 0, 10, 0), "2026-05-04T09:00:00+02:00", true},
        {"weekday end bound", window(weekdays(), 9, 0, 10, 0), "2026-05-04T10:00:00+02:00", true},
        {"just before start", window(weekdays(), 9, 0, 10, 0),
         "2026-05-04T08:59:59.999999999+02:00", false},
        {"just past end", window(weekdays(), 9, 0, 10, 0), "2026-05-04T10:00:00.000000001+02:00",
         false},
        {"within the end minute", window(weekdays(), 9, 0, 10, 0), "2026-05-04T10:00:30+02:00",
         false},
        {"day not flagged", window(weekdays(), 9, 0, 10, 0), "2026-05-02T09:30:00+02:00", false},
        {"saturday flagged", window(only_saturday(), 9, 0, 10, 0), "2026-05-02T09:30:00+02:00",
         true},
        // The wall clock is the instant plus the offset paired with the moment.
        {"same instant, other offset", window(weekdays(), 9, 0, 10, 0), "2026-05-04T07:30:00+00:00",
         false},

        {"overnight evening", window(only_friday(), 22, 0, 2, 0), "2026-05-01T23:00:00+02:00",
         true},
        {"overnight morning after", window(only_friday(), 22, 0, 2, 0), "2026-05-02T01:30:00+02:00",
         true},
        {"overnight end bound", window(only_friday(), 22, 0, 2, 0), "2026-05-02T02:00:00+02:00",
         true},
        {"overnight past end", window(only_friday(), 22, 0, 2, 0), "2026-05-02T02:00:01+02:00",
         false},
        {"overnight begun thursday", window(only_friday(), 22, 0, 2, 0),
         "2026-05-01T01:30:00+02:00", false},
        {"overnight saturday evening", window(only_friday(), 22, 0, 2, 0),
         "2026-05-02T22:30:00+02:00", false},

        {"began on the last date", window(only_friday(), 22, 0, 2, 0, kFriday),
         "2026-05-02T01:30:00+02:00", true},
        {"after the last date", window(only_friday(), 22, 0, 2, 0, kThursday),
         "2026-05-01T23:00:00+02:00", false},
        {"day window on its last date", window(weekdays(), 9, 0, 10, 0, kFriday),
         "2026-05-01T09:30:00+02:00", true},
        {"day window after its last date", window(weekdays(), 9, 0, 10, 0, kFriday),
         "2026-05-04T09:30:00+02:00", false},

        // A minute of 60 makes the start 00:00 (not 10:00).
        {"start minute 60 is midnight", window(only_monday(), 9, 60, 10, 0),
         "2026-05-04T00:00:00+02:00", true},
        {"start minute 60, mid morning", window(only_monday(), 9, 60, 10, 0),
         "2026-05-04T05:00:00+02:00", true},
        // An end hour of 24 is 00:00: the window runs overnight to midnight.
        {"end 24:00, late evening", window(only_monday(), 9, 0, 24, 0), "2026-05-04T23:59:59+02:00",
         true},
        {"end 24:00, midnight", window(only_monday(), 9, 0, 24, 0), "2026-05-05T00:00:00+02:00",
         true},
        {"end 24:00, past midnight", window(only_monday(), 9, 0, 24, 0),
         "2026-05-05T00:00:00.000000001+02:00", false},
        {"end 24:00, before start", window(only_monday(), 9, 0, 24, 0), "2026-05-04T08:59:00+02:00",
         false},

        {"empty window, its instant", window(only_monday(), 8, 0, 8, 0),
         "2026-05-04T08:00:00+02:00", true},
        {"empty window, a nanosecond on", window(only_monday(), 8, 0, 8, 0),
         "2026-05-04T08:00:00.000000001+02:00", false},
        {"all bounds out of range, midnight", window(only_monday(), 24, 60, 25, 99),
         "2026-05-04T00:00:00+02:00", true},
        {"all bounds out of range, later", window(only_monday(), 24, 60, 25, 99),
         "2026-05-04T00:00:00.5+02:00", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.window.contains(moment(c.now)), c.inside) << c.what << " at " << c.now;
    }
}

// Each flag opens its own weekday only; an overnight morning belongs to the day
// before, Monday's to Sunday.
TEST(AssignmentWindowTest, EachDayFlagSelectsItsOwnWeekday) {
    // 2026-05-04 is a Monday; the week runs to Sunday 2026-05-10, and 2026-05-11
    // is the Monday after it.
    const auto flag = [](int day) {
        ActiveDays days;
        // Index 0 is Monday, matching the dates below, which count up from Monday 2026-05-04. The
        // pointers refer to the local record and are used only before it is returned.
        bool* flags[] = {&days.monday, &days.tuesday,  &days.wednesday, &days.thursday,
                         &days.friday, &days.saturday, &days.sunday};
        *flags[day] = true;
        return days;
    };
    // All 49 pairs of flagged day and tested day are tried, so a flag wired to the wrong weekday,
    // or to two of them, shows up.
    for (int flagged = 0; flagged < 7; ++flagged) {
        const auto day_window = window(flag(flagged), 9, 0, 10, 0);
        const auto night_window = window(flag(flagged), 22, 0, 2, 0);
        for (int day = 0; day < 7; ++day) {
            const std::string morning = fmt::format("2026-05-{:02}T09:30:00+02:00", 4 + day);
            // The night that begins on a given day ends on the next date, hence 5 + day. For day 6
            // this is Monday 2026-05-11 at 01:30, which only the Sunday flag may open.
            const std::string after_night = fmt::format("2026-05-{:02}T01:30:00+02:00", 5 + day);
            EXPECT_EQ(day_window.contains(moment(morning)), day == flagged)
                << "flag " << flagged << " at " << morning;
            EXPECT_EQ(night_window.contains(moment(after_night)), day == flagged)
                << "flag " << flagged << " at " << after_night;
        }
    }
}

TEST(AssignmentWindowTest, AnchorOfAnOvernightMorningIsTheDayBefore) {
    // Saturday 01:30 lies in the part after midnight, so the anchor steps back one day, and both
    // its date and its weekday must name Friday.
    const auto anchor =
        window(only_friday(), 22, 0, 2, 0).active_anchor(moment("2026-05-02T01:30:00+02:00"));
    ASSERT_TRUE(anchor);
    EXPECT_EQ(anchor->day, kFriday);
    EXPECT_EQ(anchor->weekday, date::Friday);

    // 08:00 is before the start, yet an anchor comes back. The anchor only says which day's
    // occurrence a moment would belong to; the time bounds are left to contains.
    const auto monday =
        window(weekdays(), 9, 0, 10, 0).active_anchor(moment("2026-05-04T08:00:00+02:00"));
    ASSERT_TRUE(monday);
    EXPECT_EQ(monday->weekday, date::Monday);

    // The following Monday has a flagged day but lies after the last date, and that alone is
    // enough for no anchor.
    EXPECT_FALSE(window(weekdays(), 9, 0, 10, 0, kFriday)
                     .active_anchor(moment("2026-05-04T09:30:00+02:00")));
}

// The zone is separate from the moment because they answer different questions: the offset written
// in now decides whether the window contains it, and the zone decides which instant the end is.
struct DeadlineCase {
    const char* what;
    AssignmentWindow window;
    const char* zone;
    const char* now;
    const char* deadline;
};

TEST(AssignmentWindowTest, DeadlineIsTheEndOfTheContainingOccurrenceInTheZone) {
    // In the UTC case, 09:30+02:00 is inside by its own wall clock, but the end is 10:00 in UTC,
    // two hours later than 10:00+02:00 would be. An end that the clocks skip gives no deadline at
    // all. An end that occurs twice takes the later one, recognisable by the winter offset: +01:00
    // in Berlin and -05:00 in New York.
    const std::vector<DeadlineCase> cases = {
        {"day window", window(weekdays(), 9, 0, 10, 0), "Europe/Berlin",
         "2026-05-04T09:30:00+02:00", "2026-05-04T10:00:00+02:00"},
        {"overnight, evening", window(only_friday(), 22, 0, 2, 0), "Europe/Berlin",
         "2026-05-01T23:00:00+02:00", "2026-05-02T02:00:00+02:00"},
        {"overnight, morning", window(only_friday(), 22, 0, 2, 0), "Europe/Berlin",
         "2026-05-02T01:30:00+02:00", "2026-05-02T02:00:00+02:00"},
        {"end at 24:00 is next midnight", window(only_monday(), 9, 0, 24, 0), "Europe/Berlin",
         "2026-05-04T12:00:00+02:00", "2026-05-05T00:00:00+02:00"},
        {"not inside", window(weekdays(), 9, 0, 10, 0), "Europe/Berlin",
         "2026-05-04T11:00:00+02:00", "none"},
        {"offset taken from the zone, not from now", window(weekdays(), 9, 0, 10, 0), "UTC",
         "2026-05-04T09:30:00+02:00", "2026-05-04T10:00:00+00:00"},
        // Clocks go forward 02:00 -> 03:00 on 2026-03-29: 02:30 does not exist.
        {"end in the spring gap", window(only_saturday(), 22, 0, 2, 30), "Europe/Berlin",
         "2026-03-28T23:00:00+01:00", "none"},
        // Clocks go back 03:00 -> 02:00 on 2026-10-25: 02:30 occurs twice; the later counts.
        {"end repeated in autumn", window(only_saturday(), 22, 0, 2, 30), "Europe/Berlin",
         "2026-10-24T23:00:00+02:00", "2026-10-25T02:30:00+01:00"},
        // Clocks go back 02:00 -> 01:00 on 2026-11-01: 01:30 occurs twice.
        {"end repeated, western zone", window(only_saturday(), 22, 0, 1, 30), "America/New_York",
         "2026-10-31T23:00:00-04:00", "2026-11-01T01:30:00-05:00"},
    };
    for (const auto& c : cases) {
        const auto* zone = support::zone_named(c.zone);
        // ASSERT leaves the test when a zone name is not found, so a missing zone is reported by
        // name and never reaches the deadline calculation.
        ASSERT_NE(zone, nullptr) << c.zone;
        EXPECT_EQ(text(c.window.active_deadline(moment(c.now), zone)), c.deadline) << c.what;
    }
}

TEST(AssignmentWindowTest, EndInTheSpringGapStillContainsTheEvening) {
    // The end, 02:30 on 2026-03-29, does not exist in Berlin, but containment compares wall-clock
    // times only and is not affected.
    const auto w = window(only_saturday(), 22, 0, 2, 30);
    EXPECT_TRUE(w.contains(moment("2026-03-28T23:00:00+01:00")));

    Assignment assignment;
    assignment.windows = {w};
    EXPECT_TRUE(assignment.is_open_at(moment("2026-03-28T23:00:00+01:00")));
    // Open without a deadline is therefore a valid state: a caller must not take an empty deadline
    // to mean that access is closed.
    EXPECT_EQ(text(assignment.current_access_deadline_for_student(
                  moment("2026-03-28T23:00:00+01:00"), "ann", berlin())),
              "none");
}

TEST(StudentKeyTest, TrimsUnicodeWhiteSpaceAndLowerCasesFully) {
    // Trimming works on both ends and covers more than ASCII: the third case starts with a
    // no-break space, an ideographic space and a line separator. Lower-casing can change the
    // length of the text, as the last letter case shows, so a key cannot be assumed to have as
    // many characters as the name.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  Student A ", "student a"},
        {"Ann  Lee", "ann  lee"},                                // inner white space kept
        {"\u00a0\u3000\u2028ÖSTERREICH\u205f\t", "österreich"},  // non-ASCII white space
        {"\u200bAnn", "\u200bann"},  // zero-width space is no white space
        {"ΟΔΟΣ", "οδος"},            // capital sigma at the end: final sigma
        {"İ", "i\u0307"},            // one letter may become two
        {"", ""},
    };
    for (const auto& [name, key] : cases) {
        EXPECT_EQ(Assignment::normalized_student_key(name), key) << name;
    }
}

TEST(AssignmentRulesTest, AssignmentWideAccessIncludesItsOwnInstant) {
    Assignment assignment;
    assignment.temporary_access_until = "2026-05-01T18:00:00+02:00";
    // 16:00Z is the same instant as 18:00+02:00. Like a window's end, the access end is still
    // open, and one nanosecond later it is closed.
    EXPECT_TRUE(assignment.is_open_at(moment("2026-05-01T16:00:00Z")));
    EXPECT_FALSE(assignment.is_open_at(moment("2026-05-01T16:00:00.000000001Z")));

    // The access ran out at 18:00, so at 18:30 only the window can hold the assignment open;
    // either source is enough by itself.
    assignment.windows = {window(only_friday(), 18, 0, 19, 0)};
    EXPECT_TRUE(assignment.is_open_at(moment("2026-05-01T18:30:00+02:00")));
}

TEST(AssignmentRulesTest, FarFutureAccessKeepsTheAssignmentOpen) {
    // "No end" is often written as the last second of year 9999.
    Assignment assignment;
    // Signed 64-bit nanoseconds since 1970 reach only from 1677 to 2262. Year 9999 would overflow
    // such a count and could turn into a time in the past, which would close the assignment.
    assignment.temporary_access_until = "9999-12-31T23:59:59Z";
    assignment.student_temporary_access_until = {{"ann", "9999-12-31T23:59:59Z"}};
    const auto now = moment("2026-05-04T12:00:00Z");
    EXPECT_TRUE(assignment.is_open_at(now));
    EXPECT_TRUE(assignment.is_open_at_for_student(now, "ann"));
    // The deadline is that very instant, in the zone's offset where the year allows.
    EXPECT_EQ(text(assignment.current_access_deadline_for_student(
                  now, "ann", support::zone_named("America/New_York"))),
              "9999-12-31T18:59:59-05:00");
    // In Berlin the same instant would read 00:59:59 on the first day of year 10000, which does
    // not fit a four-digit year, so the result stays at +00:00.
    EXPECT_EQ(text(assignment.current_access_deadline_for_student(now, "ann", berlin())),
              "9999-12-31T23:59:59+00:00");
    // Two far instants keep their order.
    assignment.temporary_access_until = "9999-06-30T12:00:00.5Z";
    // The two ends differ by a quarter of a second in the same far year. If both were cut to one
    // largest value they would look equal, and the choice of the later one would be lost.
    assignment.student_temporary_access_until = {{"ann", "9999-06-30T12:00:00.25Z"}};
    // No zone is passed here, and the result is expected in +00:00. The winner is the
    // assignment-wide end, half a second past noon.
    EXPECT_EQ(text(assignment.effective_temporary_access_until("ann", nullptr)),
              "9999-06-30T12:00:00.500+00:00");
    EXPECT_FALSE(assignment.is_open_at(moment("9999-06-30T12:00:00.500000001Z")));

    // Year 1 is the opposite extreme: it must count as long past and not wrap round into the
    // future.
    assignment.temporary_access_until = "0001-01-01T00:00:00Z";
    assignment.student_temporary_access_until.clear();
    EXPECT_FALSE(assignment.is_open_at(now));
}

TEST(AssignmentRulesTest, AccessTextThatIsNoTimeCountsAsAbsent) {
    // Each text comes close to a time but fails on one point: a date without a time, a leading
    // space, or a time without an offset. Without an offset the text names no definite instant.
    for (const char* stored :
         {"", "2026-05-01", "tomorrow", " 2026-05-01T18:00:00Z", "2026-05-01T18:00:00"}) {
        Assignment assignment;
        assignment.temporary_access_until = stored;
        // The moment is a month before the dates in the texts, so a lenient reading of any of them
        // would open the assignment and be noticed.
        EXPECT_FALSE(assignment.is_open_at(moment("2026-04-01T12:00:00Z"))) << stored;
        EXPECT_FALSE(assignment.effective_temporary_access_until("ann", berlin())) << stored;
        assignment.windows = {window(weekdays(), 9, 0, 10, 0)};
        // An unreadable access text must not block the other source, so the window still opens.
        EXPECT_TRUE(assignment.is_open_at(moment("2026-05-04T09:30:00+02:00"))) << stored;
    }
}

TEST(AssignmentRulesTest, RevocationClosesWhateverElseSays) {
    Assignment assignment;
    assignment.windows = {window(weekdays(), 9, 0, 10, 0)};
    assignment.temporary_access_until = "2030-01-01T00:00:00Z";
    assignment.student_temporary_access_until = {{"ann", "2030-01-01T00:00:00Z"}};
    // The window, the access for everyone and the access for ann would each open the assignment at
    // this moment. The flag has to win in every query, including the deadline, which is empty, and
    // the editing rule.
    assignment.access_revoked = true;
    const auto now = moment("2026-05-04T09:30:00+02:00");
    EXPECT_FALSE(assignment.is_open_at(now));
    EXPECT_FALSE(assignment.is_open_at_for_student(now, "ann"));
    EXPECT_FALSE(assignment.current_access_deadline_for_student(now, "ann", berlin()));
    EXPECT_FALSE(edu::editing_allowed(assignment, now, "ann", true));
}

TEST(AssignmentRulesTest, PerStudentAccessIsFoundOnlyUnderTheNormalisedKey) {
    const auto now = moment("2026-05-04T12:00:00Z");
    Assignment assignment;
    // The stored key is already in normalised form. The name passed in is normalised before the
    // lookup, so "  Student A " becomes "student a" and matches.
    assignment.student_temporary_access_until = {{"student a", "2026-05-04T13:00:00Z"}};
    EXPECT_TRUE(assignment.is_open_at_for_student(now, "  Student A "));
    EXPECT_FALSE(assignment.is_open_at_for_student(now, "Student B"));
    // Without a name there is no key to look up, and access for one student does not apply.
    EXPECT_FALSE(assignment.is_open_at_for_student(now, std::nullopt));

    // Stored keys are not normalised, so a key with capitals is never found.
    assignment.student_temporary_access_until = {{"Student A", "2026-05-04T13:00:00Z"}};
    EXPECT_FALSE(assignment.is_open_at_for_student(now, "Student A"));
    // Both calls look up "student a", which differs from the stored "Student A". Whoever writes
    // the map must therefore store keys in the form that normalized_student_key returns.
    EXPECT_FALSE(assignment.is_open_at_for_student(now, "student a"));
}

TEST(AssignmentRulesTest, EffectiveAccessIsTheLaterOfStudentAndAssignmentWide) {
    Assignment assignment;
    // The end for everyone is 10:00 and ann's is 11:00, so ann gets 11:00. Cleo has no entry,
    // bob's text is no time, and a missing name has no key; each of them falls back to 10:00.
    assignment.temporary_access_until = "2026-05-04T10:00:00+02:00";
    assignment.student_temporary_access_until = {{"ann", "2026-05-04T11:00:00+02:00"},
                                                 {"bob", "not a time"}};
    EXPECT_EQ(text(assignment.effective_temporary_access_until("Ann", berlin())),
              "2026-05-04T11:00:00+02:00");
    EXPECT_EQ(text(assignment.effective_temporary_access_until("Cleo", berlin())),
              "2026-05-04T10:00:00+02:00");
    EXPECT_EQ(text(assignment.effective_temporary_access_until("bob", berlin())),
              "2026-05-04T10:00:00+02:00");
    EXPECT_EQ(text(assignment.effective_temporary_access_until(std::nullopt, berlin())),
              "2026-05-04T10:00:00+02:00");

    // The offset written in the text only fixes the instant; the result carries
    // the zone's offset at that instant.
    assignment.temporary_access_until = "2026-05-04T08:00:00Z";
    assignment.student_temporary_access_until.clear();
    EXPECT_EQ(text(assignment.effective_temporary_access_until("ann", berlin())),
              "2026-05-04T10:00:00+02:00");
    // 08:00Z is 04:00 in New York, which is at -04:00 in May. The instant is the same as in the
    // Berlin result, and only its presentation changes.
    EXPECT_EQ(text(assignment.effective_temporary_access_until(
                  "ann", support::zone_named("America/New_York"))),
              "2026-05-04T04:00:00-04:00");
}

TEST(AssignmentRulesTest, StudentAccessAllowsThatStudentToEdit) {
    Assignment assignment;
    assignment.student_temporary_access_until = {{"ann", "2026-05-04T13:00:00Z"}};
    const auto now = moment("2026-05-04T12:00:00Z");
    EXPECT_TRUE(assignment.is_open_at_for_student(now, "Ann"));
    // The general query ignores access granted to one student, so code acting for a student has to
    // use the query that takes a name.
    EXPECT_FALSE(assignment.is_open_at(now));
    EXPECT_TRUE(edu::editing_allowed(assignment, now, "Ann", true));
    // Lockdown is not required by this policy, so the last argument, focus, makes no difference.
    EXPECT_TRUE(edu::editing_allowed(assignment, now, "Ann", false));
    EXPECT_FALSE(edu::editing_allowed(assignment, now, "Bob", true));
    EXPECT_FALSE(edu::editing_allowed(assignment, now, std::nullopt, true));
    // One millisecond past the end, editing stops at once; there is no period of grace.
    EXPECT_FALSE(edu::editing_allowed(assignment, moment("2026-05-04T13:00:00.001Z"), "Ann", true));
}

TEST(AssignmentRulesTest, EditingNeedsFocusOnlyUnderLockdown) {
    Assignment assignment;
    assignment.windows = {window(weekdays(), 9, 0, 10, 0)};
    const auto now = moment("2026-05-04T09:30:00+02:00");
    EXPECT_TRUE(edu::editing_allowed(assignment, now, "ann", true));
    EXPECT_TRUE(edu::editing_allowed(assignment, now, "ann", false));
    // From here on focus is needed as well as an open assignment. It adds a condition and replaces
    // none: at 11:00, outside the window, the focused student is still refused.
    assignment.policy.require_lockdown = true;
    EXPECT_TRUE(edu::editing_allowed(assignment, now, "ann", true));
    EXPECT_FALSE(edu::editing_allowed(assignment, now, "ann", false));
    EXPECT_FALSE(
        edu::editing_allowed(assignment, moment("2026-05-04T11:00:00+02:00"), "ann", true));
}

// Window and access vary independently, so the cases can cover each source alone, both together
// and neither.
struct AccessDeadlineCase {
    const char* what;
    bool window_open;
    std::optional<std::string> access;
    const char* deadline;
};

TEST(AssignmentRulesTest, AccessDeadlineIsTheLatestCandidate) {
    // The candidates are the end of a window that contains now and an access end not yet past; the
    // later one counts. Access until 09:45 does not shorten the window that ends at 10:00. Access
    // that ended at 09:00 is no candidate at 09:30, so on its own it gives "none" and not a
    // deadline in the past.
    const std::vector<AccessDeadlineCase> cases = {
        {"access after the window", true, "2026-05-04T11:00:00+02:00", "2026-05-04T11:00:00+02:00"},
        {"access inside the window", true, "2026-05-04T09:45:00+02:00",
         "2026-05-04T10:00:00+02:00"},
        {"access already past", true, "2026-05-04T09:00:00+02:00", "2026-05-04T10:00:00+02:00"},
        {"access alone", false, "2026-05-04T11:00:00+02:00", "2026-05-04T11:00:00+02:00"},
        {"window alone", true, std::nullopt, "2026-05-04T10:00:00+02:00"},
        {"nothing", false, std::nullopt, "none"},
        {"past access alone", false, "2026-05-04T09:00:00+02:00", "none"},
    };
    const auto now = moment("2026-05-04T09:30:00+02:00");
    for (const auto& c : cases) {
        Assignment assignment;
        // A window that opens later today adds nothing.
        assignment.windows = {window(weekdays(), 12, 0, 13, 0)};
        // The 9:00 to 10:00 window comes second in the list, behind one that does not contain now,
        // so a search that stopped at the first window would miss it.
        if (c.window_open) assignment.windows.push_back(window(weekdays(), 9, 0, 10, 0));
        assignment.student_temporary_access_until = {};
        // The key is lower case while the query below passes "Ann", so the lookup again goes
        // through the normalised name.
        if (c.access) assignment.student_temporary_access_until = {{"ann", *c.access}};
        EXPECT_EQ(text(assignment.current_access_deadline_for_student(now, "Ann", berlin())),
                  c.deadline)
            << c.what;
    }
}

TEST(NowNsTest, CountsNanosecondsSinceTheEpochAndNothingBefore) {
    using std::chrono::nanoseconds;
    // Builds an instant straight from a nanosecond count, which gives exact control around zero
    // without any parsing of text.
    const auto at = [](std::int64_t ns) {
        return support::Instant{std::chrono::sys_time<nanoseconds>{nanoseconds{ns}}};
    };
    // The result is unsigned, so a time before 1970 is held at 0. A plain conversion would turn -1
    // into the largest value and make it look like the far future. A whole day before the epoch
    // gives 0 as well.
    EXPECT_EQ(edu::unix_time_ns(at(-1)), 0u);
    EXPECT_EQ(edu::unix_time_ns(at(-86'400'000'000'000)), 0u);
    EXPECT_EQ(edu::unix_time_ns(at(0)), 0u);
    EXPECT_EQ(edu::unix_time_ns(at(1'777'000'000'123'456'789)), 1'777'000'000'123'456'789u);
    // This is 2^63 nanoseconds, one more than a signed 64-bit count can hold, so the conversion
    // must not pass through a signed 64-bit value on its way.
    EXPECT_EQ(edu::unix_time_ns(moment("2262-04-11T23:47:16.854775808Z").utc),
              9'223'372'036'854'775'808u);
    // Year 9999 is about 2.5e20 nanoseconds after the epoch, while the unsigned maximum is about
    // 1.8e19. The result stops at that maximum instead of wrapping to a smaller time.
    EXPECT_EQ(edu::unix_time_ns(moment("9999-12-31T23:59:59Z").utc),
              std::numeric_limits<std::uint64_t>::max());
    // 2020-01-01T00:00:00Z; the clock of any machine running this reads later.
    EXPECT_GT(edu::now_ns(), 1'577'836'800'000'000'000u);
}

}  // namespace
