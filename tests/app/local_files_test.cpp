/*
 * Checks that start-up clears leftover temporary files from the document and key folders, creates
 * the folders it needs, and connects file warnings to the log, all inside a temporary data
 * directory.
 */
#include "app/local_files.h"

#include <gtest/gtest.h>

#include "core/signing.h"
#include "edu/store/paths.h"
#include "support/files.h"
#include "tests/app/app_test_support.h"

namespace {

class LocalFilesTest : public app_test::AppTest {
  protected:
    // Both hooks are process-wide, so a fault left installed would make writes in later tests
    // fail.
    void TearDown() override {
        support::set_write_fault_hook(nullptr);
        support::set_file_warning_sink(nullptr);
    }

    test_support::TempDir data_;
    // Declared after data_ because it reads that path; destruction runs in reverse, so the
    // variable is restored before the folder goes.
    test_support::ScopedEnv data_env_{"XDG_DATA_HOME", data_.path().c_str()};
};

TEST_F(LocalFilesTest, StartUpRemovesWhatCrashedWritesLeftAndLogsLaterWarnings) {
    // The pattern is a dot, the target's name, 16 hex digits and ".tmp".
    const std::string stale = ".inkwarden.0123456789abcdef.tmp";
    const std::string older = ".a1.iwe.0123456789abcdef.tmp";
    test_support::write_file(edu::student_documents_dir() / stale, "half a document");
    test_support::write_file(edu::student_documents_dir() / older, "half a document");
    test_support::write_file(edu::student_documents_dir() / "a1.iwe", "the document");
    const auto key_folder = core::installation_keys().key_folder();
    // Stops the test before it writes if the key folder lies outside the temporary directory.
    ASSERT_EQ(key_folder, data_.path() / "inkwarden");
    test_support::write_file(key_folder / stale, "half a key");

    app::prepare_local_files();
    EXPECT_EQ(support::list_dir(edu::student_documents_dir()), std::vector<std::string>{"a1.iwe"});
    EXPECT_TRUE(support::list_dir(key_folder)->empty());
    // The folders were made too.
    EXPECT_TRUE(support::path_exists(edu::live_sessions_dir()));

    // A folder that cannot be flushed after a save: saved, and the debug log says so.
    support::set_write_fault_hook([](support::WriteStep step, const std::filesystem::path&) {
        // Only the folder flush fails; 0 lets the other steps proceed.
        return step == support::WriteStep::sync_folder ? EIO : 0;
    });
    ASSERT_TRUE(support::write_file_atomic(edu::student_documents_dir() / "a1.iwe", "new"));
    auto lines = log_lines();
    // One line per cleaned folder, then the warning.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("files.stale_temporary_removed folder=")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("documents count=2")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with("inkwarden count=1")) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("files.warning flushing the folder after writing "))
        << lines[2];
    EXPECT_TRUE(lines[2].ends_with("Input/output error (os error 5)")) << lines[2];
}

}  // namespace
