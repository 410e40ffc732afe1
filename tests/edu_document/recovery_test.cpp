#include <gtest/gtest.h>
#include <unistd.h>

#include "edu/document/document.h"
#include "support/files.h"
#include "tests/edu_document/vectors.h"

namespace {

using edu::EduDocumentPayload;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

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
    edited.replace(edited.find("Ada Lovelace"), 12, "Ada King");
    for (const auto& [name, bytes] : {std::pair{"edited.iwe", edited},
                                      std::pair{"tampered.iwe", vector_bytes("tampered.iwe")}}) {
        const auto path = put(name, bytes);
        auto unverified = edu::read_edu_document_unverified(path, installation_.keys());
        ASSERT_TRUE(unverified.has_value() && unverified->has_value());

        auto recovered = edu::load_or_recover_edu_document(path, installation_.keys());
        ASSERT_TRUE(recovered.has_value()) << recovered.error();
        ASSERT_TRUE(recovered->has_value());
        // The payload is adopted unchanged.
        EXPECT_EQ((*recovered)->payload, (*unverified)->payload);
        EXPECT_EQ(read_file(edu::recovery_backup_path(path)), bytes);
        // The file is now a valid envelope.
        const std::string now = read_file(path);
        EXPECT_TRUE(now.starts_with(
            "{\n  \"version\": 1,\n  \"format\": \"inkwarden-edu-doc-encrypted-v1\""));
        auto loaded = edu::load_edu_document(path, installation_.keys());
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_EQ((*loaded)->payload, (*unverified)->payload);
    }
    EXPECT_EQ(
        (*edu::load_edu_document(dir_ / "edited.iwe", installation_.keys()))->payload.student_name,
        "Ada King");
}

TEST_F(RecoveryTest, LaterRecoveryReplacesTheBackup) {
    const auto path = put("abc.iwe", vector_bytes("tampered.iwe"));
    ASSERT_TRUE(edu::load_or_recover_edu_document(path, installation_.keys()).has_value());

    std::string second = vector_bytes("plain-signed.iwe");
    second.replace(second.find("Essay: Draft 1"), 14, "Essay: Draft 2");
    put("abc.iwe", second);
    auto recovered = edu::load_or_recover_edu_document(path, installation_.keys());
    ASSERT_TRUE(recovered.has_value() && recovered->has_value());
    EXPECT_EQ((*recovered)->payload.assignment_title, "Essay: Draft 2");
    EXPECT_EQ(read_file(dir_ / "abc.iwe.invalid-signature-backup"), second);
    EXPECT_EQ(support::list_dir(dir_.path())->size(), 2u);
}

TEST_F(RecoveryTest, FailedBackupIsNotReportedAndFailedSaveIs) {
    // A folder where the backup should go: the copy fails, recovery goes on.
    const auto path = put("abc.iwe", vector_bytes("tampered.iwe"));
    std::filesystem::create_directories(edu::recovery_backup_path(path) / "inside");
    auto recovered = edu::load_or_recover_edu_document(path, installation_.keys());
    ASSERT_TRUE(recovered.has_value()) << recovered.error();
    ASSERT_TRUE(recovered->has_value());
    EXPECT_TRUE(std::filesystem::is_directory(edu::recovery_backup_path(path) / "inside"));
    EXPECT_TRUE(edu::load_edu_document(path, installation_.keys()).has_value());

    if (geteuid() == 0) {
        return;  // a read-only folder does not stop root
    }
    // A folder that cannot be written: the save's text, the file keeps its bytes.
    const auto other = put("def.iwe", vector_bytes("tampered.iwe"));
    std::filesystem::permissions(
        dir_.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    auto refused = edu::load_or_recover_edu_document(other, installation_.keys());
    std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Permission denied (os error 13)");
    EXPECT_EQ(read_file(other), vector_bytes("tampered.iwe"));
    EXPECT_FALSE(std::filesystem::exists(edu::recovery_backup_path(other)));
}

TEST_F(RecoveryTest, DocumentOfAnotherInstallationIsNotRecovered) {
    // Saved under another key: this installation cannot decrypt it.
    TestInstallation other("");
    auto payload =
        edu::read_edu_document_unverified(vector_path("envelope.iwe"), installation_.keys());
    ASSERT_TRUE(payload.has_value() && payload->has_value());
    const auto path = dir_ / "abc.iwe";
    ASSERT_TRUE(edu::save_edu_document(path, (*payload)->payload, other.keys()).has_value());
    const std::string before = read_file(path);

    auto loaded = edu::load_or_recover_edu_document(path, installation_.keys());
    ASSERT_FALSE(loaded.has_value());
    EXPECT_TRUE(loaded.error().starts_with("Invalid decrypted edu document: ")) << loaded.error();
    EXPECT_EQ(read_file(path), before);
    EXPECT_FALSE(std::filesystem::exists(edu::recovery_backup_path(path)));
}

TEST_F(RecoveryTest, PlainSignedDocumentBecomesAnEnvelopeAtItsNextSave) {
    const auto path = put("abc.iwe", vector_bytes("plain-signed.iwe"));
    auto loaded = edu::load_or_recover_edu_document(path, installation_.keys());
    ASSERT_TRUE(loaded.has_value() && loaded->has_value());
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
    edu::touch_payload(payload, support::zone_named("Asia/Tokyo"));
    EXPECT_TRUE(payload.document.modified_at.ends_with("+09:00")) << payload.document.modified_at;
    EXPECT_EQ(payload.document.created_at, created);
    edu::touch_payload(payload, support::zone_named("UTC"));
    EXPECT_TRUE(payload.document.modified_at.ends_with("+00:00")) << payload.document.modified_at;
    EXPECT_TRUE(support::parse_rfc3339(payload.document.modified_at).has_value());
}

}  // namespace
