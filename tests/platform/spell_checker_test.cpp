#include "platform/spell/spell_checker.h"

#include <gtest/gtest.h>

#include <thread>

namespace platform {
void PrintTo(const MisspeltRange& r, std::ostream* os) {
    *os << "[" << r.start << "," << r.end << ")";
}
}  // namespace platform

namespace {

using platform::MisspeltRange;
using Ranges = std::vector<MisspeltRange>;

class SpellCheckerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!checker.has_dictionary()) GTEST_SKIP() << "no en_US dictionary installed";
    }
    platform::SpellChecker checker;
};

TEST_F(SpellCheckerTest, RangesCountUtf16CodeUnits) {
    struct Case {
        const char* text;
        Ranges expected;
    };
    const Case cases[] = {
        {"", {}},
        {"The quick brown fox.", {}},
        {"Helo world", {{0, 4}}},
        // Word at the very end ends at the text's UTF-16 length.
        {"a good wrld", {{7, 11}}},
        // Two misspelt words side by side, ascending.
        {"teh wrld", {{0, 3}, {4, 8}}},
        // An emoji outside the BMP takes two code units.
        {"\xF0\x9F\x98\x80 teh", {{3, 6}}},
        // A sign of three UTF-8 bytes is one UTF-16 code unit.
        {"\xE2\x82\xAC wrld", {{2, 6}}},
        // Apostrophes inside words, straight and curly, are part of the word.
        {"don't can\xE2\x80\x99t", {}},
        // Numbers and words carrying digits are not spelling.
        {"123 4.5 mp3", {}},
        {"Hello, wrld! (teh)", {{7, 11}, {14, 17}}},
    };
    for (const Case& c : cases) EXPECT_EQ(checker.check(c.text), c.expected) << c.text;
}

TEST_F(SpellCheckerTest, LanguageChoosesTheDictionaryWithFallback) {
    const Ranges expected{{0, 4}};
    EXPECT_EQ(checker.check("Helo", "en-US"), expected);
    EXPECT_EQ(checker.check("Helo", "  en_US  "), expected);
    EXPECT_EQ(checker.check("Helo", "   "), expected);
    // No dictionary for it here: the default language is used.
    EXPECT_EQ(checker.check("Helo", "xx-YY"), expected);
    // A language is never a path.
    EXPECT_EQ(checker.check("Helo", "../../etc/passwd"), expected);
}

TEST(SpellCheckerWithoutDictionary, ReportsNothing) {
    platform::SpellChecker none("/nonexistent-folder");
    EXPECT_FALSE(none.has_dictionary());
    EXPECT_TRUE(none.check("Helo wrld").empty());
}

TEST_F(SpellCheckerTest, ConcurrentChecksAgree) {
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                if (checker.check("teh wrld") != Ranges{{0, 3}, {4, 8}}) ++mismatches;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
