/*
 * Checks how edit-history entries are cleaned, appended and searched for their last time, and how
 * a replay record is written as JSON. Entries are cleaned on their way into a history and left out
 * if refused, but those already there are not touched, so the search for the last time has to cope
 * with malformed ones. Expected texts list an entry's members in name order, while the record
 * keeps an order of its own.
 */
#include "edu/document/replay.h"

#include <gtest/gtest.h>

namespace {

// A failed parse marks the test as failed but still returns a default value, because gtest's
// ASSERT macros cannot be used in a function that returns something.
json::Value parsed(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? *value : json::Value();
}

TEST(EditHistory, NormalisesAcceptableEntries) {
    struct Case {
        std::string entry;
        std::string cleaned;  // empty: refused
    };
    // An entry needs t and pos as unsigned integers and del and ins as strings; one missing or
    // wrong member refuses it. A bad absolute_wall_ms is merely dropped, as are unknown members.
    // The written form of a number counts: 5.0 and 1e2 are refused though whole. The largest
    // 64-bit value is kept exactly, and one more is refused.
    const Case cases[] = {
        {R"({"t":5,"pos":0,"del":"","ins":"a","extra":true})",
         R"({"del":"","ins":"a","pos":0,"t":5})"},
        {R"({"ins":"b","del":"x","pos":3,"t":18446744073709551615,"absolute_wall_ms":0})",
         R"({"absolute_wall_ms":0,"del":"x","ins":"b","pos":3,"t":18446744073709551615})"},
        {R"({"t":1,"pos":0,"del":"","ins":"","absolute_wall_ms":-3})",
         R"({"del":"","ins":"","pos":0,"t":1})"},
        {R"({"t":1,"pos":0,"del":"","ins":"","absolute_wall_ms":1.5})",
         R"({"del":"","ins":"","pos":0,"t":1})"},
        {R"({"t":1,"pos":0,"del":"","ins":"","absolute_wall_ms":"7"})",
         R"({"del":"","ins":"","pos":0,"t":1})"},
        {R"({"t":1,"pos":0,"del":"","ins":"","absolute_wall_ms":null})",
         R"({"del":"","ins":"","pos":0,"t":1})"},
        {R"({"t":5.0,"pos":0,"del":"","ins":"a"})", ""},
        {R"({"t":-1,"pos":0,"del":"","ins":"a"})", ""},
        {R"({"t":"5","pos":0,"del":"","ins":"a"})", ""},
        {R"({"t":1e2,"pos":0,"del":"","ins":"a"})", ""},
        {R"({"t":18446744073709551616,"pos":0,"del":"","ins":"a"})", ""},
        {R"({"t":5,"del":"","ins":"a"})", ""},
        {R"({"t":5,"pos":0,"del":null,"ins":"a"})", ""},
        {R"({"t":5,"pos":0,"del":""})", ""},
        {R"({"T":5,"pos":0,"del":"","ins":"a"})", ""},
        {R"([5,0,"","a"])", ""},
        {R"("entry")", ""},
    };
    for (const Case& c : cases) {
        auto cleaned = edu::normalize_doc_history_entry(parsed(c.entry));
        if (c.cleaned.empty()) {
            EXPECT_FALSE(cleaned.has_value()) << c.entry;
        } else {
            ASSERT_TRUE(cleaned.has_value()) << c.entry;
            EXPECT_EQ(json::to_string(*cleaned), c.cleaned);
        }
    }
}

TEST(EditHistory, AppendsTheAcceptableEntriesInOrder) {
    // This entry would be refused if it were offered, yet it must stay as it is: appending does
    // not clean what the history already holds.
    std::vector<core::HistoryEntry> history = {parsed(R"({"whatever":1})")};
    const std::vector<json::Value> entries = {
        parsed(R"({"t":9,"pos":0,"del":"","ins":"a"})"),
        parsed(R"({"t":10,"pos":"1","del":"","ins":"b"})"),
        parsed(R"({"t":9,"pos":0,"del":"","ins":"a"})"),  // repeated: no de-duplication
    };
    // The entry whose pos is a string is left out without stopping the rest, so three are offered
    // and 2 is returned.
    EXPECT_EQ(edu::append_doc_history_entries(history, entries), 2u);
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(json::to_string(history[0]), R"({"whatever":1})");
    EXPECT_EQ(json::to_string(history[1]), R"({"del":"","ins":"a","pos":0,"t":9})");
    EXPECT_EQ(history[2], history[1]);
    EXPECT_EQ(edu::append_doc_history_entries(history, {}), 0u);
    EXPECT_EQ(history.size(), 3u);
}

TEST(EditHistory, LastTimeSkipsUnusableEntries) {
    struct Case {
        std::string list;
        std::uint64_t last;
    };
    // The last usable t in list order counts, not the largest: times 2, 0 and 3.5 give 0, since
    // 3.5 is no integer. The entry's other members do not matter, so a t of 4 beside a bad pos is
    // taken. A result of 0 can mean either a real 0 or no usable entry.
    const Case cases[] = {
        {"[]", 0},
        {R"([{"t":3},{"t":7.5}])", 3},
        {R"([{"t":0}])", 0},
        {R"([{"t":3},{"t":-1},{"t":"9"},{},5,{"t":4,"pos":"x"}])", 4},
        {R"([{"t":3},{"t":null}])", 3},
        {R"([1,2])", 0},
        {R"([{"del":"","ins":"a","pos":0,"t":8},{"t":"9"}])", 8},
        {R"([{"t":2},{"absolute_wall_ms":1,"del":"","ins":"","pos":0,"t":0},{"t":3.5}])", 0},
    };
    for (const Case& c : cases) {
        auto list = json::from_str<std::vector<core::HistoryEntry>>(c.list);
        ASSERT_TRUE(list.has_value()) << list.error();
        EXPECT_EQ(edu::history_last_t_ms(*list), c.last) << c.list;
    }
}

TEST(ReplayRecord, WritesEveryMemberWithNullsForNone) {
    edu::EduReplayRecord record;
    record.id = "r1";
    record.live_session_id = "l1";
    record.assignment_id = "a1";
    record.assignment_title = "T";
    record.course = "C";
    record.student_name = "Ada";
    record.current_text = "Hi";
    record.document_history = {parsed(R"({"t":0,"pos":0,"ins":"Hi","del":""})")};
    // An empty log is a value and is written as "", unlike the members left unset here, such as
    // classroom, which become null.
    record.keystroke_log = "";
    record.violation_count = 0;
    record.last_activity_at = "2026-01-01T00:00:00+00:00";
    record.focused = true;
    // The value is above 2^53, where a double no longer holds each integer, and has to come out in
    // full digits without an exponent.
    record.start_wall_ns = 1767225600000000000u;
    record.updated_at = "2026-01-01T01:00:00+01:00";
    const std::string written = json::to_string(record);
    EXPECT_EQ(
        written,
        R"({"id":"r1","live_session_id":"l1","assignment_id":"a1","assignment_title":"T",)"
        R"("course":"C","classroom":null,"student_name":"Ada","current_text":"Hi",)"
        R"("document_history":[{"del":"","ins":"Hi","pos":0,"t":0}],"keystroke_log":"",)"
        R"("focus_events":[],"current_url":null,"current_url_title":null,"url_history":[],)"
        R"("violation_count":0,"violations":[],"last_activity_at":"2026-01-01T00:00:00+00:00",)"
        R"("focused":true,"hid_active":false,"start_wall_ns":1767225600000000000,)"
        R"("updated_at":"2026-01-01T01:00:00+01:00"})");
    // Reading the text back shows that it is well-formed JSON, and the count catches a member
    // added without changing this test.
    auto members = json::parse(written);
    ASSERT_TRUE(members.has_value());
    EXPECT_EQ(members->as_object()->size(), 21u);
}

}  // namespace
