/*
 * Fills a fresh payload from the text, reading the clock once so that both times are the same
 * string.
 */
#include "core/document.h"

#include "support/codec.h"
#include "support/time.h"

namespace core {

DocumentPayload new_document_payload(std::string markdown) {
    const std::string now = support::format_rfc3339(support::in_utc(support::now_utc()));
    DocumentPayload payload;
    if (!markdown.empty()) {
        // The whole starting text as one insertion at position 0, time 0.
        HistoryEdit whole;
        whole.ins = markdown;
        payload.doc_history.push_back(std::move(whole));
    }
    // Moved only after the history entry has taken its copy, which would otherwise find the text
    // gone.
    payload.markdown = std::move(markdown);
    payload.mode = EditorMode::source;
    payload.session_nonce = support::uuid_v4();
    payload.created_at = now;
    payload.modified_at = now;
    return payload;
}

}  // namespace core
