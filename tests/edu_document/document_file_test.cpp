/*
 * Checks how documents are written to disk and read back, from the bytes of the file to the
 * failure texts. Saving turns the payload into canonical JSON, signs that text, wraps both in a
 * compact signed document, encrypts it and writes a pretty-printed envelope; loading goes the
 * other way and also takes a signed document that is not encrypted. Both need the installation's
 * keys: the signing key for the signature and a key derived from it for the encryption. The
 * fixture supplies these keys and a temporary folder, and shared vector files provide inputs with
 * known contents. Results have two levels, a failure outside and an absent document inside, so
 * tests look at both before they use a payload.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <regex>

#include "edu/document/document.h"
#include "edu/document/keystream.h"
#include "support/codec.h"
#include "support/files.h"
#include "tests/common/scoped_env.h"
#include "tests/edu_document/vectors.h"

namespace {

using edu::EduDocument;
using edu::EduDocumentPayload;
using test_support::read_file;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_file;

class DocumentFileTest : public ::testing::Test {
  protected:
    // A copy of a vector in the test's own folder.
    std::filesystem::path copy_vector(std::string_view name) {
        const auto path = dir_ / name;
        write_file(path, vector_bytes(name));
        return path;
    }

    // Writes raw bytes under a chosen name, without going through the document code, so that
    // broken files can be made as well. An existing file of that name is replaced.
    std::filesystem::path put(std::string_view name, std::string_view bytes) {
        const auto path = dir_ / name;
        write_file(path, bytes);
        return path;
    }

    // Used to show that nothing besides the expected files is left behind. The listing is
    // dereferenced without a check, so the folder has to be readable at that moment.
    std::vector<std::string> folder_entries() const { return *support::list_dir(dir_.path()); }

    TestInstallation installation_;
    TempDir dir_;
};

// The canonical text is compared instead of the members, because it is the text that the signature
// covers: one byte of difference would make a document from elsewhere fail to verify. The
// encrypted, the plain and the upper-case file all hold the same payload and so share one expected
// text.
TEST_F(DocumentFileTest, SharedVectorsLoadExactlyAsMadeElsewhere) {
    struct Case {
        std::string_view file;
        std::string_view canonical;
    };
    const Case cases[] = {
        {"envelope.iwe", "canonical-payload.json"},
        {"plain-signed.iwe", "canonical-payload.json"},
        {"upper-signature.iwe", "canonical-payload.json"},
        // Members in another order, an unknown member, no visits or violations, version 3.
        {"reordered.iwe", "canonical-payload-reordered.json"},
    };
    for (const Case& c : cases) {
        const auto path = copy_vector(c.file);
        auto loaded = edu::load_edu_document(path, installation_.keys());
        ASSERT_TRUE(loaded.has_value()) << c.file << ": " << loaded.error();
        ASSERT_TRUE(loaded->has_value()) << c.file;
        EXPECT_EQ(EduDocument::canonical_payload((*loaded)->payload), vector_bytes(c.canonical))
            << c.file;
        EXPECT_EQ(read_file(path), vector_bytes(c.file)) << "loading changed " << c.file;
    }
}

TEST_F(DocumentFileTest, SharedVectorsThatMustFail) {
    struct Case {
        std::string_view file;
        std::string_view failure;
    };
    // The two failures arise at different stages. The tampered document can be read, but its
    // signature no longer fits. Decrypting with another key reports no error of its own; it yields
    // bytes that are not JSON, so the failure comes from the parser at the first character.
    const Case cases[] = {
        {"tampered.iwe", "Edu document signature verification failed"},
        {"other-key.iwe", "Invalid decrypted edu document: expected value at line 1 column 1"},
    };
    for (const Case& c : cases) {
        auto loaded = edu::load_edu_document(copy_vector(c.file), installation_.keys());
        ASSERT_FALSE(loaded.has_value()) << c.file;
        EXPECT_EQ(loaded.error(), c.failure);
    }
}

TEST_F(DocumentFileTest, DefaultKeysComeFromTheUsersDataFolder) {
    TempDir data;
    std::filesystem::create_directories(data / "inkwarden");
    write_file(data / "inkwarden/signing-key.hex", vector_bytes("signing-key.hex"));
    // The lambda limits the environment setting to the load itself. The result is a value and can
    // be examined after the variable has been restored.
    auto loaded = [&] {
        const ScopedEnv data_home{"XDG_DATA_HOME", data.path().c_str()};
        // The call without a keys argument uses the shared installation keys. They get an
        // in-memory store here so that the lookup neither reads nor writes the key store of the
        // person running the tests.
        core::installation_keys().set_key_store(std::make_shared<platform::MemoryKeyStore>());
        return edu::load_edu_document(copy_vector("envelope.iwe"));
    }();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ((*loaded)->payload.student_name, "Ada Lovelace");
    // The load looks up the signing key, and that lookup writes the public-key file beside it.
    // Finding it here shows that the key came from this data folder.
    EXPECT_EQ(read_file(data / "inkwarden/pubkey.hex"), vector_bytes("pubkey.hex"));
}

TEST_F(DocumentFileTest, SavedFileIsThePrettyEnvelopeOfTheCompactSignedDocument) {
    auto original =
        edu::read_edu_document_unverified(vector_path("envelope.iwe"), installation_.keys());
    ASSERT_TRUE(original.has_value() && original->has_value());
    const EduDocumentPayload payload = (*original)->payload;
    const auto path = dir_ / "asg-42.iwe";
    ASSERT_TRUE(edu::save_edu_document(path, payload, installation_.keys()).has_value());
    const std::string first = read_file(path);

    // Fixes the member order, the two-space indent and the absence of a final newline, since
    // regex_match must cover the whole text. The nonce is 16 bytes, written as 32 digits, and the
    // ciphertext is taken in pairs so that an odd number of digits does not match.
    const std::regex shape(
        "\\{\n  \"version\": 1,\n  \"format\": \"inkwarden-edu-doc-encrypted-v1\",\n"
        "  \"nonce_hex\": \"[0-9a-f]{32}\",\n  \"ciphertext_hex\": \"([0-9a-f]{2})+\"\n\\}");
    EXPECT_TRUE(std::regex_match(first, shape)) << first.substr(0, 200);

    // The ciphertext is the compact signed document, byte for byte as long, whose
    // payload text is the canonical bytes.
    auto envelope = json::from_str<edu::EncryptedEduDocument>(first);
    ASSERT_TRUE(envelope.has_value());
    auto plaintext = edu::decrypt_document_bytes(*envelope, installation_.keys());
    ASSERT_TRUE(plaintext.has_value());
    const std::string plain(plaintext->begin(), plaintext->end());
    const std::string canonical = vector_bytes("canonical-payload.json");
    auto key = installation_.keys().load_or_create_key();
    const std::string signature = support::hex_encode(key->sign(canonical));
    // The signed document is put together by hand from the canonical text and its signature, so
    // the expected side does not rely on the writer being tested. The signature covers the payload
    // text alone, not the version or format around it.
    EXPECT_EQ(plain, R"({"version":1,"format":"inkwarden-edu-doc-v1","payload":)" + canonical +
                         R"(,"signature_hex":")" + signature + "\"}");
    // Both texts are exactly what the record writers make of them.
    auto signed_document = json::from_str<EduDocument>(plain);
    ASSERT_TRUE(signed_document.has_value());
    EXPECT_EQ(json::to_string(*signed_document), plain);
    EXPECT_EQ(json::to_string_pretty(*envelope), first);

    // Another save of the same payload: new nonce, new ciphertext, same content.
    ASSERT_TRUE(edu::save_edu_document(path, payload, installation_.keys()).has_value());
    const std::string second = read_file(path);
    auto envelope2 = json::from_str<edu::EncryptedEduDocument>(second);
    // Two saves under the same key must not share a nonce, because with a keystream cipher equal
    // nonces would encrypt both texts with the same stream. A new nonce also changes the
    // ciphertext, though the payload is the same.
    EXPECT_NE(envelope2->nonce_hex, envelope->nonce_hex);
    EXPECT_NE(envelope2->ciphertext_hex, envelope->ciphertext_hex);
    auto loaded = edu::load_edu_document(path, installation_.keys());
    ASSERT_TRUE(loaded.has_value() && loaded->has_value());
    EXPECT_EQ((*loaded)->payload, payload);

    // Replaced whole: nothing but the document is left in the folder.
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"asg-42.iwe"});
}

// A document larger than one piece of the envelope's writing, with edit-history entries of
// every form: the file holds exactly the record writers' texts, and loads as it was.
TEST_F(DocumentFileTest, LargeDocumentIsWrittenExactlyAsTheRecordWritersWriteIt) {
    // The text holds characters of two and four bytes, a newline and quotes, so escapes and
    // characters longer than one byte pass through the writer too.
    EduDocumentPayload payload =
        edu::new_edu_document_payload(edu::Assignment{}, "Ada", "Naïve café 😀\n\"quoted\"");
    // Entries that a typed edit could not reproduce as written: a further member with nested
    // values, an explicit null with the members in another order, a number written as 5.0, and an
    // array in place of an object. They have to survive as the JSON they are.
    const std::string_view others[] = {
        R"({"t":3,"pos":1,"ins":"x","del":"","extra":[1,{"b":2,"a":1}]})",
        R"({"absolute_wall_ms":null,"del":"","ins":"y","pos":1,"t":5})",
        R"({"del":"","ins":"z","pos":2,"t":5.0})",
        R"([1,"two",null])",
    };
    for (std::uint64_t i = 0; i < 3000; ++i) {
        // One entry in a hundred is taken from the list above, in turn: 0 uses the first, 100 the
        // second and 400 the first again. That makes 30 such entries among 2970 typed ones.
        if (i % 100 == 0) {
            payload.document.doc_history.push_back(*json::parse(others[(i / 100) % 4]));
        } else {
            core::HistoryEdit edit;
            // The differing divisors mix the forms of an edit. For i = 35 the optional member is
            // 1767225600035, del is "é\t", ins is the control character with a quote, pos is 35
            // and t is 5250. For i = 36 the optional member is absent and both texts take their
            // plain form except that del is empty.
            edit.absolute_wall_ms = i % 3 == 0 ? std::nullopt : std::optional(1767225600000 + i);
            edit.del = i % 7 == 0 ? "é\t" : "";
            edit.ins = i % 5 == 0 ? "\u0001\"" : "w";
            edit.pos = i;
            edit.t = i * 150;
            payload.document.doc_history.push_back(std::move(edit));
        }
    }
    const auto path = dir_ / "large.iwe";
    ASSERT_TRUE(edu::save_edu_document(path, payload, installation_.keys()).has_value());
    const std::string file = read_file(path);
    auto envelope = json::from_str<edu::EncryptedEduDocument>(file);
    ASSERT_TRUE(envelope.has_value());
    // Writing the parsed envelope again in one go must give the same bytes as the file, so the
    // borders between pieces leave no trace.
    EXPECT_EQ(json::to_string_pretty(*envelope), file);
    auto plaintext = edu::decrypt_document_bytes(*envelope, installation_.keys());
    ASSERT_TRUE(plaintext.has_value());
    // Guards the purpose of the test: if the entries were cut down, the document might fit into
    // one piece and the comparisons would pass without proving anything.
    ASSERT_GT(plaintext->size(), 100'000u);
    auto key = installation_.keys().load_or_create_key();
    ASSERT_TRUE(key.has_value());
    // The expected document is signed anew here. That works because the same key and text give the
    // same signature, so any difference lies in how the text was written.
    EXPECT_EQ(std::string(plaintext->begin(), plaintext->end()),
              json::to_string(EduDocument::new_with_signing_key(payload, *key)));
    auto loaded = edu::load_edu_document(path, installation_.keys());
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ((*loaded)->payload, payload);
    EXPECT_EQ(EduDocument::canonical_payload((*loaded)->payload),
              EduDocument::canonical_payload(payload));
}

// The signature covers the payload as written again after reading, so every number in it must
// read back as the same double.
TEST_F(DocumentFileTest, NumbersInTheHistoryKeepTheSignatureValid) {
    EduDocumentPayload payload = edu::new_edu_document_payload(edu::Assignment{}, "Ada", "text");
    // Values that are hard to carry through text: a very large one, one with no exact binary form,
    // the smallest positive double and one at the border between subnormal and normal numbers. If
    // one of them came back as a neighbouring double, its digits would change and the load would
    // end in a signature failure.
    for (const double d : {1.9934908051011654e189, 0.1, 5e-324, 2.2250738585072011e-308}) {
        payload.document.doc_history.push_back(
            json::Value::object({{"t", 1u}, {"pos", 0u}, {"del", ""}, {"ins", "x"}, {"score", d}}));
    }
    const auto path = dir_ / "numbers.iwe";
    ASSERT_TRUE(edu::save_edu_document(path, payload, installation_.keys()).has_value());
    auto loaded = edu::load_edu_document(path, installation_.keys());
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ((*loaded)->payload, payload);
}

// Three saves fail at different points: at the path, at the key and at the folder. In each case
// the caller gets the text of the cause, and the earlier document stays as it was.
TEST_F(DocumentFileTest, FailedSaveLeavesTheFileAsItWas) {
    const auto path = copy_vector("envelope.iwe");
    auto payload = edu::read_edu_document_unverified(path, installation_.keys());
    ASSERT_TRUE(payload.has_value() && payload->has_value());

    // No folder: the system's text, nothing made.
    auto missing =
        edu::save_edu_document(dir_ / "none/abc.iwe", (*payload)->payload, installation_.keys());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

    // A broken key: the key's text, the file untouched.
    TestInstallation broken("0123");
    auto saved = edu::save_edu_document(path, (*payload)->payload, broken.keys());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "Signing key has wrong length");
    EXPECT_EQ(read_file(path), vector_bytes("envelope.iwe"));

    // A folder that cannot be written: the system's text, the file untouched.
    if (geteuid() != 0) {
        // Only the folder loses its write bit; the document keeps its own mode. Writing into the
        // existing file would still be possible, so the refusal shows that a save needs to create
        // an entry in the folder.
        std::filesystem::permissions(
            dir_.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        auto refused = edu::save_edu_document(path, (*payload)->payload, installation_.keys());
        // Restored before the ASSERT, so that the temporary folder can be emptied even if the test
        // ends early.
        std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), "Permission denied (os error 13)");
        EXPECT_EQ(read_file(path), vector_bytes("envelope.iwe"));
    }
    // No partly written file is left behind by any of the failed saves.
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"envelope.iwe"});
}

TEST_F(DocumentFileTest, BadFilesEndInTheirFailureTextsAndStayUntouched) {
    const std::string envelope = vector_bytes("envelope.iwe");
    const std::string plain = vector_bytes("plain-signed.iwe");
    // Changes the first match only and works on its own copy. If the text is not found, find
    // returns npos and replace throws, so a vector that no longer fits its case cannot pass as an
    // unchanged file.
    auto replaced = [](std::string text, std::string_view from, std::string_view to) {
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::string signature =
        "5171f5a5418d02b698df529e680bc0dc1ba16bc3f931df872bb9b7007b181d91cae55da944584eee8c161b83bd"
        "67442ad2748f0e2b6392399593f892fdeb2b03";
    struct Case {
        std::string name;
        std::string bytes;
        std::string failure;
    };
    // The rows follow the stages of a load: UTF-8, JSON, format tag, hex digits, signature. An
    // array is read as the members in order, so in [1,2] the 1 is taken as the version and the 2
    // fails where the format string is due. The nonce row puts 'g' at index 11 of twelve digits,
    // and dropping one digit of "a0" makes the ciphertext odd.
    const Case cases[] = {
        {"empty", "", "Invalid edu document: EOF while parsing a value at line 1 column 0"},
        {"garbage", "hello", "Invalid edu document: expected value at line 1 column 1"},
        {"truncated", envelope.substr(0, envelope.size() / 2),
         "Invalid edu document: EOF while parsing a string at line 5 column 1236"},
        {"array", "[1,2]",
         "Invalid edu document: invalid type: integer `2`, expected a string at line 1 column 4"},
        {"not utf-8", "{\"version\":1,\xff}", "stream did not contain valid UTF-8"},
        {"wrong envelope tag",
         replaced(envelope, "inkwarden-edu-doc-encrypted-v1", "inkwarden-edu-doc-v1"),
         "Unsupported edu encrypted document format: inkwarden-edu-doc-v1"},
        {"non-hex nonce", replaced(envelope, "000102030405", "00010203040g"),
         "Invalid character 'g' at position 11"},
        {"odd ciphertext",
         replaced(envelope, "\"ciphertext_hex\": \"a0", "\"ciphertext_hex\": \"a"),
         "Odd number of digits"},
        {"wrong document tag", replaced(plain, "inkwarden-edu-doc-v1", "inkwarden-edu-doc-v2"),
         "Unsupported edu document format: inkwarden-edu-doc-v2"},
        {"short signature", replaced(plain, signature, signature.substr(0, 126)),
         "Edu document signature verification failed"},
        {"non-hex signature", replaced(plain, signature, "x" + signature.substr(1)),
         "Edu document signature verification failed"},
        {"missing payload member", replaced(plain, R"("student_name":"Ada Lovelace",)", ""),
         "Invalid edu document: missing field `student_name` at line 1 column 1104"},
    };
    for (const Case& c : cases) {
        const auto path = put(c.name + ".iwe", c.bytes);
        auto loaded = edu::load_edu_document(path, installation_.keys());
        ASSERT_FALSE(loaded.has_value()) << c.name;
        EXPECT_EQ(loaded.error(), c.failure) << c.name;
        // A bad signature is the one failure in this table that load_or_recover_edu_document
        // treats differently. It covers signatures that are too short or not hex as well, since
        // these are reported like a mismatch.
        if (c.failure == edu::signature_verification_failed) {
            continue;  // recovered, below
        }
        // Recovery is not attempted: the same failure, the file untouched, no backup.
        auto recovered = edu::load_or_recover_edu_document(path, installation_.keys());
        ASSERT_FALSE(recovered.has_value()) << c.name;
        EXPECT_EQ(recovered.error(), c.failure) << c.name;
        EXPECT_EQ(read_file(path), c.bytes) << c.name;
        EXPECT_FALSE(std::filesystem::exists(edu::recovery_backup_path(path))) << c.name;
    }
}

// Checks a property over many inputs instead of single failure texts. A load may refuse a damaged
// file, but if it accepts one, the canonical payload must be the original.
TEST_F(DocumentFileTest, DamagedFilesNeverLoadAnotherPayload) {
    // Every cut of the plain signed document, and bytes of the envelope changed
    // one at a time: each load fails or gives the original payload, never another.
    const std::string plain = vector_bytes("plain-signed.iwe");
    const std::string canonical = vector_bytes("canonical-payload.json");
    const auto path = dir_ / "damaged.iwe";
    // The loop stops before the full length, so each text lacks at least the closing brace and
    // can't be complete JSON. Size 0 is the empty file.
    for (std::size_t size = 0; size < plain.size(); ++size) {
        write_file(path, plain.substr(0, size));
        auto loaded = edu::load_edu_document(path, installation_.keys());
        ASSERT_FALSE(loaded.has_value()) << size;
        // A cut inside a character of several bytes leaves no UTF-8 text.
        EXPECT_TRUE(loaded.error().starts_with("Invalid edu document: ") ||
                    loaded.error() == "stream did not contain valid UTF-8")
            << loaded.error();
    }
    const std::string envelope = vector_bytes("envelope.iwe");
    for (std::size_t at = 0; at < envelope.size(); at += 3) {
        std::string damaged = envelope;
        // Steps of three make the position alternate between even and odd, so both bits are used
        // in turn. At 0 the '{' becomes 'z' and the load fails. Flipping 0x20 turns a hex letter
        // such as 'a' into 'A', which has the same value, so some damaged files still load
        // correctly.
        damaged[at] = static_cast<char>(damaged[at] ^ (at % 2 == 0 ? 0x01 : 0x20));
        write_file(path, damaged);
        auto loaded = edu::load_edu_document(path, installation_.keys());
        if (loaded.has_value()) {
            ASSERT_TRUE(loaded->has_value());
            EXPECT_EQ(EduDocument::canonical_payload((*loaded)->payload), canonical) << at;
        }
        // Holds for loads that succeed and for those that fail: reading does not repair or rewrite
        // the file.
        EXPECT_EQ(read_file(path), damaged);
    }
}

TEST_F(DocumentFileTest, SignatureOfEitherCaseVerifiesAndVersionIsNotExamined) {
    const std::string plain = vector_bytes("plain-signed.iwe");
    std::string upper = plain;
    // 17 is the length of the text searched for, so this is the first digit of the signature. The
    // 128 digits that follow are its 64 bytes.
    const auto at = upper.find("\"signature_hex\":\"") + 17;
    for (std::size_t i = at; i < at + 128; ++i) {
        upper[i] = static_cast<char>(std::toupper(upper[i]));
    }
    std::string version7 = vector_bytes("envelope.iwe");
    // The old and the new text are both 12 characters long. The space after the colon belongs to
    // the pretty-printed form, so this fits the envelope and not the compact document.
    version7.replace(version7.find("\"version\": 1"), 12, "\"version\": 7");
    for (const std::string& bytes : {upper, version7}) {
        auto loaded = edu::load_edu_document(put("doc.iwe", bytes), installation_.keys());
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_TRUE(loaded->has_value());
    }
}

TEST_F(DocumentFileTest, MissingFileIsNoDocumentAndNoFailure) {
    // A missing file and a missing folder are treated alike: the call succeeds and the document
    // inside is empty. Callers can thus tell a document that does not exist yet from one that
    // cannot be read.
    for (const auto& path : {dir_ / "absent.iwe", dir_ / "no/such/folder.iwe"}) {
        auto unverified = edu::read_edu_document_unverified(path, installation_.keys());
        ASSERT_TRUE(unverified.has_value());
        EXPECT_FALSE(unverified->has_value());
        auto loaded = edu::load_or_recover_edu_document(path, installation_.keys());
        ASSERT_TRUE(loaded.has_value());
        EXPECT_FALSE(loaded->has_value());
    }
    // Neither reading nor recovery has made a file, a backup or the folders of the second path.
    EXPECT_TRUE(folder_entries().empty());
}

TEST_F(DocumentFileTest, UnreadablePathAndUnavailableKey) {
    // A path that exists but is a folder is a failure, in contrast to a missing one, so it can't
    // be mistaken for a document that has yet to be made.
    std::filesystem::create_directories(dir_ / "folder.iwe");
    auto folder = edu::load_edu_document(dir_ / "folder.iwe", installation_.keys());
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error(), "Is a directory (os error 21)");

    // With a broken key a plain signed document fails at the verifying key; an
    // envelope fails first at the store key, without the prefix.
    TestInstallation broken("abc");
    auto plain = edu::load_edu_document(copy_vector("plain-signed.iwe"), broken.keys());
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error(), "Failed to load verifying key: Odd number of digits");
    // Goes through the recovering call to show that a missing key is not treated as damage to the
    // document: the failure is passed on as it is.
    auto envelope = edu::load_or_recover_edu_document(copy_vector("envelope.iwe"), broken.keys());
    ASSERT_FALSE(envelope.has_value());
    EXPECT_EQ(envelope.error(), "Odd number of digits");
}

// Needs no file or key, only the record reader and writer. Older texts may lack the two lists;
// reading fills them in as empty and writing puts them back.
TEST(DocumentRecords, PayloadWithoutVisitsAndViolationsWritesThemEmpty) {
    const std::string text = vector_bytes("canonical-payload-reordered.json");
    std::string trimmed = text;
    // 33 is the exact length of the removed text, with its leading comma, so what remains is still
    // valid JSON. If the vector lost these members, replace would throw instead of leaving the
    // test without effect.
    trimmed.replace(trimmed.find(R"(,"url_history":[],"violations":[])"), 33, "");
    auto payload = json::from_str<EduDocumentPayload>(trimmed);
    ASSERT_TRUE(payload.has_value()) << payload.error();
    EXPECT_EQ(EduDocument::canonical_payload(*payload), text);
}

}  // namespace
