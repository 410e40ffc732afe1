// JSON forms of the classroom and the student's membership.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edu/records/classroom.h"
#include "tests/edu_records/test_support.h"

namespace {

using edu::Classroom;
using edu::ClassroomMembership;
using edu_test::failure;
using edu_test::read;

// Three members are left out here (students, removed_students and student_aliases), so a
// successful read shows that they are optional while the six present are enough.
constexpr const char* kRequiredOnly =
    R"({"id":"k1","name":"7B","join_code":"JOIN","teacher_name":"T","created_at":"c","updated_at":"u"})";

TEST(ClassroomJsonTest, RequiredMembersOnlyAndPrettyForm) {
    const auto classroom = read<Classroom>(kRequiredOnly);
    EXPECT_TRUE(classroom.students.empty());
    EXPECT_TRUE(classroom.student_aliases.empty());
    // The exact text checks that omitted members are still written, as [] or {} on one line, and
    // that they stand between teacher_name and created_at instead of being appended at the end.
    EXPECT_EQ(json::to_string_pretty(classroom),
              "{\n"
              "  \"id\": \"k1\",\n"
              "  \"name\": \"7B\",\n"
              "  \"join_code\": \"JOIN\",\n"
              "  \"teacher_name\": \"T\",\n"
              "  \"students\": [],\n"
              "  \"removed_students\": [],\n"
              "  \"student_aliases\": {},\n"
              "  \"created_at\": \"c\",\n"
              "  \"updated_at\": \"u\"\n"
              "}");
}

TEST(ClassroomJsonTest, AliasesAreWrittenInAscendingByteOrder) {
    const auto classroom = read<Classroom>(
        R"({"id":"k1","name":"7B","join_code":"J","teacher_name":"T","created_at":"c","updated_at":"u",)"
        R"("students":["ann","ann",""],"settings":{"x":true},)"
        R"("student_aliases":{"zed":"1","bob":"2","Bob":"3","zed":"4"}})");
    // Reading neither removes repeated names nor drops the empty one, and the order of the input
    // is kept.
    EXPECT_EQ(classroom.students, (std::vector<std::string>{"ann", "ann", ""}));
    const auto compact = json::to_string(classroom);
    // In byte order "B" (0x42) comes before "b" (0x62), so Bob precedes bob. The repeated key zed
    // keeps its last value, 4, because an alias map accepts repeated keys, unlike the named
    // members of a record.
    EXPECT_NE(compact.find(R"("student_aliases":{"Bob":"3","bob":"2","zed":"4"})"),
              std::string::npos)
        << compact;
    EXPECT_EQ(compact.find("settings"), std::string::npos);
    EXPECT_EQ(read<Classroom>(json::to_string_pretty(classroom)), classroom);
}

TEST(ClassroomJsonTest, FailureTexts) {
    // When several members are absent, the first in written order is named: the second case lacks
    // both id and updated_at and reports id. In the array form, four elements fail with length 7,
    // not 4, because the three list and map members at positions five to seven can be filled with
    // defaults; the count stops at created_at, which has none. Eight elements stop at updated_at
    // in the same way.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"id":"k","name":"n","join_code":"j","created_at":"c","updated_at":"u"})",
         "missing field `teacher_name`"},
        {R"({"name":"n","join_code":"j","teacher_name":"t","created_at":"c"})",
         "missing field `id`"},
        {R"({"id":"k","name":"n","join_code":"j","teacher_name":"t","created_at":"c","updated_at":"u","students":null})",
         "invalid type: null, expected a sequence"},
        {R"({"id":"k","name":"n","join_code":"j","teacher_name":"t","created_at":"c","updated_at":"u","students":[1]})",
         "invalid type: integer `1`, expected a string"},
        {R"({"id":"k","name":"n","join_code":"j","teacher_name":"t","created_at":"c","updated_at":"u","student_aliases":{"a":null}})",
         "invalid type: null, expected a string"},
        {R"(["k","n","j","t",[],[],{},"c"])",
         "invalid length 8, expected struct Classroom with 9 elements"},
        {R"(["k","n","j","t"])", "invalid length 7, expected struct Classroom with 9 elements"},
        {R"(["k","n","j","t",[],[],{},"c","u","x"])", "trailing characters"},
        {"1", "invalid type: integer `1`, expected struct Classroom"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(failure<Classroom>(text), message) << text;
    EXPECT_EQ(read<Classroom>(R"(["k","n","j","t",[],[],{},"c","u"])").updated_at, "u");
}

TEST(ClassroomMembershipJsonTest, AllFiveMembersAreRequired) {
    const ClassroomMembership membership{"k1", "7B", "JOIN", "Ann", "2026-05-04T09:00:00+02:00"};
    const auto compact = json::to_string(membership);
    EXPECT_EQ(compact, R"({"classroom_id":"k1","classroom_name":"7B","join_code":"JOIN",)"
                       R"("student_name":"Ann","joined_at":"2026-05-04T09:00:00+02:00"})");
    EXPECT_EQ(read<ClassroomMembership>(compact), membership);
    EXPECT_EQ(read<ClassroomMembership>(json::to_string_pretty(membership)), membership);
    EXPECT_EQ(read<ClassroomMembership>(R"(["a","b","c","d","e"])").joined_at, "e");

    // Faults met while reading come before the check for absent members. The third and fourth
    // cases also lack other members, yet the repeated key and the null are what they report. The
    // repeat is refused although both values are equal.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{}", "missing field `classroom_id`"},
        {R"(["a","b","c","d"])",
         "invalid length 4, expected struct ClassroomMembership with 5 elements"},
        {R"({"join_code":"a","join_code":"a"})", "duplicate field `join_code`"},
        {R"({"classroom_id":null})", "invalid type: null, expected a string"},
    };
    for (const auto& [text, message] : cases) {
        EXPECT_EQ(failure<ClassroomMembership>(text), message) << text;
    }
}

}  // namespace
