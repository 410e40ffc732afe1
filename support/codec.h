#pragma once

// Byte encodings (hex, base64), UUID v4 text and secure random bytes.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// Tables for code that reads or writes hex digits inside a loop of its own:
// the two lower-case digits of each byte value, and the value of each byte as a
// hex digit in either case (-1 for a byte that is none).
inline constexpr std::array<std::array<char, 2>, 256> hex_digit_pairs = [] {
    constexpr char digits[] = "0123456789abcdef";
    std::array<std::array<char, 2>, 256> pairs{};
    for (std::size_t i = 0; i < pairs.size(); ++i) pairs[i] = {digits[i >> 4], digits[i & 0x0F]};
    return pairs;
}();
inline constexpr std::array<std::int8_t, 256> hex_digit_values = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<std::int8_t>(i);
    for (int i = 0; i < 6; ++i) {
        values['a' + i] = static_cast<std::int8_t>(10 + i);
        values['A' + i] = static_cast<std::int8_t>(10 + i);
    }
    return values;
}();

// Lower-case hex digits, two per byte.
std::string hex_encode(std::span<const std::uint8_t> bytes);
std::string hex_encode(std::string_view bytes);

// Reads hex digits in either case. Fails with "Odd number of digits" (checked
// first) or "Invalid character 'g' at position 3": the first byte that is no hex
// digit, quoted and escaped like a character literal (a byte above 0x7F is
// named as the character of the same value), and its offset from 0.
std::expected<std::vector<std::uint8_t>, std::string> hex_decode(std::string_view text);

// Standard base64 alphabet with "=" padding. The decoder takes only canonical
// text (padding required, unused bits zero, no white space) and fails with a
// description such as "Invalid symbol 33, offset 4.", "Invalid input length.",
// "Invalid padding" or "Invalid last symbol 104, offset 1.".
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

// A random (version 4) UUID as lower-case 8-4-4-4-12 text.
std::string uuid_v4();

// Fills the span with bytes from the system's secure random source.
void random_bytes(std::span<std::uint8_t> out);

}  // namespace support
