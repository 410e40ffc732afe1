/*
 * Builds asset URLs, pixel rectangles and error texts, and settles command answers. Explicit
 * answers and the destructor's fallback all end in settle, which takes the stored callback out
 * under the state's mutex, so it runs at most once.
 */
#include "platform/shell/shell.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace platform {

std::string asset_url(std::string_view path) {
    return fmt::format("{}://{}{}", asset_scheme, asset_host, path);
}

namespace {

// Bounds come from the page: a double of any size (or none) must not reach a cast to int.
int clamped_pixels(double value, int low) {
    // NaN passes through clamp unchanged, since its comparisons are false, and casting it to int
    // is undefined.
    if (std::isnan(value)) value = 0;
    // Clamping precedes truncation: a width of 0.4 becomes 1, and 1e9 becomes 32767.
    value = std::clamp(value, static_cast<double>(low), static_cast<double>(max_view_extent));
    return static_cast<int>(value);
}

}  // namespace

PixelRect pixel_rect(const Rect& bounds) {
    return PixelRect{
        .x = clamped_pixels(bounds.x, -max_view_extent),
        .y = clamped_pixels(bounds.y, -max_view_extent),
        .width = clamped_pixels(bounds.width, 1),
        .height = clamped_pixels(bounds.height, 1),
    };
}

std::string command_not_found_error(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

std::string invalid_args_error(std::string_view command, std::string_view key,
                               std::string_view message) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, message);
}

struct Responder::State {
    std::mutex mutex;
    bool answered = false;
    Deliver deliver;
};

Responder::Responder(Deliver deliver) : state_(std::make_shared<State>()) {
    state_->deliver = std::move(deliver);
}

Responder::~Responder() {
    // A moved-from responder has no state, so only the current holder reports the drop.
    if (state_ && !answered()) reject("command was dropped without an answer");
}

bool Responder::answered() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->answered;
}

void Responder::resolve(std::string json) { settle(true, std::move(json)); }

void Responder::reject(std::string error) { settle(false, std::move(error)); }

void Responder::settle(bool ok, std::string text) {
    if (!state_) return;
    Deliver deliver;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->answered) return;
        state_->answered = true;
        // Moving the callback out also releases what it captured once this call ends.
        deliver = std::move(state_->deliver);
    }
    // Runs unlocked on the answering thread, so the callback may call answered() without
    // deadlocking.
    if (deliver) deliver(ok, std::move(text));
}

}  // namespace platform
