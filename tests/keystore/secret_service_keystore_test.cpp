// Runs against the desktop's Secret Service. Started by CTest in a private D-Bus
// session with an unlocked keyring in a temporary home; skips when no Secret
// Service can be reached.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/keystore/keystore_contract.h"

namespace {

TEST(SecretServiceKeyStore, KeepsItemsByServiceAndAccount) {
    // Never write into the keyring of the person running the tests.
    if (std::getenv("INKWARDEN_PRIVATE_KEYRING") == nullptr) {
        GTEST_SKIP() << "not in a private keyring session (run through run_with_keyring.sh)";
    }
    platform::SecretServiceKeyStore store;
    // A service name of this run alone, so that a shared keyring is never touched
    // by an earlier run's items.
    const std::string service = "com.inkwarden.test." + std::to_string(getpid());
    auto probe = store.read_item(service, "probe");
    if (!probe) {
        GTEST_SKIP() << "no Secret Service: " << probe.error();
    }
    expect_key_store_contract(store, service);
}

}  // namespace
