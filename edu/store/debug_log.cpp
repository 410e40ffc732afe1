#include "edu/store/debug_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "edu/store/paths.h"
#include "support/files.h"
#include "support/time.h"

namespace edu {
namespace {

// Writes all of `bytes`, retrying after a signal; a write that takes no bytes
// or fails otherwise ends the attempt.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

void student_debug_log(std::string_view event, std::string_view details) {
    std::string line = support::format_rfc3339(support::now_local());
    line += ' ';
    line += event;
    line += ' ';
    line += details;
    line += '\n';

    write_all(STDERR_FILENO, "[student-debug] " + line);

    const auto logs = app_dir() / "logs";
    if (!support::create_dir_all(logs, 0777)) return;
    const int fd = ::open((logs / "student-debug.log").c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    write_all(fd, line);
    ::close(fd);
}

}  // namespace edu
