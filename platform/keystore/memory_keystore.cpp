/*
 * Keeps items in a map keyed by service and account, with one mutex over the map, the failure text
 * and the write count, whose rise wakes wait_for_writes.
 */
#include "platform/keystore/keystore.h"

namespace platform {

std::expected<std::optional<SecretBytes>, std::string> MemoryKeyStore::read_item(
    std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    if (failure_) {
        return std::unexpected(*failure_);
    }
    auto found = items_.find({std::string(service), std::string(account)});
    if (found == items_.end()) {
        return std::optional<SecretBytes>{};
    }
    return std::optional<SecretBytes>{found->second};
}

std::expected<void, std::string> MemoryKeyStore::add_or_replace_item(
    std::string_view service, std::string_view account, std::span<const std::uint8_t> data) {
    std::expected<void, std::string> result;
    {
        std::lock_guard lock(mutex_);
        // Counted before the failure is looked at, so a refused write also raises the count.
        ++writes_;
        if (failure_) {
            result = std::unexpected(*failure_);
        } else {
            items_[{std::string(service), std::string(account)}] =
                SecretBytes(data.begin(), data.end());
        }
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once.
    written_.notify_all();
    return result;
}

void MemoryKeyStore::set_failure(std::optional<std::string> failure) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
}

std::size_t MemoryKeyStore::write_count() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

bool MemoryKeyStore::wait_for_writes(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate is tested first, so writes already made answer at once, and a `count` of 0
    // does not block.
    return written_.wait_for(lock, timeout, [&] { return writes_ >= count; });
}

}  // namespace platform
