#pragma once

#include <span>
#include <string_view>

namespace frontend {

// One file of the built page, as the shell serves it.
struct Asset {
    std::string_view path;  // "/index.html"
    std::string_view mime;
    std::string_view body;
};

// Every file of the built page, in path order.
std::span<const Asset> embedded_assets();

// The asset served under `path`, or nullptr.
const Asset* find_asset(std::string_view path);

}  // namespace frontend
