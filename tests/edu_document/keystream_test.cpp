/*
 * Checks a stream cipher that XORs data with 32-byte SHA-256 blocks, in its byte form and in the
 * forms that write or read hex. The byte form is the yardstick: the hex forms are compared with it
 * under the same key and nonce, and it is itself compared with digests built here from their
 * inputs. Since XOR undoes itself, one function both encrypts and decrypts. The last test applies
 * it to a stored envelope with a derived key.
 */
#include "edu/document/keystream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "edu/document/document.h"
#include "support/codec.h"
#include "tests/edu_document/vectors.h"

namespace {

// Neighbouring key bytes differ, so a key hashed in another order would give another keystream.
core::StoreKey sample_key() {
    core::StoreKey key;
    std::iota(key.begin(), key.end(), std::uint8_t{0x40});
    return key;
}

TEST(Keystream, IsItsOwnInverseForAnyLengthAndNonce) {
    const core::StoreKey key = sample_key();
    for (std::size_t nonce_size : {0u, 16u, 20u}) {
        const std::vector<std::uint8_t> nonce(nonce_size, 0x5a);
        // The sizes surround the 32-byte block: empty, one short of a block, exactly one, one
        // over, two whole blocks, and 100 bytes, which is three blocks and 4 bytes.
        for (std::size_t size : {0u, 1u, 31u, 32u, 33u, 64u, 100u}) {
            std::vector<std::uint8_t> data(size);
            std::iota(data.begin(), data.end(), std::uint8_t{1});
            const auto once = edu::xor_stream_crypt(key, nonce, data);
            ASSERT_EQ(once.size(), size);
            // A short keystream can be zero by chance and leave the data unchanged, one time in
            // 256 for a single byte. From 32 bytes on that chance is negligible.
            if (size >= 32) {
                EXPECT_NE(once, data);
            }
            EXPECT_EQ(edu::xor_stream_crypt(key, nonce, once), data)
                << "nonce " << nonce_size << " size " << size;
            // The caller provides the buffer, two digits for each byte. The filler is no hex
            // digit, so a place left unwritten shows in the comparison.
            std::string digits(2 * size, '?');
            edu::xor_stream_crypt_to_hex(key, nonce, data, digits.data());
            EXPECT_EQ(digits, support::hex_encode(once)) << "size " << size;
            EXPECT_EQ(edu::xor_stream_crypt_from_hex(key, nonce, digits), data);
            std::string upper = digits;
            std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
            EXPECT_EQ(edu::xor_stream_crypt_from_hex(key, nonce, upper), data);
        }
    }
}

TEST(Keystream, PiecesOfWholeBlocksContinueTheKeystream) {
    const core::StoreKey key = sample_key();
    const std::vector<std::uint8_t> nonce(16, 0x11);
    std::vector<std::uint8_t> data(200);
    std::iota(data.begin(), data.end(), std::uint8_t{7});
    const std::string whole = support::hex_encode(edu::xor_stream_crypt(key, nonce, data));
    // Pieces of 64, 96 and 40 bytes, each from the block after the last one's.
    std::string pieces(2 * data.size(), '?');
    const std::size_t cuts[] = {0, 64, 160, 200};
    for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) {
        // The last argument is the block at which the piece starts: 0, 64 / 32 = 2 and 160 / 32 =
        // 5. Starts must therefore be multiples of 32, while the last piece may end inside a
        // block. Output offsets are doubled, so byte 64 goes to digit 128.
        edu::xor_stream_crypt_to_hex(key, nonce,
                                     std::span(data).subspan(cuts[i], cuts[i + 1] - cuts[i]),
                                     pieces.data() + 2 * cuts[i], cuts[i] / 32);
    }
    EXPECT_EQ(pieces, whole);
}

TEST(Keystream, HexInputMustBeWholeDigits) {
    const core::StoreKey key = sample_key();
    // The inputs fail by odd length, by a wrong character in the low or high place of a byte, at
    // the end of a long run, or by a space, which is not skipped.
    for (std::string_view digits :
         {"0", "0g", "g0", "00000000000000000000000000000000000000000000000000000000000000000x",
          "0 "}) {
        EXPECT_FALSE(edu::xor_stream_crypt_from_hex(key, {}, digits).has_value()) << digits;
    }
}

TEST(Keystream, EveryByteAtEveryPlaceOfABlockReadsAsAHexDigitOrFails) {
    // Whole blocks are read eight digits at a time: each byte value, at each place of
    // the first block's 64 digits, is taken as the digit it is or fails the whole.
    const core::StoreKey key = sample_key();
    // The keystream's own hex decrypts to zeros, so a changed digit shows as one changed
    // half-byte. 40 bytes give one whole block and a tail of 8.
    const std::vector<std::uint8_t> zeros(40, 0);
    const std::vector<std::uint8_t> stream = edu::xor_stream_crypt(key, {}, zeros);
    for (std::size_t at = 0; at < 64; ++at) {
        for (int c = 0; c < 256; ++c) {
            std::string digits = support::hex_encode(stream);
            digits[at] = static_cast<char>(c);
            const int value = support::hex_digit_values[static_cast<unsigned char>(c)];
            const auto read = edu::xor_stream_crypt_from_hex(key, {}, digits);
            ASSERT_EQ(read.has_value(), value >= 0) << "byte " << c << " at " << at;
            if (!read) continue;
            std::vector<std::uint8_t> expected = zeros;
            // An even place is the high half of its byte. At place 5 the byte is 2 and the shift
            // 0: if the stream has digit 3 there and c is 'a', the result is 10 ^ 3 = 9 in byte 2.
            const int shift = at % 2 == 0 ? 4 : 0;
            const int original = (stream[at / 2] >> shift) & 0x0F;
            expected[at / 2] = static_cast<std::uint8_t>((value ^ original) << shift);
            ASSERT_EQ(*read, expected) << "byte " << c << " at " << at;
        }
    }
}

TEST(Keystream, BlocksAreTheDigestOfLabelKeyNonceAndCounter) {
    // Zero data shows the keystream itself.
    const core::StoreKey key = sample_key();
    const std::vector<std::uint8_t> nonce = {1, 2, 3};
    const auto stream = edu::xor_stream_crypt(key, nonce, std::vector<std::uint8_t>(70, 0));
    for (std::uint64_t block = 0; block < 3; ++block) {
        std::string input = "inkwarden-edu-keystream/v1";
        input.append(reinterpret_cast<const char*>(key.data()), key.size());
        input.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
        for (int i = 0; i < 8; ++i) {
            // The counter is hashed as eight bytes, lowest first: block 1 adds 01 and then seven
            // zero bytes.
            input.push_back(static_cast<char>(block >> (8 * i)));
        }
        const core::Sha256Digest digest = core::digest_sha256(input);
        const std::size_t begin = block * 32;
        // The 70 bytes end inside block 2, which starts at 64, so just 6 bytes of its digest are
        // compared.
        const std::size_t count = std::min<std::size_t>(32, stream.size() - begin);
        EXPECT_TRUE(
            std::equal(stream.begin() + begin, stream.begin() + begin + count, digest.begin()))
            << "block " << block;
    }
}

TEST(Keystream, DecryptsTheSharedEnvelope) {
    TestInstallation installation;
    auto store_key = installation.keys().derive_document_store_key();
    ASSERT_TRUE(store_key.has_value()) << store_key.error();

    auto envelope = json::from_str<edu::EncryptedEduDocument>(vector_bytes("envelope.iwe"));
    ASSERT_TRUE(envelope.has_value()) << envelope.error();
    const auto nonce = support::hex_decode(envelope->nonce_hex);
    const auto ciphertext = support::hex_decode(envelope->ciphertext_hex);
    ASSERT_TRUE(nonce && ciphertext);
    const auto plain = edu::xor_stream_crypt(*store_key, *nonce, *ciphertext);
    const std::string text(plain.begin(), plain.end());
    // A wrong key or nonce yields noise and no error, so the known start and end of the text are
    // what prove the key derivation and the keystream right.
    EXPECT_TRUE(text.starts_with(R"({"version":1,"format":"inkwarden-edu-doc-v1","payload":{)"))
        << text.substr(0, 80);
    EXPECT_TRUE(text.ends_with("\"}"));
}

}  // namespace
