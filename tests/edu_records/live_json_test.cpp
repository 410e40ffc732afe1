// JSON forms of study-browser visits, policy violations, focus events and the
// live-session snapshot.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "edu/records/live.h"
#include "tests/edu_records/test_support.h"

namespace {

using edu::FocusEvent;
using edu::LiveStudentSession;
using edu::PolicyViolationRecord;
using edu::UrlVisit;
using edu_test::failure;
using edu_test::read;

TEST(UrlVisitJsonTest, EveryMemberIsRequiredAndWrittenInOrder) {
    // The input lists its keys in reverse, so the write that follows shows that the output order
    // comes from the record and not from the text. Empty strings, false and 0 count as present.
    const auto visit = read<UrlVisit>(R"({"source":"","allowed":false,"url":"","t":0})");
    EXPECT_EQ(visit, UrlVisit{});
    EXPECT_EQ(json::to_string(visit), R"({"t":0,"url":"","allowed":false,"source":""})");

    // The array form is read by position: t, url, allowed, source. The first element is 2^64 - 1,
    // the top of the range for t.
    const auto largest =
        read<UrlVisit>(R"([18446744073709551615,"https://example.com/",true,"reload"])");
    EXPECT_EQ(largest.t, 18446744073709551615u);
    EXPECT_EQ(
        json::to_string(largest),
        R"({"t":18446744073709551615,"url":"https://example.com/","allowed":true,"source":"reload"})");

    // Whether a number is an integer depends on how it is spelled: 5.0 and 1e9 are whole but are
    // read as floating point and refused, with 1e9 shown as 1000000000.0. A negative integer is a
    // range fault instead. Nothing is coerced, so "5" is no number, and neither 1 nor "yes" is a
    // boolean. Since none of the four members has a default, an array of three is too short.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"t":5.0,"url":"","allowed":true,"source":""})",
         "invalid type: floating point `5.0`, expected u64"},
        {R"({"t":1e9,"url":"","allowed":true,"source":""})",
         "invalid type: floating point `1000000000.0`, expected u64"},
        {R"({"t":-1,"url":"","allowed":true,"source":""})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"t":"5","url":"","allowed":true,"source":""})",
         "invalid type: string \"5\", expected u64"},
        {R"({"t":18446744073709551616,"url":"","allowed":true,"source":""})",
         "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {R"({"t":1,"url":"","allowed":1,"source":""})",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"t":1,"url":"","allowed":"yes","source":""})",
         "invalid type: string \"yes\", expected a boolean"},
        {R"({"t":1,"url":"","allowed":true})", "missing field `source`"},
        {R"({"t":1,"url":null,"allowed":true,"source":""})",
         "invalid type: null, expected a string"},
        {R"([1,"u",true])", "invalid length 3, expected struct UrlVisit with 4 elements"},
        {R"([1,"u",true,"s","x"])", "trailing characters"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(failure<UrlVisit>(text), message) << text;
}

TEST(PolicyViolationJsonTest, ReadsDropsUnknownMembersAndRefusesRepeats) {
    // The unknown member holds a nested array and object and stands before detail, so the reader
    // has to skip the whole value and pick up again at the next key.
    const auto violation = read<PolicyViolationRecord>(
        R"({"t":7,"kind":"export_blocked","extra":[{"deep":null}],"detail":"Export is disabled for this assignment."})");
    EXPECT_EQ(
        json::to_string(violation),
        R"({"t":7,"kind":"export_blocked","detail":"Export is disabled for this assignment."})");
    EXPECT_EQ(read<PolicyViolationRecord>(R"([1,"k","d"])"), (PolicyViolationRecord{1, "k", "d"}));
    // A repeat is refused even when both values agree; the last value does not win as it does for
    // keys in a map.
    EXPECT_EQ(failure<PolicyViolationRecord>(R"({"t":1,"t":1,"kind":"k","detail":"d"})"),
              "duplicate field `t`");
    EXPECT_EQ(failure<PolicyViolationRecord>(R"([1,"k"])"),
              "invalid length 2, expected struct PolicyViolationRecord with 3 elements");
}

TEST(CommandArgumentJsonTest, RecordsReadFromParsedValuesFailWithoutPosition) {
    // The record is built in two steps, text to dynamic value and then value to record. The wrong
    // type of t passes the first step, because "1" is valid JSON, and fails in the second.
    const auto value = json::parse(R"({"t":"1","url":"","allowed":true,"source":""})");
    ASSERT_TRUE(value.has_value());
    const auto visit = json::from_value<UrlVisit>(*value);
    ASSERT_FALSE(visit.has_value());
    // By then the text is gone, so the error is the bare message. The comparison covers the whole
    // error, and a position appended to it would fail here.
    EXPECT_EQ(visit.error(), "invalid type: string \"1\", expected u64");

    // Records are also read by position from a parsed array. The null in the last place becomes an
    // absent reason, and t is signed here, so -5 is valid.
    const auto focus = json::parse(R"([-5,"focused",null])");
    ASSERT_TRUE(focus.has_value());
    EXPECT_EQ(json::from_value<FocusEvent>(*focus), (FocusEvent{-5, "focused", std::nullopt}));
}

TEST(FocusEventJsonTest, ReasonIsLeftOutWhenNone) {
    // Each pair holds the input and the text expected after reading and writing. An absent reason
    // and a null one both end up left out, but an empty string is a value and is written. Two
    // elements are enough for the array form, as reason is the last member and may be missing. The
    // last pair uses -2^63, the lowest signed 64-bit value.
    const std::vector<std::pair<std::string, std::string>> round_trips = {
        {R"({"t":-5,"state":"blurred"})", R"({"t":-5,"state":"blurred"})"},
        {R"({"t":1,"state":"hidden","reason":null})", R"({"t":1,"state":"hidden"})"},
        {R"({"t":1,"state":"blurred","reason":""})", R"({"t":1,"state":"blurred","reason":""})"},
        {R"([2,"focused"])", R"({"t":2,"state":"focused"})"},
        {R"([2,"focused",null])", R"({"t":2,"state":"focused"})"},
        {R"([3,"fullscreen-exited","Attempted to leave fullscreen."])",
         R"({"t":3,"state":"fullscreen-exited","reason":"Attempted to leave fullscreen."})"},
        {R"({"t":-9223372036854775808,"state":"s"})", R"({"t":-9223372036854775808,"state":"s"})"},
    };
    for (const auto& [text, written] : round_trips) {
        EXPECT_EQ(json::to_string(read<FocusEvent>(text)), written) << text;
    }

    // The first number is 2^63, one above the signed maximum. It still fits an unsigned 64-bit
    // integer, so it is reported as an integer out of range and not as floating point. The length
    // message for [1] names all 3 elements, although two would have been accepted.
    const std::vector<std::pair<std::string, std::string>> failures = {
        {R"({"t":9223372036854775808,"state":"s"})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"t":1.5,"state":"s"})", "invalid type: floating point `1.5`, expected i64"},
        {R"({"t":"1","state":"s"})", "invalid type: string \"1\", expected i64"},
        {R"({"t":1,"state":"s","reason":5})", "invalid type: integer `5`, expected a string"},
        {R"({"state":"s"})", "missing field `t`"},
        {R"([1])", "invalid length 1, expected struct FocusEvent with 3 elements"},
        {R"([1,"s",null,4])", "trailing characters"},
    };
    for (const auto& [text, message] : failures) {
        EXPECT_EQ(failure<FocusEvent>(text), message) << text;
    }
}

// Fills the plain text members and leaves the optional ones, the lists and the flags at their
// defaults. The full-session test starts from this record as well, so a value added here changes
// the expectations of both tests.
LiveStudentSession sparse_session() {
    LiveStudentSession session;
    session.id = "live-1";
    session.assignment_id = "a1";
    session.assignment_title = "Essay";
    session.course = "English";
    session.student_name = "Ann";
    session.current_text = "Hi";
    session.keystroke_log = "";
    session.violation_count = 0;
    session.last_activity_at = "2026-05-04T07:00:00Z";
    session.updated_at = "2026-05-04T09:00:00+02:00";
    return session;
}

// The top-level member keys of a pretty-written object, in the order written.
std::vector<std::string> pretty_keys(const std::string& pretty) {
    // A key counts when a newline and exactly two spaces stand before its quote. Nested members
    // are indented by four spaces or more, so the third space prevents a match. Text values cannot
    // imitate a key, because a newline inside a JSON string is written as an escape. The pattern
    // is static so that it is compiled once.
    static const std::regex top_level{"\n  \"([^\"]+)\": "};
    std::vector<std::string> keys;
    for (auto it = std::sregex_iterator(pretty.begin(), pretty.end(), top_level);
         it != std::sregex_iterator(); ++it) {
        // Group 1 is the key without its quotes. It is copied into a string, so the result does
        // not depend on the text that was searched.
        keys.push_back((*it)[1].str());
    }
    return keys;
}

// Whether every `"key":` occurs in the compact text, in the given order.
bool compact_in_order(const std::string& compact, const std::vector<std::string>& keys) {
    // Each search starts where the previous match left off, which turns a series of finds into a
    // check of order. Extra keys between the expected ones go unnoticed, so the exact list is
    // compared through pretty_keys instead.
    std::size_t from = 0;
    for (const auto& key : keys) {
        const auto at = compact.find("\"" + key + "\":", from);
        if (at == std::string::npos) return false;
        // This moves to the last character of the key just found, which is past its opening quote.
        // For "id" found at 1 the next search starts at 3, so the same occurrence cannot match
        // twice.
        from = at + key.size();
    }
    return true;
}

TEST(LiveStudentSessionJsonTest, SparseSessionHasTwentyTwoMembersWithNulls) {
    // Absent values follow two rules in this record. classroom, current_url, current_url_title and
    // replay_session_id are written as null, while document_history_tail, history_base_count,
    // history_base_t, current_text_checkpoint, client_platform and app_version are left out
    // entirely. Those six make the difference between 22 and 28 members.
    EXPECT_EQ(
        json::to_string(sparse_session()),
        R"({"id":"live-1","assignment_id":"a1","assignment_title":"Essay","course":"English",)"
        R"("classroom":null,"student_name":"Ann","current_text":"Hi","document_history":[],)"
        R"("keystroke_log":"","focus_events":[],"current_url":null,"current_url_title":null,)"
        R"("url_history":[],"violation_count":0,"violations":[],)"
        R"("last_activity_at":"2026-05-04T07:00:00Z","schedule_open":false,"focused":false,)"
        R"("hid_active":false,"capture_replay":false,"replay_session_id":null,)"
        R"("updated_at":"2026-05-04T09:00:00+02:00"})");
}

TEST(LiveStudentSessionJsonTest, FullSessionHasTwentyEightMembersInOrder) {
    // Every member that a sparse session leaves out gets a value here. current_url and its title
    // stay unset and still appear in the output, as null.
    auto session = sparse_session();
    session.classroom = "7B";
    // The keys are deliberately not in alphabetical order, so the later check can tell sorted
    // output from output that keeps the input order.
    const auto entry = json::parse(R"({"t":5,"pos":0,"ins":"H","del":""})");
    ASSERT_TRUE(entry.has_value());
    session.document_history = {*entry};
    session.document_history_tail = {*entry};
    session.history_base_count = 1;
    session.history_base_t = 4;
    session.current_text_checkpoint = "Hi";
    session.focus_events = {{10, "focused", std::nullopt}, {11, "blurred", "Attempted"}};
    session.url_history = {{1, "https://example.com/", true, "student_navigation"}};
    session.violations = {{2, "drop_blocked", "Drag/drop import is disabled for this assignment."}};
    session.violation_count = 1;
    session.replay_session_id = "r1";
    session.client_platform = "macos";
    session.app_version = "0.1.1";

    const auto compact = json::to_string(session);
    const auto pretty = json::to_string_pretty(session);
    const std::vector<std::string> order = {"id",
                                            "assignment_id",
                                            "assignment_title",
                                            "course",
                                            "classroom",
                                            "student_name",
                                            "current_text",
                                            "document_history",
                                            "document_history_tail",
                                            "history_base_count",
                                            "history_base_t",
                                            "current_text_checkpoint",
                                            "keystroke_log",
                                            "focus_events",
                                            "current_url",
                                            "current_url_title",
                                            "url_history",
                                            "violation_count",
                                            "violations",
                                            "last_activity_at",
                                            "schedule_open",
                                            "focused",
                                            "hid_active",
                                            "capture_replay",
                                            "replay_session_id",
                                            "client_platform",
                                            "app_version",
                                            "updated_at"};
    EXPECT_EQ(pretty_keys(pretty), order);
    EXPECT_TRUE(compact_in_order(compact, order)) << compact;
    // Both forms hold the same members with the same values.
    const auto from_compact = json::parse(compact);
    const auto from_pretty = json::parse(pretty);
    ASSERT_TRUE(from_compact && from_pretty);
    // Parsing both texts and writing them again in compact form removes the difference in white
    // space, so comparing two strings is enough to compare all names and values.
    EXPECT_EQ(json::to_string(*from_compact), json::to_string(*from_pretty));
    // History entries are dynamic values: their members in ascending key order.
    EXPECT_NE(compact.find(R"("document_history":[{"del":"","ins":"H","pos":0,"t":5}])"),
              std::string::npos);
    // The two events differ in whether a reason is set, so this shows that the member is left out
    // inside a list too, for each event separately.
    EXPECT_NE(
        compact.find(
            R"("focus_events":[{"t":10,"state":"focused"},{"t":11,"state":"blurred","reason":"Attempted"}])"),
        std::string::npos);
    EXPECT_NE(pretty.find("\n  \"history_base_count\": 1,\n"), std::string::npos);
}

}  // namespace
