#pragma once

// File-system helpers. Failures carry the operating system's description followed
// by " (os error N)", e.g. "No such file or directory (os error 2)".

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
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
//
// The temporary file has a short name of its own (".inkwarden.<16 hex digits>.tmp"),
// so any name the folder accepts can be written, and it is locked (flock) while the
// write runs, so that remove_stale_temporary_files can tell a running write from one
// that a crash left behind. Once the rename has put the new file in place the write
// counts as done: a failure to flush the folder afterwards is reported to the
// warning sink, not to the caller.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view bytes, mode_t mode = 0644);

// The same, with the content made piece by piece while it is written, so that a large content
// need not be held whole: `produce` hands each piece in order to the function it is given,
// which writes it and answers 0 or an errno; `produce` answers 0, or the first errno it got.
using WritePiece = std::function<int(std::string_view piece)>;
std::expected<void, std::string> write_file_atomic(
    const std::filesystem::path& path, const std::function<int(const WritePiece&)>& produce,
    mode_t mode = 0644);

// Whether a file name has the form of write_file_atomic's temporary files:
// "." + some name + "." + 16 lower-case hex digits + ".tmp". Earlier versions
// named them after the target (".<target name>.<hex>.tmp"); both forms match.
bool is_temporary_file_name(std::string_view name);

// Removes the temporary files (is_temporary_file_name) in the folder that no
// running write holds: those a crash left between creating the file and the
// rename. Meant for folders only this program writes. Answers how many were
// removed; a missing folder removes nothing.
std::expected<std::size_t, std::string> remove_stale_temporary_files(
    const std::filesystem::path& folder);

// Where write_file_atomic reports a problem that came after the new content was in
// place (the folder could not be flushed). The default writes a line to standard
// error; an empty sink restores it.
using FileWarningSink = std::function<void(std::string_view message)>;
void set_file_warning_sink(FileWarningSink sink);

// Failure points for tests: the steps of write_file_atomic, and a hook asked
// before each one. The hook answers an errno for the step to fail with, or 0 to
// let it run. An empty hook (the default) lets every step run.
enum class WriteStep { create, write, sync_file, rename, sync_folder };
using WriteFaultHook = std::function<int(WriteStep step, const std::filesystem::path& target)>;
void set_write_fault_hook(WriteFaultHook hook);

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
