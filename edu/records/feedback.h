#pragma once

// What passes between teacher and student around an assignment besides the text:
// the teacher's feedback and its inline annotations, the student's access and
// feedback requests, and references to linked earlier work.
//
// Every member of these records may be absent when read and takes its empty
// value; only the optional members accept null. Every member is always written.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "support/json/json.h"

namespace edu {

// One inline annotation of the teacher on a passage of the student's text.
// Offsets are UTF-16 code units of the text the front end lays out; nothing here
// checks them against each other or against a text.
struct FeedbackAnnotation {
    std::string id;
    std::string type;  // "suggestion" or "comment"; any text is carried
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t original_start = 0;
    std::uint64_t original_end = 0;
    std::string quote;
    std::string note;
    std::string replacement;
    std::string context_before;
    std::string context_after;
    std::string created_at;
    std::string updated_at;
    bool resolved_by_student = false;
    std::optional<std::string> resolved_at;
    std::optional<std::string> resolved_by;

    friend bool operator==(const FeedbackAnnotation&, const FeedbackAnnotation&) = default;
};

// The teacher's feedback on the student's work.
struct StudentFeedback {
    std::unordered_map<std::string, std::uint16_t> rubric_scores;  // by criterion id
    std::string teacher_comment;
    bool returned_for_revision = false;
    std::string grade_label;
    std::string grade_score;  // held as text; a JSON number is refused
    std::vector<FeedbackAnnotation> inline_annotations;
    std::optional<std::string> updated_at;
    std::optional<std::string> actor_name;
    std::optional<std::string> actor_email;

    friend bool operator==(const StudentFeedback&, const StudentFeedback&) = default;
};

// The student's request for access to an assignment that is not open to them.
struct StudentAccessRequest {
    std::string student_name;
    std::optional<std::string> requested_at;
    std::string note;

    friend bool operator==(const StudentAccessRequest&, const StudentAccessRequest&) = default;
};

// The student's request for feedback; the same shape as the access request.
struct StudentFeedbackRequest {
    std::string student_name;
    std::optional<std::string> requested_at;
    std::string note;

    friend bool operator==(const StudentFeedbackRequest&, const StudentFeedbackRequest&) = default;
};

// An earlier assignment linked to the current one, with the student's work on it.
struct LinkedAssignmentReference {
    std::string assignment_id;
    std::string title;
    std::string course;
    std::optional<std::string> classroom_name;
    bool available = false;
    std::string markdown;
    std::optional<std::string> modified_at;
    std::uint64_t word_count = 0;

    friend bool operator==(const LinkedAssignmentReference&,
                           const LinkedAssignmentReference&) = default;
};

}  // namespace edu

template <>
struct json::Record<edu::FeedbackAnnotation> {
    using T = edu::FeedbackAnnotation;
    static constexpr std::string_view name = "FeedbackAnnotation";
    static constexpr auto members = std::tuple{
        json::member("id", &T::id, json::defaulted),
        json::member("type", &T::type, json::defaulted),
        json::member("start", &T::start, json::defaulted),
        json::member("end", &T::end, json::defaulted),
        json::member("original_start", &T::original_start, json::defaulted),
        json::member("original_end", &T::original_end, json::defaulted),
        json::member("quote", &T::quote, json::defaulted),
        json::member("note", &T::note, json::defaulted),
        json::member("replacement", &T::replacement, json::defaulted),
        json::member("context_before", &T::context_before, json::defaulted),
        json::member("context_after", &T::context_after, json::defaulted),
        json::member("created_at", &T::created_at, json::defaulted),
        json::member("updated_at", &T::updated_at, json::defaulted),
        json::member("resolved_by_student", &T::resolved_by_student, json::defaulted),
        json::member("resolved_at", &T::resolved_at, json::defaulted, json::Emit::null_when_none),
        json::member("resolved_by", &T::resolved_by, json::defaulted, json::Emit::null_when_none),
    };
};

template <>
struct json::Record<edu::StudentFeedback> {
    using T = edu::StudentFeedback;
    static constexpr std::string_view name = "StudentFeedback";
    static constexpr auto members = std::tuple{
        json::member("rubric_scores", &T::rubric_scores, json::defaulted),
        json::member("teacher_comment", &T::teacher_comment, json::defaulted),
        json::member("returned_for_revision", &T::returned_for_revision, json::defaulted),
        json::member("grade_label", &T::grade_label, json::defaulted),
        json::member("grade_score", &T::grade_score, json::defaulted),
        json::member("inline_annotations", &T::inline_annotations, json::defaulted),
        json::member("updated_at", &T::updated_at, json::defaulted, json::Emit::null_when_none),
        json::member("actor_name", &T::actor_name, json::defaulted, json::Emit::null_when_none),
        json::member("actor_email", &T::actor_email, json::defaulted, json::Emit::null_when_none),
    };
};

template <>
struct json::Record<edu::StudentAccessRequest> {
    using T = edu::StudentAccessRequest;
    static constexpr std::string_view name = "StudentAccessRequest";
    static constexpr auto members = std::tuple{
        json::member("student_name", &T::student_name, json::defaulted),
        json::member("requested_at", &T::requested_at, json::defaulted, json::Emit::null_when_none),
        json::member("note", &T::note, json::defaulted),
    };
};

template <>
struct json::Record<edu::StudentFeedbackRequest> {
    using T = edu::StudentFeedbackRequest;
    static constexpr std::string_view name = "StudentFeedbackRequest";
    static constexpr auto members = std::tuple{
        json::member("student_name", &T::student_name, json::defaulted),
        json::member("requested_at", &T::requested_at, json::defaulted, json::Emit::null_when_none),
        json::member("note", &T::note, json::defaulted),
    };
};

template <>
struct json::Record<edu::LinkedAssignmentReference> {
    using T = edu::LinkedAssignmentReference;
    static constexpr std::string_view name = "LinkedAssignmentReference";
    static constexpr auto members = std::tuple{
        json::member("assignment_id", &T::assignment_id, json::defaulted),
        json::member("title", &T::title, json::defaulted),
        json::member("course", &T::course, json::defaulted),
        json::member("classroom_name", &T::classroom_name, json::defaulted,
                     json::Emit::null_when_none),
        json::member("available", &T::available, json::defaulted),
        json::member("markdown", &T::markdown, json::defaulted),
        json::member("modified_at", &T::modified_at, json::defaulted, json::Emit::null_when_none),
        json::member("word_count", &T::word_count, json::defaulted),
    };
};
