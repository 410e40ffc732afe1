#pragma once

// The system key store: small secret items found by service and account.
//
// Two operations are all the application needs: read an item, and add an item or
// replace its data. Implementations: the desktop's Secret Service (libsecret) and
// an in-memory store for tests.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

using SecretBytes = std::vector<std::uint8_t>;

class KeyStore {
  public:
    virtual ~KeyStore() = default;

    // The item's data; nullopt when there is no such item; a failure text when
    // the store cannot be reached or refuses access.
    virtual std::expected<std::optional<SecretBytes>, std::string> read_item(
        std::string_view service, std::string_view account) = 0;

    // Adds the item, or replaces its data when it exists.
    virtual std::expected<void, std::string> add_or_replace_item(
        std::string_view service, std::string_view account, std::span<const std::uint8_t> data) = 0;
};

// A key store held in memory, safe to use from several threads. Reads and writes
// can be made to fail, to stand for a store that cannot be reached.
class MemoryKeyStore final : public KeyStore {
  public:
    std::expected<std::optional<SecretBytes>, std::string> read_item(
        std::string_view service, std::string_view account) override;
    std::expected<void, std::string> add_or_replace_item(
        std::string_view service, std::string_view account,
        std::span<const std::uint8_t> data) override;

    // While set, every read and write fails with this text.
    void set_failure(std::optional<std::string> failure);

    // How many writes were made (successful or not).
    std::size_t write_count() const;

    // Blocks until at least `count` writes were made, or the timeout passed;
    // answers whether they were made. For tests of writes made on other threads.
    bool wait_for_writes(std::size_t count, std::chrono::milliseconds timeout) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable written_;
    std::map<std::pair<std::string, std::string>, SecretBytes> items_;
    std::optional<std::string> failure_;
    std::size_t writes_ = 0;
};

// The desktop's Secret Service over D-Bus (libsecret). Items are stored in the
// default collection with the attributes "service" and "account".
class SecretServiceKeyStore final : public KeyStore {
  public:
    std::expected<std::optional<SecretBytes>, std::string> read_item(
        std::string_view service, std::string_view account) override;
    std::expected<void, std::string> add_or_replace_item(
        std::string_view service, std::string_view account,
        std::span<const std::uint8_t> data) override;
};

}  // namespace platform
