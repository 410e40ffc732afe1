/*
 * Turns bytes into hex and base64 text and back, and draws random bytes, also for version 4 UUIDs.
 * Hex works from the header's lookup tables, while base64 and randomness go through libsodium,
 * initialised on first use. The decoders return malformed input as an error text: hex names the
 * fault as it meets it, base64 scans the refused text again to find it.
 */
#include "support/codec.h"

#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace support {
namespace {

void ensure_sodium() {
    static std::once_flag once;
    // If initialisation throws, call_once leaves the flag unset, so the next caller tries again.
    std::call_once(once, [] {
        if (sodium_init() < 0) {
            throw std::runtime_error("libsodium could not be initialised");
        }
    });
}

// Writes a code point as UTF-8.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // The top bits go into the lead byte and the low six into the next: 0xE9 becomes 0xC3
        // 0xA9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // Three bytes reach no further than U+FFFF, so c must stay below 0x10000; quoted_byte
        // passes at most 0xFF.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A single byte named as a quoted character. The byte is taken as the code point
// of the same value; quotes, backslashes and characters that do not print are
// escaped, so the text stays readable and valid UTF-8 whatever the input was.
std::string quoted_byte(unsigned char byte) {
    switch (byte) {
        case '\0':
            return "'\\0'";
        case '\t':
            return "'\\t'";
        case '\n':
            return "'\\n'";
        case '\r':
            return "'\\r'";
        case '\'':
            return "'\\''";
        case '\\':
            return "'\\\\'";
        default:
            break;
    }
    // Control characters, DEL, the C1 controls, no-break space and soft hyphen.
    if (byte < 0x20 || (byte >= 0x7F && byte <= 0xA0) || byte == 0xAD) {
        return fmt::format("'\\u{{{:x}}}'", byte);
    }
    std::string out = "'";
    append_utf8(out, byte);
    out += '\'';
    return out;
}

bool is_base64_symbol(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// Describes why `text` is not canonical padded base64. Only called after the
// decoder refused it, so some fault is always found.
std::string describe_base64_fault(std::string_view text) {
    // Only trailing '=' counts as padding. One in the middle is reported as a symbol: "ab=c" gives
    // symbol 61, offset 2.
    std::size_t data_end = text.size();
    while (data_end > 0 && text[data_end - 1] == '=') --data_end;
    for (std::size_t i = 0; i < data_end; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (!is_base64_symbol(c)) {
            return fmt::format("Invalid symbol {}, offset {}.", c, i);
        }
    }
    // A single leftover symbol holds six bits, too few for a byte, so no padding could complete
    // it.
    if (data_end % 4 == 1) {
        return "Invalid input length.";
    }
    const std::size_t padding = text.size() - data_end;
    // Two leftover symbols need two '=', three need one, and a full group needs none.
    const std::size_t expected_padding = data_end % 4 == 0 ? 0 : 4 - data_end % 4;
    if (padding != expected_padding || data_end == 0) {
        return "Invalid padding";
    }
    // The last symbol carries bits beyond the encoded bytes.
    return fmt::format("Invalid last symbol {}, offset {}.",
                       static_cast<unsigned char>(text[data_end - 1]), data_end - 1);
}

}  // namespace

std::string hex_encode(std::span<const std::uint8_t> bytes) {
    std::string out(bytes.size() * 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::memcpy(out.data() + 2 * i, hex_digit_pairs[bytes[i]].data(), 2);
    }
    return out;
}

std::string hex_encode(std::string_view bytes) {
    return hex_encode(std::span{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::expected<std::vector<std::uint8_t>, std::string> hex_decode(std::string_view text) {
    if (text.size() % 2 != 0) {
        return std::unexpected("Odd number of digits");
    }
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    std::vector<std::uint8_t> out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = hex_digit_values[in[2 * i]];
        const int low = hex_digit_values[in[2 * i + 1]];
        // A byte that is no digit has the value -1, and or-ing keeps its sign, so one test covers
        // both digits.
        if ((high | low) < 0) {
            // The high digit comes first in the text, so it is the one named when both are wrong.
            const std::size_t at = high < 0 ? 2 * i : 2 * i + 1;
            return std::unexpected(
                fmt::format("Invalid character {} at position {}", quoted_byte(in[at]), at));
        }
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    ensure_sodium();
    const std::size_t size =
        sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string out(size, '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(size - 1);  // the encoded length counts the terminating NUL
    return out;
}

std::string base64_encode(std::string_view bytes) {
    return base64_encode(
        std::span{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
    ensure_sodium();
    // An upper bound: three bytes for each full group of four characters and three more for a
    // partial one, so 7 characters get room for 6. The vector is cut to the decoded length
    // afterwards.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // The null argument is the set of characters to ignore; with none, white space is refused.
    const int rc = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr,
                                     &length, &end, sodium_base64_VARIANT_ORIGINAL);
    // Since end is passed, libsodium can stop at a foreign character and still return 0. Comparing
    // end with the end of the text catches such leftovers.
    if (rc != 0 || end != text.data() + text.size()) {
        return std::unexpected(describe_base64_fault(text));
    }
    out.resize(length);
    return out;
}

std::string uuid_v4() {
    std::array<std::uint8_t, 16> b{};
    random_bytes(b);
    // The masks fix six bits and leave 122 random: 0xAB here becomes 0x4B, and the top digit of
    // b[8] ends up as 8, 9, a or b.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    const std::string h = hex_encode(b);
    return fmt::format("{}-{}-{}-{}-{}", h.substr(0, 8), h.substr(8, 4), h.substr(12, 4),
                       h.substr(16, 4), h.substr(20, 12));
}

void random_bytes(std::span<std::uint8_t> out) {
    // Nothing to fill, so libsodium is not initialised for it.
    if (out.empty()) return;
    ensure_sodium();
    randombytes_buf(out.data(), out.size());
}

}  // namespace support
