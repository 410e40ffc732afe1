/*
 * Pins down how a document payload is made, read from JSON and written back, to the exact byte and
 * error column. The first tests cover new payloads, the next ones defaults, the array form and
 * refused input. The rest is about edit-history entries, which are kept as free JSON instead of a
 * fixed record, so odd entries must survive a round trip. Those tests share payload_text, which
 * wraps entries in a fixed payload; its length decides the columns expected in the last test.
 */
#include "core/document.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

TEST(NewDocumentPayload, SeedsTheHistoryWithTheWholeText) {
    const core::DocumentPayload empty = core::new_document_payload("");
    // An empty text gets no entry at all, not an entry that inserts nothing.
    EXPECT_TRUE(empty.doc_history.empty());
    // A new payload starts in source mode, while a stored one without a mode is read as split, as
    // MinimalPayloadTakesItsDefaults shows.
    EXPECT_EQ(empty.mode, core::EditorMode::source);

    const core::DocumentPayload hi = core::new_document_payload("Hi");
    ASSERT_EQ(hi.doc_history.size(), 1u);
    // The first entry inserts the whole text at position 0 and time 0, so replaying the history
    // from an empty text gives the document.
    EXPECT_EQ(json::to_string(hi.doc_history[0]), R"({"del":"","ins":"Hi","pos":0,"t":0})");

    const core::DocumentPayload lines = core::new_document_payload("one\ntwo\n");
    ASSERT_EQ(lines.doc_history.size(), 1u);
    // Line breaks do not split the text: two lines still make one entry.
    EXPECT_EQ(json::to_string(lines.doc_history[0]),
              R"({"del":"","ins":"one\ntwo\n","pos":0,"t":0})");
}

TEST(NewDocumentPayload, HasAFreshNonceAndOneUtcTime) {
    const core::DocumentPayload a = core::new_document_payload("x");
    const core::DocumentPayload b = core::new_document_payload("x");
    // Equal texts must still give different nonces, so the nonce cannot be derived from the text.
    EXPECT_NE(a.session_nonce, b.session_nonce);
    // The form of a random (version 4) UUID in lower case: the third group starts with 4, the
    // fourth with 8, 9, a or b.
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(a.session_nonce, uuid)) << a.session_nonce;
    for (const auto& payload : {a, b}) {
        // Equal strings here mean that both fields carry one time. The offset has to be spelled
        // +00:00; a trailing Z would fail.
        EXPECT_EQ(payload.created_at, payload.modified_at);
        EXPECT_TRUE(payload.created_at.ends_with("+00:00")) << payload.created_at;
    }
    // The whole new payload as written; the times and nonce vary.
    std::string written = json::to_string(a);
    // The varying values are replaced by N and T so that the rest can be compared byte for byte.
    // In the second pattern $1 puts back whichever of created or modified was matched.
    written = std::regex_replace(written, std::regex(R"("session_nonce":"[^"]*")"),
                                 R"("session_nonce":"N")");
    written = std::regex_replace(written, std::regex(R"("(created|modified)_at":"[^"]*")"),
                                 R"("$1_at":"T")");
    // The payload's own fields come in a fixed order, not an alphabetical one, and the empty
    // undo_revisions is left out.
    EXPECT_EQ(
        written,
        R"({"markdown":"x","cursor":0,"mode":"source","theme":null,"undo_changes":[],)"
        R"("undo_index":0,"session_keystrokes":[],"doc_history":[{"del":"","ins":"x","pos":0,"t":0}],)"
        R"("session_nonce":"N","created_at":"T","modified_at":"T"})");
}

TEST(DocumentPayloadJson, MinimalPayloadTakesItsDefaults) {
    auto read = json::from_str<core::DocumentPayload>(
        R"({"markdown":"m","cursor":2,"created_at":"c","modified_at":"d"})");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->mode, core::EditorMode::split);
    EXPECT_FALSE(read->theme.has_value());
    EXPECT_TRUE(read->undo_changes.empty() && read->session_keystrokes.empty() &&
                read->doc_history.empty() && read->undo_revisions.empty());
    EXPECT_EQ(read->undo_index, 0u);
    EXPECT_EQ(read->session_nonce, "");
    // Writing spells out the defaults that the input left out, so the text grows on its first
    // round trip. An empty undo_revisions still gets no key.
    EXPECT_EQ(json::to_string(*read),
              R"({"markdown":"m","cursor":2,"mode":"split","theme":null,"undo_changes":[],)"
              R"("undo_index":0,"session_keystrokes":[],"doc_history":[],"session_nonce":"",)"
              R"("created_at":"c","modified_at":"d"})");
}

TEST(DocumentPayloadJson, KeepsWhatItCarries) {
    // History entries come back with their keys in ascending order; undo
    // revisions are written last; times are carried as they are, unparsed.
    const std::string text =
        R"({"markdown":"m","cursor":1,"mode":"source","theme":"dark",)"
        R"("undo_changes":[{"pos":0,"del":"","ins":"m","cursor_before":0,"cursor_after":1}],)"
        R"("undo_index":1,"session_keystrokes":[{"t":1,"type":"k","key":77,"flags":0,"suspicious":true}],)"
        R"("doc_history":[{"t":3,"pos":0,"ins":"m","del":"","extra":[1,{"b":1,"a":2}]}],)"
        R"("session_nonce":"n","created_at":"yesterday","modified_at":"today","undo_revisions":["r1"]})";
    auto read = json::from_str<core::DocumentPayload>(text);
    ASSERT_TRUE(read.has_value()) << read.error();
    // The sorting reaches into nested values: {"b":1,"a":2} inside extra comes back as
    // {"a":2,"b":1}. The undo_changes and session_keystrokes entries keep the order pos, del, ins
    // and t, type, key instead.
    EXPECT_EQ(
        json::to_string(*read),
        R"({"markdown":"m","cursor":1,"mode":"source","theme":"dark",)"
        R"("undo_changes":[{"pos":0,"del":"","ins":"m","cursor_before":0,"cursor_after":1}],)"
        R"("undo_index":1,"session_keystrokes":[{"t":1,"type":"k","key":77,"flags":0,"suspicious":true}],)"
        R"("doc_history":[{"del":"","extra":[1,{"a":2,"b":1}],"ins":"m","pos":0,"t":3}],)"
        R"("session_nonce":"n","created_at":"yesterday","modified_at":"today","undo_revisions":["r1"]})");
}

TEST(DocumentPayloadJson, ArrayForm) {
    // Elements are matched to fields by place, in the order the object form is written. Eleven are
    // enough because the twelfth, undo_revisions, may be absent.
    auto eleven =
        json::from_str<core::DocumentPayload>(R"(["m",1,"source",null,[],0,[],[],"n","c","d"])");
    ASSERT_TRUE(eleven.has_value()) << eleven.error();
    EXPECT_EQ(eleven->markdown, "m");
    EXPECT_EQ(eleven->modified_at, "d");
    EXPECT_TRUE(eleven->undo_revisions.empty());

    // The five elements fill places 0 to 4. Places 5 to 8, from undo_index to session_nonce, have
    // defaults, so the first gap that counts is created_at at place 9. That is why the message
    // says length 9 and not 5.
    auto five = json::from_str<core::DocumentPayload>(R"(["m",1,"source",null,[]])");
    ASSERT_FALSE(five.has_value());
    EXPECT_EQ(
        five.error(),
        "invalid length 9, expected struct DocumentPayload with 12 elements at line 1 column 24");
}

TEST(DocumentPayloadJson, RefusedInput) {
    struct Case {
        std::string text;
        std::string failure;
    };
    // A default stands in for an absent key only, so a null mode is refused. A missing field is
    // reported at the closing brace of its own object: column 51 ends the payload, while column 87
    // ends the inner {"pos":0}. The repeated cursor fails at the end of its second key, column 35,
    // before its value is read.
    const Case cases[] = {
        {R"({"markdown":"m","created_at":"c","modified_at":"d"})",
         "missing field `cursor` at line 1 column 51"},
        {R"({"markdown":"m","cursor":1,"created_at":"c","modified_at":"d","mode":null})",
         "expected value at line 1 column 70"},
        {R"({"markdown":"m","cursor":1.5,"created_at":"c","modified_at":"d"})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 28"},
        {R"({"markdown":"m","cursor":1,"cursor":2,"created_at":"c","modified_at":"d"})",
         "duplicate field `cursor` at line 1 column 35"},
        {R"({"markdown":"m","cursor":1,"created_at":"c","modified_at":"d","undo_changes":[{"pos":0}]})",
         "missing field `del` at line 1 column 87"},
    };
    for (const Case& c : cases) {
        auto read = json::from_str<core::DocumentPayload>(c.text);
        ASSERT_FALSE(read.has_value()) << c.text;
        EXPECT_EQ(read.error(), c.failure) << c.text;
    }
}

// Edit-history entries as a history may hold them: the usual ones, and others that an older or
// another writer left (more keys, other types, keys twice, not an object at all).
constexpr std::string_view stored_entries[] = {
    R"({"del":"","ins":"# Naïve","pos":0,"t":0})",
    R"({"absolute_wall_ms":1767225600123,"del":"","ins":" café 😀","pos":7,"t":1500})",
    R"({ "t" : 18446744073709551615 , "pos":3, "ins":"a\"b\\c\n\u0001\u001f\u007f\/", "del":"\ud83d\ude00" })",
    R"({"t":2,"absolute_wall_ms":0,"pos":1,"del":"\t","ins":"\u00e9"})",
    R"({"del":"x","ins":"","pos":2,"t":9,"extra":true})",
    R"({"del":"","ins":"q","pos":0,"t":1,"meta":{"z":[{}],"a":"b"}})",
    R"({"del":"","ins":"y","pos":1,"t":5,"absolute_wall_ms":null})",
    R"({"del":"","ins":"y","pos":1,"t":2,"absolute_wall_ms":1.5})",
    R"({"absolute_wall_ms":-3,"del":"","ins":"","pos":0,"t":1})",
    R"({"absolute_wall_ms":18446744073709551616,"del":"","ins":"","pos":0,"t":1})",
    R"({"del":"","ins":"y","pos":1,"t":5.0})",
    R"({"del":"","ins":"z","pos":1e2,"t":3})",
    R"({"del":"","ins":"z","pos":0,"t":-0})",
    R"({"del":"","ins":"y","pos":-1,"t":5})",
    R"({"del":"","ins":"y","pos":1,"t":5,"t":6})",
    R"({"del":"a","del":"b","ins":"","pos":1,"t":5})",
    R"({"del":"","ins":"y","pos":1})",
    R"({"del":null,"ins":"y","pos":1,"t":2})",
    R"({"Del":"","ins":"z","pos":0,"t":1})",
    R"({"del":"","ins":7,"pos":0,"t":1})",
    R"({})",
    R"([0,"",null])",
    R"("text")",
    R"(42)",
    R"(null)",
};

// A payload in its written form around the given history entries.
std::string payload_text(std::string_view history) {
    // The text before the history is 127 bytes long, so the first entry starts at column 128.
    // Changing anything in it shifts the columns expected by BrokenHistoryEntriesFailAtTheirPlace.
    return R"({"markdown":"m","cursor":0,"mode":"split","theme":null,"undo_changes":[],)"
           R"("undo_index":0,"session_keystrokes":[],"doc_history":[)" +
           std::string(history) + R"(],"session_nonce":"","created_at":"c","modified_at":"d"})";
}

// The signature covers the payload as written again, so every entry must be written exactly as
// its dynamic JSON value is: keys in ascending byte order, the same numbers and escapes.
TEST(DocumentPayloadJson, HistoryEntriesAreWrittenBackAsTheirJsonValues) {
    std::string all;
    std::string written;
    for (const std::string_view entry : stored_entries) {
        auto value = json::parse(entry);
        ASSERT_TRUE(value.has_value()) << value.error();
        // The expected text comes from parsing the entry alone as plain JSON and writing that
        // value.
        const std::string expected = json::to_string(*value);
        // Both ways in are tried, straight from the text and from an already parsed value, since
        // both must give the same entry.
        for (auto read :
             {json::from_str<core::DocumentPayload>(payload_text(entry)),
              json::from_value<core::DocumentPayload>(*json::parse(payload_text(entry)))}) {
            ASSERT_TRUE(read.has_value()) << entry << ": " << read.error();
            ASSERT_EQ(read->doc_history.size(), 1u) << entry;
            EXPECT_EQ(json::to_string(read->doc_history[0]), expected) << entry;
            EXPECT_EQ(json::to_string_pretty(read->doc_history[0]), json::to_string_pretty(*value))
                << entry;
            EXPECT_EQ(json::to_value(read->doc_history[0]), *value) << entry;
        }
        all += all.empty() ? "" : ",";
        all += entry;
        written += written.empty() ? "" : ",";
        written += expected;
    }
    // All entries now go into one history, which also shows that each entry ends where the next
    // begins, whatever its type.
    auto read = json::from_str<core::DocumentPayload>(payload_text(all));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(json::to_string(*read), payload_text(written));
    // The literal guards against both writers changing in the same way. It shows what is
    // normalized: 18446744073709551615 still fits 64 bits and stays whole, while one more becomes
    // 1.8446744073709552e19; 1e2 becomes 100.0 and -0 becomes -0.0. Of a repeated key the last
    // value stays, so t 5 then 6 gives 6. Escapes are written in their shortest form: \/ becomes a
    // plain slash.
    EXPECT_EQ(written,
              R"({"del":"","ins":"# Naïve","pos":0,"t":0},)"
              R"({"absolute_wall_ms":1767225600123,"del":"","ins":" café 😀","pos":7,"t":1500},)"
              "{\"del\":\"😀\",\"ins\":\"a\\\"b\\\\c\\n\\u0001\\u001f\x7f/\",\"pos\":3,"
              "\"t\":18446744073709551615},"
              R"({"absolute_wall_ms":0,"del":"\t","ins":"é","pos":1,"t":2},)"
              R"({"del":"x","extra":true,"ins":"","pos":2,"t":9},)"
              R"({"del":"","ins":"q","meta":{"a":"b","z":[{}]},"pos":0,"t":1},)"
              R"({"absolute_wall_ms":null,"del":"","ins":"y","pos":1,"t":5},)"
              R"({"absolute_wall_ms":1.5,"del":"","ins":"y","pos":1,"t":2},)"
              R"({"absolute_wall_ms":-3,"del":"","ins":"","pos":0,"t":1},)"
              R"({"absolute_wall_ms":1.8446744073709552e19,"del":"","ins":"","pos":0,"t":1},)"
              R"({"del":"","ins":"y","pos":1,"t":5.0},{"del":"","ins":"z","pos":100.0,"t":3},)"
              R"({"del":"","ins":"z","pos":0,"t":-0.0},{"del":"","ins":"y","pos":-1,"t":5},)"
              R"({"del":"","ins":"y","pos":1,"t":6},{"del":"b","ins":"","pos":1,"t":5},)"
              R"({"del":"","ins":"y","pos":1},{"del":null,"ins":"y","pos":1,"t":2},)"
              R"({"Del":"","ins":"z","pos":0,"t":1},{"del":"","ins":7,"pos":0,"t":1},)"
              R"({},[0,"",null],"text",42,null)");
}

// A history entry that is no JSON fails the payload as any broken JSON does, at its place.
TEST(DocumentPayloadJson, BrokenHistoryEntriesFailAtTheirPlace) {
    struct Case {
        std::string entry;
        std::string failure;
    };
    const Case cases[] = {
        {R"({"del":"","ins":"y","pos":01,"t":5})", "invalid number at line 1 column 155"},
        {R"({"del":"","ins":"\x","pos":1,"t":5})", "invalid escape at line 1 column 146"},
        {R"({"del":"","ins":"y" "pos":1,"t":5})", "expected `,` or `}` at line 1 column 148"},
        {R"({"del":"","ins":"y","pos":1,"t":5,})", "trailing comma at line 1 column 162"},
        {R"({"del":"","ins":"y","pos":1,"t":})", "expected value at line 1 column 160"},
        {"{\"del\":\"\",\"ins\":\"\xff\",\"pos\":1,\"t\":5}",
         "invalid unicode code point at line 1 column 146"},
        {"{\"del\":\"\",\"ins\":\"a\nb\",\"pos\":1,\"t\":5}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {R"({"del":"","ins":"y","pos":1,"t":5,"x":[[[[)" + std::string(130, '['),
         "recursion limit exceeded at line 1 column 290"},
        {R"({"del":"","ins":"y","pos":1,"t":5)", "expected `,` or `}` at line 1 column 161"},
    };
    for (const Case& c : cases) {
        auto read = json::from_str<core::DocumentPayload>(payload_text(c.entry));
        ASSERT_FALSE(read.has_value()) << c.entry;
        EXPECT_EQ(read.error(), c.failure) << c.entry;
    }
}

}  // namespace
