/*
 * Checks how the installation's signing key is found, made, stored and cached, along with the
 * Ed25519 and SHA-256 primitives beneath it. A lookup goes from the in-memory cache to the mirror
 * file, then to the key store under its current and its legacy service name, and ends in a new key
 * if all of them are empty. The fixture gives each test a temporary folder, an in-memory key store
 * and an InstallationKeys over both, so a test sets up the file or the store first and then calls
 * load_or_create_key. Copies to the key store are made in the background, so tests wait on the
 * store's write count before they read it back.
 */
#include "core/signing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "support/codec.h"
#include "support/files.h"
#include "tests/common/scoped_env.h"
#include "tests/common/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using test_support::read_file;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_file;

// The result of hex_decode is dereferenced without a check, so this is for literals and file
// contents already known to be an even number of hex digits.
std::vector<std::uint8_t> unhex(std::string_view digits) { return *support::hex_decode(digits); }

// The digits must decode to exactly as many bytes as a Secret holds, which for the 64-digit
// constants below is 32. The copy does not check bounds, so a longer string would write past the
// end.
core::Secret secret_of(std::string_view digits) {
    core::Secret secret;
    const auto bytes = unhex(digits);
    std::copy(bytes.begin(), bytes.end(), secret.begin());
    return secret;
}

// RFC 8032, section 7.1, test 1 and test 2.
constexpr std::string_view rfc_secret =
    "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr std::string_view rfc_public =
    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr std::string_view rfc_signature =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b4"
    "6bd25bf5f0595bbe24655141438e7a100b";
constexpr std::string_view rfc2_secret =
    "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";
constexpr std::string_view rfc2_signature =
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d"
    "8c387b2eaeb4302aeeb00d291612bb0c00";

// Ed25519 derives its nonce from the key and the message, so signing gives the same bytes every
// time and can be compared with a published signature. Comparing with fixed text also catches a
// mistake that signing and verifying might share.
TEST(Ed25519, SignsAndVerifiesThePublishedVectors) {
    const core::SigningKey key = core::SigningKey::from_secret(secret_of(rfc_secret));
    EXPECT_EQ(support::hex_encode(key.public_key()), rfc_public);
    const core::Signature signature = key.sign("");
    EXPECT_EQ(support::hex_encode(signature), rfc_signature);
    EXPECT_TRUE(core::verify_ed25519(signature, "", key.public_key()));

    const core::SigningKey key2 = core::SigningKey::from_secret(secret_of(rfc2_secret));
    // The message of the second vector is the single byte 0x72, written by its code so that it
    // reads like the published hex.
    const std::string message(1, '\x72');
    EXPECT_EQ(support::hex_encode(key2.sign(message)), rfc2_signature);

    // Another message, another key or a changed signature does not verify.
    EXPECT_FALSE(core::verify_ed25519(signature, "x", key.public_key()));
    EXPECT_FALSE(core::verify_ed25519(signature, "", key2.public_key()));
    core::Signature changed = signature;
    // Flips the lowest bit of one byte in the first half of the 64-byte signature. The length
    // stays right, so the refusal must come from the check itself and not from a size test.
    changed[10] ^= 1;
    EXPECT_FALSE(core::verify_ed25519(changed, "", key.public_key()));
}

// Works on config_dir_for, which takes both settings as arguments, so no case depends on the
// environment of the test run. An absolute data folder wins, then the home folder with
// .local/share added, then /tmp. The last case shows that an empty home does not matter while the
// data folder is usable.
TEST(KeyFolder, FollowsTheLocalDataFolder) {
    struct Case {
        std::string_view xdg_data_home;
        std::string_view home;
        std::string_view folder;
    };
    const Case cases[] = {
        {"/data/x", "/home/ada", "/data/x/inkwarden"},
        {"", "/home/ada", "/home/ada/.local/share/inkwarden"},
        // A relative data folder is not used (XDG base-directory rules).
        {"relative/share", "/home/ada", "/home/ada/.local/share/inkwarden"},
        {"", "", "/tmp/inkwarden"},
        {"/data/x", "", "/data/x/inkwarden"},
    };
    for (const Case& c : cases) {
        // Both inputs go into the message because the loop would otherwise not tell which row
        // failed.
        EXPECT_EQ(core::config_dir_for(c.xdg_data_home, c.home), c.folder)
            << c.xdg_data_home << " | " << c.home;
    }
}

TEST(KeyFolder, IgnoresTheApplicationFolderSetting) {
    TempDir home;
    const ScopedEnv home_env{"HOME", home.path().c_str()};
    // This setting is kept through both checks below. If config_dir looked at it, the result would
    // lie under "app" and both comparisons would fail.
    const ScopedEnv app_dir{"INKWARDEN_EDU_APP_DIR", (home / "app").c_str()};
    {
        // The inner block ends this setting before the next one of the same variable begins, so
        // the two checks do not overlap: first the path built from HOME, then the one built from
        // XDG_DATA_HOME.
        const ScopedEnv no_data_home{"XDG_DATA_HOME", nullptr};
        EXPECT_EQ(core::config_dir(), home.path() / ".local/share/inkwarden");
    }
    const ScopedEnv data_home{"XDG_DATA_HOME", (home / "data").c_str()};
    EXPECT_EQ(core::config_dir(), home / "data/inkwarden");
}

// Shared setup for the key lookups. The key folder is a subfolder of the temporary folder and does
// not exist at first, so each test decides whether the lookup meets a folder, a file in its place
// or nothing.
class InstallationKeysTest : public ::testing::Test {
  protected:
    std::filesystem::path folder() const { return dir_ / "inkwarden"; }
    std::filesystem::path mirror() const { return folder() / "signing-key.hex"; }
    std::filesystem::path pubkey() const { return folder() / "pubkey.hex"; }

    // Writes the text exactly as given, including white space and broken digits. The folder is
    // made first because a test may call this before any lookup has created it; repeated calls
    // replace the text.
    void put_mirror(std::string_view text) {
        std::filesystem::create_directories(folder());
        write_file(mirror(), text);
    }

    // Counts as one write in the store, so tests that compare write_count must include it. The
    // ASSERT leaves this helper only and not the calling test, though the test is still marked as
    // failed.
    void put_item(std::string_view service, std::vector<std::uint8_t> data) {
        ASSERT_TRUE(store_->add_or_replace_item(service, core::key_store_account, data));
    }

    TempDir dir_;
    std::shared_ptr<platform::MemoryKeyStore> store_ = std::make_shared<platform::MemoryKeyStore>();
    // Must stay below dir_ and store_: members are initialised in the order they are declared, and
    // this initialiser uses both of them, dir_ by way of folder().
    core::InstallationKeys keys_{store_, folder()};
};

// All four spellings must give the same key, and reading must not tidy the file: the comparison
// with text at the end of the loop keeps the case and white space as they were written.
TEST_F(InstallationKeysTest, MirrorFileIsReadInEitherCaseAndTrimmed) {
    const std::string upper = [] {
        std::string s(rfc_secret);
        std::transform(s.begin(), s.end(), s.begin(), ::toupper);
        return s;
    }();
    for (const std::string& text : {std::string(rfc_secret), upper, std::string(rfc_secret) + "\n",
                                    " \t" + std::string(rfc_secret) + "  \r\n"}) {
        // A new object for each text, because one that had already cached the key would answer
        // without reading the next file. It is made before the file is written, which also shows
        // that the file is read at the lookup and not at construction.
        core::InstallationKeys keys(store_, folder());
        put_mirror(text);
        auto key = keys.load_or_create_key();
        ASSERT_TRUE(key.has_value()) << key.error();
        EXPECT_EQ(support::hex_encode(key->public_key()), rfc_public);
        // The public-key file is written beside it; the mirror file is left alone.
        EXPECT_EQ(read_file(pubkey()), rfc_public);
        EXPECT_EQ(read_file(mirror()), text);
    }
    // The key was only in the file: it is copied to the key store.
    ASSERT_TRUE(store_->wait_for_writes(1, 10s));
}

TEST_F(InstallationKeysTest, BrokenMirrorFileStopsTheLookup) {
    struct Case {
        std::string text;
        std::string failure;
    };
    const std::string digits(rfc_secret);
    // The digits are decoded first and the length is checked afterwards. So 62 digits give 31
    // bytes and 66 give 33, both of the wrong length; 63 digits already fail in decoding. Empty
    // text decodes to zero bytes and is therefore a wrong length too, not a missing file that
    // would lead to a new key.
    const Case cases[] = {
        {digits.substr(0, 62), "Signing key has wrong length"},
        {digits + "ab", "Signing key has wrong length"},
        {digits.substr(0, 63), "Odd number of digits"},
        {"", "Signing key has wrong length"},
        {"zz" + digits.substr(2), "Invalid character 'z' at position 0"},
    };
    // A good key in the key store must not be used while the mirror file is broken.
    put_item(core::key_store_service, std::vector<std::uint8_t>(32, 7));
    for (const Case& c : cases) {
        put_mirror(c.text);
        // The second round shows that a failure is not remembered as a key and does not change the
        // outcome. The store key is derived from the same secret, so it must fail with the same
        // text instead of being made from the good item in the key store.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto key = keys_.load_or_create_key();
            ASSERT_FALSE(key.has_value()) << c.text;
            EXPECT_EQ(key.error(), c.failure) << c.text;
            auto store_key = keys_.derive_document_store_key();
            ASSERT_FALSE(store_key.has_value());
            EXPECT_EQ(store_key.error(), c.failure);
        }
        EXPECT_FALSE(keys_.cached());
        EXPECT_EQ(read_file(mirror()), c.text);
        EXPECT_FALSE(std::filesystem::exists(pubkey()));
    }
    // The single write is the put_item above, so the failed lookups have not replaced the stored
    // key.
    EXPECT_EQ(store_->write_count(), 1u);
}

// A mirror path that exists but cannot be read is a failure and does not count as absent;
// otherwise a new key would be made in place of one that may still be there. The number is the
// Linux value of EISDIR.
TEST_F(InstallationKeysTest, UnreadableMirrorFileGivesTheSystemText) {
    std::filesystem::create_directories(mirror());  // a folder where the file should be
    auto key = keys_.load_or_create_key();
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error(), "Is a directory (os error 21)");
}

TEST_F(InstallationKeysTest, KeyFromTheKeyStoreIsMirroredButNotWrittenBack) {
    for (std::string_view service : {core::key_store_service, core::legacy_key_store_service}) {
        TempDir dir;
        // Each service gets its own store and folder. With shared ones, the mirror file left by
        // the first round would answer the second, and the legacy item would not be read at all.
        auto store = std::make_shared<platform::MemoryKeyStore>();
        const auto secret = unhex(rfc_secret);
        ASSERT_TRUE(store->add_or_replace_item(service, core::key_store_account, secret));
        core::InstallationKeys keys(store, dir / "inkwarden");

        auto key = keys.load_or_create_key();
        ASSERT_TRUE(key.has_value()) << key.error();
        EXPECT_EQ(support::hex_encode(key->public_key()), rfc_public);
        EXPECT_EQ(read_file(dir / "inkwarden/signing-key.hex"), rfc_secret);
        EXPECT_EQ(read_file(dir / "inkwarden/pubkey.hex"), rfc_public);
        struct stat info {};
        ASSERT_EQ(stat((dir / "inkwarden/signing-key.hex").c_str(), &info), 0);
        // The mask drops the file type bits that stat puts in the same field. What remains must be
        // read and write for the owner and nothing for anyone else, since the file holds the
        // secret.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // Nothing new is stored, also not under the current service for a legacy key.
        EXPECT_EQ(store->write_count(), 1u) << service;
        auto current = store->read_item(core::key_store_service, core::key_store_account);
        // There are two levels here: the outer one tells whether the store answered, the inner one
        // whether it holds an item. For the legacy round the inner one must be empty, which shows
        // that the key was not moved to the current name.
        EXPECT_EQ(current->has_value(), service == core::key_store_service);
    }
}

// An item that is present but malformed ends the lookup. Passing over it to the legacy item would
// quietly switch the installation to another key, and the mirror file would then make that choice
// permanent. The 16 bytes here are half of a secret's length.
TEST_F(InstallationKeysTest, CurrentItemOfWrongLengthIsAFailureEvenWithAGoodLegacyItem) {
    put_item(core::key_store_service, std::vector<std::uint8_t>(16, 1));
    put_item(core::legacy_key_store_service, unhex(rfc_secret));
    auto key = keys_.load_or_create_key();
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error(), "Signing key has wrong length");
    EXPECT_FALSE(std::filesystem::exists(mirror()));
    EXPECT_FALSE(keys_.cached());
}

TEST_F(InstallationKeysTest, NewKeyIsWrittenToFilesAndInTheBackgroundToTheKeyStore) {
    auto key = keys_.load_or_create_key();
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_EQ(read_file(mirror()), support::hex_encode(key->secret()));
    EXPECT_EQ(read_file(pubkey()), support::hex_encode(key->public_key()));
    struct stat info {};
    ASSERT_EQ(stat(mirror().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The lookup returns before the store has been written, so reading the item without this wait
    // could find it empty. The ten seconds are an upper limit, not a delay.
    ASSERT_TRUE(store_->wait_for_writes(1, 10s));
    auto item = store_->read_item(core::key_store_service, core::key_store_account);
    ASSERT_TRUE(item.has_value() && item->has_value());
    const core::Secret secret = key->secret();
    EXPECT_EQ(**item, std::vector<std::uint8_t>(secret.begin(), secret.end()));

    // The mirror file now takes precedence over the key store.
    put_item(core::key_store_service, std::vector<std::uint8_t>(32, 9));
    // A second object is needed because keys_ would answer from its cache. Its file and the store
    // now hold different keys, so the result shows which of the two is read first.
    core::InstallationKeys later(store_, folder());
    EXPECT_EQ(later.load_or_create_key()->public_key(), key->public_key());
}

TEST_F(InstallationKeysTest, MirrorFileIsOwnerReadWriteWhateverTheCreationMask) {
    // A mask that takes the owner's write bit: the mirror file still ends 0600,
    // while the public-key file keeps what the file system gave it.
    std::filesystem::create_directories(folder());
    // With this mask a file asked for as 0666 or 0600 is created as 0400. The mirror file can
    // therefore reach 0600 only if its mode is set explicitly afterwards. The folder is made
    // before the mask applies, since it would otherwise lack the owner's write bit. The mask
    // belongs to the whole process, so it is put back before the first ASSERT can leave the test.
    const mode_t old_mask = ::umask(0277);
    auto key = keys_.load_or_create_key();
    ::umask(old_mask);
    ASSERT_TRUE(key.has_value()) << key.error();
    struct stat info {};
    ASSERT_EQ(stat(mirror().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(pubkey().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0400u);
    ASSERT_TRUE(store_->wait_for_writes(1, 10s));
}

// An error from the key store does not reach the caller. The lookup goes on as if nothing were
// stored, makes a key and keeps it in the files, so a session without a key service still works.
TEST_F(InstallationKeysTest, UnreachableKeyStoreCountsAsEmpty) {
    store_->set_failure("Cannot autolaunch D-Bus without X11 $DISPLAY");
    auto key = keys_.load_or_create_key();
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_TRUE(std::filesystem::exists(mirror()));
}

TEST_F(InstallationKeysTest, CachedKeyTouchesNoFileAgain) {
    put_mirror(rfc_secret);
    auto first = keys_.load_or_create_key();
    auto first_store_key = keys_.derive_document_store_key();
    ASSERT_TRUE(first.has_value() && first_store_key.has_value());
    // With both files gone, a lookup that went back to disk would either fail to find the key or
    // write the files again. The equal keys rule out the first and the missing files at the end
    // rule out the second.
    std::filesystem::remove(mirror());
    std::filesystem::remove(pubkey());

    auto second = keys_.load_or_create_key();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->public_key(), first->public_key());
    EXPECT_EQ(keys_.derive_document_store_key(), first_store_key);
    EXPECT_FALSE(std::filesystem::exists(mirror()));
    EXPECT_FALSE(std::filesystem::exists(pubkey()));
}

TEST_F(InstallationKeysTest, StoreKeyIsTheDigestOfLabelAndSecret) {
    put_mirror(rfc_secret);
    auto store_key = keys_.derive_document_store_key();
    ASSERT_TRUE(store_key.has_value());
    // SHA-256 of "inkwarden-edu-store/1" followed by the 32 secret bytes.
    std::string material = "inkwarden-edu-store/1";
    // The bytes are appended raw, not as hex, and without a separator or a terminator: 21 label
    // characters and 32 secret bytes make the 53 checked below. Changing the label or this layout
    // changes the store key, and documents encrypted under the old one could no longer be read.
    for (std::uint8_t byte : unhex(rfc_secret)) {
        material.push_back(static_cast<char>(byte));
    }
    EXPECT_EQ(material.size(), 53u);
    EXPECT_EQ(*store_key, core::digest_sha256(material));
    // The comparison above uses digest_sha256 on the expected side, so an error in it could go
    // unseen there. This published value for "abc" ties the function to real SHA-256.
    EXPECT_EQ(support::hex_encode(core::digest_sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(InstallationKeysTest, FailedCreationCachesNothingAndStartsOverNextTime) {
    // A file where the key folder should be: the folder cannot be made.
    write_file(folder(), "not a folder");
    auto failed = keys_.load_or_create_key();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "File exists (os error 17)");
    EXPECT_FALSE(keys_.cached());
    // The key store is written only after the files have been, so a key that could not be kept on
    // disk does not appear in the store either.
    EXPECT_EQ(store_->write_count(), 0u);

    std::filesystem::remove(folder());
    // The same object is used again on purpose: once the obstacle is gone it must succeed, which
    // it could not do if it had stored the earlier failure.
    auto key = keys_.load_or_create_key();
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_TRUE(keys_.cached());
    EXPECT_EQ(read_file(mirror()), support::hex_encode(key->secret()));
}

TEST_F(InstallationKeysTest, KeyMadeOnAFullDiskIsNotUsedUntilItIsKeptInBothFiles) {
    // The public-key file cannot be written: the creation fails and caches nothing.
    // The mirror file already holds the key, so the next call hands out that key,
    // writes the public-key file and copies the key to the key store.
    support::set_write_fault_hook([&](support::WriteStep step, const std::filesystem::path& path) {
        return step == support::WriteStep::write && path == pubkey() ? ENOSPC : 0;
    });
    auto failed = keys_.load_or_create_key();
    // Cleared before any ASSERT can leave the test. The hook refers to this fixture by reference
    // and would otherwise stay in place for later tests.
    support::set_write_fault_hook(nullptr);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "No space left on device (os error 28)");
    EXPECT_FALSE(keys_.cached());
    EXPECT_EQ(store_->write_count(), 0u);
    const std::string made = read_file(mirror());
    // A secret of 32 bytes makes 64 digits, so the mirror file holds a complete key and not a
    // partial one. The second lookup has to take this key up again instead of making another.
    ASSERT_EQ(made.size(), 64u);

    auto key = keys_.load_or_create_key();
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_EQ(support::hex_encode(key->secret()), made);
    EXPECT_EQ(read_file(pubkey()), support::hex_encode(key->public_key()));
    ASSERT_TRUE(store_->wait_for_writes(1, 10s));
    EXPECT_EQ(store_->read_item(core::key_store_service, core::key_store_account)->value(),
              unhex(made));
}

TEST_F(InstallationKeysTest, KeyMadeWithoutAKeyStoreIsCopiedThereByALaterRun) {
    store_->set_failure("The name is not activatable");
    auto first = keys_.load_or_create_key();
    ASSERT_TRUE(first.has_value()) << first.error();
    // The store counts attempts, including those that fail. Waiting for this one before the
    // failure is lifted matters, since a late write would otherwise succeed and hide the copy that
    // the next run has to make.
    ASSERT_TRUE(store_->wait_for_writes(1, 10s));  // the write that failed
    store_->set_failure(std::nullopt);
    EXPECT_FALSE(store_->read_item(core::key_store_service, core::key_store_account)->has_value());

    core::InstallationKeys next_run(store_, folder());
    ASSERT_EQ(next_run.load_or_create_key()->public_key(), first->public_key());
    // The count is a total over the store's life: one failed attempt by the first object and one
    // good write by the second.
    ASSERT_TRUE(store_->wait_for_writes(2, 10s));
    const core::Secret secret = first->secret();
    EXPECT_EQ(store_->read_item(core::key_store_service, core::key_store_account)->value(),
              std::vector<std::uint8_t>(secret.begin(), secret.end()));
}

// Covers when a key from the mirror file may be written to the key store. The rule that comes out
// is that the current item must be absent and the legacy item must not already be the same key.
// Each case gets a new store, while the mirror file is shared and stays as it is.
TEST_F(InstallationKeysTest, KeyFoundOnlyInTheFileIsCopiedToTheKeyStore) {
    const auto secret = unhex(rfc_secret);
    const std::vector<std::uint8_t> other(32, 9);
    struct Case {
        const char* label;
        std::optional<std::vector<std::uint8_t>> current;
        std::optional<std::vector<std::uint8_t>> legacy;
        bool unreachable;
        // What the current service holds afterwards.
        std::optional<std::vector<std::uint8_t>> expected;
    };
    const Case cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, false, secret},
        {"the same key stored", secret, std::nullopt, false, secret},
        {"another key is never replaced", other, std::nullopt, false, other},
        {"the same key as a legacy item", std::nullopt, secret, false, std::nullopt},
        {"another key as a legacy item", std::nullopt, other, false, secret},
        {"key store unreachable", std::nullopt, std::nullopt, true, std::nullopt},
    };
    put_mirror(rfc_secret);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto store = std::make_shared<platform::MemoryKeyStore>();
        if (c.current) {
            ASSERT_TRUE(store->add_or_replace_item(core::key_store_service, core::key_store_account,
                                                   *c.current));
        }
        if (c.legacy) {
            ASSERT_TRUE(store->add_or_replace_item(core::legacy_key_store_service,
                                                   core::key_store_account, *c.legacy));
        }
        // Taken after the setup, so that only what the lookup adds is measured: the baseline is 1
        // in the cases with an item and 0 in the others.
        const std::size_t writes = store->write_count();
        if (c.unreachable) store->set_failure("The name is not activatable");
        core::InstallationKeys keys(store, folder());
        ASSERT_TRUE(keys.load_or_create_key().has_value());

        // A write is due when the key ends up under the current service and was not there before.
        // With another key as the legacy item, current is empty and expected is the secret, so one
        // write must come. With the same key already stored, expected matches but so does current,
        // so none may come.
        const bool copied = c.expected == secret && c.current != secret;
        if (copied) {
            ASSERT_TRUE(store->wait_for_writes(writes + 1, 10s));
        } else {
            std::this_thread::sleep_for(200ms);  // time for a copy that must not come
            EXPECT_EQ(store->write_count(), writes);
        }
        // The store of the unreachable case has to answer again before its contents can be
        // checked. The other stores are not affected by this.
        store->set_failure(std::nullopt);
        auto item = store->read_item(core::key_store_service, core::key_store_account);
        ASSERT_TRUE(item.has_value());
        EXPECT_EQ(*item, c.expected);
    }
}

// A key store whose calls wait until the test lets them go, as a Secret Service
// that never answers would.
class StalledKeyStore final : public platform::KeyStore {
  public:
    explicit StalledKeyStore(bool stall_reads) : stall_reads_(stall_reads) {}

    std::expected<std::optional<platform::SecretBytes>, std::string> read_item(
        std::string_view service, std::string_view account) override {
        if (stall_reads_) wait_for_release();
        return memory_.read_item(service, account);
    }
    std::expected<void, std::string> add_or_replace_item(
        std::string_view service, std::string_view account,
        std::span<const std::uint8_t> data) override {
        wait_for_release();
        return memory_.add_or_replace_item(service, account, data);
    }

    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        // The flag is set under the mutex, so a waiting call cannot miss it between its test and
        // its sleep. All waiters are woken because a read and a write may be held at the same
        // time.
        released_changed_.notify_all();
    }
    // Gives the test direct access to the contents, past the gate, so it can count and read
    // without being held up itself.
    platform::MemoryKeyStore& memory() { return memory_; }

  private:
    void wait_for_release() {
        std::unique_lock lock(mutex_);
        // The predicate makes the wait return at once if release came first, and sends the thread
        // back to sleep after a spurious wake-up.
        released_changed_.wait(lock, [&] { return released_; });
    }

    const bool stall_reads_;
    std::mutex mutex_;
    std::condition_variable released_changed_;
    bool released_ = false;
    platform::MemoryKeyStore memory_;
};

TEST_F(InstallationKeysTest, KeyStoreThatNeverAnswersHoldsUpNoLookup) {
    // A new key (the key store answers reads but stalls on writes), and a key found
    // in the mirror file (the key store stalls on everything).
    for (const bool key_in_file : {false, true}) {
        SCOPED_TRACE(key_in_file ? "key in the mirror file" : "new key");
        TempDir dir;
        if (key_in_file) {
            std::filesystem::create_directories(dir / "inkwarden");
            write_file(dir / "inkwarden/signing-key.hex", rfc_secret);
        }
        // Reads stall only when the key is in the file. Without a file the lookup has to ask the
        // store whether it holds a key, so a stalled read would rightly hold it up.
        auto store = std::make_shared<StalledKeyStore>(key_in_file);
        core::InstallationKeys keys(store, dir / "inkwarden");

        // Runs on its own thread so that a lookup that hangs shows up as a timeout. The failed
        // case is turned into an empty optional, which is checked after get.
        auto lookup = std::async(std::launch::async, [&] {
            auto key = keys.load_or_create_key();
            return key ? std::optional<core::PublicKey>(key->public_key()) : std::nullopt;
        });
        const bool returned = lookup.wait_for(10s) == std::future_status::ready;
        // Must come before the ASSERT. The future of std::async waits for its task when it is
        // destroyed, so leaving the test with the gate closed would hang instead of reporting a
        // failure.
        store->release();  // lets a stalled lookup end too, so the test can finish
        ASSERT_TRUE(returned);
        const auto public_key = lookup.get();
        ASSERT_TRUE(public_key.has_value());
        EXPECT_TRUE(keys.cached());
        EXPECT_EQ(read_file(dir / "inkwarden/pubkey.hex"), support::hex_encode(*public_key));

        // Once let go, the background write arrives.
        ASSERT_TRUE(store->memory().wait_for_writes(1, 10s));
        auto item = store->memory().read_item(core::key_store_service, core::key_store_account);
        ASSERT_TRUE(item.has_value() && item->has_value());
        EXPECT_EQ(
            core::SigningKey::from_secret(std::span<const std::uint8_t, 32>((*item)->data(), 32))
                .public_key(),
            *public_key);
    }
}

// Eight threads ask the same object for a key that does not exist yet. Without a common lock
// around search and creation, several could find nothing and each make its own, and the files
// could end up holding a key that some callers were not given.
TEST_F(InstallationKeysTest, ConcurrentFirstCallersShareOneNewKey) {
    constexpr int callers = 8;
    std::latch start(callers);
    std::vector<core::PublicKey> seen(callers);
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i) {
        threads.emplace_back([&, i] {
            // Holds each thread until all eight have arrived, so that the lookups really overlap
            // and do not run one after another as the threads start.
            start.arrive_and_wait();
            auto key = keys_.load_or_create_key();
            if (key) {
                // Each thread writes to its own element of a vector that is not resized, so no
                // lock is needed, and the joins below make the values visible to the test.
                seen[i] = key->public_key();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& public_key : seen) {
        EXPECT_EQ(public_key, seen.front());
    }
    EXPECT_EQ(read_file(pubkey()), support::hex_encode(seen.front()));
    // One key was made, so the key store is written once.
    ASSERT_TRUE(store_->wait_for_writes(1, 10s));
    // The wait above ends at the first write, so a little more time is given for a second one to
    // show up before the total is checked.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(store_->write_count(), 1u);
}

}  // namespace
