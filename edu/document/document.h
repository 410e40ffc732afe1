#pragma once

// The assignment document file: the payload, signed with the installation's
// Ed25519 key, written as compact JSON, encrypted with the keystream of the
// document store key and a fresh nonce, and wrapped in a pretty JSON envelope.
// Loading verifies the signature; a document whose signature fails is recovered:
// the file is backed up beside itself and its payload signed anew.
//
// Every operation takes the installation keys to use, the process's own by default.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/document.h"
#include "core/signing.h"
#include "edu/records/records.h"
#include "support/json/json.h"
#include "support/time.h"

namespace edu {

inline constexpr std::string_view edu_document_format = "inkwarden-edu-doc-v1";
inline constexpr std::string_view edu_encrypted_document_format = "inkwarden-edu-doc-encrypted-v1";
inline constexpr std::string_view signature_verification_failed =
    "Edu document signature verification failed";
inline constexpr std::string_view document_extension = "iwe";
inline constexpr std::string_view recovery_backup_suffix = ".invalid-signature-backup";

// The assignment document's content.
struct EduDocumentPayload {
    std::string assignment_id;
    std::string assignment_title;
    std::string assignment_course;
    AssignmentPolicy policy_snapshot;
    std::string student_name;
    core::DocumentPayload document;
    std::vector<UrlVisit> url_history;
    std::vector<PolicyViolationRecord> violations;

    friend bool operator==(const EduDocumentPayload&, const EduDocumentPayload&) = default;
};

// The signed document.
struct EduDocument {
    std::uint32_t version = 1;
    std::string format{edu_document_format};
    EduDocumentPayload payload;
    std::string signature_hex;  // 64-byte Ed25519 signature of the canonical bytes

    // The bytes that are signed: the payload's compact JSON.
    static std::string canonical_payload(const EduDocumentPayload& payload);

    static EduDocument new_with_signing_key(EduDocumentPayload payload,
                                            const core::SigningKey& key);

    // Signed with the installation key; fails with the key's failure text.
    static std::expected<EduDocument, std::string> create(
        EduDocumentPayload payload, core::InstallationKeys& keys = core::installation_keys());

    // Whether `signature_hex` (either case) is a valid signature of the payload's
    // canonical bytes under the key. Version and format take no part.
    bool verify(const core::PublicKey& public_key) const;

    friend bool operator==(const EduDocument&, const EduDocument&) = default;
};

// The envelope stored on disk.
struct EncryptedEduDocument {
    std::uint32_t version = 1;
    std::string format{edu_encrypted_document_format};
    std::string nonce_hex;
    std::string ciphertext_hex;

    friend bool operator==(const EncryptedEduDocument&, const EncryptedEduDocument&) = default;
};

// The lock of one document file within the process. Whoever reads a document's
// payload to write it back (a save merging a request, a recovery) holds it from
// the read to the rename, so that no other write of the same path falls in
// between and is lost. The lock is per path (made absolute, without "." and ".."
// steps) and may be taken again by the thread that holds it: save_edu_document and
// load_or_recover_edu_document take it themselves, also inside a caller's.
class DocumentLock {
  public:
    explicit DocumentLock(const std::filesystem::path& path);
    DocumentLock(const DocumentLock&) = delete;
    DocumentLock& operator=(const DocumentLock&) = delete;

  private:
    std::shared_ptr<std::recursive_mutex> mutex_;
    std::unique_lock<std::recursive_mutex> lock_;
};

// Signs and encrypts the payload and replaces the file with the envelope (written
// to a temporary file beside it and renamed over it), under the path's
// DocumentLock. The folder must exist. On failure the file is left as it was.
std::expected<void, std::string> save_edu_document(
    const std::filesystem::path& path, const EduDocumentPayload& payload,
    core::InstallationKeys& keys = core::installation_keys());

// The plaintext of an envelope.
std::expected<std::vector<std::uint8_t>, std::string> decrypt_document_bytes(
    const EncryptedEduDocument& envelope, core::InstallationKeys& keys = core::installation_keys());

// The signed document of the file, without checking its signature: an envelope,
// or a signed document stored without one. None when nothing is at the path.
std::expected<std::optional<EduDocument>, std::string> read_edu_document_unverified(
    const std::filesystem::path& path, core::InstallationKeys& keys = core::installation_keys());

// As read_edu_document_unverified, and the signature must verify under the
// installation key: over the payload's bytes as the file holds them (which for a
// file this program wrote are the canonical bytes) or, failing that, over the
// payload's canonical bytes.
std::expected<std::optional<EduDocument>, std::string> load_edu_document(
    const std::filesystem::path& path, core::InstallationKeys& keys = core::installation_keys());

// Where the recovery copy of a document file goes: the path with its extension
// replaced by "iwe.invalid-signature-backup" (abc.iwe ->
// abc.iwe.invalid-signature-backup).
std::filesystem::path recovery_backup_path(const std::filesystem::path& path);

// load_edu_document; when exactly the signature fails, the file is copied to its
// recovery backup, its payload saved again under the installation key, and the
// file loaded again. When the backup cannot be written the file is left as it was
// and the load fails with "Could not back up the document before recovery: <reason>".
// All of it runs under the path's DocumentLock.
std::expected<std::optional<EduDocument>, std::string> load_or_recover_edu_document(
    const std::filesystem::path& path, core::InstallationKeys& keys = core::installation_keys());

// A new payload for the assignment: its identity and rule flags, the student's
// name, and a new document of the text (of the starter text when the text is empty).
EduDocumentPayload new_edu_document_payload(const Assignment& assignment, std::string student_name,
                                            std::string markdown);

// Sets the document's modification time to now, with the local offset of `zone`.
void touch_payload(EduDocumentPayload& payload,
                   const date::time_zone* zone = support::machine_zone());

// Gives a pristine document (blank text, no history) the assignment's starter text.
EduDocumentPayload adopt_assignment_starter_document_if_pristine(const Assignment& assignment,
                                                                 EduDocumentPayload payload);

}  // namespace edu

template <>
struct json::Record<edu::EduDocumentPayload> {
    using T = edu::EduDocumentPayload;
    static constexpr std::string_view name = "EduDocumentPayload";
    static constexpr auto members = std::tuple{
        json::member("assignment_id", &T::assignment_id),
        json::member("assignment_title", &T::assignment_title),
        json::member("assignment_course", &T::assignment_course),
        json::member("policy_snapshot", &T::policy_snapshot),
        json::member("student_name", &T::student_name),
        json::member("document", &T::document),
        json::member("url_history", &T::url_history, json::defaulted),
        json::member("violations", &T::violations, json::defaulted),
    };
};

template <>
struct json::Record<edu::EduDocument> {
    using T = edu::EduDocument;
    static constexpr std::string_view name = "EduDocument";
    static constexpr auto members = std::tuple{
        json::member("version", &T::version),
        json::member("format", &T::format),
        json::member("payload", &T::payload),
        json::member("signature_hex", &T::signature_hex),
    };
};

template <>
struct json::Record<edu::EncryptedEduDocument> {
    using T = edu::EncryptedEduDocument;
    static constexpr std::string_view name = "EncryptedEduDocument";
    static constexpr auto members = std::tuple{
        json::member("version", &T::version),
        json::member("format", &T::format),
        json::member("nonce_hex", &T::nonce_hex),
        json::member("ciphertext_hex", &T::ciphertext_hex),
    };
};
