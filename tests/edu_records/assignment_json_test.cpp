// JSON forms of the assignment and its parts: policy flags, editor settings,
// rubric criteria, access windows with their days and last date, reference
// documents, and the whole assignment.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edu/records/assignment.h"
#include "tests/edu_records/test_support.h"

namespace {

using edu::ActiveDays;
using edu::Assignment;
using edu::AssignmentPolicy;
using edu::AssignmentWindow;
using edu::EditorPolicy;
using edu::ReferenceDocument;
using edu::RubricCriterion;
using edu_test::expect_failures;
using edu_test::failure;
using edu_test::read;

TEST(AssignmentPolicyJsonTest, FlagsDefaultToFalseAndAreAlwaysWritten) {
    EXPECT_EQ(read<AssignmentPolicy>("{}"), AssignmentPolicy{});
    EXPECT_EQ(read<AssignmentPolicy>(R"({"require_lockdown":true})"),
              AssignmentPolicy{.require_lockdown = true});
    EXPECT_EQ(read<AssignmentPolicy>("[true,false,true]"),
              (AssignmentPolicy{.allow_dictation = true, .copy_paste_allowed = true}));
    EXPECT_EQ(json::to_string(AssignmentPolicy{}),
              R"({"allow_dictation":false,"allow_offline_editing":false,)"
              R"("copy_paste_allowed":false,"export_allowed":false,"images_allowed":false,)"
              R"("require_lockdown":false,"require_permission_to_rejoin":false,)"
              R"("require_fullscreen":false,"show_rubric_to_student":false})");
    expect_failures<AssignmentPolicy>({
        {R"({"require_lockdown":null})", "invalid type: null, expected a boolean"},
        {R"({"require_lockdown":true,"require_lockdown":false})",
         "duplicate field `require_lockdown`"},
        {"7", "invalid type: integer `7`, expected struct AssignmentPolicy"},
    });
}

TEST(EditorPolicyJsonTest, DefaultsAndSixteenBitSize) {
    EXPECT_EQ(read<EditorPolicy>(R"({"font_size":14,"font_weight":"bold"})"),
              (EditorPolicy{.font_size = 14}));
    EXPECT_EQ(
        json::to_string(EditorPolicy{}),
        R"({"font_family":"times","font_size":12,"line_height":"double","font_locked":false})");
    expect_failures<EditorPolicy>({
        {R"({"font_size":12.5})", "invalid type: floating point `12.5`, expected u16"},
        {R"({"font_size":-1})", "invalid value: integer `-1`, expected u16"},
        {R"({"font_size":70000})", "invalid value: integer `70000`, expected u16"},
        {R"({"font_size":"12"})", "invalid type: string \"12\", expected u16"},
        {R"({"font_family":null})", "invalid type: null, expected a string"},
    });
}

TEST(RubricCriterionJsonTest, MissingIdIsDrawnAfreshAtEveryRead) {
    const auto first = read<RubricCriterion>(R"({"title":"Thesis"})");
    const auto second = read<RubricCriterion>(R"({"title":"Thesis"})");
    EXPECT_EQ(first.id.size(), 36u);
    EXPECT_EQ(first.id[14], '4');  // version 4
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(first.title, "Thesis");
    EXPECT_EQ(first.description, "");
    EXPECT_EQ(first.points, 4);

    EXPECT_EQ(read<RubricCriterion>(R"({"id":"c1","points":65535})").points, 65535);
    EXPECT_EQ(read<RubricCriterion>(R"({"id":"c1"})").title, "Criterion");
    EXPECT_EQ(failure<RubricCriterion>(R"({"points":65536})"),
              "invalid value: integer `65536`, expected u16");
    EXPECT_EQ(json::to_string(RubricCriterion{"c1", "T", "", 0}),
              R"({"id":"c1","title":"T","description":"","points":0})");
}

// A window object with every member, for variations.
constexpr const char* kDays =
    R"({"monday":true,"tuesday":false,"wednesday":false,"thursday":false,"friday":true,)"
    R"("saturday":false,"sunday":false})";

std::string window_json(const std::string& end_date) {
    return std::string{R"({"label":"Morning","days":)"} + kDays + R"(,"end_date":)" + end_date +
           R"(,"start_hour":24,"start_minute":0,"end_hour":10,"end_minute":75})";
}

TEST(AssignmentWindowJsonTest, ReadsAndWritesItsMembersWithTheDateCanonical) {
    const auto window = read<AssignmentWindow>(window_json(R"("2026-5-1")"));
    EXPECT_EQ(window.label, "Morning");
    EXPECT_EQ(window.days, (ActiveDays{.monday = true, .friday = true}));
    EXPECT_EQ(window.end_date, date::year{2026} / 5 / 1);
    EXPECT_EQ(window.start_hour, 24);  // out-of-range values are carried unchanged
    EXPECT_EQ(window.end_minute, 75);
    EXPECT_EQ(json::to_string(window), std::string{R"({"label":"Morning","days":)"} + kDays +
                                           R"(,"end_date":"2026-05-01","start_hour":24,)"
                                           R"("start_minute":0,"end_hour":10,"end_minute":75})");

    // Absent and null both mean no last date, and are written as null.
    const auto without = read<AssignmentWindow>(
        std::string{R"({"label":"","days":)"} + kDays +
        R"(,"start_hour":1,"start_minute":2,"end_hour":3,"end_minute":4,"Label":{"x":[null]}})");
    EXPECT_EQ(without.end_date, std::nullopt);
    EXPECT_EQ(read<AssignmentWindow>(window_json("null")).end_date, std::nullopt);
    EXPECT_NE(json::to_string(without).find(R"("end_date":null)"), std::string::npos);

    // The array form: seven elements with a null third read like the object.
    const auto from_array =
        read<AssignmentWindow>(std::string{R"(["Morning",)"} + kDays + R"(,null,24,0,10,75])");
    EXPECT_EQ(from_array.label, "Morning");
    EXPECT_EQ(from_array.end_minute, 75);
}

TEST(AssignmentWindowJsonTest, FailureTexts) {
    const std::string days{kDays};
    expect_failures<AssignmentWindow>({
        {window_json(R"("2026-02-30")"), "input is out of range"},
        {window_json(R"("2026-05-01x")"), "trailing input"},
        {window_json(R"("2026-05")"), "premature end of input"},
        {window_json(R"("May 1")"), "input contains invalid characters"},
        {window_json("20260501"),
         "invalid type: integer `20260501`, expected a formatted date string"},
        {window_json("[]"), "invalid type: sequence, expected a formatted date string"},
        {R"({"label":"a","days":)" + days + R"(,"end_date":null,"end_date":null,"start_hour":1})",
         "duplicate field `end_date`"},
        {R"({"label":"a","days":)" + days +
             R"(,"start_hour":256,"start_minute":0,"end_hour":0,"end_minute":0})",
         "invalid value: integer `256`, expected u8"},
        {R"({"label":"a","days":)" + days +
             R"(,"start_hour":8.0,"start_minute":0,"end_hour":0,"end_minute":0})",
         "invalid type: floating point `8.0`, expected u8"},
        {R"({"label":"a","days":)" + days +
             R"(,"start_hour":-1,"start_minute":0,"end_hour":0,"end_minute":0})",
         "invalid value: integer `-1`, expected u8"},
        {R"({"label":"a","days":)" + days +
             R"(,"start_hour":null,"start_minute":0,"end_hour":0,"end_minute":0})",
         "invalid type: null, expected u8"},
        {R"({"label":"a","days":)" + days + R"(,"start_hour":1,"end_minute":0})",
         "missing field `start_minute`"},
        {R"({"start_hour":1,"start_minute":0,"end_hour":0,"end_minute":0})",
         "missing field `label`"},
        {R"({"Label":"a","days":)" + days +
             R"(,"start_hour":1,"start_minute":0,"end_hour":0,"end_minute":0})",
         "missing field `label`"},
        {R"({"label":null})", "invalid type: null, expected a string"},
        {"[]", "invalid length 0, expected struct AssignmentWindow with 7 elements"},
        {"[\"a\"]", "invalid length 1, expected struct AssignmentWindow with 7 elements"},
        {"[\"a\"," + days + "]",
         "invalid length 3, expected struct AssignmentWindow with 7 elements"},
        {"[\"a\"," + days + ",null,1,2,3]",
         "invalid length 6, expected struct AssignmentWindow with 7 elements"},
        {"[\"a\"," + days + ",null,1,2,3,4,5]", "trailing characters"},
        {"true", "invalid type: boolean `true`, expected struct AssignmentWindow"},
    });
}

TEST(ActiveDaysJsonTest, AllSevenDaysAreRequiredBooleans) {
    EXPECT_EQ(read<ActiveDays>("[true,false,false,false,false,false,true]"),
              (ActiveDays{.monday = true, .sunday = true}));
    expect_failures<ActiveDays>({
        {R"({"monday":true,"tuesday":true,"wednesday":true,"thursday":true,"saturday":true,"sunday":true})",
         "missing field `friday`"},
        {R"({"monday":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"monday":true,"monday":true})", "duplicate field `monday`"},
        {"[true,true,true]", "invalid length 3, expected struct ActiveDays with 7 elements"},
        {"[true,true,true,true,true,true,true,true]", "trailing characters"},
        {"\"mon\"", "invalid type: string \"mon\", expected struct ActiveDays"},
    });
}

TEST(ReferenceDocumentJsonTest, EveryMemberDefaultsAndNothingIsChecked) {
    EXPECT_EQ(read<ReferenceDocument>("{}"), ReferenceDocument{});
    EXPECT_EQ(json::to_string(ReferenceDocument{}),
              R"({"id":"","title":"","mime_type":"","data_url":"","size_bytes":0})");
    const auto odd = read<ReferenceDocument>(
        R"({"id":"r1","mime_type":"application/pdf","data_url":"not a data url","size_bytes":18446744073709551615})");
    EXPECT_EQ(odd.data_url, "not a data url");
    EXPECT_EQ(odd.size_bytes, 18446744073709551615u);
    EXPECT_EQ(json::to_string(odd),
              R"({"id":"r1","title":"","mime_type":"application/pdf","data_url":"not a data url",)"
              R"("size_bytes":18446744073709551615})");
    EXPECT_EQ(read<ReferenceDocument>(R"(["r2","Notes"])").title, "Notes");
    expect_failures<ReferenceDocument>({
        {R"({"size_bytes":null})", "invalid type: null, expected u64"},
        {R"({"size_bytes":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"size_bytes":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"size_bytes":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {R"(["a","b","c","d",1,2])", "trailing characters"},
    });
}

// The eight members an assignment must have.
constexpr const char* kMinimal =
    R"({"id":"a1","title":"Essay","course":"English","prompt":"Write","instructions":"",)"
    R"("windows":[],"created_at":"c","updated_at":"u"})";

TEST(AssignmentJsonTest, MinimalObjectIsWrittenWithAllMembersInOrder) {
    const auto assignment = read<Assignment>(kMinimal);
    EXPECT_EQ(json::to_string(assignment),
              R"({"id":"a1","title":"Essay","course":"English","classroom_id":null,)"
              R"("classroom_name":null,"prompt":"Write","instructions":"","starter_document":"",)"
              R"("windows":[],"policy":{"allow_dictation":false,"allow_offline_editing":false,)"
              R"("copy_paste_allowed":false,"export_allowed":false,"images_allowed":false,)"
              R"("require_lockdown":false,"require_permission_to_rejoin":false,)"
              R"("require_fullscreen":false,"show_rubric_to_student":false},)"
              R"("editor_policy":{"font_family":"times","font_size":12,"line_height":"double",)"
              R"("font_locked":false},"browser_policy":{"browser_enabled":true,"home_url":"",)"
              R"("mode":"whitelist","allowed_domains":[],"log_all_navigation":true},)"
              R"("assigned_students":[],"linked_assignment_ids":[],"reference_documents":[],)"
              R"("rubric":[],"student_feedback":null,"student_access_request":null,)"
              R"("student_feedback_request":null,"temporary_access_until":null,)"
              R"("student_temporary_access_until":{},"access_revoked":false,)"
              R"("created_at":"c","updated_at":"u"})");
}

// kMinimal with `insert` spliced in before its closing brace.
std::string with(const std::string& insert) {
    std::string text = kMinimal;
    text.insert(text.size() - 1, "," + insert);
    return text;
}

TEST(AssignmentJsonTest, FailureTexts) {
    expect_failures<Assignment>({
        {R"({"id":"a","title":"t","course":"c","prompt":"p","instructions":"i","created_at":"c","updated_at":"u"})",
         "missing field `windows`"},
        {R"({"title":"t","course":"c","prompt":"p","instructions":"i","windows":[],"created_at":"c"})",
         "missing field `id`"},
        {R"({"id":"a","Title":"t","course":"c","prompt":"p","instructions":"i","windows":[],"created_at":"c","updated_at":"u"})",
         "missing field `title`"},
        {with(R"("title":"Essay")"), "duplicate field `title`"},
        {R"({"id":"a","title":"t","course":"c","prompt":"p","instructions":"i","windows":null,"created_at":"c","updated_at":"u"})",
         "invalid type: null, expected a sequence"},
        {with(R"("starter_document":null)"), "invalid type: null, expected a string"},
        {with(R"("policy":null)"), "invalid type: null, expected struct AssignmentPolicy"},
        {with(R"("access_revoked":null)"), "invalid type: null, expected a boolean"},
        {with(R"("student_temporary_access_until":{"ann":null})"),
         "invalid type: null, expected a string"},
        {with(R"("reference_documents":[{"size_bytes":-1}])"),
         "invalid value: integer `-1`, expected u64"},
        {"[]", "invalid length 0, expected struct Assignment with 24 elements"},
        {R"(["a","t","c"])", "invalid length 5, expected struct Assignment with 24 elements"},
        {"[1.5]", "invalid type: floating point `1.5`, expected a string"},
        {"null", "invalid type: null, expected struct Assignment"},
        {std::string{kMinimal} + " x", "trailing characters"},
    });
}

TEST(AssignmentJsonTest, NullableMembersAndTheAccessMap) {
    const auto assignment = read<Assignment>(with(
        R"("classroom_id":null,"student_feedback":null,"temporary_access_until":"soon",)"
        R"("student_temporary_access_until":{"ann":"x","bob":"1","ann":"2026-05-01T00:00:00Z"})"));
    EXPECT_EQ(assignment.classroom_id, std::nullopt);
    EXPECT_EQ(assignment.student_feedback, std::nullopt);
    EXPECT_EQ(assignment.temporary_access_until, "soon");  // carried although it is no time
    EXPECT_EQ(assignment.student_temporary_access_until,
              (std::unordered_map<std::string, std::string>{{"ann", "2026-05-01T00:00:00Z"},
                                                            {"bob", "1"}}));
    // The map may be written in any order; reading it back gives the same map.
    const auto written = json::to_string(assignment);
    EXPECT_EQ(read<Assignment>(written), assignment);
    EXPECT_NE(written.find(R"("temporary_access_until":"soon")"), std::string::npos);
}

TEST(AssignmentJsonTest, ArrayFormAndRoundTrips) {
    const Assignment full = read<Assignment>(
        R"({"id":"a1","title":"Essay","course":"English","prompt":"Write","instructions":"",)"
        R"("created_at":"c","updated_at":"u",)"
        R"("classroom_id":"k1","classroom_name":"Room","starter_document":"# Start",)"
        R"("windows":[{"label":"w","days":[true,true,true,true,true,false,false],"end_date":"2026-06-30",)"
        R"("start_hour":9,"start_minute":0,"end_hour":10,"end_minute":0}],)"
        R"("policy":{"require_lockdown":true},"editor_policy":{"font_locked":true},)"
        R"("browser_policy":{"allowed_domains":["example.com"]},"assigned_students":["ann"],)"
        R"("linked_assignment_ids":["a0"],"reference_documents":[{"id":"r1"}],)"
        R"("rubric":[{"id":"c1","title":"Ideas","points":5}],)"
        R"("student_feedback":{"rubric_scores":{"c1":4},"teacher_comment":"Good"},)"
        R"("student_access_request":{"student_name":"ann"},"student_feedback_request":["ann","t","n"],)"
        R"("access_revoked":true})");
    ASSERT_EQ(full.windows.size(), 1u);
    EXPECT_EQ(full.windows.at(0).end_date, date::year{2026} / 6 / 30);
    EXPECT_EQ(full.student_feedback->rubric_scores.at("c1"), 4);
    EXPECT_EQ(full.student_feedback_request->note, "n");

    EXPECT_EQ(read<Assignment>(json::to_string(full)), full);
    EXPECT_EQ(read<Assignment>(json::to_string_pretty(full)), full);

    // The 24 members in declaration order, given as an array, read the same record.
    const std::vector<std::string> values = {json::to_string(full.id),
                                             json::to_string(full.title),
                                             json::to_string(full.course),
                                             json::to_string(full.classroom_id),
                                             json::to_string(full.classroom_name),
                                             json::to_string(full.prompt),
                                             json::to_string(full.instructions),
                                             json::to_string(full.starter_document),
                                             json::to_string(full.windows),
                                             json::to_string(full.policy),
                                             json::to_string(full.editor_policy),
                                             json::to_string(full.browser_policy),
                                             json::to_string(full.assigned_students),
                                             json::to_string(full.linked_assignment_ids),
                                             json::to_string(full.reference_documents),
                                             json::to_string(full.rubric),
                                             json::to_string(full.student_feedback),
                                             json::to_string(full.student_access_request),
                                             json::to_string(full.student_feedback_request),
                                             json::to_string(full.temporary_access_until),
                                             json::to_string(full.student_temporary_access_until),
                                             json::to_string(full.access_revoked),
                                             json::to_string(full.created_at),
                                             json::to_string(full.updated_at)};
    std::string array = "[";
    for (const auto& value : values) {
        if (array.size() > 1) array += ",";
        array += value;
    }
    EXPECT_EQ(read<Assignment>(array + "]"), full);
    EXPECT_EQ(failure<Assignment>(array.substr(0, array.rfind(',')) + "]"),
              "invalid length 23, expected struct Assignment with 24 elements");
}

TEST(AssignmentJsonTest, PrettyFormIndentsTwoBlanks) {
    const auto pretty = json::to_string_pretty(read<Assignment>(kMinimal));
    EXPECT_EQ(pretty.substr(0, 40), "{\n  \"id\": \"a1\",\n  \"title\": \"Essay\",\n  \"c");
    EXPECT_NE(pretty.find("\n  \"policy\": {\n    \"allow_dictation\": false,"), std::string::npos);
    EXPECT_NE(pretty.find("\n  \"windows\": [],"), std::string::npos);
}

}  // namespace

namespace {

// A stored file names the place of its fault, including faults of the date reader.
TEST(AssignmentJsonTest, FailuresReadFromTextNameLineAndColumn) {
    const std::string stored =
        "{\n"
        "  \"label\": \"w\",\n"
        "  \"days\": [true, true, true, true, true, false, false],\n"
        "  \"end_date\": \"2026-13-01\",\n"
        "  \"start_hour\": 9, \"start_minute\": 0, \"end_hour\": 10, \"end_minute\": 0\n"
        "}";
    auto window = json::from_str<AssignmentWindow>(stored);
    ASSERT_FALSE(window.has_value());
    EXPECT_EQ(window.error(), "input is out of range at line 4 column 26");

    std::string hour = stored;
    hour.replace(hour.find("\"2026-13-01\""), 12, "null");
    hour.replace(hour.find("\"start_hour\": 9"), 15, "\"start_hour\": 300");
    window = json::from_str<AssignmentWindow>(hour);
    ASSERT_FALSE(window.has_value());
    EXPECT_EQ(window.error(), "invalid value: integer `300`, expected u8 at line 5 column 19");
}

}  // namespace

namespace {

// Every cut-off or damaged copy of a stored assignment ends in a failure text
// with its place, never in a crash or a half-read record.
TEST(AssignmentJsonTest, DamagedStoredFilesFailCleanly) {
    Assignment assignment = read<Assignment>(kMinimal);
    AssignmentWindow window;
    window.label = "w";
    window.days.monday = true;
    window.end_date = date::year{2026} / 6 / 30;
    window.start_hour = 9;
    window.end_hour = 10;
    assignment.windows = {window};
    assignment.student_feedback.emplace().rubric_scores = {{"c1", 3}};
    assignment.student_temporary_access_until = {{"ann", "2026-05-04T13:00:00Z"}};
    const std::string stored = json::to_string_pretty(assignment);

    for (std::size_t cut = 0; cut < stored.size(); ++cut) {
        const auto damaged = json::from_str<Assignment>(std::string_view{stored}.substr(0, cut));
        ASSERT_FALSE(damaged.has_value()) << cut;
        EXPECT_NE(damaged.error().find(" at line "), std::string::npos) << damaged.error();
    }
    for (std::size_t at = 0; at < stored.size(); ++at) {
        for (const char replacement : {'\0', '"', '}', '9', '-'}) {
            std::string damaged = stored;
            damaged[at] = replacement;
            const auto result = json::from_str<Assignment>(damaged);
            if (!result) {
                EXPECT_NE(result.error().find(" at line "), std::string::npos) << result.error();
            }
        }
    }
}

}  // namespace
