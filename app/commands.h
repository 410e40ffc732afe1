#pragma once
// Small commands of the page: spelling, the support e-mail link and the page's own debug log.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/spell/spell_checker.h"
#include "support/json/json.h"

namespace app {

struct CheckSpellingRequest {
    std::string text;
    std::optional<std::string> language;
};

struct SpellingRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool operator==(const SpellingRange&) const = default;
};

struct DebugLogRequest {
    std::string event;
    std::optional<std::string> details;
};

// The misspelt ranges of the text, in UTF-16 code units, ascending. A blank language lets the
// checker choose. Never fails.
std::vector<SpellingRange> check_spelling(platform::SpellChecker& checker,
                                          const CheckSpellingRequest& request);

// Opens a mail client with `mailto_url`. Only links to `support_address` are opened, and only
// with a subject and a body in their query; the link goes to `open_link` as it came.
using OpenLink = std::function<std::expected<void, std::string>(std::string_view link)>;
std::expected<void, std::string> open_support_email(std::string_view mailto_url,
                                                    std::string_view support_address,
                                                    const OpenLink& open_link);

// Writes the page's event to the debug log as "frontend.<event>".
void student_frontend_debug_log(const DebugLogRequest& request);

}  // namespace app

template <>
struct json::Record<app::CheckSpellingRequest> {
    using T = app::CheckSpellingRequest;
    static constexpr std::string_view name = "CheckSpellingRequest";
    static constexpr auto members = std::tuple{
        json::member("text", &T::text),
        json::member("language", &T::language, json::optional),
    };
};

template <>
struct json::Record<app::SpellingRange> {
    using T = app::SpellingRange;
    static constexpr std::string_view name = "SpellingRange";
    static constexpr auto members = std::tuple{
        json::member("start", &T::start),
        json::member("end", &T::end),
    };
};

template <>
struct json::Record<app::DebugLogRequest> {
    using T = app::DebugLogRequest;
    static constexpr std::string_view name = "DebugLogRequest";
    static constexpr auto members = std::tuple{
        json::member("event", &T::event),
        json::member("details", &T::details, json::optional),
    };
};
