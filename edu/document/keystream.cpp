#include "edu/document/keystream.h"

#include <algorithm>
#include <cstring>

// The keystream needs one hash state per 32-byte block. The low-level SHA-256
// interface lets the state after the constant prefix be copied as a plain
// struct; through the EVP layer each block costs about half as much again.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>

namespace edu {

void xor_stream_crypt_in_place(const core::StoreKey& store_key, std::span<const std::uint8_t> nonce,
                               std::span<std::uint8_t> data) {
    if (data.empty()) {
        return;
    }
    // Label, key and nonce are the same for every block: hash them once.
    SHA256_CTX prefix;
    SHA256_Init(&prefix);
    SHA256_Update(&prefix, keystream_label.data(), keystream_label.size());
    SHA256_Update(&prefix, store_key.data(), store_key.size());
    SHA256_Update(&prefix, nonce.data(), nonce.size());

    std::uint8_t block[SHA256_DIGEST_LENGTH];
    std::uint8_t counter[8];
    std::uint64_t index = 0;
    for (std::size_t offset = 0; offset < data.size(); offset += sizeof block, ++index) {
        for (int i = 0; i < 8; ++i) {
            counter[i] = static_cast<std::uint8_t>(index >> (8 * i));
        }
        SHA256_CTX state = prefix;
        SHA256_Update(&state, counter, sizeof counter);
        SHA256_Final(block, &state);
        const std::size_t count = std::min(sizeof block, data.size() - offset);
        std::uint8_t* out = data.data() + offset;
        if (count == sizeof block) {
            // Whole blocks four words at a time.
            for (std::size_t w = 0; w < sizeof block; w += 8) {
                std::uint64_t d;
                std::uint64_t k;
                std::memcpy(&d, out + w, 8);
                std::memcpy(&k, block + w, 8);
                d ^= k;
                std::memcpy(out + w, &d, 8);
            }
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                out[i] ^= block[i];
            }
        }
    }
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(&prefix, sizeof prefix);
}

std::vector<std::uint8_t> xor_stream_crypt(const core::StoreKey& store_key,
                                           std::span<const std::uint8_t> nonce,
                                           std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out(data.begin(), data.end());
    xor_stream_crypt_in_place(store_key, nonce, out);
    return out;
}

}  // namespace edu
