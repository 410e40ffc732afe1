#pragma once
// Starting other programs of the desktop.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Starts `program` (looked up in PATH) with `args` as its argument vector, through no shell,
// and does not wait for it; the child is reaped in the background when it ends. The failure is
// the system's text for the failed start.
std::expected<void, std::string> spawn_detached(const std::string& program,
                                                const std::vector<std::string>& args);

// Opens `link` with the desktop's handler for it (xdg-open), the link as the only argument.
std::expected<void, std::string> open_with_desktop(std::string_view link);

}  // namespace platform
