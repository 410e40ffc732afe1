#include "support/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "support/codec.h"
#include "support/unicode.h"

namespace support {
namespace {

std::unexpected<std::string> os_failure(int errnum) {
    return std::unexpected(os_error_text(errnum));
}

// Closes a descriptor when it goes out of scope.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { close(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and reports the error close(2) gave, 0 for none.
    int close() {
        if (fd_ < 0) return 0;
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0 ? 0 : errno;
    }

  private:
    int fd_;
};

// The temporary name of write_file_atomic: short and the same length for every
// target, so that it fits wherever the target's name fits.
constexpr std::string_view temporary_prefix = ".inkwarden.";
constexpr std::string_view temporary_suffix = ".tmp";

int lock_file(int fd, int operation) {
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Reads everything from the descriptor; returns 0 or an errno.
// Reads into the string's room directly: sized for the file as fstat gives it, one
// byte more so that the end is seen without growing, and grown by half when the
// file was longer.
int read_all(int fd, std::string& out) {
    struct stat st {};
    std::size_t room = 65536;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        room = static_cast<std::size_t>(st.st_size) + 1;
    }
    std::size_t size = out.size();
    int err = 0;
    for (;;) {
        if (size == out.size()) {
            // Bytes past `size` are scratch; resize_and_overwrite leaves them unwritten.
            out.resize_and_overwrite(size + room, [](char*, std::size_t n) { return n; });
            room = out.size() / 2;
        }
        const ssize_t n = ::read(fd, out.data() + size, out.size() - size);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }
    out.resize(size);
    return err;
}

// Writes everything to the descriptor; returns 0 or an errno.
int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

std::expected<std::string, std::string> read_whole(const std::filesystem::path& path) {
    Fd fd(open_retrying(path.c_str(), O_RDONLY));
    if (!fd.valid()) return os_failure(errno);
    std::string out;
    if (const int err = read_all(fd.get(), out); err != 0) return os_failure(err);
    return out;
}

// Flushes a folder's entries to disk. Some file systems refuse fsync on a
// folder (EINVAL); the rename has happened by then, so that is not a failure.
int sync_dir(const std::filesystem::path& dir) {
    Fd fd(open_retrying(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY));
    if (!fd.valid()) return errno;
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) return errno;
    return 0;
}

// The test hook and the warning sink, read at every write.
struct Hooks {
    std::mutex mutex;
    WriteFaultHook fault;
    FileWarningSink warning;
};

Hooks& hooks() {
    static Hooks instance;
    return instance;
}

// The errno the test hook wants the step to fail with, 0 for none.
int injected_fault(WriteStep step, const std::filesystem::path& target) {
    WriteFaultHook hook;
    {
        std::lock_guard lock(hooks().mutex);
        hook = hooks().fault;
    }
    return hook ? hook(step, target) : 0;
}

void warn(std::string_view message) {
    FileWarningSink sink;
    {
        std::lock_guard lock(hooks().mutex);
        sink = hooks().warning;
    }
    if (sink) {
        sink(message);
    } else {
        fmt::print(stderr, "warning: {}\n", message);
    }
}

}  // namespace

void set_write_fault_hook(WriteFaultHook hook) {
    std::lock_guard lock(hooks().mutex);
    hooks().fault = std::move(hook);
}

void set_file_warning_sink(FileWarningSink sink) {
    std::lock_guard lock(hooks().mutex);
    hooks().warning = std::move(sink);
}

std::string os_error_text(int errnum) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not be in `buffer`.
    const char* text = strerror_r(errnum, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", text, errnum);
}

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
    auto bytes = read_whole(path);
    if (!bytes) return bytes;
    if (!is_valid_utf8(*bytes)) return std::unexpected("stream did not contain valid UTF-8");
    return bytes;
}

std::expected<std::vector<std::uint8_t>, std::string> read_file_bytes(
    const std::filesystem::path& path) {
    auto bytes = read_whole(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

std::expected<void, std::string> create_dir_all(const std::filesystem::path& path, mode_t mode) {
    if (path.empty()) return {};
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return os_failure(EEXIST);
    }
    if (errno != ENOENT) return os_failure(errno);
    const std::filesystem::path parent = path.parent_path();
    if (!parent.empty() && parent != path) {
        if (auto made = create_dir_all(parent, mode); !made) return made;
    }
    if (::mkdir(path.c_str(), mode) != 0) {
        const int err = errno;
        // Made by someone else in the meantime, or a trailing "." / "..".
        if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return os_failure(err);
    }
    return {};
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view bytes, mode_t mode) {
    return write_file_atomic(
        path, [bytes](const WritePiece& write) { return write(bytes); }, mode);
}

std::expected<void, std::string> write_file_atomic(
    const std::filesystem::path& path, const std::function<int(const WritePiece&)>& produce,
    mode_t mode) {
    const std::filesystem::path dir = path.parent_path();
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") return os_failure(EISDIR);

    if (const int err = injected_fault(WriteStep::create, path); err != 0) return os_failure(err);
    std::filesystem::path temp;
    Fd fd(-1);
    // A start-up clean-up may remove the new file between its creation and the lock;
    // then it is made again under another name.
    for (int attempt = 0; !fd.valid(); ++attempt) {
        if (attempt == 3) return os_failure(ENOENT);
        std::array<std::uint8_t, 8> salt{};
        random_bytes(salt);
        temp = dir / fmt::format("{}{}{}", temporary_prefix, hex_encode(salt), temporary_suffix);
        // O_EXCL: never write through a file or link that happens to be there.
        Fd created(open_retrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode));
        if (!created.valid()) return os_failure(errno);
        // Where the file system has no locks the write goes on unlocked; the
        // clean-up cannot lock such files either and leaves them alone.
        (void)lock_file(created.get(), LOCK_EX);
        struct stat st {};
        if (::fstat(created.get(), &st) != 0) {
            const int err = errno;
            created.close();
            ::unlink(temp.c_str());
            return os_failure(err);
        }
        if (st.st_nlink == 0) continue;
        fd = std::move(created);
    }

    auto fail = [&](int err) -> std::expected<void, std::string> {
        fd.close();
        ::unlink(temp.c_str());
        return os_failure(err);
    };

    // Replacing a file never widens who may read it: the new file keeps no
    // permission bit the old one lacked (a key file made 0600 stays 0600 when it
    // is rewritten with the default mode).
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        struct stat now {};
        if (::fstat(fd.get(), &now) != 0) return fail(errno);
        const mode_t narrowed = now.st_mode & old.st_mode & 07777;
        if (narrowed != (now.st_mode & 07777) && ::fchmod(fd.get(), narrowed) != 0)
            return fail(errno);
    }
    if (const int err = injected_fault(WriteStep::write, path); err != 0) return fail(err);
    // The disk starts on what is written while the rest is still being made, so that
    // the flush below has less left to wait for.
    constexpr off_t writeback_step = off_t{1} << 20;
    off_t written_bytes = 0;
    off_t flushed_bytes = 0;
    const int written = produce([&](std::string_view piece) {
        if (const int err = write_all(fd.get(), piece); err != 0) return err;
        written_bytes += static_cast<off_t>(piece.size());
        if (written_bytes - flushed_bytes >= writeback_step) {
            (void)::sync_file_range(fd.get(), flushed_bytes, written_bytes - flushed_bytes,
                                    SYNC_FILE_RANGE_WRITE);
            flushed_bytes = written_bytes;
        }
        return 0;
    });
    if (written != 0) return fail(written);
    if (const int err = injected_fault(WriteStep::sync_file, path); err != 0) return fail(err);
    if (::fsync(fd.get()) != 0) return fail(errno);
    // Renamed while still open and locked, so that no clean-up takes it for stale.
    if (const int err = injected_fault(WriteStep::rename, path); err != 0) return fail(err);
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);

    // The new content is in place and was flushed; what follows cannot take that
    // back, so it is reported and the write counts as done.
    if (const int err = fd.close(); err != 0)
        warn(fmt::format("closing the written file {} failed: {}", path.string(),
                         os_error_text(err)));
    int err = injected_fault(WriteStep::sync_folder, path);
    if (err == 0) err = sync_dir(dir);
    if (err != 0)
        warn(fmt::format("flushing the folder after writing {} failed: {}", path.string(),
                         os_error_text(err)));
    return {};
}

bool is_temporary_file_name(std::string_view name) {
    // "." + name + "." + 16 hex digits + ".tmp"
    constexpr std::size_t digits = 16;
    if (!name.starts_with('.') || !name.ends_with(temporary_suffix)) return false;
    name.remove_suffix(temporary_suffix.size());
    if (name.size() < 1 + 1 + 1 + digits) return false;
    const std::string_view hex = name.substr(name.size() - digits);
    if (!std::all_of(hex.begin(), hex.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        return false;
    return name[name.size() - digits - 1] == '.';
}

std::expected<std::size_t, std::string> remove_stale_temporary_files(
    const std::filesystem::path& folder) {
    if (!path_exists(folder)) return 0;
    auto names = list_dir(folder);
    if (!names) return std::unexpected(std::move(names.error()));
    std::size_t removed = 0;
    for (const std::string& name : *names) {
        if (!is_temporary_file_name(name)) continue;
        const std::filesystem::path path = folder / name;
        // O_NONBLOCK: a FIFO of that name does not hang the clean-up.
        Fd fd(open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW));
        if (!fd.valid()) continue;
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // A running write holds its lock until the rename; a crashed one holds none.
        if (lock_file(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (::unlink(path.c_str()) == 0) ++removed;
    }
    return removed;
}

std::expected<FileMetadata, std::string> file_metadata(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return os_failure(errno);
    FileMetadata meta;
    if (S_ISREG(st.st_mode)) {
        meta.kind = FileKind::file;
    } else if (S_ISDIR(st.st_mode)) {
        meta.kind = FileKind::directory;
    } else if (S_ISLNK(st.st_mode)) {
        meta.kind = FileKind::symlink;
    }
    meta.size = static_cast<std::uint64_t>(st.st_size);
    meta.mode = st.st_mode & 07777;
    return meta;
}

bool path_exists(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::expected<void, std::string> copy_file(const std::filesystem::path& from,
                                           const std::filesystem::path& to) {
    Fd fd(open_retrying(from.c_str(), O_RDONLY));
    if (!fd.valid()) return os_failure(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return os_failure(errno);
    if (S_ISDIR(st.st_mode)) return os_failure(EISDIR);
    std::string bytes;
    if (const int err = read_all(fd.get(), bytes); err != 0) return os_failure(err);
    return write_file_atomic(to, bytes, st.st_mode & 07777);
}

std::expected<void, std::string> set_permissions(const std::filesystem::path& path, mode_t mode) {
    if (::chmod(path.c_str(), mode) != 0) return os_failure(errno);
    return {};
}

std::expected<void, std::string> remove_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) return os_failure(errno);
    return {};
}

std::expected<std::vector<std::string>, std::string> list_dir(const std::filesystem::path& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return os_failure(errno);
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0) return os_failure(err);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace support
