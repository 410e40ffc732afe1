#pragma once

// One recorded keystroke, carried in the document payload's keystroke list as it
// was read. Nothing here interprets its members.

#include <cstdint>
#include <string>
#include <tuple>

#include "support/json/json.h"

namespace core {

struct KeyEvent {
    std::uint64_t t = 0;
    std::string type;
    std::uint32_t key = 0;
    std::uint32_t flags = 0;
    bool suspicious = false;  // written only when true

    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

}  // namespace core

template <>
struct json::Record<core::KeyEvent> {
    using T = core::KeyEvent;
    static constexpr std::string_view name = "KeyEvent";
    static constexpr auto members = std::tuple{
        json::member("t", &T::t),
        json::member("type", &T::type),
        json::member("key", &T::key),
        json::member("flags", &T::flags),
        json::member("suspicious", &T::suspicious, json::defaulted, json::Emit::skip_when_empty),
    };
};
