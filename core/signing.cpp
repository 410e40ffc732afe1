#include "core/signing.h"

#include <pwd.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include "support/codec.h"
#include "support/files.h"
#include "support/unicode.h"

namespace core {
namespace {

void ensure_sodium() {
    static const bool ready = [] {
        if (sodium_init() < 0) {
            throw std::runtime_error("libsodium could not be initialised");
        }
        return true;
    }();
    (void)ready;
}

std::string_view env_text(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string_view{} : std::string_view{value};
}

std::string home_folder() {
    if (std::string_view home = env_text("HOME"); !home.empty()) {
        return std::string(home);
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return {};
}

// What the key store holds under a service, compared with a secret.
enum class StoredKey { unreadable, absent, same, other };

StoredKey stored_key(platform::KeyStore& store, std::string_view service, const Secret& secret) {
    auto item = store.read_item(service, key_store_account);
    if (!item) {
        return StoredKey::unreadable;
    }
    if (!item->has_value()) {
        return StoredKey::absent;
    }
    const bool same = std::equal((*item)->begin(), (*item)->end(), secret.begin(), secret.end());
    wipe(**item);
    return same ? StoredKey::same : StoredKey::other;
}

// Writes the secret under the current service when no key-store item holds it: none
// under the current service, and the legacy item (read only) not holding it either.
// An item of the current service that holds another key is never replaced, and
// nothing is written while the key store cannot be read.
void copy_key_to_key_store_if_missing(platform::KeyStore& store, const Secret& secret) {
    if (stored_key(store, key_store_service, secret) != StoredKey::absent) {
        return;
    }
    const StoredKey legacy = stored_key(store, legacy_key_store_service, secret);
    if (legacy == StoredKey::unreadable || legacy == StoredKey::same) {
        return;
    }
    (void)store.add_or_replace_item(key_store_service, key_store_account, secret);
}

// Runs `work` with its own copy of the secret on a detached thread, which wipes the
// copy when done. Nothing waits for the thread: a key store that is slow or never
// answers holds up no lookup.
template <typename Work>
void run_in_background(std::shared_ptr<platform::KeyStore> store, Secret secret, Work work) {
    if (!store) {
        wipe(secret);
        return;
    }
    try {
        std::thread([store = std::move(store), secret, work]() mutable {
            work(*store, secret);
            wipe(secret);
        }).detach();
    } catch (const std::system_error&) {
        wipe(secret);
        throw std::runtime_error("failed to spawn thread");
    }
    wipe(secret);
}

}  // namespace

// ---- Ed25519 and SHA-256 ----

SigningKey SigningKey::from_secret(std::span<const std::uint8_t, 32> secret) {
    ensure_sodium();
    SigningKey key;
    crypto_sign_seed_keypair(key.public_key_.data(), key.expanded_.data(), secret.data());
    return key;
}

SigningKey::SigningKey(const SigningKey& other)
    : expanded_(other.expanded_), public_key_(other.public_key_) {}

SigningKey& SigningKey::operator=(const SigningKey& other) {
    expanded_ = other.expanded_;
    public_key_ = other.public_key_;
    return *this;
}

SigningKey::~SigningKey() { wipe(expanded_); }

Secret SigningKey::secret() const {
    Secret secret;
    std::copy_n(expanded_.begin(), secret.size(), secret.begin());
    return secret;
}

Signature SigningKey::sign(std::string_view message) const {
    Signature signature{};
    crypto_sign_detached(signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         expanded_.data());
    return signature;
}

bool verify_ed25519(std::span<const std::uint8_t, 64> signature, std::string_view message,
                    const PublicKey& public_key) {
    ensure_sodium();
    return crypto_sign_verify_detached(signature.data(),
                                       reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), public_key.data()) == 0;
}

Sha256Digest digest_sha256(std::string_view bytes) {
    Sha256Digest digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    return digest;
}

void wipe(std::span<std::uint8_t> bytes) { sodium_memzero(bytes.data(), bytes.size()); }

// ---- Key folder ----

std::filesystem::path config_dir_for(std::string_view xdg_data_home, std::string_view home) {
    if (!xdg_data_home.empty() && xdg_data_home.front() == '/') {
        return std::filesystem::path(xdg_data_home) / "inkwarden";
    }
    if (home.empty()) {
        return std::filesystem::path("/tmp") / "inkwarden";
    }
    return std::filesystem::path(home) / ".local" / "share" / "inkwarden";
}

std::filesystem::path config_dir() {
    return config_dir_for(env_text("XDG_DATA_HOME"), home_folder());
}

// ---- Installation keys ----

InstallationKeys::InstallationKeys(std::shared_ptr<platform::KeyStore> key_store,
                                   std::filesystem::path folder)
    : folder_(std::move(folder)), key_store_(std::move(key_store)) {}

InstallationKeys::~InstallationKeys() { wipe(cached_secret_); }

std::filesystem::path InstallationKeys::key_folder() const {
    return folder_.empty() ? config_dir() : folder_;
}

std::shared_ptr<platform::KeyStore> InstallationKeys::key_store() const {
    std::lock_guard lock(store_mutex_);
    return key_store_;
}

void InstallationKeys::set_key_store(std::shared_ptr<platform::KeyStore> key_store) {
    std::lock_guard lock(store_mutex_);
    key_store_ = std::move(key_store);
}

void InstallationKeys::cache(const Secret& secret) {
    // Only the thread that holds lookup_mutex_ stores, and only once.
    if (cached_.load(std::memory_order_relaxed)) {
        return;
    }
    cached_secret_ = secret;
    cached_.store(true, std::memory_order_release);
}

std::expected<SigningKey, std::string> InstallationKeys::load_or_create_key() {
    if (cached_.load(std::memory_order_acquire)) {
        return SigningKey::from_secret(cached_secret_);
    }
    // One lookup at a time: callers that waited find the key the first one cached.
    std::lock_guard lock(lookup_mutex_);
    if (cached_.load(std::memory_order_acquire)) {
        return SigningKey::from_secret(cached_secret_);
    }
    return look_up();
}

std::expected<SigningKey, std::string> InstallationKeys::look_up() {
    auto mirrored = load_key_from_mirror_file();
    if (!mirrored) {
        return std::unexpected(mirrored.error());
    }
    if (*mirrored) {
        const SigningKey& key = **mirrored;
        Secret secret = key.secret();
        cache(secret);
        (void)write_public_key(key.public_key());
        // A key that a full disk or an unreachable key store kept out of the key
        // store when it was made gets there now, so that the file is not its only copy.
        copy_key_to_key_store_in_background(secret);
        wipe(secret);
        return key;
    }

    // Any failure of the key store counts as an absent item.
    const auto store = key_store();
    auto read = [&](std::string_view service) -> std::optional<platform::SecretBytes> {
        if (!store) {
            return std::nullopt;
        }
        auto item = store->read_item(service, key_store_account);
        if (!item) {
            return std::nullopt;
        }
        return std::move(*item);
    };
    std::optional<platform::SecretBytes> item = read(key_store_service);
    if (!item) {
        item = read(legacy_key_store_service);
    }
    if (!item) {
        return create_and_store_local_key();
    }
    if (item->size() != Secret{}.size()) {
        wipe(*item);
        return std::unexpected(std::string(wrong_key_length));
    }
    Secret secret;
    std::copy(item->begin(), item->end(), secret.begin());
    wipe(*item);
    SigningKey key = SigningKey::from_secret(secret);
    cache(secret);
    (void)write_key_mirror(key);
    (void)write_public_key(key.public_key());
    wipe(secret);
    return key;
}

std::expected<std::optional<SigningKey>, std::string> InstallationKeys::load_key_from_mirror_file()
    const {
    const std::filesystem::path path = key_folder() / mirror_file_name;
    if (!support::file_metadata(path)) {
        return std::optional<SigningKey>{};
    }
    auto text = support::read_text_file(path);
    if (!text) {
        return std::unexpected(text.error());
    }
    std::string digits = support::trim_white_space(*text);
    wipe({reinterpret_cast<std::uint8_t*>(text->data()), text->size()});
    auto bytes = support::hex_decode(digits);
    wipe({reinterpret_cast<std::uint8_t*>(digits.data()), digits.size()});
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    if (bytes->size() != Secret{}.size()) {
        wipe(*bytes);
        return std::unexpected(std::string(wrong_key_length));
    }
    SigningKey key = SigningKey::from_secret(std::span<const std::uint8_t, 32>(bytes->data(), 32));
    wipe(*bytes);
    return std::optional<SigningKey>{std::move(key)};
}

std::expected<void, std::string> InstallationKeys::write_key_mirror(const SigningKey& key) const {
    const std::filesystem::path folder = key_folder();
    if (auto made = support::create_dir_all(folder, 0777); !made) {
        return made;
    }
    Secret secret = key.secret();
    std::string digits = support::hex_encode(secret);
    wipe(secret);
    // Created 0600 from the start and renamed into place, so the key file is never
    // readable by others nor left half written.
    const std::filesystem::path path = folder / mirror_file_name;
    auto written = support::write_file_atomic(path, digits, 0600);
    wipe({reinterpret_cast<std::uint8_t*>(digits.data()), digits.size()});
    if (!written) {
        return written;
    }
    // Owner read and write exactly, whatever the file-creation mask took away.
    return support::set_permissions(path, 0600);
}

std::expected<void, std::string> InstallationKeys::write_public_key(
    const PublicKey& public_key) const {
    const std::filesystem::path folder = key_folder();
    if (auto made = support::create_dir_all(folder, 0777); !made) {
        return made;
    }
    return support::write_file_atomic(folder / public_key_file_name,
                                      support::hex_encode(public_key), 0666);
}

std::expected<SigningKey, std::string> InstallationKeys::create_and_store_local_key() {
    Secret secret;
    support::random_bytes(secret);
    SigningKey key = SigningKey::from_secret(secret);
    // The key is cached and handed out only once both files hold it. A failure
    // leaves nothing cached; when the mirror file was written, the next lookup
    // finds this key there and copies it to the key store.
    if (auto written = write_key_mirror(key); !written) {
        wipe(secret);
        return std::unexpected(written.error());
    }
    if (auto written = write_public_key(key.public_key()); !written) {
        wipe(secret);
        return std::unexpected(written.error());
    }
    cache(secret);
    mirror_key_to_keychain_in_background(secret);
    wipe(secret);
    return key;
}

void InstallationKeys::mirror_key_to_keychain_in_background(Secret secret) const {
    run_in_background(key_store(), secret, [](platform::KeyStore& store, const Secret& copy) {
        (void)store.add_or_replace_item(key_store_service, key_store_account, copy);
    });
    wipe(secret);
}

void InstallationKeys::copy_key_to_key_store_in_background(Secret secret) const {
    run_in_background(key_store(), secret, [](platform::KeyStore& store, const Secret& copy) {
        copy_key_to_key_store_if_missing(store, copy);
    });
    wipe(secret);
}

std::expected<StoreKey, std::string> InstallationKeys::derive_document_store_key() {
    auto key = load_or_create_key();
    if (!key) {
        return std::unexpected(key.error());
    }
    Secret secret = key->secret();
    std::string material;
    material.reserve(store_key_label.size() + secret.size());
    material.append(store_key_label);
    material.append(reinterpret_cast<const char*>(secret.data()), secret.size());
    StoreKey store_key = digest_sha256(material);
    wipe({reinterpret_cast<std::uint8_t*>(material.data()), material.size()});
    wipe(secret);
    return store_key;
}

InstallationKeys& installation_keys() {
    static InstallationKeys keys(std::make_shared<platform::SecretServiceKeyStore>());
    return keys;
}

std::expected<SigningKey, std::string> load_or_create_key() {
    return installation_keys().load_or_create_key();
}

std::expected<StoreKey, std::string> derive_document_store_key() {
    return installation_keys().derive_document_store_key();
}

}  // namespace core
