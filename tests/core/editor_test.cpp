/*
 * Checks how two texts are reduced to one edit, and how the small records of the editor are read
 * from and written to JSON. An edit holds a position, the deleted and the inserted text, and the
 * cursors before and after. The record tests fix which fields may be left out, which are written
 * back, and the exact error for bad input.
 */
#include "core/editor.h"

#include <gtest/gtest.h>

#include "core/session.h"

namespace {

TEST(BuildTextChange, FindsTheSingleEditInCodePoints) {
    struct Case {
        std::string before;
        std::string after;
        std::uint64_t pos;
        std::string del;
        std::string ins;
    };
    // The common start is taken first, then the common end of what remains; the rest is the edit.
    // So "aXa" to "a" keeps the first a and deletes "Xa" at 1. Separate differences merge into one
    // edit: in "naïve café" the ends é and e differ, so everything after "na" is replaced.
    // Positions count code points, which puts the b after 😀 at 1.
    const Case cases[] = {
        {"", "abc", 0, "", "abc"},
        {"abc", "", 0, "abc", ""},
        {"abc", "abXc", 2, "", "X"},
        {"aa", "aaa", 2, "", "a"},  // the repeated character joins the prefix
        {"abcabc", "abc", 3, "abc", ""},
        {"aXa", "a", 1, "Xa", ""},
        {"é", "éa", 1, "", "a"},  // several bytes, one position
        {"😀b", "😀c", 1, "b", "c"},
        {"naïve café", "naive cafe", 2, "ïve café", "ive cafe"},
        {"x😀y", "xy", 1, "😀", ""},
    };
    for (const Case& c : cases) {
        auto change = core::build_text_change(c.before, c.after);
        ASSERT_TRUE(change.has_value()) << c.before << " -> " << c.after;
        // Without given cursors, both are 0.
        EXPECT_EQ(*change, (core::TextChange{c.pos, c.del, c.ins, 0, 0}))
            << c.before << " -> " << c.after;
    }
}

TEST(BuildTextChange, EqualTextsGiveNoneAndCursorsAreCarried) {
    EXPECT_FALSE(core::build_text_change("", "").has_value());
    EXPECT_FALSE(core::build_text_change("same é", "same é").has_value());
    // Different cursors alone make no change: 3 and 4 are dropped because the texts are equal.
    EXPECT_FALSE(core::build_text_change_with_cursors("a", "a", 3, 4).has_value());

    auto change = core::build_text_change_with_cursors("ab", "aXb", 1, 2);
    ASSERT_TRUE(change.has_value());
    // The cursors 1 and 2 pass through as given; they are not worked out from the edit.
    EXPECT_EQ(*change, (core::TextChange{1, "", "X", 1, 2}));
}

TEST(WritingRecords, KeyEventLeavesOutSuspiciousWhenFalse) {
    auto plain = json::from_str<core::KeyEvent>(R"({"t":5,"type":"down","key":65,"flags":2})");
    ASSERT_TRUE(plain.has_value()) << plain.error();
    EXPECT_EQ(*plain, (core::KeyEvent{5, "down", 65, 2, false}));
    EXPECT_EQ(json::to_string(*plain), R"({"t":5,"type":"down","key":65,"flags":2})");
    EXPECT_EQ(json::to_string(core::KeyEvent{5, "down", 65, 2, true}),
              R"({"t":5,"type":"down","key":65,"flags":2,"suspicious":true})");

    auto array = json::from_str<core::KeyEvent>(R"([1,"up",4294967295,0])");
    ASSERT_TRUE(array.has_value()) << array.error();
    // 4294967295 is the largest value a u32 holds; RefusedInput tries the next one. The array may
    // stop after flags, as suspicious then defaults to false.
    EXPECT_EQ(array->key, 4294967295u);
    EXPECT_FALSE(array->suspicious);
}

TEST(WritingRecords, RefusedInput) {
    struct Case {
        std::string text;
        std::string failure;
    };
    // Key names are case-sensitive: "Type" does not fill type, which is then reported missing at
    // the closing brace. In the array the length names the first place without a value, 3 for
    // flags.
    const Case key_events[] = {
        {R"({"t":5,"type":"down","key":4294967296,"flags":0})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 37"},
        {R"({"t":5,"type":"down","key":-1,"flags":0})",
         "invalid value: integer `-1`, expected u32 at line 1 column 29"},
        {R"({"t":5,"type":"down","key":1})", "missing field `flags` at line 1 column 29"},
        {R"({"t":5,"Type":"down","key":1,"flags":0})", "missing field `type` at line 1 column 39"},
        {R"([1,"up",4])",
         "invalid length 3, expected struct KeyEvent with 5 elements at line 1 column 10"},
    };
    for (const Case& c : key_events) {
        auto read = json::from_str<core::KeyEvent>(c.text);
        ASSERT_FALSE(read.has_value()) << c.text;
        EXPECT_EQ(read.error(), c.failure);
    }
    // Place 2, ins, has no default, so two elements are too few.
    auto short_change = json::from_str<core::TextChange>(R"([1,"a"])");
    ASSERT_FALSE(short_change.has_value());
    EXPECT_EQ(short_change.error(),
              "invalid length 2, expected struct TextChange with 5 elements at line 1 column 7");
}

TEST(WritingRecords, TextChangeCursorsDefaultToZeroAndAreAlwaysWritten) {
    // Keys may come in any order but are written in a fixed one.
    auto change = json::from_str<core::TextChange>(R"({"ins":"x","pos":3,"del":""})");
    ASSERT_TRUE(change.has_value()) << change.error();
    EXPECT_EQ(*change, (core::TextChange{3, "", "x", 0, 0}));
    EXPECT_EQ(json::to_string(*change),
              R"({"pos":3,"del":"","ins":"x","cursor_before":0,"cursor_after":0})");
    // The fourth element is cursor_before, so 7 lands there and cursor_after stays 0.
    auto array = json::from_str<core::TextChange>(R"([3,"a","b",7])");
    ASSERT_TRUE(array.has_value()) << array.error();
    EXPECT_EQ(*array, (core::TextChange{3, "a", "b", 7, 0}));
}

TEST(WritingRecords, EditorModeNamesAreExact) {
    EXPECT_EQ(json::from_str<core::EditorMode>(R"("split")"), core::EditorMode::split);
    EXPECT_EQ(json::from_str<core::EditorMode>(R"("source")"), core::EditorMode::source);
    // A variant may also be an object with its name as the key and null as the value; writing uses
    // the plain string.
    EXPECT_EQ(json::from_str<core::EditorMode>(R"({"split":null})"), core::EditorMode::split);
    EXPECT_EQ(json::to_string(core::EditorMode::source), R"("source")");

    auto capital = json::from_str<core::EditorMode>(R"("Split")");
    ASSERT_FALSE(capital.has_value());
    EXPECT_EQ(capital.error(),
              "unknown variant `Split`, expected `split` or `source` at line 1 column 7");
    // JSON of another type fails before any name is compared, so the message differs from the one
    // for an unknown name. Only its start is checked here.
    for (std::string_view text : {"1", "true", "null", "[]"}) {
        auto read = json::from_str<core::EditorMode>(text);
        ASSERT_FALSE(read.has_value()) << text;
        EXPECT_TRUE(read.error().starts_with("expected value")) << read.error();
    }
}

}  // namespace
