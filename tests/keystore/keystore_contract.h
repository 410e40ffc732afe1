#pragma once

// What every key store must do, run against each implementation.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/keystore/keystore.h"

inline void expect_key_store_contract(platform::KeyStore& store, const std::string& service) {
    const std::string other_service = service + ".other";
    const std::string account = "ed25519-signing-key";

    auto absent = store.read_item(service, account);
    ASSERT_TRUE(absent.has_value()) << absent.error();
    EXPECT_FALSE(absent->has_value());

    // Raw bytes, zeros and bytes that are no UTF-8 included, come back unchanged.
    const std::vector<std::uint8_t> first = {0x00, 0xff, 0x10, 0x00, 0xc3, 0x28, 0x7f};
    ASSERT_TRUE(store.add_or_replace_item(service, account, first).has_value());
    auto read = store.read_item(service, account);
    ASSERT_TRUE(read.has_value()) << read.error();
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(**read, first);

    // Writing again replaces the data.
    const std::vector<std::uint8_t> second(32, 0xab);
    ASSERT_TRUE(store.add_or_replace_item(service, account, second).has_value());
    read = store.read_item(service, account);
    ASSERT_TRUE(read.has_value() && read->has_value());
    EXPECT_EQ(**read, second);

    // Items are told apart by service and by account.
    auto other = store.read_item(other_service, account);
    ASSERT_TRUE(other.has_value());
    EXPECT_FALSE(other->has_value());
    auto other_account = store.read_item(service, "another-account");
    ASSERT_TRUE(other_account.has_value());
    EXPECT_FALSE(other_account->has_value());
}
