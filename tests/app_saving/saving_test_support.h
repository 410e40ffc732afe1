#pragma once
// The fixture of the saving and publishing tests: a private application directory with its
// folders, the user's data folder (and so the signing key) in a temporary folder with an
// in-memory key store, a fake backend, and the student application on a headless shell.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/student_app.h"
#include "edu/document/document.h"
#include "edu/records/records.h"
#include "platform/shell/headless_shell.h"
#include "tests/app/app_test_support.h"
#include "tools/fake_backend.h"

namespace saving_test {

class SavingTest : public app_test::StudentTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Caches the assignment in the store as the bootstrap does.
    void store(const edu::Assignment& assignment) const;
    std::filesystem::path document_path(std::string_view assignment_id) const;
    // The stored document's payload; fails the test when there is none or it does not verify.
    edu::EduDocumentPayload stored_payload(std::string_view assignment_id) const;
    void write_payload(std::string_view assignment_id,
                       const edu::EduDocumentPayload& payload) const;
    // The document file's bytes, "" when there is none.
    std::string document_bytes(std::string_view assignment_id) const;

    platform::HeadlessShell::Answer call(std::string_view name, std::string_view args) const;

    std::unique_ptr<fake::Backend> backend;
};

// An assignment that is not open for anybody: no window, no temporary access.
edu::Assignment closed_assignment(std::string id);

// Unix milliseconds now.
std::uint64_t now_ms();

}  // namespace saving_test
