#include "core/document.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

TEST(NewDocumentPayload, SeedsTheHistoryWithTheWholeText) {
    const core::DocumentPayload empty = core::new_document_payload("");
    EXPECT_TRUE(empty.doc_history.empty());
    EXPECT_EQ(empty.mode, core::EditorMode::source);

    const core::DocumentPayload hi = core::new_document_payload("Hi");
    ASSERT_EQ(hi.doc_history.size(), 1u);
    EXPECT_EQ(json::to_string(hi.doc_history[0]), R"({"del":"","ins":"Hi","pos":0,"t":0})");

    const core::DocumentPayload lines = core::new_document_payload("one\ntwo\n");
    ASSERT_EQ(lines.doc_history.size(), 1u);
    EXPECT_EQ(json::to_string(lines.doc_history[0]),
              R"({"del":"","ins":"one\ntwo\n","pos":0,"t":0})");
}

TEST(NewDocumentPayload, HasAFreshNonceAndOneUtcTime) {
    const core::DocumentPayload a = core::new_document_payload("x");
    const core::DocumentPayload b = core::new_document_payload("x");
    EXPECT_NE(a.session_nonce, b.session_nonce);
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(a.session_nonce, uuid)) << a.session_nonce;
    for (const auto& payload : {a, b}) {
        EXPECT_EQ(payload.created_at, payload.modified_at);
        EXPECT_TRUE(payload.created_at.ends_with("+00:00")) << payload.created_at;
    }
    // The whole new payload as written; the times and nonce vary.
    std::string written = json::to_string(a);
    written = std::regex_replace(written, std::regex(R"("session_nonce":"[^"]*")"),
                                 R"("session_nonce":"N")");
    written = std::regex_replace(written, std::regex(R"("(created|modified)_at":"[^"]*")"),
                                 R"("$1_at":"T")");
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
    EXPECT_EQ(
        json::to_string(*read),
        R"({"markdown":"m","cursor":1,"mode":"source","theme":"dark",)"
        R"("undo_changes":[{"pos":0,"del":"","ins":"m","cursor_before":0,"cursor_after":1}],)"
        R"("undo_index":1,"session_keystrokes":[{"t":1,"type":"k","key":77,"flags":0,"suspicious":true}],)"
        R"("doc_history":[{"del":"","extra":[1,{"a":2,"b":1}],"ins":"m","pos":0,"t":3}],)"
        R"("session_nonce":"n","created_at":"yesterday","modified_at":"today","undo_revisions":["r1"]})");
}

TEST(DocumentPayloadJson, ArrayForm) {
    auto eleven =
        json::from_str<core::DocumentPayload>(R"(["m",1,"source",null,[],0,[],[],"n","c","d"])");
    ASSERT_TRUE(eleven.has_value()) << eleven.error();
    EXPECT_EQ(eleven->markdown, "m");
    EXPECT_EQ(eleven->modified_at, "d");
    EXPECT_TRUE(eleven->undo_revisions.empty());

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

}  // namespace
