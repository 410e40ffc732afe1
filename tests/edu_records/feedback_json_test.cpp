// JSON forms of teacher feedback, inline annotations, the student's requests and
// linked earlier work: every member defaulted, only the optional ones nullable.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edu/records/feedback.h"
#include "tests/edu_records/test_support.h"

namespace {

using edu::FeedbackAnnotation;
using edu::LinkedAssignmentReference;
using edu::StudentAccessRequest;
using edu::StudentFeedback;
using edu::StudentFeedbackRequest;
using edu_test::expect_failures;
using edu_test::failure;
using edu_test::read;

// The defaults of the reader must match those of a default-constructed record, so the comparison
// with StudentFeedback{} would fail if only one side changed. Optional members without a value are
// written as null, not left out.
TEST(StudentFeedbackJsonTest, EmptyObjectReadsAndWritesEveryMember) {
    const auto feedback = read<StudentFeedback>("{}");
    EXPECT_EQ(feedback, StudentFeedback{});
    EXPECT_EQ(json::to_string(feedback),
              R"({"rubric_scores":{},"teacher_comment":"","returned_for_revision":false,)"
              R"("grade_label":"","grade_score":"","inline_annotations":[],"updated_at":null,)"
              R"("actor_name":null,"actor_email":null})");

    const auto annotation = read<FeedbackAnnotation>("{}");
    EXPECT_EQ(annotation, FeedbackAnnotation{});
    EXPECT_EQ(json::to_string(annotation),
              R"({"id":"","type":"","start":0,"end":0,"original_start":0,"original_end":0,)"
              R"("quote":"","note":"","replacement":"","context_before":"","context_after":"",)"
              R"("created_at":"","updated_at":"","resolved_by_student":false,"resolved_at":null,)"
              R"("resolved_by":null})");
}

TEST(StudentFeedbackJsonTest, ValuesAreCarriedUncheckedAndRoundTrip) {
    // This input mixes extremes and oddities that must not stop the read: 65535 is the largest
    // value a score can hold, c1 appears twice, "reply" and "teacher" are unknown keys at two
    // depths, and the annotation leaves out most of its members.
    const auto feedback = read<StudentFeedback>(
        R"({"rubric_scores":{"c1":65535,"c2":0,"c1":3},"grade_score":"92","updated_at":null,)"
        R"("inline_annotations":[{"id":"n1","type":"suggestion","start":9,"end":2,)"
        R"("original_start":18446744073709551615,"resolved_at":null,"reply":{"a":1}}],)"
        R"("teacher":"x"})");
    // The second c1 replaces the first, so 3 remains and not 65535.
    EXPECT_EQ(feedback.rubric_scores,
              (std::unordered_map<std::string, std::uint16_t>{{"c1", 3}, {"c2", 0}}));
    EXPECT_EQ(feedback.grade_score, "92");
    EXPECT_EQ(feedback.updated_at, std::nullopt);
    ASSERT_EQ(feedback.inline_annotations.size(), 1u);
    EXPECT_EQ(feedback.inline_annotations[0].start, 9u);  // start after end is carried
    // This is 2^64 - 1, the largest unsigned 64-bit value. It has to arrive exactly, which a
    // detour through a double would not allow.
    EXPECT_EQ(feedback.inline_annotations[0].original_start, 18446744073709551615u);

    const auto compact = json::to_string(feedback);
    // The pattern ends with the closing quote so that it matches the key teacher but not
    // teacher_comment, which is written every time.
    EXPECT_EQ(compact.find("teacher\""), std::string::npos);  // unknown keys are not written back
    EXPECT_EQ(compact.find("reply"), std::string::npos);
    EXPECT_EQ(read<StudentFeedback>(compact), feedback);
    EXPECT_EQ(read<StudentFeedback>(json::to_string_pretty(feedback)), feedback);

    // The array form takes its members in order; the rest keep their defaults.
    const auto short_form = read<StudentFeedback>(R"([{"c1":2},"Fine"])");
    // Only the first two of nine positions are given. As every member has a default, a short array
    // is accepted here, whereas records with required members report an invalid length.
    EXPECT_EQ(short_form.rubric_scores.at("c1"), 2);
    EXPECT_EQ(short_form.teacher_comment, "Fine");
    EXPECT_EQ(short_form.actor_email, std::nullopt);
}

TEST(StudentFeedbackJsonTest, FailureTexts) {
    // The wording separates two kinds of numeric fault. An integer outside the range, such as
    // 65536 or -1 for a score, is an invalid value; a number with a fraction, such as 2.5, is an
    // invalid type. The array case holds nine valid elements, with the nulls falling on
    // updated_at, actor_name and actor_email, so the tenth is what fails. Inside an annotation
    // updated_at is a plain string, so null is refused there although the feedback's own
    // updated_at allows it.
    expect_failures<StudentFeedback>({
        {R"({"grade_score":92})", "invalid type: integer `92`, expected a string"},
        {R"({"rubric_scores":{"c1":65536}})", "invalid value: integer `65536`, expected u16"},
        {R"({"rubric_scores":{"c1":-1}})", "invalid value: integer `-1`, expected u16"},
        {R"({"rubric_scores":{"c1":2.5}})", "invalid type: floating point `2.5`, expected u16"},
        {R"({"rubric_scores":[]})", "invalid type: sequence, expected a map"},
        {R"({"inline_annotations":[{"note":null}]})", "invalid type: null, expected a string"},
        {R"({"inline_annotations":[{"updated_at":null}]})",
         "invalid type: null, expected a string"},
        {R"({"inline_annotations":[{"start":-1}]})", "invalid value: integer `-1`, expected u64"},
        {R"({"inline_annotations":[{"type":"comment","type":"comment"}]})",
         "duplicate field `type`"},
        {R"({"inline_annotations":["x"]})",
         "invalid type: string \"x\", expected struct FeedbackAnnotation"},
        {"[{},\"\",false,\"\",\"\",[],null,null,null,1]", "trailing characters"},
        {"\"feedback\"", "invalid type: string \"feedback\", expected struct StudentFeedback"},
    });
}

TEST(StudentRequestJsonTest, BothRequestsShareOneShape) {
    const auto access = read<StudentAccessRequest>(R"({"reply":"later"})");
    const auto feedback = read<StudentFeedbackRequest>("{}");
    EXPECT_EQ(access, StudentAccessRequest{});
    // One expected text serves both request types, so a member added to one of them or reordered
    // would break the comparison for that type.
    const std::string empty = R"({"student_name":"","requested_at":null,"note":""})";
    EXPECT_EQ(json::to_string(access), empty);
    EXPECT_EQ(json::to_string(feedback), empty);

    const auto named = read<StudentAccessRequest>(R"(["Ann"])");
    EXPECT_EQ(named.student_name, "Ann");
    EXPECT_EQ(named.requested_at, std::nullopt);
    EXPECT_EQ(named.note, "");
    // The request time is kept as plain text; reading does not check that it can be parsed as a
    // time.
    EXPECT_EQ(read<StudentFeedbackRequest>(R"({"requested_at":"not a time"})").requested_at,
              "not a time");

    expect_failures<StudentAccessRequest>({
        {R"({"student_name":null})", "invalid type: null, expected a string"},
        {R"({"note":"a","note":"b"})", "duplicate field `note`"},
        {R"(["a",null,"n","x"])", "trailing characters"},
        {R"("ann")", "invalid type: string \"ann\", expected struct StudentAccessRequest"},
    });
    // The two types share their members but not their name in messages, so the second type needs a
    // check of its own.
    EXPECT_EQ(failure<StudentFeedbackRequest>(R"("ann")"),
              "invalid type: string \"ann\", expected struct StudentFeedbackRequest");
}

TEST(LinkedAssignmentReferenceJsonTest, DefaultsLimitsAndRoundTrip) {
    // Of the eight members, only classroom_name and modified_at are nullable; the others fall back
    // to empty text, false or 0.
    EXPECT_EQ(json::to_string(read<LinkedAssignmentReference>("{}")),
              R"({"assignment_id":"","title":"","course":"","classroom_name":null,)"
              R"("available":false,"markdown":"","modified_at":null,"word_count":0})");
    // The word count is again the largest unsigned 64-bit value, this time also sent through a
    // write and a second read.
    const auto reference = read<LinkedAssignmentReference>(
        R"({"assignment_id":"a0","available":false,"markdown":"Old text",)"
        R"("word_count":18446744073709551615})");
    EXPECT_EQ(reference.markdown, "Old text");  // carried although not available
    EXPECT_EQ(read<LinkedAssignmentReference>(json::to_string(reference)), reference);

    // The third number is 2^64, one more than the count can hold. It no longer fits an integer, so
    // it is read as a floating point number and the message shows it rounded, as
    // 1.8446744073709552e19. The text "true" is not converted to a boolean.
    expect_failures<LinkedAssignmentReference>({
        {R"({"word_count":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"word_count":2.5})", "invalid type: floating point `2.5`, expected u64"},
        {R"({"word_count":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {R"({"available":"true"})", "invalid type: string \"true\", expected a boolean"},
    });
}

}  // namespace
