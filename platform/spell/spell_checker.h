#pragma once
// Spell checking with Hunspell dictionaries over ICU word boundaries. Ranges count UTF-16 code
// units, the unit of the page's string offsets.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct MisspeltRange {
    std::size_t start = 0;  // first UTF-16 code unit
    std::size_t end = 0;    // one past the last
    bool operator==(const MisspeltRange&) const = default;
};

class SpellChecker {
  public:
    // Dictionaries are looked up as <folder>/<lang>.aff and .dic, "en-US" naming en_US.
    explicit SpellChecker(std::filesystem::path dictionary_folder = "/usr/share/hunspell",
                          std::string default_language = "en_US");
    ~SpellChecker();
    SpellChecker(const SpellChecker&) = delete;
    SpellChecker& operator=(const SpellChecker&) = delete;

    // The misspelt words of `utf8_text`, ascending and not overlapping. `language` names the
    // dictionary ("en-US"); none, or one without a dictionary here, uses the default language.
    // Without any dictionary nothing is reported misspelt. Safe to call from any thread.
    std::vector<MisspeltRange> check(std::string_view utf8_text,
                                     std::optional<std::string_view> language = std::nullopt);

    // Whether a dictionary for `language` (or the default) can be used.
    bool has_dictionary(std::optional<std::string_view> language = std::nullopt);

  private:
    class Dictionary;
    Dictionary* dictionary_for(std::optional<std::string_view> language);

    std::filesystem::path folder_;
    std::string default_language_;
    std::mutex mutex_;
    // Keyed by the dictionary's file name; null when it could not be loaded.
    std::map<std::string, std::unique_ptr<Dictionary>> dictionaries_;
};

}  // namespace platform
