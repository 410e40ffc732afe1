/*
 * Exercises loading a document whose signature does not hold: its bytes are copied to a backup
 * beside it, then the payload is signed anew and saved as an encrypted envelope. The backup must
 * come first, so that a failure at either step leaves the former bytes in place. These tests put
 * sample files into a temporary folder, load them with one installation's keys and compare the
 * files afterwards. The rest builds and changes payloads in memory, and checks the lock that
 * threads take on a document path.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "edu/document/document.h"
#include "support/files.h"
#include "tests/edu_document/vectors.h"

namespace {

using edu::EduDocumentPayload;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// The last extension gives way to .iwe before the suffix is added, so abc.txt, abc and abc.iwe in
// one folder share a backup path. A name such as .iwe counts as a stem without extension and
// therefore gets a second .iwe.
TEST(RecoveryBackupPath, TakesTheDocumentExtension) {
    struct Case {
        std::string_view path;
        std::string_view backup;
    };
    const Case cases[] = {
        {"/d/abc.iwe", "/d/abc.iwe.invalid-signature-backup"},
        {"/d/abc.txt", "/d/abc.iwe.invalid-signature-backup"},
        {"/d/abc", "/d/abc.iwe.invalid-signature-backup"},
        {"/d/a.b.iwe", "/d/a.b.iwe.invalid-signature-backup"},
        {"/d/.iwe", "/d/.iwe.iwe.invalid-signature-backup"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(edu::recovery_backup_path(c.path), c.backup) << c.path;
    }
}

class RecoveryTest : public ::testing::Test {
  protected:
    // Putting a name a second time replaces the file's contents, which the test of repeated
    // recovery relies on.
    std::filesystem::path put(std::string_view name, std::string_view bytes) {
        write_file(dir_ / name, bytes);
        return dir_ / name;
    }

    TestInstallation installation_;
    TempDir dir_;
};

TEST_F(RecoveryTest, DocumentWhoseSignatureFailsIsBackedUpAndSignedAnew) {
    // A plain signed document whose payload was edited by hand, and an envelope
    // whose payload changed after signing.
    std::string edited = vector_bytes("plain-signed.iwe");
    // The 12 is the length of the text sought; the new text may be shorter. If the text were
    // absent, find would give npos and replace would throw. The signature was made over the old
    // name, so it no longer fits.
    edited.replace(edited.find("Ada Lovelace"), 12, "Ada King");
    for (const auto& [name, bytes] : {std::pair{"edited.iwe", edited},
                                      std::pair{"tampered.iwe", vector_bytes("tampered.iwe")}}) {
        const auto path = put(name, bytes);
        // This read skips the signature check and supplies the payload to expect. It has to happen
        // before the recovery, which rewrites the file.
        auto unverified = edu::read_edu_document_unverified(path, installation_.keys());
        ASSERT_TRUE(unverified.has_value() && unverified->has_value());

        auto recovered = edu::load_or_recover_edu_document(path, installation_.keys());
        // The outer result holds a value or an error, the inner one a document or nothing, so both
        // are checked before the document is used.
        ASSERT_TRUE(recovered.has_value()) << recovered.error();
        ASSERT_TRUE(recovered->has_value());
        // The payload is adopted unchanged.
        EXPECT_EQ((*recovered)->payload, (*unverified)->payload);
        // The backup is the file byte for byte, not a fresh rendering of the parsed document.
        EXPECT_EQ(read_file(edu::recovery_backup_path(path)), bytes);
        // The file is now a valid envelope.
        const std::string now = read_file(path);
        EXPECT_TRUE(now.starts_with(
            "{\n  \"version\": 1,\n  \"format\": \"inkwarden-edu-doc-encrypted-v1\""));
        // The loader without recovery must now accept the file, which shows that the new signature
        // holds.
        auto loaded = edu::load_edu_document(path, installation_.keys());
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_EQ((*loaded)->payload, (*unverified)->payload);
    }
    // The hand-made edit survives: recovery signs what it finds and does not bring back the signed
    // text.
    EXPECT_EQ(
        (*edu::load_edu_document(dir_ / "edited.iwe", installation_.keys()))->payload.student_name,
        "Ada King");
}

TEST_F(RecoveryTest, LaterRecoveryReplacesTheBackup) {
    const auto path = put("abc.iwe", vector_bytes("tampered.iwe"));
    ASSERT_TRUE(edu::load_or_recover_edu_document(path, installation_.keys()).has_value());

    // The first recovery left a valid envelope behind, so another document with a broken signature
    // is put in its place to start a second one. Both titles are 14 characters long.
    std::string second = vector_bytes("plain-signed.iwe");
    second.replace(second.find("Essay: Draft 1"), 14, "Essay: Draft 2");
    put("abc.iwe", second);
    auto recovered = edu::load_or_recover_edu_document(path, installation_.keys());
    ASSERT_TRUE(recovered.has_value() && recovered->has_value());
    EXPECT_EQ((*recovered)->payload.assignment_title, "Essay: Draft 2");
    EXPECT_EQ(read_file(dir_ / "abc.iwe.invalid-signature-backup"), second);
    // Just the document and one backup remain: backups are not numbered, and no temporary file is
    // left over.
    EXPECT_EQ(support::list_dir(dir_.path())->size(), 2u);
}

// Makes replacing writes of one path fail at one step, for one test.
class FailingWrites {
  public:
    // The hook gets an error number to fail with, or 0 to let the step go on. It compares both
    // step and path, so the backup can fail while the document stays writable, or the reverse. The
    // parameters are captured by value because the hook runs after the constructor has returned.
    FailingWrites(std::filesystem::path target, support::WriteStep step, int err) {
        support::set_write_fault_hook(
            [=](support::WriteStep at, const std::filesystem::path& path) {
                return at == step && path == target ? err : 0;
            });
    }
    // The hook lives outside this object, so without this it would go on failing writes after the
    // test's scope has ended.
    ~FailingWrites() { support::set_write_fault_hook(nullptr); }
};

TEST_F(RecoveryTest, FailedBackupLeavesTheFileAsItWasAndFails) {
    // The former bytes are kept only by the backup: without it the file is not
    // touched and the load fails with the reason.
    const std::string tampered = vector_bytes("tampered.iwe");
    {
        // A folder stands where the backup should go.
        const auto path = put("abc.iwe", tampered);
        // The inner folder keeps the obstacle from being empty and shows afterwards that it was
        // not cleared away to make room.
        std::filesystem::create_directories(edu::recovery_backup_path(path) / "inside");
        auto recovered = edu::load_or_recover_edu_document(path, installation_.keys());
        ASSERT_FALSE(recovered.has_value());
        EXPECT_EQ(recovered.error(),
                  "Could not back up the document before recovery: Is a directory (os error 21)");
        EXPECT_EQ(read_file(path), tampered);
        EXPECT_TRUE(std::filesystem::is_directory(edu::recovery_backup_path(path) / "inside"));
    }
    {
        // The disk is full when the backup is written.
        const auto path = put("def.iwe", tampered);
        // Just the backup's write fails. The document itself could still be written, so its
        // unchanged bytes prove that recovery stopped before the save.
        FailingWrites full(edu::recovery_backup_path(path), support::WriteStep::write, ENOSPC);
        auto recovered = edu::load_or_recover_edu_document(path, installation_.keys());
        ASSERT_FALSE(recovered.has_value());
        EXPECT_EQ(recovered.error(),
                  "Could not back up the document before recovery: No space left on device (os "
                  "error 28)");
        EXPECT_EQ(read_file(path), tampered);
        EXPECT_FALSE(std::filesystem::exists(edu::recovery_backup_path(path)));
    }
    if (geteuid() != 0) {  // a read-only folder does not stop root
        const auto path = put("ghi.iwe", tampered);
        // Without write permission the folder's files can still be opened and read, but no new
        // entry can be made in it.
        std::filesystem::permissions(
            dir_.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        auto recovered = edu::load_or_recover_edu_document(path, installation_.keys());
        // Permissions come back before the assertions, because a failed ASSERT leaves the test at
        // once and the temporary folder could then not be emptied.
        std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all);
        ASSERT_FALSE(recovered.has_value());
        EXPECT_EQ(recovered.error(),
                  "Could not back up the document before recovery: Permission denied (os error "
                  "13)");
        EXPECT_EQ(read_file(path), tampered);
        EXPECT_FALSE(std::filesystem::exists(edu::recovery_backup_path(path)));
    }
}

TEST_F(RecoveryTest, FailedSaveIsReportedAndTheFileKeepsItsBytes) {
    const std::string tampered = vector_bytes("tampered.iwe");
    const auto path = put("abc.iwe", tampered);
    // Here the backup succeeds and the document's own write fails. The error has no backup prefix,
    // which tells the two failures apart, and the backup already made is kept.
    FailingWrites full(path, support::WriteStep::write, ENOSPC);
    auto recovered = edu::load_or_recover_edu_document(path, installation_.keys());
    ASSERT_FALSE(recovered.has_value());
    EXPECT_EQ(recovered.error(), "No space left on device (os error 28)");
    EXPECT_EQ(read_file(path), tampered);
    EXPECT_EQ(read_file(edu::recovery_backup_path(path)), tampered);
}

TEST_F(RecoveryTest, DocumentOfAnotherInstallationIsNotRecovered) {
    // Saved under another key: this installation cannot decrypt it.
    TestInstallation other("");
    auto payload =
        edu::read_edu_document_unverified(vector_path("envelope.iwe"), installation_.keys());
    ASSERT_TRUE(payload.has_value() && payload->has_value());
    const auto path = dir_ / "abc.iwe";
    // The payload is readable here, but it is saved with the other installation's keys, so the
    // file is sound for that installation alone.
    ASSERT_TRUE(edu::save_edu_document(path, (*payload)->payload, other.keys()).has_value());
    const std::string before = read_file(path);

    auto loaded = edu::load_or_recover_edu_document(path, installation_.keys());
    ASSERT_FALSE(loaded.has_value());
    // The cipher cannot notice a wrong key and just yields noise, so the failure appears when that
    // noise is read as a document. With no payload to adopt, nothing is backed up or rewritten.
    EXPECT_TRUE(loaded.error().starts_with("Invalid decrypted edu document: ")) << loaded.error();
    EXPECT_EQ(read_file(path), before);
    EXPECT_FALSE(std::filesystem::exists(edu::recovery_backup_path(path)));
}

TEST_F(RecoveryTest, PlainSignedDocumentBecomesAnEnvelopeAtItsNextSave) {
    const auto path = put("abc.iwe", vector_bytes("plain-signed.iwe"));
    auto loaded = edu::load_or_recover_edu_document(path, installation_.keys());
    ASSERT_TRUE(loaded.has_value() && loaded->has_value());
    // A plain document with a good signature is accepted as it is; loading does not convert it,
    // the save below does.
    EXPECT_EQ(read_file(path), vector_bytes("plain-signed.iwe"));
    ASSERT_TRUE(edu::save_edu_document(path, (*loaded)->payload, installation_.keys()));
    EXPECT_TRUE(json::from_str<edu::EncryptedEduDocument>(read_file(path)).has_value());
    EXPECT_FALSE(std::filesystem::exists(edu::recovery_backup_path(path)));
}

// ---- Payload lifecycle ----

edu::Assignment assignment_with_starter(std::string starter) {
    edu::Assignment assignment;
    assignment.id = "asg-1";
    assignment.title = "Letters";
    assignment.course = "English 9";
    assignment.policy.require_lockdown = true;
    assignment.policy.export_allowed = true;
    assignment.starter_document = std::move(starter);
    return assignment;
}

// The starter text steps in for an empty text alone: two spaces are kept as the student's text.
// The name is not trimmed either. Initial text is recorded as an insertion at position 0 and time
// 0, so a replay can start from nothing; without any text there is no history entry.
TEST(PayloadLifecycle, NewPayloadCopiesTheAssignmentAndFallsBackToTheStarterText) {
    const edu::Assignment assignment = assignment_with_starter("# Dear ...");
    const EduDocumentPayload payload = edu::new_edu_document_payload(assignment, " Ada ", "");
    EXPECT_EQ(payload.assignment_id, "asg-1");
    EXPECT_EQ(payload.assignment_title, "Letters");
    EXPECT_EQ(payload.assignment_course, "English 9");
    EXPECT_EQ(payload.policy_snapshot, assignment.policy);
    EXPECT_EQ(payload.student_name, " Ada ");
    EXPECT_EQ(payload.document.markdown, "# Dear ...");
    ASSERT_EQ(payload.document.doc_history.size(), 1u);
    EXPECT_EQ(json::to_string(payload.document.doc_history[0]),
              R"({"del":"","ins":"# Dear ...","pos":0,"t":0})");
    EXPECT_TRUE(payload.url_history.empty() && payload.violations.empty());

    EXPECT_EQ(edu::new_edu_document_payload(assignment, "Ada", "x").document.markdown, "x");
    EXPECT_EQ(edu::new_edu_document_payload(assignment, "Ada", "  ").document.markdown, "  ");
    EXPECT_EQ(edu::new_edu_document_payload(assignment_with_starter(""), "Ada", "")
                  .document.doc_history.size(),
              0u);
}

// Adoption needs a starter text, a blank document and an empty history. A document with history
// stays empty even if its text is gone, since the student may have deleted it.
TEST(PayloadLifecycle, StarterTextIsAdoptedOnlyByAPristineDocument) {
    struct Case {
        std::string starter;
        std::string markdown;
        bool has_history;
        std::string result;
    };
    const Case cases[] = {
        {"Start", "  \n", false, "Start"},
        {"Start", "\u3000", false, "Start"},  // Unicode white space counts as blank
        {"Start", "", true, ""},
        {"Start", "mine", false, "mine"},
        {"", "", false, ""},
        {"", " ", false, " "},
    };
    for (const Case& c : cases) {
        EduDocumentPayload payload =
            edu::new_edu_document_payload(assignment_with_starter(""), "Ada", "");
        payload.document.markdown = c.markdown;
        if (c.has_history) {
            payload.document.doc_history.push_back(
                json::Value::object({{"t", 1u}, {"pos", 0u}, {"del", ""}, {"ins", "a"}}));
        }
        // The expected value is built from this copy, so it holds even if the call changes its
        // argument. The history must match too: unlike a new payload, an adopted starter text adds
        // no insertion entry.
        const EduDocumentPayload before = payload;
        const EduDocumentPayload after = edu::adopt_assignment_starter_document_if_pristine(
            assignment_with_starter(c.starter), payload);
        EXPECT_EQ(after.document.markdown, c.result) << c.starter << "|" << c.markdown;
        // Nothing but the text changes.
        EduDocumentPayload expected = before;
        expected.document.markdown = c.result;
        EXPECT_EQ(after, expected);
    }
}

TEST(PayloadLifecycle, TouchSetsTheLocalModificationTimeOnly) {
    EduDocumentPayload payload =
        edu::new_edu_document_payload(assignment_with_starter(""), "Ada", "x");
    const std::string created = payload.document.created_at;
    // The same moment is written with the offset of the zone given, and UTC appears as +00:00
    // rather than Z.
    edu::touch_payload(payload, support::zone_named("Asia/Tokyo"));
    EXPECT_TRUE(payload.document.modified_at.ends_with("+09:00")) << payload.document.modified_at;
    EXPECT_EQ(payload.document.created_at, created);
    edu::touch_payload(payload, support::zone_named("UTC"));
    EXPECT_TRUE(payload.document.modified_at.ends_with("+00:00")) << payload.document.modified_at;
    EXPECT_TRUE(support::parse_rfc3339(payload.document.modified_at).has_value());
}

}  // namespace

namespace {

TEST(DocumentLock, OnePathSpelledTwoWaysIsOneLock) {
    // Held by this thread (and taken again by it), another spelling of the same path
    // waits until it is released; another path does not.
    TempDir dir;
    std::atomic<bool> same_taken = false;
    std::atomic<bool> other_taken = false;
    // The optional lets the lock be released in the middle of the test by reset, not just at the
    // end of the scope.
    std::optional<edu::DocumentLock> held(std::in_place, dir / "a.iwe");
    { const edu::DocumentLock again(dir / "a.iwe"); }
    std::jthread same([&] {
        // Nothing here creates x, so the two spellings have to match without that folder existing.
        const edu::DocumentLock lock(dir.path() / "x" / ".." / "." / "a.iwe");
        same_taken = true;
    });
    std::jthread other([&] {
        const edu::DocumentLock lock(dir / "b.iwe");
        other_taken = true;
    });
    // This join returns while a.iwe is still held. If the two paths shared a lock, it would wait
    // forever.
    other.join();
    EXPECT_TRUE(other_taken);
    // The pause gives the waiting thread time to get through wrongly. A slow thread can hide such
    // a mistake but cannot make a correct lock fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(same_taken);
    // The release must precede the join, or the waiting thread would never finish.
    held.reset();
    same.join();
    EXPECT_TRUE(same_taken);
}

}  // namespace
