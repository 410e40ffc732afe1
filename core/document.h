#pragma once

// The writing core's document: the text, the editor state around it, the edit
// history, and the document's identity and times.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/editor.h"
#include "core/session.h"
#include "support/json/json.h"

namespace core {

// One edit as the edit history records it: at `pos` (code points) `del` was removed and `ins`
// inserted, at `t` milliseconds on the time line of whoever made the entry; `absolute_wall_ms`
// is the wall-clock time of the edit in milliseconds since 1970. The members are declared in
// ascending order of their keys, the order in which a history entry is written.
struct HistoryEdit {
    std::optional<std::uint64_t> absolute_wall_ms;  // left out when none
    std::string del;
    std::string ins;
    std::uint64_t pos = 0;
    std::uint64_t t = 0;

    friend bool operator==(const HistoryEdit&, const HistoryEdit&) = default;
};

}  // namespace core

template <>
struct json::Record<core::HistoryEdit> {
    using T = core::HistoryEdit;
    static constexpr std::string_view name = "HistoryEdit";
    static constexpr auto members = std::tuple{
        json::member("absolute_wall_ms", &T::absolute_wall_ms, json::optional,
                     json::Emit::skip_when_none),
        json::member("del", &T::del),
        json::member("ins", &T::ins),
        json::member("pos", &T::pos),
        json::member("t", &T::t),
    };
};

namespace core {

// An entry of the edit history: a HistoryEdit, or, in a history read from a file, whatever
// other JSON value it holds, kept as it was read. Written either way as its JSON value is.
using HistoryEntry = json::Dynamic<HistoryEdit>;

struct DocumentPayload {
    std::string markdown;
    std::uint64_t cursor = 0;
    EditorMode mode = EditorMode::split;
    std::optional<std::string> theme;  // written as null when none
    std::vector<TextChange> undo_changes;
    std::uint64_t undo_index = 0;
    std::vector<KeyEvent> session_keystrokes;
    std::vector<HistoryEntry> doc_history;
    std::string session_nonce;
    std::string created_at;                   // RFC 3339, carried as text
    std::string modified_at;                  // RFC 3339, carried as text
    std::vector<std::string> undo_revisions;  // left out when empty

    friend bool operator==(const DocumentPayload&, const DocumentPayload&) = default;
};

// A new document of the text: mode "source", a new random nonce, both times the
// current UTC time, and, for a text that is not empty, one history entry that
// inserts the whole text at position 0 at time 0.
DocumentPayload new_document_payload(std::string markdown);

}  // namespace core

template <>
struct json::Record<core::DocumentPayload> {
    using T = core::DocumentPayload;
    static constexpr std::string_view name = "DocumentPayload";
    static constexpr auto members = std::tuple{
        json::member("markdown", &T::markdown),
        json::member("cursor", &T::cursor),
        json::member("mode", &T::mode, json::defaulted),
        json::member("theme", &T::theme, json::optional, json::Emit::null_when_none),
        json::member("undo_changes", &T::undo_changes, json::defaulted),
        json::member("undo_index", &T::undo_index, json::defaulted),
        json::member("session_keystrokes", &T::session_keystrokes, json::defaulted),
        json::member("doc_history", &T::doc_history, json::defaulted),
        json::member("session_nonce", &T::session_nonce, json::defaulted),
        json::member("created_at", &T::created_at),
        json::member("modified_at", &T::modified_at),
        json::member("undo_revisions", &T::undo_revisions, json::defaulted,
                     json::Emit::skip_when_empty),
    };
};
