/*
 * Walks UTF-8 text one code point at a time with ICU's macros and builds trimming, lower-casing,
 * conversion to and from code points, counting and UTF-16 offset mapping on one decoder. That
 * decoder turns an ill-formed sequence into a single U+FFFD and still moves on, so the loops end
 * on malformed bytes and agree on where each code point starts. The validity check decodes in the
 * same way but rejects instead of replacing; lower-casing uses it to decide whether its input
 * first needs a round trip through code points. No state is kept between calls.
 */
#include "support/unicode.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace support {
namespace {

constexpr char32_t replacement_character = 0xFFFD;

// Decodes the code point at `i` and moves `i` past it. An ill-formed sequence
// (its maximal prefix) decodes as U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    // The caller must make sure that `i` is below `s.size()`. The cast keeps bytes from 0x80 up
    // from turning negative where char is signed, which would let them pass as ASCII.
    const auto first = static_cast<std::uint8_t>(s[i]);
    if (first < 0x80) {
        ++i;
        return first;
    }
    // A sequence has at most four bytes; decoding from a window of four keeps
    // ICU's 32-bit offsets small whatever the length of the text.
    const std::string_view window = s.substr(i, 4);
    std::int32_t pos = 0;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(window.data()), pos,
            static_cast<std::int32_t>(window.size()), c);
    i += static_cast<std::size_t>(pos);
    // U8_NEXT reports an ill-formed sequence as a negative value, with `pos` already past the
    // bytes it covers.
    return c < 0 ? replacement_character : static_cast<char32_t>(c);
}

void append_code_point(std::string& out, char32_t c) {
    // The macro below does not check its argument, so surrogates and values that are too large
    // must be replaced first; what is left fits the four bytes of the buffer.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = replacement_character;
    char buffer[4];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, c);
    out.append(buffer, static_cast<std::size_t>(length));
}

bool is_white_space(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

}  // namespace

std::string trim_white_space(std::string_view utf8) {
    std::size_t begin = 0;
    while (begin < utf8.size()) {
        std::size_t next = begin;
        if (!is_white_space(next_code_point(utf8, next))) break;
        begin = next;
    }
    // One forward pass finds the end, which moves behind each code point that is not white space.
    // For "  a b  " begin is 2 and end is 5, giving "a b"; for white space alone end stays at
    // begin and the result is empty.
    std::size_t end = begin;
    for (std::size_t i = begin; i < utf8.size();) {
        if (!is_white_space(next_code_point(utf8, i))) end = i;
    }
    return std::string(utf8.substr(begin, end - begin));
}

std::string to_lower_full(std::string_view utf8) {
    if (utf8.empty()) return {};
    UErrorCode status = U_ZERO_ERROR;
    // The root locale: no language-specific rules (no Turkish dotless i), but
    // the context-dependent final sigma.
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                             &ucasemap_close);
    if (U_FAILURE(status)) throw std::runtime_error("ICU case map could not be opened");
    // A well-formed input is what every caller hands in; for the rest, each
    // ill-formed sequence is replaced first so the result is valid UTF-8.
    std::string input;
    if (!is_valid_utf8(utf8)) {
        // `input` is declared outside this block because `utf8` views it from here on, through the
        // ICU calls below.
        input = from_code_points(code_points(utf8));
        utf8 = input;
    }
    // Lower-casing can lengthen the text. If this buffer is too small, ICU reports the length it
    // needs and the second attempt runs with exactly that.
    std::string out(utf8.size() + utf8.size() / 2 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        // ICU functions return at once when handed a failed status, so the first attempt's
        // overflow must be wiped.
        status = U_ZERO_ERROR;
        const std::int32_t length =
            ucasemap_utf8ToLower(map.get(), out.data(), static_cast<std::int32_t>(out.size()),
                                 utf8.data(), static_cast<std::int32_t>(utf8.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<std::size_t>(length));
            continue;
        }
        if (U_FAILURE(status)) throw std::runtime_error("ICU lower-case mapping failed");
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    throw std::runtime_error("ICU lower-case mapping failed");
}

std::u32string code_points(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) out += next_code_point(utf8, i);
    return out;
}

std::string from_code_points(std::u32string_view points) {
    std::string out;
    out.reserve(points.size());
    for (char32_t c : points) append_code_point(out, c);
    return out;
}

std::size_t code_point_count(std::string_view utf8) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < utf8.size(); ++count) next_code_point(utf8, i);
    return count;
}

std::size_t utf16_length(std::string_view utf8) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < utf8.size();) units += next_code_point(utf8, i) > 0xFFFF ? 2 : 1;
    return units;
}

std::size_t utf16_to_byte_offset(std::string_view utf8, std::size_t utf16_offset) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        std::size_t next = i;
        const std::size_t width = next_code_point(utf8, next) > 0xFFFF ? 2 : 1;
        // In "a😀b" the emoji covers UTF-16 units 1 and 2. Offset 2 gives 1 + 2 > 2 and returns
        // byte 1, its start; offset 3 passes it and returns byte 5.
        if (units + width > utf16_offset) return i;
        units += width;
        i = next;
    }
    return utf8.size();
}

std::size_t byte_to_utf16_offset(std::string_view utf8, std::size_t byte_offset) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        std::size_t next = i;
        const std::size_t width = next_code_point(utf8, next) > 0xFFFF ? 2 : 1;
        // In "a😀b" byte 3 lies inside the emoji, which ends at byte 5, so the result is 1; byte 5
        // itself gives 3.
        if (next > byte_offset) return units;
        units += width;
        i = next;
    }
    return units;
}

bool is_valid_utf8(std::string_view bytes) {
    constexpr std::uint64_t high_bits = 0x8080808080808080u;
    for (std::size_t i = 0; i < bytes.size();) {
        // Runs of ASCII, most of a document file, are checked eight bytes at a time.
        std::uint64_t word;
        while (bytes.size() - i >= sizeof word) {
            std::memcpy(&word, bytes.data() + i, sizeof word);
            // The word holds a byte from 0x80 up. The code below steps through the bytes before it
            // one by one, as it does for a tail of fewer than eight.
            if ((word & high_bits) != 0) break;
            i += sizeof word;
        }
        if (i == bytes.size()) break;
        if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::string_view window = bytes.substr(i, 4);
        std::int32_t pos = 0;
        UChar32 c;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(window.data()), pos,
                static_cast<std::int32_t>(window.size()), c);
        if (c < 0) return false;
        i += static_cast<std::size_t>(pos);
    }
    return true;
}

}  // namespace support
