/*
 * Finds the words of a UTF-8 text that a Hunspell dictionary rejects and returns them as UTF-16
 * ranges. A check resolves the language to a dictionary, loaded on first use and cached by name,
 * then ICU cuts the text into words and those made of letters go to Hunspell one at a time. One
 * mutex covers the cache and the Hunspell calls, so checks on one instance run one after another.
 */
#include "platform/spell/spell_checker.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <hunspell/hunspell.hxx>

namespace platform {

class SpellChecker::Dictionary {
  public:
    Dictionary(const std::filesystem::path& aff, const std::filesystem::path& dic)
        : hunspell_(aff.c_str(), dic.c_str()) {}
    bool spell(const std::string& word) { return hunspell_.spell(word); }

  private:
    Hunspell hunspell_;
};

namespace {

// "en-US", " en_US " -> "en_US".
std::string dictionary_name(std::string_view language) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!language.empty() && blank(language.front())) language.remove_prefix(1);
    while (!language.empty() && blank(language.back())) language.remove_suffix(1);
    std::string name(language);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

bool has_digit(const icu::UnicodeString& word) {
    for (int32_t i = 0; i < word.length();) {
        UChar32 c = word.char32At(i);
        if (u_isdigit(c)) return true;
        // A character beyond U+FFFF takes two code units, so the step keeps surrogate pairs whole.
        i += U16_LENGTH(c);
    }
    return false;
}

}  // namespace

SpellChecker::SpellChecker(std::filesystem::path dictionary_folder, std::string default_language)
    : folder_(std::move(dictionary_folder)), default_language_(std::move(default_language)) {}

// Defaulted here because the map's unique_ptr needs the complete Dictionary type to delete it.
SpellChecker::~SpellChecker() = default;

// The caller must hold mutex_, as this may add to the map. The result stays owned by the map,
// whose entries are not removed before destruction.
SpellChecker::Dictionary* SpellChecker::dictionary_for(std::optional<std::string_view> language) {
    auto load = [&](const std::string& name) -> Dictionary* {
        // The name becomes a file name under folder_, so "../x" yields null before any file is
        // looked up.
        if (name.empty() || name.find('/') != std::string::npos || name.starts_with('.'))
            return nullptr;
        auto it = dictionaries_.find(name);
        if (it == dictionaries_.end()) {
            std::unique_ptr<Dictionary> loaded;
            auto aff = folder_ / (name + ".aff");
            auto dic = folder_ / (name + ".dic");
            std::error_code ec;
            if (std::filesystem::is_regular_file(aff, ec) &&
                std::filesystem::is_regular_file(dic, ec))
                loaded = std::make_unique<Dictionary>(aff, dic);
            // A missing dictionary is cached as null too: the disk is not probed again, and files
            // installed later go unnoticed by this instance.
            it = dictionaries_.emplace(name, std::move(loaded)).first;
        }
        return it->second.get();
    };
    if (language) {
        if (Dictionary* found = load(dictionary_name(*language))) return found;
    }
    // The default is used as given, without trimming or replacing '-', so it must already match
    // the file name, as en_US does.
    return load(default_language_);
}

bool SpellChecker::has_dictionary(std::optional<std::string_view> language) {
    std::lock_guard lock(mutex_);
    return dictionary_for(language) != nullptr;
}

std::vector<MisspeltRange> SpellChecker::check(std::string_view utf8_text,
                                               std::optional<std::string_view> language) {
    std::vector<MisspeltRange> ranges;
    if (utf8_text.empty()) return ranges;
    std::lock_guard lock(mutex_);
    Dictionary* dictionary = dictionary_for(language);
    if (!dictionary) return ranges;

    // Malformed UTF-8 turns into U+FFFD here, and the ranges count units of this converted text.
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8_text.data(), static_cast<int32_t>(utf8_text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> words(
        icu::BreakIterator::createWordInstance(icu::Locale::getUS(), status));
    if (U_FAILURE(status)) return ranges;
    words->setText(text);

    std::string word_utf8;
    int32_t start = words->first();
    for (int32_t end = words->next(); end != icu::BreakIterator::DONE;
         start = end, end = words->next()) {
        // The status describes the segment that ends at the current boundary, which is start to
        // end.
        int32_t rule = words->getRuleStatus();
        // Only words of letters: numbers, punctuation, blanks, kana and ideographs are skipped.
        if (rule < UBRK_WORD_LETTER || rule >= UBRK_WORD_LETTER_LIMIT) continue;
        icu::UnicodeString word = text.tempSubStringBetween(start, end);
        // ICU also counts mixed words such as "mp3" as letters, so they are dropped here.
        if (has_digit(word)) continue;
        word_utf8.clear();
        word.toUTF8String(word_utf8);
        if (dictionary->spell(word_utf8)) continue;
        // If "wrld" is rejected in "é wrld", the range is 2 to 4 + 2 = 6, although the word starts
        // at byte 3 of the UTF-8 input.
        ranges.push_back(
            MisspeltRange{static_cast<std::size_t>(start), static_cast<std::size_t>(end)});
    }
    return ranges;
}

}  // namespace platform
