/*
 * Builds complete records from the few values a test cares about and fills the rest with fixed
 * constants. Equal arguments therefore give equal records, which lets a test compare a loaded
 * record with a freshly made one.
 */
#pragma once

// Small records for the local store's tests.

#include <optional>
#include <string>

#include "edu/records/records.h"

namespace edu_store_test {

// Leaving out the last argument gives an assignment that belongs to no classroom, which is not
// taken when a classroom's assignments are deleted.
inline edu::Assignment make_assignment(std::string id, std::string title,
                                       std::string course = "Math",
                                       std::optional<std::string> classroom_id = std::nullopt) {
    edu::Assignment assignment;
    assignment.id = std::move(id);
    assignment.title = std::move(title);
    assignment.course = std::move(course);
    assignment.classroom_id = std::move(classroom_id);
    assignment.prompt = "Write.";
    assignment.created_at = "2026-01-05T08:00:00+00:00";
    assignment.updated_at = "2026-01-05T08:00:00+00:00";
    return assignment;
}

inline edu::Classroom make_classroom(std::string id, std::string name, std::string join_code) {
    edu::Classroom classroom;
    classroom.id = std::move(id);
    classroom.name = std::move(name);
    classroom.join_code = std::move(join_code);
    classroom.teacher_name = "T";
    classroom.created_at = "2026-01-05T08:00:00+00:00";
    classroom.updated_at = "2026-01-05T08:00:00+00:00";
    return classroom;
}

inline edu::ClassroomMembership make_membership(std::string classroom_id,
                                                std::string classroom_name,
                                                std::string student_name) {
    // The values go in by position, so their order must match the fields of the struct; swapped
    // strings would still compile.
    return edu::ClassroomMembership{std::move(classroom_id), std::move(classroom_name), "CODE",
                                    std::move(student_name), "2026-01-05T09:00:00+01:00"};
}

}  // namespace edu_store_test
