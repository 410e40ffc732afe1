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

struct DocumentPayload {
    std::string markdown;
    std::uint64_t cursor = 0;
    EditorMode mode = EditorMode::split;
    std::optional<std::string> theme;  // written as null when none
    std::vector<TextChange> undo_changes;
    std::uint64_t undo_index = 0;
    std::vector<KeyEvent> session_keystrokes;
    std::vector<json::Value> doc_history;  // edit-history entries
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
