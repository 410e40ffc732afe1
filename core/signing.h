#pragma once

// The installation's Ed25519 signing key and the document store key derived from it.
//
// The key is looked up in this order: the process cache, the mirror file
// "signing-key.hex" in the key folder, the key store under the current service,
// then under the legacy service; when none holds one, a new key is made, written
// to the mirror file (0600) and the public-key file "pubkey.hex", and only then
// cached, used and written to the key store on a thread of its own. A key found in
// the mirror file that no key-store item holds is copied to the key store on a
// thread of its own. No lookup waits for the key store to be written.

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/keystore/keystore.h"

namespace core {

using Secret = std::array<std::uint8_t, 32>;
using PublicKey = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;
using StoreKey = std::array<std::uint8_t, 32>;
using Sha256Digest = std::array<std::uint8_t, 32>;

inline constexpr std::string_view key_store_service = "com.inkwarden.app";
inline constexpr std::string_view legacy_key_store_service = "com.lettermill.app";
inline constexpr std::string_view key_store_account = "ed25519-signing-key";
inline constexpr std::string_view mirror_file_name = "signing-key.hex";
inline constexpr std::string_view public_key_file_name = "pubkey.hex";

// Hashed in front of the signing secret to make the document store key. Fixed for
// all time: another label makes every existing document file unreadable.
inline constexpr std::string_view store_key_label = "inkwarden-edu-store/1";

inline constexpr std::string_view wrong_key_length = "Signing key has wrong length";

// An Ed25519 key pair made from its 32-byte seed. The secret is wiped when the
// value goes away.
class SigningKey {
  public:
    static SigningKey from_secret(std::span<const std::uint8_t, 32> secret);

    SigningKey(const SigningKey& other);
    SigningKey& operator=(const SigningKey& other);
    ~SigningKey();

    Secret secret() const;
    const PublicKey& public_key() const { return public_key_; }

    // Ed25519 signature of the message (RFC 8032).
    Signature sign(std::string_view message) const;

  private:
    SigningKey() = default;

    std::array<std::uint8_t, 64> expanded_{};  // seed followed by the public key
    PublicKey public_key_{};
};

// Ed25519 verification of a 64-byte signature over the message.
bool verify_ed25519(std::span<const std::uint8_t, 64> signature, std::string_view message,
                    const PublicKey& public_key);

// SHA-256 of the bytes.
Sha256Digest digest_sha256(std::string_view bytes);

// Wipes the bytes so that no copy of a secret stays in memory.
void wipe(std::span<std::uint8_t> bytes);

// The key folder: the user's local data folder ($XDG_DATA_HOME when it is an
// absolute path, else the home folder's ".local/share") joined with "inkwarden";
// "/tmp/inkwarden" when there is no home folder.
std::filesystem::path config_dir();

// The key folder for the given environment values (empty when unset).
std::filesystem::path config_dir_for(std::string_view xdg_data_home, std::string_view home);

// Finds, creates and caches the signing key of one installation: its key folder
// and its key store. The process has one (installation_keys()); tests make
// their own.
class InstallationKeys {
  public:
    // `folder` empty: the key folder is config_dir(), found at each lookup.
    explicit InstallationKeys(std::shared_ptr<platform::KeyStore> key_store,
                              std::filesystem::path folder = {});

    InstallationKeys(const InstallationKeys&) = delete;
    InstallationKeys& operator=(const InstallationKeys&) = delete;
    ~InstallationKeys();

    // The cached key, else the lookup described above. Concurrent first callers
    // wait for one lookup and share its key; a failed lookup caches nothing.
    std::expected<SigningKey, std::string> load_or_create_key();

    // SHA-256 of the store-key label followed by the signing secret.
    std::expected<StoreKey, std::string> derive_document_store_key();

    std::filesystem::path key_folder() const;

    // nullopt when there is no mirror file (its metadata cannot be read).
    std::expected<std::optional<SigningKey>, std::string> load_key_from_mirror_file() const;
    std::expected<void, std::string> write_key_mirror(const SigningKey& key) const;
    std::expected<void, std::string> write_public_key(const PublicKey& public_key) const;
    std::expected<SigningKey, std::string> create_and_store_local_key();

    // Writes the secret to the key store on a detached thread that owns `secret`.
    void mirror_key_to_keychain_in_background(Secret secret) const;

    // On a detached thread that owns `secret`: writes it to the key store under the
    // current service when no item there holds a key and the legacy item does not
    // hold this one.
    void copy_key_to_key_store_in_background(Secret secret) const;

    // Replaces the key store used by later lookups and writes.
    void set_key_store(std::shared_ptr<platform::KeyStore> key_store);

    // Whether the cache holds a key.
    bool cached() const { return cached_.load(std::memory_order_acquire); }

  private:
    std::shared_ptr<platform::KeyStore> key_store() const;
    void cache(const Secret& secret);
    std::expected<SigningKey, std::string> look_up();

    std::filesystem::path folder_;
    mutable std::mutex store_mutex_;
    std::shared_ptr<platform::KeyStore> key_store_;

    // The key cache: filled once, never changed or cleared afterwards.
    std::mutex lookup_mutex_;
    std::atomic<bool> cached_{false};
    Secret cached_secret_{};
};

// The process's installation keys (the key store: the desktop's Secret Service).
InstallationKeys& installation_keys();

// Shorthands for the process's installation keys.
std::expected<SigningKey, std::string> load_or_create_key();
std::expected<StoreKey, std::string> derive_document_store_key();

}  // namespace core
