#pragma once

// The keystream that encrypts document files.
//
// Block k of the keystream is SHA-256 over the keystream label, the 32-byte store
// key, the nonce and k as 8 little-endian bytes; byte i of the data is combined
// (XOR) with byte i mod 32 of block i div 32. The same operation encrypts and
// decrypts.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/signing.h"

namespace edu {

// Fixed for all time: another label makes every existing document file unreadable.
inline constexpr std::string_view keystream_label = "inkwarden-edu-keystream/v1";

// The data combined with the keystream, same length. The nonce may have any length.
std::vector<std::uint8_t> xor_stream_crypt(const core::StoreKey& store_key,
                                           std::span<const std::uint8_t> nonce,
                                           std::span<const std::uint8_t> data);

// The same, in place.
void xor_stream_crypt_in_place(const core::StoreKey& store_key, std::span<const std::uint8_t> nonce,
                               std::span<std::uint8_t> data);

// The same, written as lower-case hex digits (two per byte) to `out`, which has
// room for 2 * data.size() characters. Saves a pass over a large document.
// `first_block` is the keystream block the data begins at: a long text may be
// encrypted in pieces of whole blocks, each piece after the blocks before it.
void xor_stream_crypt_to_hex(const core::StoreKey& store_key, std::span<const std::uint8_t> nonce,
                             std::span<const std::uint8_t> data, char* out,
                             std::uint64_t first_block = 0);

// The reverse: the data given as hex digits of either case, combined with the
// keystream. None when the digits are odd in number or one is no hex digit (the
// hex decoder then tells which).
std::optional<std::vector<std::uint8_t>> xor_stream_crypt_from_hex(
    const core::StoreKey& store_key, std::span<const std::uint8_t> nonce, std::string_view digits);

// The same into `out`, which has room for digits.size() / 2 bytes; the digits must be
// even in number. False when one is no hex digit (`out` then holds part of the data).
bool xor_stream_crypt_from_hex(const core::StoreKey& store_key, std::span<const std::uint8_t> nonce,
                               std::string_view digits, std::uint8_t* out);

}  // namespace edu
