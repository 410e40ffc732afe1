/*
 * Starts other programs without waiting for them. spawn_detached runs a program found through PATH
 * and leaves a detached thread to collect its exit status; open_with_desktop uses it to hand a
 * link to xdg-open.
 */
#include "platform/system/system.h"

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace platform {

namespace {

std::string error_text(int errnum) {
    return fmt::format("{} (os error {})", std::strerror(errnum), errnum);
}

}  // namespace

std::expected<void, std::string> spawn_detached(const std::string& program,
                                                const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // Two extra slots hold the program name and the closing null. The pointers borrow from program
    // and args, which outlive the spawn call.
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (rc != 0) return std::unexpected(error_text(rc));
    // Nobody waits for the program; this thread only keeps it from lingering as a zombie.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

std::expected<void, std::string> open_with_desktop(std::string_view link) {
    return spawn_detached("xdg-open", {std::string(link)});
}

}  // namespace platform
