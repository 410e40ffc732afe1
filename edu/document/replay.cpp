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

const std::string* text_member(const json::Value& entry, std::string_view key) {
    const json::Value* value = entry.find(key);
    return value == nullptr ? nullptr : value->as_string();
}

}  // namespace

std::optional<json::Value> normalize_doc_history_entry(const json::Value& entry) {
    const auto t = unsigned_member(entry, "t");
    const auto pos = unsigned_member(entry, "pos");
    const std::string* del = text_member(entry, "del");
    const std::string* ins = text_member(entry, "ins");
    if (!t || !pos || del == nullptr || ins == nullptr) {
        return std::nullopt;
    }
    json::Value::Object cleaned;
    cleaned.emplace("t", *t);
    cleaned.emplace("pos", *pos);
    cleaned.emplace("del", *del);
    cleaned.emplace("ins", *ins);
    if (const auto wall = unsigned_member(entry, "absolute_wall_ms")) {
        cleaned.emplace("absolute_wall_ms", *wall);
    }
    return std::optional<json::Value>(std::in_place, std::move(cleaned));
}

std::uint64_t append_doc_history_entries(std::vector<json::Value>& history,
                                         std::span<const json::Value> entries) {
    std::uint64_t appended = 0;
    for (const json::Value& entry : entries) {
        if (auto cleaned = normalize_doc_history_entry(entry)) {
            history.push_back(std::move(*cleaned));
            ++appended;
        }
    }
    return appended;
}

std::uint64_t history_last_t_ms(std::span<const json::Value> entries) {
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        if (const auto t = unsigned_member(*entry, "t")) {
            return *t;
        }
    }
    return 0;
}

}  // namespace edu
