/*
 * Runs the in-memory key store through the shared contract, then checks that a set failure makes
 * both reads and writes return errors.
 */
#include <gtest/gtest.h>

#include "tests/keystore/keystore_contract.h"

namespace {

TEST(MemoryKeyStore, KeepsItemsByServiceAndAccount) {
    platform::MemoryKeyStore store;
    expect_key_store_contract(store, "com.inkwarden.app");
}

TEST(MemoryKeyStore, FailureStandsForAnUnreachableStore) {
    platform::MemoryKeyStore store;
    const std::vector<std::uint8_t> data(32, 1);
    ASSERT_TRUE(store.add_or_replace_item("s", "a", data).has_value());
    store.set_failure("The name org.freedesktop.secrets was not provided");
    auto read = store.read_item("s", "a");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), "The name org.freedesktop.secrets was not provided");
    EXPECT_FALSE(store.add_or_replace_item("s", "a", data).has_value());
    // The refused write is counted too: one success before set_failure() plus one attempt after it
    // make 2.
    EXPECT_EQ(store.write_count(), 2u);
}

}  // namespace
