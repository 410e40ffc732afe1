#pragma once

// The document-file vectors made by an independent implementation, and a key
// setup that uses their signing key.

#include <filesystem>
#include <memory>
#include <string>

#include "core/signing.h"
#include "edu/document/document.h"
#include "tests/common/temp_dir.h"

inline std::filesystem::path vector_path(std::string_view name) {
    return std::filesystem::path(INKWARDEN_SHARED_DIR) / "testdata/documents" / name;
}

inline std::string vector_bytes(std::string_view name) {
    return test_support::read_file(vector_path(name));
}

// Installation keys of a home folder of their own whose mirror file holds `secret_hex`
// (the vectors' key by default), with an in-memory key store.
class TestInstallation {
  public:
    explicit TestInstallation(std::string secret_hex = vector_bytes("signing-key.hex")) {
        std::filesystem::create_directories(folder());
        if (!secret_hex.empty()) {
            test_support::write_file(folder() / "signing-key.hex", secret_hex);
        }
    }

    std::filesystem::path folder() const { return home_.path() / ".local/share/inkwarden"; }
    core::InstallationKeys& keys() { return keys_; }
    const test_support::TempDir& home() const { return home_; }

  private:
    test_support::TempDir home_;
    std::shared_ptr<platform::MemoryKeyStore> store_ = std::make_shared<platform::MemoryKeyStore>();
    core::InstallationKeys keys_{store_, core::config_dir_for("", home_.path().string())};
};
