#include "edu/store/storage.h"

#include <algorithm>
#include <functional>

#include "support/files.h"
#include "support/json/json.h"

namespace edu {
namespace {

constexpr mode_t folder_mode = 0777;
constexpr mode_t file_mode = 0666;

// Whether the file name has exactly this extension: the part after its last
// dot, where a name whose only dot is its first character has none.
bool has_extension(std::string_view name, std::string_view extension) {
    if (name == "..") return false;
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return name.substr(dot + 1) == extension;
}

template <class T>
std::expected<void, std::string> write_record(const std::filesystem::path& path, const T& record) {
    return support::write_file_atomic(path, json::to_string_pretty(record), file_mode);
}

// The records of one kind in a folder, sorted stably by `key`; files that
// cannot be read or parsed are passed over.
template <class T, class Key>
std::expected<std::vector<T>, std::string> list_records(const std::filesystem::path& folder,
                                                        std::string_view extension, Key key) {
    if (!support::file_metadata(folder)) return std::vector<T>{};
    auto names = support::list_dir(folder);
    if (!names) return std::unexpected{std::move(names.error())};
    std::vector<T> records;
    for (const auto& name : *names) {
        if (!has_extension(name, extension)) continue;
        auto text = support::read_text_file(folder / name);
        if (!text) continue;
        auto record = json::from_str<T>(*text);
        if (!record) continue;
        records.push_back(std::move(*record));
    }
    std::stable_sort(records.begin(), records.end(), [&](const T& a, const T& b) {
        return std::invoke(key, a) < std::invoke(key, b);
    });
    return records;
}

// Reads a classroom or membership file; a file that cannot be read (also one
// that vanished since the listing) or parsed is a failure.
template <class T>
std::expected<T, std::string> read_record_file(const std::filesystem::path& path,
                                               std::string_view invalid_prefix) {
    auto text = support::read_text_file(path);
    if (!text) return std::unexpected{std::move(text.error())};
    auto record = json::from_str<T>(*text);
    if (!record) return std::unexpected{std::string{invalid_prefix} + record.error()};
    return record;
}

// Removes each file of a kind in `folder` whose record `matches`. A missing
// folder is success; a listing, reading or removal failure ends the scan.
template <class T>
std::expected<void, std::string> delete_matching(
    const std::filesystem::path& folder, std::string_view extension,
    const std::function<std::expected<std::optional<T>, std::string>(const std::filesystem::path&)>&
        read,
    const std::function<bool(const T&)>& matches,
    const std::function<std::expected<void, std::string>(const T&)>& also_remove) {
    if (!support::file_metadata(folder)) return {};
    auto names = support::list_dir(folder);
    if (!names) return std::unexpected{std::move(names.error())};
    for (const auto& name : *names) {
        if (!has_extension(name, extension)) continue;
        const auto path = folder / name;
        auto record = read(path);
        if (!record) return std::unexpected{std::move(record.error())};
        if (!*record || !matches(**record)) continue;
        if (auto removed = delete_path_if_exists(path); !removed) return removed;
        if (also_remove) {
            if (auto removed = also_remove(**record); !removed) return removed;
        }
    }
    return {};
}

// Writes `record` as `folder`/`name`, then removes the other files of its kind
// holding a record with the same id (written under an earlier name). The new file
// is in place before an old one goes, so a reader finds the record at every
// moment. Every file of the kind is read first: one that cannot be read or
// parsed ends the call before anything is written.
template <class T>
std::expected<void, std::string> replace_record(
    const std::filesystem::path& folder, std::string_view extension,
    const std::function<std::expected<std::optional<T>, std::string>(const std::filesystem::path&)>&
        read,
    const std::string& name, const T& record) {
    std::vector<std::filesystem::path> earlier;
    if (support::file_metadata(folder)) {
        auto names = support::list_dir(folder);
        if (!names) return std::unexpected{std::move(names.error())};
        for (const auto& other : *names) {
            if (!has_extension(other, extension)) continue;
            auto found = read(folder / other);
            if (!found) return std::unexpected{std::move(found.error())};
            if (*found && (*found)->id == record.id && other != name)
                earlier.push_back(folder / other);
        }
    }
    if (auto made = support::create_dir_all(folder, folder_mode); !made) return made;
    if (auto written = write_record(folder / name, record); !written) return written;
    for (const auto& path : earlier) {
        if (auto removed = delete_path_if_exists(path); !removed) return removed;
    }
    return {};
}

std::expected<std::optional<Classroom>, std::string> read_classroom(
    const std::filesystem::path& path) {
    auto classroom = read_record_file<Classroom>(path, "Invalid classroom: ");
    if (!classroom) return std::unexpected{std::move(classroom.error())};
    return std::optional<Classroom>{std::move(*classroom)};
}

std::expected<std::optional<ClassroomMembership>, std::string> read_membership(
    const std::filesystem::path& path) {
    auto membership = read_record_file<ClassroomMembership>(path, "Invalid membership: ");
    if (!membership) return std::unexpected{std::move(membership.error())};
    return std::optional<ClassroomMembership>{std::move(*membership)};
}

// The document of an assignment that the store removes with it; nothing for an
// id that names no document file.
std::expected<void, std::string> delete_document_of(const Assignment& assignment) {
    const auto document = student_document_path(assignment.id);
    if (!document) return {};
    return delete_path_if_exists(*document);
}

std::expected<void, std::string> delete_assignments(
    const std::function<bool(const Assignment&)>& matches,
    const std::function<std::expected<void, std::string>(const Assignment&)>& also_remove) {
    return delete_matching<Assignment>(student_assignments_dir(), "iwa", load_assignment, matches,
                                       also_remove);
}

}  // namespace

std::string classroom_file_name(const Classroom& classroom) {
    return slugify(classroom.name) + "-" + slugify(classroom.join_code) + ".iwc";
}

std::string assignment_file_name(const Assignment& assignment) {
    return slugify(assignment.course) + "-" + slugify(assignment.title) + ".iwa";
}

std::string membership_file_name(const ClassroomMembership& membership) {
    return slugify(membership.classroom_name) + "-" + slugify(membership.student_name) + ".json";
}

std::string live_session_file_name(const LiveStudentSession& session) {
    return slugify(session.student_name) + "-" + slugify(session.assignment_id) + ".json";
}

std::expected<void, std::string> save_classroom(const std::filesystem::path& path,
                                                const Classroom& classroom) {
    if (auto made = support::create_dir_all(path.parent_path(), folder_mode); !made) return made;
    return write_record(path, classroom);
}

std::expected<void, std::string> save_assignment(const std::filesystem::path& path,
                                                 const Assignment& assignment) {
    if (auto made = support::create_dir_all(path.parent_path(), folder_mode); !made) return made;
    return write_record(path, assignment);
}

std::expected<void, std::string> save_membership(const ClassroomMembership& membership) {
    const std::filesystem::path folder = student_classrooms_dir();
    const std::string name = membership_file_name(membership);
    if (auto written = write_record(folder / name, membership); !written) return written;
    // Then the classroom's earlier files go: a crash in between leaves two files of
    // the classroom, never none.
    auto names = support::list_dir(folder);
    if (!names) return std::unexpected{std::move(names.error())};
    for (const auto& other : *names) {
        if (other == name || !has_extension(other, "json")) continue;
        auto text = support::read_text_file(folder / other);
        if (!text) continue;
        auto earlier = json::from_str<ClassroomMembership>(*text);
        if (!earlier || earlier->classroom_id != membership.classroom_id) continue;
        if (auto removed = delete_path_if_exists(folder / other); !removed) return removed;
    }
    return {};
}

std::expected<void, std::string> replace_cached_classroom(const Classroom& classroom) {
    return replace_record<Classroom>(student_classrooms_dir(), "iwc", read_classroom,
                                     classroom_file_name(classroom), classroom);
}

std::expected<void, std::string> replace_cached_assignment(const Assignment& assignment) {
    return replace_record<Assignment>(student_assignments_dir(), "iwa", load_assignment,
                                      assignment_file_name(assignment), assignment);
}

std::expected<void, std::string> save_live_session(const LiveStudentSession& session) {
    return write_record(live_sessions_dir() / live_session_file_name(session), session);
}

std::expected<std::vector<Assignment>, std::string> list_assignments(
    const std::filesystem::path& folder) {
    return list_records<Assignment>(folder, "iwa", &Assignment::title);
}

std::expected<std::vector<ClassroomMembership>, std::string> list_memberships() {
    return list_records<ClassroomMembership>(student_classrooms_dir(), "json",
                                             &ClassroomMembership::classroom_name);
}

std::expected<std::optional<Assignment>, std::string> load_assignment(
    const std::filesystem::path& path) {
    if (!support::file_metadata(path)) return std::optional<Assignment>{};
    auto text = support::read_text_file(path);
    if (!text) return std::unexpected{std::move(text.error())};
    auto assignment = json::from_str<Assignment>(*text);
    if (!assignment) return std::unexpected{"Invalid assignment: " + assignment.error()};
    return std::optional<Assignment>{std::move(*assignment)};
}

std::expected<Assignment, std::string> find_assignment(std::string_view assignment_id) {
    // A record renamed while the folder is read can be missed: listed under its old
    // name, gone by the time it is read. The new file is in place before the old one
    // goes, so a second look finds it.
    for (int look = 0; look < 2; ++look) {
        auto assignments = list_assignments(student_assignments_dir());
        if (!assignments) return std::unexpected{std::move(assignments.error())};
        for (auto& assignment : *assignments) {
            if (assignment.id == assignment_id) return std::move(assignment);
        }
    }
    return std::unexpected{"Assignment not found: " + std::string{assignment_id}};
}

std::expected<void, std::string> delete_path_if_exists(const std::filesystem::path& path) {
    if (!support::file_metadata(path)) return {};
    return support::remove_file(path);
}

std::expected<void, std::string> delete_cached_classroom_by_id(std::string_view classroom_id) {
    return delete_matching<Classroom>(
        student_classrooms_dir(), "iwc", read_classroom,
        [&](const Classroom& classroom) { return classroom.id == classroom_id; }, nullptr);
}

std::expected<void, std::string> delete_membership_by_classroom_id(std::string_view classroom_id) {
    return delete_matching<ClassroomMembership>(
        student_classrooms_dir(), "json", read_membership,
        [&](const ClassroomMembership& membership) {
            return membership.classroom_id == classroom_id;
        },
        nullptr);
}

std::expected<void, std::string> delete_student_assignments_by_classroom_id(
    std::string_view classroom_id, Documents documents) {
    return delete_assignments(
        [&](const Assignment& assignment) { return assignment.classroom_id == classroom_id; },
        documents == Documents::remove ? delete_document_of : nullptr);
}

std::expected<void, std::string> delete_student_assignment_metadata_by_id(
    std::string_view assignment_id) {
    return delete_assignments(
        [&](const Assignment& assignment) { return assignment.id == assignment_id; }, nullptr);
}

std::expected<void, std::string> delete_student_assignments_missing_from_classroom(
    std::string_view classroom_id, const std::vector<std::string>& keep, Documents documents) {
    return delete_assignments(
        [&](const Assignment& assignment) {
            return assignment.classroom_id == classroom_id &&
                   std::find(keep.begin(), keep.end(), assignment.id) == keep.end();
        },
        documents == Documents::remove ? delete_document_of : nullptr);
}

}  // namespace edu
