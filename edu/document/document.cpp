#include "edu/document/document.h"

#include <fmt/format.h>

#include <utility>

#include "edu/document/keystream.h"
#include "support/codec.h"
#include "support/files.h"
#include "support/unicode.h"

namespace edu {
namespace {

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// ---- Signing ----

std::string EduDocument::canonical_payload(const EduDocumentPayload& payload) {
    return json::to_string(payload);
}

EduDocument EduDocument::new_with_signing_key(EduDocumentPayload payload,
                                              const core::SigningKey& key) {
    const core::Signature signature = key.sign(canonical_payload(payload));
    EduDocument document;
    document.payload = std::move(payload);
    document.signature_hex = support::hex_encode(signature);
    return document;
}

std::expected<EduDocument, std::string> EduDocument::create(EduDocumentPayload payload,
                                                            core::InstallationKeys& keys) {
    auto key = keys.load_or_create_key();
    if (!key) {
        return std::unexpected(key.error());
    }
    return new_with_signing_key(std::move(payload), *key);
}

bool EduDocument::verify(const core::PublicKey& public_key) const {
    auto signature = support::hex_decode(signature_hex);
    if (!signature || signature->size() != 64) {
        return false;
    }
    return core::verify_ed25519(std::span<const std::uint8_t, 64>(signature->data(), 64),
                                canonical_payload(payload), public_key);
}

// ---- The file ----

std::expected<void, std::string> save_edu_document(const std::filesystem::path& path,
                                                   EduDocumentPayload payload,
                                                   core::InstallationKeys& keys) {
    auto signed_document = EduDocument::create(std::move(payload), keys);
    if (!signed_document) {
        return std::unexpected(signed_document.error());
    }
    std::string plaintext = json::to_string(*signed_document);
    auto store_key = keys.derive_document_store_key();
    if (!store_key) {
        return std::unexpected(store_key.error());
    }
    std::array<std::uint8_t, 16> nonce;
    support::random_bytes(nonce);
    std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(plaintext.data()),
                                  plaintext.size());
    xor_stream_crypt_in_place(*store_key, nonce, bytes);
    core::wipe(*store_key);

    EncryptedEduDocument envelope;
    envelope.nonce_hex = support::hex_encode(nonce);
    envelope.ciphertext_hex = support::hex_encode(bytes);
    // Written beside the old file and renamed over it, so that a crash leaves the
    // old document or the new one, never half of one.
    return support::write_file_atomic(path, json::to_string_pretty(envelope), 0666);
}

std::expected<std::vector<std::uint8_t>, std::string> decrypt_document_bytes(
    const EncryptedEduDocument& envelope, core::InstallationKeys& keys) {
    auto store_key = keys.derive_document_store_key();
    if (!store_key) {
        return std::unexpected(store_key.error());
    }
    auto nonce = support::hex_decode(envelope.nonce_hex);
    if (!nonce) {
        return std::unexpected(nonce.error());
    }
    auto bytes = support::hex_decode(envelope.ciphertext_hex);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    xor_stream_crypt_in_place(*store_key, *nonce, *bytes);
    core::wipe(*store_key);
    return std::move(*bytes);
}

std::expected<std::optional<EduDocument>, std::string> read_edu_document_unverified(
    const std::filesystem::path& path, core::InstallationKeys& keys) {
    if (!support::file_metadata(path)) {
        return std::optional<EduDocument>{};
    }
    auto text = support::read_text_file(path);
    if (!text) {
        return std::unexpected(text.error());
    }

    std::optional<EduDocument> document;
    if (auto envelope = json::from_str<EncryptedEduDocument>(*text)) {
        if (envelope->format != edu_encrypted_document_format) {
            return std::unexpected(
                fmt::format("Unsupported edu encrypted document format: {}", envelope->format));
        }
        auto plaintext = decrypt_document_bytes(*envelope, keys);
        if (!plaintext) {
            return std::unexpected(plaintext.error());
        }
        auto inner = json::from_str<EduDocument>(as_text(*plaintext));
        if (!inner) {
            return std::unexpected(
                fmt::format("Invalid decrypted edu document: {}", inner.error()));
        }
        document = std::move(*inner);
    } else {
        // A signed document stored without an envelope.
        auto plain = json::from_str<EduDocument>(*text);
        if (!plain) {
            return std::unexpected(fmt::format("Invalid edu document: {}", plain.error()));
        }
        document = std::move(*plain);
    }
    if (document->format != edu_document_format) {
        return std::unexpected(
            fmt::format("Unsupported edu document format: {}", document->format));
    }
    return document;
}

std::expected<std::optional<EduDocument>, std::string> load_edu_document(
    const std::filesystem::path& path, core::InstallationKeys& keys) {
    auto document = read_edu_document_unverified(path, keys);
    if (!document || !*document) {
        return document;
    }
    auto key = keys.load_or_create_key();
    if (!key) {
        return std::unexpected(fmt::format("Failed to load verifying key: {}", key.error()));
    }
    if (!(*document)->verify(key->public_key())) {
        return std::unexpected(std::string(signature_verification_failed));
    }
    return document;
}

// ---- Recovery and lifecycle ----

std::filesystem::path recovery_backup_path(const std::filesystem::path& path) {
    std::filesystem::path backup = path;
    backup.replace_extension(fmt::format("{}{}", document_extension, recovery_backup_suffix));
    return backup;
}

std::expected<std::optional<EduDocument>, std::string> load_or_recover_edu_document(
    const std::filesystem::path& path, core::InstallationKeys& keys) {
    auto loaded = load_edu_document(path, keys);
    if (loaded || loaded.error() != signature_verification_failed) {
        return loaded;
    }
    auto unverified = read_edu_document_unverified(path, keys);
    if (!unverified || !*unverified) {
        return unverified;
    }
    // The former bytes survive in the backup; a failed copy does not stop recovery.
    (void)support::copy_file(path, recovery_backup_path(path));
    if (auto saved = save_edu_document(path, std::move((*unverified)->payload), keys); !saved) {
        return std::unexpected(saved.error());
    }
    return load_edu_document(path, keys);
}

EduDocumentPayload new_edu_document_payload(const Assignment& assignment, std::string student_name,
                                            std::string markdown) {
    EduDocumentPayload payload;
    payload.assignment_id = assignment.id;
    payload.assignment_title = assignment.title;
    payload.assignment_course = assignment.course;
    payload.policy_snapshot = assignment.policy;
    payload.student_name = std::move(student_name);
    payload.document = core::new_document_payload(markdown.empty() ? assignment.starter_document
                                                                   : std::move(markdown));
    return payload;
}

void touch_payload(EduDocumentPayload& payload, const date::time_zone* zone) {
    payload.document.modified_at = support::format_rfc3339(support::now_local(zone));
}

EduDocumentPayload adopt_assignment_starter_document_if_pristine(const Assignment& assignment,
                                                                 EduDocumentPayload payload) {
    if (assignment.starter_document.empty()) {
        return payload;
    }
    if (!support::trim_white_space(payload.document.markdown).empty()) {
        return payload;
    }
    if (!payload.document.doc_history.empty()) {
        return payload;
    }
    payload.document.markdown = assignment.starter_document;
    return payload;
}

}  // namespace edu
