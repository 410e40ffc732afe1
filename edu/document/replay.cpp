/*
 * Turns loose JSON history entries into typed edits and finds the time at which a history ends.
 * Appending passes each entry through the normaliser, whose two lookups answer nothing for a
 * missing or mistyped member, so a bad entry is skipped and the rest still go in.
 */
#include "edu/document/replay.h"

namespace edu {
namespace {

// An unsigned 64-bit integer written without fraction or exponent.
std::optional<std::uint64_t> unsigned_member(const json::Value& entry, std::string_view key) {
    const json::Value* value = entry.find(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    return value->as_u64();
}

// The pointer refers to text owned by the entry, which must outlive it; the normaliser copies the
// text.
const std::string* text_member(const json::Value& entry, std::string_view key) {
    const json::Value* value = entry.find(key);
    return value == nullptr ? nullptr : value->as_string();
}

}  // namespace

std::optional<core::HistoryEdit> normalize_doc_history_entry(const json::Value& entry) {
    const auto t = unsigned_member(entry, "t");
    const auto pos = unsigned_member(entry, "pos");
    const std::string* del = text_member(entry, "del");
    const std::string* ins = text_member(entry, "ins");
    if (!t || !pos || del == nullptr || ins == nullptr) {
        return std::nullopt;
    }
    return core::HistoryEdit{
        .absolute_wall_ms = unsigned_member(entry, "absolute_wall_ms"),
        .del = *del,
        .ins = *ins,
        .pos = *pos,
        .t = *t,
    };
}

std::uint64_t append_doc_history_entries(std::vector<core::HistoryEntry>& history,
                                         std::span<const json::Value> entries) {
    std::uint64_t appended = 0;
    for (const json::Value& entry : entries) {
        if (auto cleaned = normalize_doc_history_entry(entry)) {
            history.emplace_back(std::move(*cleaned));
            ++appended;
        }
    }
    return appended;
}

// Searching from the back gives the last usable time, not the greatest: 100, 300, 200 answers 200.
std::uint64_t history_last_t_ms(std::span<const core::HistoryEntry> entries) {
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        if (const core::HistoryEdit* edit = entry->record()) {
            return edit->t;
        }
        // An entry not held as a typed edit is read from its JSON; without a usable `t` the search
        // goes on to the one before.
        if (const auto t = unsigned_member(*entry->value(), "t")) {
            return *t;
        }
    }
    return 0;
}

}  // namespace edu
