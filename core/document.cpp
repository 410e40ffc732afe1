#include "core/document.h"

#include "support/codec.h"
#include "support/time.h"

namespace core {

DocumentPayload new_document_payload(std::string markdown) {
    const std::string now = support::format_rfc3339(support::in_utc(support::now_utc()));
    DocumentPayload payload;
    if (!markdown.empty()) {
        // The whole starting text as one insertion at position 0, time 0.
        payload.doc_history.push_back(json::Value::object({
            {"del", json::Value(std::string())},
            {"ins", json::Value(markdown)},
            {"pos", json::Value(std::uint64_t{0})},
            {"t", json::Value(std::uint64_t{0})},
        }));
    }
    payload.markdown = std::move(markdown);
    payload.mode = EditorMode::source;
    payload.session_nonce = support::uuid_v4();
    payload.created_at = now;
    payload.modified_at = now;
    return payload;
}

}  // namespace core
