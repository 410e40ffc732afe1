/*
 * Gives each saving test a student application that talks to a fake backend, plus helpers that
 * reach the same cache and document files from outside the application. Setup builds the folders
 * first, then the backend with its canned replies, and opens the student last because its options
 * need the backend's origin. Teardown goes the other way. The helpers share one path rule, so what
 * a test writes, reads back or compares byte for byte is the same file.
 */
#include "tests/app_saving/saving_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "edu/store/paths.h"
#include "edu/store/storage.h"
#include "tests/common/key_environment.h"

namespace saving_test {

void SavingTest::SetUp() {
    AppTest::SetUp();
    // A fatal failure here makes GoogleTest skip the test body, though TearDown still runs.
    ASSERT_TRUE(edu::ensure_app_dirs().has_value());
    backend = std::make_unique<fake::Backend>();
    backend->reply("POST", "/api/edu/live-sessions",
                   fake::Reply::json(200, R"({"accepted_history_count":3,"latest_history_t":77,)"
                                          R"("needs_checkpoint":true,"used_checkpoint":false})"));
    backend->reply("POST", "/api/edu/replays", fake::Reply::json(200, "{}"));
    app::StudentApp::Options options;
    options.backend = edu::BackendClient(backend->origin(), std::chrono::seconds(5));
    open_student(std::move(options));
}

void SavingTest::TearDown() {
    // The student closes before the backend goes, since its client points at that backend's
    // origin.
    close_student();
    backend.reset();
    StudentTest::TearDown();
}

void SavingTest::store(const edu::Assignment& assignment) const {
    auto saved = edu::save_assignment(
        edu::student_assignments_dir() / edu::assignment_file_name(assignment), assignment);
    // ASSERT leaves only this helper; the calling test carries on.
    ASSERT_TRUE(saved.has_value()) << saved.error();
}

std::filesystem::path SavingTest::document_path(std::string_view assignment_id) const {
    return edu::student_documents_dir() / (std::string(assignment_id) + ".iwe");
}

edu::EduDocumentPayload SavingTest::stored_payload(std::string_view assignment_id) const {
    auto loaded = edu::load_edu_document(document_path(assignment_id));
    EXPECT_TRUE(loaded.has_value()) << loaded.error();
    // Two layers are checked: the load can fail, or succeed with no document inside. Both give an
    // empty payload.
    if (!loaded || !loaded->has_value()) {
        ADD_FAILURE() << "no document for " << assignment_id;
        return {};
    }
    return (*loaded)->payload;
}

void SavingTest::write_payload(std::string_view assignment_id,
                               const edu::EduDocumentPayload& payload) const {
    auto saved = edu::save_edu_document(document_path(assignment_id), payload);
    ASSERT_TRUE(saved.has_value()) << saved.error();
}

std::string SavingTest::document_bytes(std::string_view assignment_id) const {
    // A file that cannot be opened yields no characters, so a missing file and an empty one look
    // alike.
    std::ifstream in(document_path(assignment_id), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

platform::HeadlessShell::Answer SavingTest::call(std::string_view name,
                                                 std::string_view args) const {
    return shell->call(name, args);
}

edu::Assignment closed_assignment(std::string id) {
    edu::Assignment assignment = app_test::open_assignment(std::move(id), false, false);
    assignment.temporary_access_until.reset();
    return assignment;
}

std::uint64_t now_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace saving_test
