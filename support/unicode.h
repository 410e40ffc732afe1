#pragma once

// Unicode helpers over UTF-8 text, built on ICU.
//
// Invalid UTF-8 is never a crash: functions that walk code points treat each
// ill-formed sequence as one U+FFFD (the way ICU's decoder does), so lengths and
// offsets stay consistent with one another.

#include <cstddef>
#include <string>
#include <string_view>

namespace support {

// The text without the characters that have the Unicode White_Space property at
// either end (U+0020, U+00A0, U+2003, U+3000, line and paragraph separators, ...).
std::string trim_white_space(std::string_view utf8);

// Full lower-case mapping, locale-independent: one code point may map to several
// ("İ" -> "i̇"), and a capital sigma at the end of a word becomes final sigma "ς".
std::string to_lower_full(std::string_view utf8);

// The text as a sequence of code points.
std::u32string code_points(std::string_view utf8);

// UTF-8 text of a code-point sequence; surrogates and values above U+10FFFF are
// written as U+FFFD.
std::string from_code_points(std::u32string_view points);

// Number of code points in the text.
std::size_t code_point_count(std::string_view utf8);

// Number of UTF-16 code units the text takes.
std::size_t utf16_length(std::string_view utf8);

// Byte offset in `utf8` of the UTF-16 offset `utf16_offset`. An offset inside a
// surrogate pair maps to the start of that code point; an offset past the end
// maps to utf8.size().
std::size_t utf16_to_byte_offset(std::string_view utf8, std::size_t utf16_offset);

// UTF-16 offset of the byte offset `byte_offset`. A byte offset inside a
// multi-byte sequence maps to the start of that code point; an offset past the
// end maps to utf16_length(utf8).
std::size_t byte_to_utf16_offset(std::string_view utf8, std::size_t byte_offset);

// Whether the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view bytes);

}  // namespace support
