#pragma once

// Where the student application keeps its files, and how they are named.
//
// Everything lies under one application directory: the value of
// INKWARDEN_EDU_APP_DIR unchanged when it is set (also when empty), else the
// user's local data folder joined with "inkwarden-edu", else
// "/tmp/inkwarden-edu". It is computed anew on every call; nothing is cached.
// None of these touch the disk except ensure_app_dirs.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace edu {

// The user's local data folder: $XDG_DATA_HOME when it is an absolute path,
// else the home folder joined with ".local/share"; none without a home folder.
std::optional<std::filesystem::path> user_data_local_dir();

// The application directory.
std::filesystem::path app_dir();

// <app_dir>/student/assignments, /student/documents, /student/classrooms.
std::filesystem::path student_assignments_dir();
std::filesystem::path student_documents_dir();
std::filesystem::path student_classrooms_dir();

// <app_dir>/live-sessions.
std::filesystem::path live_sessions_dir();

// Creates, in this order, student/assignments, student/documents,
// live-sessions and student/classrooms (with missing parents, 0777 less the
// umask). Stops at the first folder that cannot be created with the operating
// system's text; the folders after it are not attempted.
std::expected<void, std::string> ensure_app_dirs();

// The file-name form of a text, one output character per code point:
// "A"-"Z" become "a"-"z", "a"-"z" and "0"-"9" stay, everything else becomes
// "-"; leading and trailing "-" are removed. Holds only [a-z0-9-].
std::string slugify(std::string_view text);

// The path of an assignment's document, <documents>/<id>.iwe, with the id
// unchanged. Ids come from the backend; one holding "/" or a NUL byte would
// name another file than its own, so it has no document path.
std::optional<std::filesystem::path> student_document_path(std::string_view assignment_id);

namespace detail {
// app_dir's rule over given environment values (null: not set) and the home
// folder of the user database (null: none).
std::filesystem::path app_dir_from(const char* app_dir_env, const char* xdg_data_home,
                                   const char* home_env, const char* passwd_home);
}  // namespace detail

}  // namespace edu
