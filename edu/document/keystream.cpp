#include "edu/document/keystream.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

// The keystream needs one hash state per 32-byte block. The low-level SHA-256
// interface lets the state after the constant prefix be copied as a plain
// struct; through the EVP layer each block costs about half as much again.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include "support/codec.h"

namespace edu {
namespace {

constexpr std::size_t block_size = SHA256_DIGEST_LENGTH;

// Yields the keystream block by block.
class Keystream {
  public:
    Keystream(const core::StoreKey& store_key, std::span<const std::uint8_t> nonce,
              std::uint64_t first_block = 0)
        : index_(first_block) {
        // Label, key and nonce are the same for every block: hash them once.
        SHA256_Init(&prefix_);
        SHA256_Update(&prefix_, keystream_label.data(), keystream_label.size());
        SHA256_Update(&prefix_, store_key.data(), store_key.size());
        SHA256_Update(&prefix_, nonce.data(), nonce.size());
    }
    Keystream(const Keystream&) = delete;
    Keystream& operator=(const Keystream&) = delete;
    ~Keystream() {
        OPENSSL_cleanse(&prefix_, sizeof prefix_);
        OPENSSL_cleanse(block_, sizeof block_);
    }

    const std::uint8_t* next() {
        std::uint8_t counter[8];
        for (int i = 0; i < 8; ++i) {
            counter[i] = static_cast<std::uint8_t>(index_ >> (8 * i));
        }
        ++index_;
        SHA256_CTX state = prefix_;
        SHA256_Update(&state, counter, sizeof counter);
        SHA256_Final(block_, &state);
        return block_;
    }

  private:
    SHA256_CTX prefix_;
    std::uint8_t block_[block_size];
    std::uint64_t index_ = 0;
};

// The word reading below takes the first byte in memory as the lowest.
static_assert(std::endian::native == std::endian::little);

// `byte` in every one of a word's eight lanes.
constexpr std::uint64_t lanes(std::uint8_t byte) { return 0x0101010101010101u * byte; }

// Lanes whose byte is at least `bound`, marked by their high bit; every byte must be
// below 0x80.
constexpr std::uint64_t at_least(std::uint64_t bytes, std::uint8_t bound) {
    return (bytes + lanes(static_cast<std::uint8_t>(0x80 - bound))) & lanes(0x80);
}

// Reads eight hex digits of either case, as a word in memory order, into the four
// bytes they give (the first byte lowest); false when one is no hex digit. Works on
// all eight lanes at once.
bool decode_hex_word(std::uint64_t digits, std::uint32_t& out) {
    if ((digits & lanes(0x80)) != 0) return false;
    const std::uint64_t decimal = at_least(digits, '0') & ~at_least(digits, '9' + 1);
    const std::uint64_t folded = digits | lanes(0x20);  // 'A'..'F' become 'a'..'f'
    const std::uint64_t letter = at_least(folded, 'a') & ~at_least(folded, 'f' + 1);
    if ((decimal | letter) != lanes(0x80)) return false;
    // Each lane's value: its low four bits, and 9 more for a letter.
    const std::uint64_t values = (digits & lanes(0x0F)) + (letter >> 7) * 9;
    // Each even lane takes its odd neighbour as its low half.
    const std::uint64_t pairs = (values << 4) | (values >> 8);
    out = static_cast<std::uint32_t>((pairs & 0xFF) | ((pairs >> 8) & 0xFF00) |
                                     ((pairs >> 16) & 0xFF0000) | ((pairs >> 24) & 0xFF000000));
    return true;
}

}  // namespace

void xor_stream_crypt_in_place(const core::StoreKey& store_key, std::span<const std::uint8_t> nonce,
                               std::span<std::uint8_t> data) {
    Keystream stream(store_key, nonce);
    for (std::size_t offset = 0; offset < data.size(); offset += block_size) {
        const std::uint8_t* block = stream.next();
        const std::size_t count = std::min(block_size, data.size() - offset);
        std::uint8_t* out = data.data() + offset;
        for (std::size_t i = 0; i < count; ++i) {
            out[i] ^= block[i];
        }
    }
}

std::vector<std::uint8_t> xor_stream_crypt(const core::StoreKey& store_key,
                                           std::span<const std::uint8_t> nonce,
                                           std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out(data.begin(), data.end());
    xor_stream_crypt_in_place(store_key, nonce, out);
    return out;
}

void xor_stream_crypt_to_hex(const core::StoreKey& store_key, std::span<const std::uint8_t> nonce,
                             std::span<const std::uint8_t> data, char* out,
                             std::uint64_t first_block) {
    Keystream stream(store_key, nonce, first_block);
    for (std::size_t offset = 0; offset < data.size(); offset += block_size) {
        const std::uint8_t* block = stream.next();
        const std::size_t count = std::min(block_size, data.size() - offset);
        const std::uint8_t* in = data.data() + offset;
        char* digits = out + 2 * offset;
        for (std::size_t i = 0; i < count; ++i) {
            std::memcpy(digits + 2 * i, support::hex_digit_pairs[in[i] ^ block[i]].data(), 2);
        }
    }
}

bool xor_stream_crypt_from_hex(const core::StoreKey& store_key, std::span<const std::uint8_t> nonce,
                               std::string_view digits, std::uint8_t* out) {
    const std::size_t size = digits.size() / 2;
    Keystream stream(store_key, nonce);
    std::size_t offset = 0;
    // Whole blocks, their 64 digits a word of eight at a time.
    for (; size - offset >= block_size; offset += block_size) {
        const std::uint8_t* block = stream.next();
        const char* in = digits.data() + 2 * offset;
        for (std::size_t i = 0; i < block_size; i += 4) {
            std::uint64_t word;
            std::memcpy(&word, in + 2 * i, sizeof word);
            std::uint32_t bytes;
            if (!decode_hex_word(word, bytes)) return false;
            std::uint32_t key;
            std::memcpy(&key, block + i, sizeof key);
            bytes ^= key;
            std::memcpy(out + offset + i, &bytes, sizeof bytes);
        }
    }
    // The last, partial block digit by digit.
    for (; offset < size; offset += block_size) {
        const std::uint8_t* block = stream.next();
        const std::size_t count = std::min(block_size, size - offset);
        const char* in = digits.data() + 2 * offset;
        int invalid = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const int high = support::hex_digit_values[static_cast<unsigned char>(in[2 * i])];
            const int low = support::hex_digit_values[static_cast<unsigned char>(in[2 * i + 1])];
            invalid |= high | low;
            out[offset + i] = static_cast<std::uint8_t>((high << 4 | low) ^ block[i]);
        }
        if (invalid < 0) {
            return false;
        }
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> xor_stream_crypt_from_hex(
    const core::StoreKey& store_key, std::span<const std::uint8_t> nonce, std::string_view digits) {
    if (digits.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out(digits.size() / 2);
    if (!xor_stream_crypt_from_hex(store_key, nonce, digits, out.data())) {
        return std::nullopt;
    }
    return out;
}

}  // namespace edu
