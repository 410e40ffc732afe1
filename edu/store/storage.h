#pragma once

// The local store: cached classrooms, memberships, assignments and live
// sessions, one record per file as pretty JSON, in the folders of paths.h.
//
// Nothing is held in memory: every operation works on the folders as they are
// on disk, and a record is found by listing its folder and reading each
// candidate, never by its file name. Files are replaced atomically (temporary
// file, fsync, rename), so a crash leaves the old or the new record.
// Failures are the operating system's text, "Invalid assignment: ...",
// "Invalid classroom: ...", "Invalid membership: ...", "Assignment not found: ..."
// or the JSON writer's message.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edu/records/records.h"
#include "edu/store/paths.h"

namespace edu {

// "<slug name>-<slug join_code>.iwc" and "<slug course>-<slug title>.iwa".
std::string classroom_file_name(const Classroom& classroom);
std::string assignment_file_name(const Assignment& assignment);

// "<slug classroom_name>-<slug student_name>.json".
std::string membership_file_name(const ClassroomMembership& membership);

// "<slug student_name>-<slug assignment_id>.json".
std::string live_session_file_name(const LiveStudentSession& session);

// Writers. save_classroom and save_assignment create the folder holding `path`
// first; save_membership and save_live_session write into student/classrooms
// and live-sessions, which must exist (ensure_app_dirs). A classroom has one
// membership file: save_membership writes the membership under its current name
// and then removes the files of other memberships of the same classroom (written
// under an earlier classroom or student name); files that cannot be read are
// passed over.
std::expected<void, std::string> save_classroom(const std::filesystem::path& path,
                                                const Classroom& classroom);
std::expected<void, std::string> save_assignment(const std::filesystem::path& path,
                                                 const Assignment& assignment);
std::expected<void, std::string> save_membership(const ClassroomMembership& membership);
std::expected<void, std::string> save_live_session(const LiveStudentSession& session);
// Write the record under its current file name, then remove the files of the
// same id under earlier names: a reader finds the record at every moment. A file
// of the kind that cannot be read or parsed ends the call before anything is
// written. The student's document stays.
std::expected<void, std::string> replace_cached_classroom(const Classroom& classroom);
std::expected<void, std::string> replace_cached_assignment(const Assignment& assignment);

// Readers. Lists answer empty for a missing folder, pass over files that cannot
// be read or parsed, and are sorted stably by title (assignments) or
// classroom_name (memberships) as byte strings.
std::expected<std::vector<Assignment>, std::string> list_assignments(
    const std::filesystem::path& folder);
std::expected<std::vector<ClassroomMembership>, std::string> list_memberships();

// No record when nothing is at the path; the operating system's text when it
// cannot be read as text; "Invalid assignment: <reader message>" when it does
// not parse.
std::expected<std::optional<Assignment>, std::string> load_assignment(
    const std::filesystem::path& path);

// The first assignment (title order) of the assignments folder with this id,
// else "Assignment not found: <id>".
std::expected<Assignment, std::string> find_assignment(std::string_view assignment_id);

// Deleters. A missing path or folder is success with nothing done. The scans
// read every candidate file of their kind; one that cannot be read or parsed
// ends the scan with its failure.
std::expected<void, std::string> delete_path_if_exists(const std::filesystem::path& path);
std::expected<void, std::string> delete_cached_classroom_by_id(std::string_view classroom_id);
std::expected<void, std::string> delete_membership_by_classroom_id(std::string_view classroom_id);
// What a removal of cached assignments does with the student's documents of them.
enum class Documents {
    remove,  // the student gave the assignments up (leaving the class)
    keep,    // only the cache changes (the backend stopped listing them)
};

// Removes the assignments of the classroom, with their documents when asked.
std::expected<void, std::string> delete_student_assignments_by_classroom_id(
    std::string_view classroom_id, Documents documents);
// Leaves the document in place.
std::expected<void, std::string> delete_student_assignment_metadata_by_id(
    std::string_view assignment_id);
// Removes the assignments of the classroom whose id is not in `keep`, with
// their documents when asked.
std::expected<void, std::string> delete_student_assignments_missing_from_classroom(
    std::string_view classroom_id, const std::vector<std::string>& keep, Documents documents);

}  // namespace edu
