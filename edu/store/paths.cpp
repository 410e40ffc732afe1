/*
 * Works out where the student application's files lie and turns texts and ids into file names. The
 * folder functions share no state: each starts from app_dir, which reads the environment and,
 * without an override, goes through user_data_local_dir to data_dir_from, where the candidate
 * values are ranked. The user database is asked only when HOME gives nothing. The storage
 * functions build their paths from these folders, from slugify and from student_document_path.
 */
#include "edu/store/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "support/files.h"

namespace edu {
namespace {

constexpr std::string_view app_folder_name = "inkwarden-edu";

std::optional<std::filesystem::path> data_dir_from(const char* xdg_data_home, const char* home_env,
                                                   const char* passwd_home) {
    // A relative or empty value is passed over, since a relative one would move the data with the
    // working directory.
    if (xdg_data_home != nullptr && xdg_data_home[0] == '/')
        return std::filesystem::path{xdg_data_home};
    const char* home = nullptr;
    if (home_env != nullptr && home_env[0] != '\0') {
        home = home_env;
    } else if (passwd_home != nullptr && passwd_home[0] != '\0') {
        home = passwd_home;
    }
    if (home == nullptr) return std::nullopt;
    return std::filesystem::path{home} / ".local" / "share";
}

// The home folder of the user database entry of this process's user.
std::optional<std::string> passwd_home_dir() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no size, so 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 also when the user has no entry; only a null `found` tells that case.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr) {
        return std::nullopt;
    }
    // pw_dir points into `buffer`, so the text is copied out before the buffer goes.
    return std::string{found->pw_dir};
}

}  // namespace

namespace detail {

// app_dir repeats these steps over the real environment, so a change to the order here belongs
// there too.
std::filesystem::path app_dir_from(const char* app_dir_env, const char* xdg_data_home,
                                   const char* home_env, const char* passwd_home) {
    if (app_dir_env != nullptr) return std::filesystem::path{app_dir_env};
    if (auto data = data_dir_from(xdg_data_home, home_env, passwd_home))
        return *data / app_folder_name;
    return std::filesystem::path{"/tmp"} / app_folder_name;
}

}  // namespace detail

std::optional<std::filesystem::path> user_data_local_dir() {
    const char* home_env = std::getenv("HOME");
    std::optional<std::string> passwd_home;
    if (home_env == nullptr || home_env[0] == '\0') passwd_home = passwd_home_dir();
    return data_dir_from(std::getenv("XDG_DATA_HOME"), home_env,
                         passwd_home ? passwd_home->c_str() : nullptr);
}

std::filesystem::path app_dir() {
    if (const char* value = std::getenv("INKWARDEN_EDU_APP_DIR"))
        return std::filesystem::path{value};
    if (auto data = user_data_local_dir()) return *data / app_folder_name;
    return std::filesystem::path{"/tmp"} / app_folder_name;
}

std::filesystem::path student_assignments_dir() { return app_dir() / "student" / "assignments"; }
std::filesystem::path student_documents_dir() { return app_dir() / "student" / "documents"; }
std::filesystem::path student_classrooms_dir() { return app_dir() / "student" / "classrooms"; }
std::filesystem::path live_sessions_dir() { return app_dir() / "live-sessions"; }

// save_membership and save_live_session write into these folders without a create_dir_all call of
// their own, unlike save_classroom.
std::expected<void, std::string> ensure_app_dirs() {
    const std::array folders{student_assignments_dir(), student_documents_dir(),
                             live_sessions_dir(), student_classrooms_dir()};
    for (const auto& folder : folders) {
        if (auto made = support::create_dir_all(folder, 0777); !made) return made;
    }
    return {};
}

// Inner runs of "-" are kept: "Été 2A!" becomes "-t--2a-" and, once trimmed, "t--2a".
std::string slugify(std::string_view text) {
    std::string slug;
    slug.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 'A' && byte <= 'Z') {
            slug.push_back(static_cast<char>(byte - 'A' + 'a'));
        } else if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')) {
            slug.push_back(c);
        } else if ((byte & 0xC0) != 0x80) {
            // One "-" per character: continuation bytes of a multi-byte
            // character add nothing.
            slug.push_back('-');
        }
    }
    const auto first = slug.find_first_not_of('-');
    // Empty text or nothing but "-" ends here; substr would throw on npos.
    if (first == std::string::npos) return {};
    const auto last = slug.find_last_not_of('-');
    return slug.substr(first, last - first + 1);
}

std::optional<std::filesystem::path> student_document_path(std::string_view assignment_id) {
    if (assignment_id.find('/') != std::string_view::npos ||
        assignment_id.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string name{assignment_id};
    // Appended rather than set as an extension, so the id "a.b" gives "a.b.iwe".
    name += ".iwe";
    return student_documents_dir() / name;
}

}  // namespace edu
