#pragma once

// Editor records: one edit of the text with the cursors around it, the editor
// mode, and the single edit that turns one text into another.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "support/json/json.h"

namespace core {

// One edit: at `pos` (in code points of the text before the edit), `del` was
// removed and `ins` inserted.
struct TextChange {
    std::uint64_t pos = 0;
    std::string del;
    std::string ins;
    std::uint64_t cursor_before = 0;
    std::uint64_t cursor_after = 0;

    friend bool operator==(const TextChange&, const TextChange&) = default;
};

enum class EditorMode { split, source };

// The edit between two texts, counted in code points: the common prefix is as
// long as it can be, and the common suffix never reaches into it. None for equal
// texts.
std::optional<TextChange> build_text_change_with_cursors(std::string_view before,
                                                         std::string_view after,
                                                         std::uint64_t cursor_before,
                                                         std::uint64_t cursor_after);

// The same, with both cursors 0.
std::optional<TextChange> build_text_change(std::string_view before, std::string_view after);

}  // namespace core

template <>
struct json::Record<core::TextChange> {
    using T = core::TextChange;
    static constexpr std::string_view name = "TextChange";
    static constexpr auto members = std::tuple{
        json::member("pos", &T::pos),
        json::member("del", &T::del),
        json::member("ins", &T::ins),
        json::member("cursor_before", &T::cursor_before, json::defaulted),
        json::member("cursor_after", &T::cursor_after, json::defaulted),
    };
};

template <>
struct json::Enum<core::EditorMode> {
    static constexpr std::string_view name = "EditorMode";
    static constexpr std::array variants = {
        std::pair{core::EditorMode::split, std::string_view{"split"}},
        std::pair{core::EditorMode::source, std::string_view{"source"}},
    };
};
