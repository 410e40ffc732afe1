#pragma once

// File-system helpers. Failures carry the operating system's description followed
// by " (os error N)", e.g. "No such file or directory (os error 2)".

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// "<strerror text> (os error <errnum>)".
std::string os_error_text(int errnum);

// The whole file as UTF-8 text; a file that is not valid UTF-8 fails with
// "stream did not contain valid UTF-8".
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path);

// The whole file as bytes.
std::expected<std::vector<std::uint8_t>, std::string> read_file_bytes(
    const std::filesystem::path& path);

// Creates the folder and every missing parent with `mode` (less the umask).
// An existing folder is success; an existing non-folder fails.
std::expected<void, std::string> create_dir_all(const std::filesystem::path& path,
                                                mode_t mode = 0755);

// Replaces the file's content atomically: the bytes go to a temporary file in the
// same folder, created with `mode` (less the umask) from the start (0600 for
// secrets), flushed to disk, then renamed over the target, and the folder is
// flushed. A replaced file keeps no permission bit the old one lacked. On failure
// the old file is left as it was and the temporary file is removed.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view bytes, mode_t mode = 0644);

// What is at a path.
enum class FileKind { file, directory, symlink, other };

struct FileMetadata {
    FileKind kind = FileKind::other;
    std::uint64_t size = 0;
    mode_t mode = 0;  // permission bits only
};

// Metadata of the path, following symbolic links; a missing path fails with the
// operating system's text (ENOENT).
std::expected<FileMetadata, std::string> file_metadata(const std::filesystem::path& path);

// Whether something exists at the path (following symbolic links).
bool path_exists(const std::filesystem::path& path);

// Copies the file's content to `to` (replaced atomically, with the source's
// permission bits).
std::expected<void, std::string> copy_file(const std::filesystem::path& from,
                                           const std::filesystem::path& to);

// Sets the permission bits.
std::expected<void, std::string> set_permissions(const std::filesystem::path& path, mode_t mode);

// Removes a file; a missing file fails with ENOENT's text.
std::expected<void, std::string> remove_file(const std::filesystem::path& path);

// The names of the entries in a folder (not "." or ".."), sorted by bytes.
std::expected<std::vector<std::string>, std::string> list_dir(const std::filesystem::path& path);

}  // namespace support
