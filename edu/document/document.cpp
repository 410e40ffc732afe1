#include "edu/document/document.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "edu/document/keystream.h"
#include "support/codec.h"
#include "support/files.h"
#include "support/unicode.h"

namespace edu {
namespace {

// The compact signed document, written in one piece around its payload; the
// payload's bytes in it are the canonical bytes, and those are what is signed.
// The record writer lays out the signed document around an empty payload, and
// the payload is written in that place.
std::string signed_document_text(const EduDocumentPayload& payload, const core::SigningKey& key) {
    const std::string empty_payload = json::to_string(EduDocumentPayload{});
    auto frame = [&](std::string signature_hex) {
        EduDocument document;
        document.signature_hex = std::move(signature_hex);
        std::string text = json::to_string(document);
        const std::size_t at = text.find(empty_payload);
        if (at == std::string::npos) {
            throw std::logic_error("signed document without its payload");
        }
        return std::pair{text.substr(0, at), text.substr(at + empty_payload.size())};
    };
    const auto [head, unsigned_tail] = frame("");
    std::string text = head;
    // Room for the usual document at once, so the text is not copied as it grows.
    text.reserve(head.size() + 2 * payload.document.markdown.size() +
                 128 * payload.document.doc_history.size() + 4096);
    json::append_compact(text, payload);
    const core::Signature signature =
        key.sign(std::string_view(text).substr(head.size(), text.size() - head.size()));
    const auto [signed_head, tail] = frame(support::hex_encode(signature));
    if (signed_head != head) {
        throw std::logic_error("signed document with its signature before the payload");
    }
    text += tail;
    return text;
}

// The text of the envelope before the ciphertext's digits. The record writer lays
// the envelope out with an empty ciphertext, the member written last; its digits
// (which need no escaping) go between the quotes, followed by envelope_tail.
constexpr std::string_view envelope_tail = "\"\n}";

std::string envelope_head(std::span<const std::uint8_t> nonce) {
    EncryptedEduDocument envelope;
    envelope.nonce_hex = support::hex_encode(nonce);
    std::string frame = json::to_string_pretty(envelope);
    if (!frame.ends_with(envelope_tail)) {
        throw std::logic_error("envelope without its ciphertext member last");
    }
    frame.resize(frame.size() - envelope_tail.size());
    return frame;
}

// Writes the envelope of the encrypted plaintext in pieces, the ciphertext's digits
// as the keystream makes them, so that the envelope is never held whole.
int write_envelope(const support::WritePiece& write, std::string_view head,
                   const core::StoreKey& store_key, std::span<const std::uint8_t> nonce,
                   std::span<const std::uint8_t> plaintext) {
    if (const int err = write(head)) return err;
    // A whole number of keystream blocks per piece.
    constexpr std::size_t piece = 1024 * 32;
    const auto digits = std::make_unique<char[]>(2 * piece);
    for (std::size_t offset = 0; offset < plaintext.size(); offset += piece) {
        const auto part = plaintext.subspan(offset, std::min(piece, plaintext.size() - offset));
        xor_stream_crypt_to_hex(store_key, nonce, part, digits.get(), offset / 32);
        if (const int err = write(std::string_view(digits.get(), 2 * part.size()))) return err;
    }
    return write(envelope_tail);
}

// The mutex of a document path, shared by every DocumentLock of that path that
// exists at the moment.
std::shared_ptr<std::recursive_mutex> path_mutex(const std::filesystem::path& path) {
    struct Registry {
        std::mutex mutex;
        std::unordered_map<std::string, std::weak_ptr<std::recursive_mutex>> paths;
    };
    // Never destroyed: a lock may still be taken on a thread that outlives main.
    static Registry* const registry = new Registry;

    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) absolute = path;
    const std::string key = absolute.lexically_normal().string();

    std::lock_guard lock(registry->mutex);
    auto& slot = registry->paths[key];
    if (auto mutex = slot.lock()) return mutex;
    auto mutex = std::make_shared<std::recursive_mutex>();
    slot = mutex;
    // Paths nobody holds are forgotten now and then, so the table stays small.
    if (registry->paths.size() > 64) {
        std::erase_if(registry->paths, [](const auto& entry) { return entry.second.expired(); });
    }
    return mutex;
}

// A signed document as read from its file, with the bytes its payload was read from.
struct StoredDocument {
    EduDocument document;
    std::string text;            // the signed document's JSON text
    std::size_t payload_at = 0;  // where in `text` the payload's bytes are
    std::size_t payload_size = 0;

    std::string_view payload_text() const {
        return std::string_view(text).substr(payload_at, payload_size);
    }
};

// A JSON string checked for its form and not kept: the envelope's ciphertext, a
// few megabytes of hex digits, is taken from the text it was read from instead.
struct UnkeptString {};

// The envelope's members as read, the ciphertext with its text.
struct EnvelopeText {
    std::uint32_t version = 1;
    std::string format;
    std::string nonce_hex;
    json::WithText<UnkeptString> ciphertext_hex;
};

// The signed document's members as read, the payload with its bytes.
struct SignedDocumentText {
    std::uint32_t version = 1;
    std::string format;
    json::WithText<EduDocumentPayload> payload;
    std::string signature_hex;
};

}  // namespace
}  // namespace edu

template <>
struct json::Record<edu::SignedDocumentText> {
    using T = edu::SignedDocumentText;
    static constexpr std::string_view name = json::Record<edu::EduDocument>::name;
    static constexpr auto members = std::tuple{
        json::member("version", &T::version),
        json::member("format", &T::format),
        json::member("payload", &T::payload),
        json::member("signature_hex", &T::signature_hex),
    };
};

template <>
struct json::Codec<edu::UnkeptString> {
    static std::expected<edu::UnkeptString, std::string> from_string(std::string_view) {
        return edu::UnkeptString{};
    }
    static std::string to_string(const edu::UnkeptString&) { return {}; }
};

// Read as the envelope record is: the same members, failures and texts.
template <>
struct json::Record<edu::EnvelopeText> {
    using T = edu::EnvelopeText;
    static constexpr std::string_view name = json::Record<edu::EncryptedEduDocument>::name;
    static constexpr auto members = std::tuple{
        json::member("version", &T::version),
        json::member("format", &T::format),
        json::member("nonce_hex", &T::nonce_hex),
        json::member("ciphertext_hex", &T::ciphertext_hex),
    };
};

namespace edu {
namespace {

// The plaintext of an envelope as text, from the hex digits of its nonce and ciphertext.
std::expected<std::string, std::string> decrypt_document_text(std::string_view nonce_hex,
                                                              std::string_view digits,
                                                              core::InstallationKeys& keys) {
    auto store_key = keys.derive_document_store_key();
    if (!store_key) {
        return std::unexpected(store_key.error());
    }
    auto nonce = support::hex_decode(nonce_hex);
    if (!nonce) {
        return std::unexpected(nonce.error());
    }
    std::string plaintext;
    bool decrypted = digits.size() % 2 == 0;
    if (decrypted) {
        plaintext.resize_and_overwrite(digits.size() / 2, [&](char* out, std::size_t size) {
            decrypted = xor_stream_crypt_from_hex(*store_key, *nonce, digits,
                                                  reinterpret_cast<std::uint8_t*>(out));
            return size;
        });
    }
    core::wipe(*store_key);
    if (!decrypted) {
        // The hex decoder names what is wrong with the digits.
        auto bytes = support::hex_decode(digits);
        return std::unexpected(bytes ? std::string("Invalid hex digits") : bytes.error());
    }
    return plaintext;
}

// The signed document of the text; the text is kept for the payload's bytes.
std::expected<StoredDocument, std::string> parse_signed_document(std::string text) {
    auto read = json::from_str<SignedDocumentText>(text);
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    StoredDocument stored;
    stored.payload_at = static_cast<std::size_t>(read->payload.text.data() - text.data());
    stored.payload_size = read->payload.text.size();
    stored.text = std::move(text);
    stored.document.version = read->version;
    stored.document.format = std::move(read->format);
    stored.document.payload = std::move(read->payload.value);
    stored.document.signature_hex = std::move(read->signature_hex);
    return stored;
}

// The signed document of the file, unchecked; none when nothing is at the path.
std::expected<std::optional<StoredDocument>, std::string> read_stored_document(
    const std::filesystem::path& path, core::InstallationKeys& keys) {
    if (!support::file_metadata(path)) {
        return std::optional<StoredDocument>{};
    }
    auto text = support::read_text_file(path);
    if (!text) {
        return std::unexpected(text.error());
    }

    std::optional<StoredDocument> stored;
    if (auto envelope = json::from_str<EnvelopeText>(*text)) {
        if (envelope->format != edu_encrypted_document_format) {
            return std::unexpected(
                fmt::format("Unsupported edu encrypted document format: {}", envelope->format));
        }
        // The digits as they stand between the quotes; written with escapes (no
        // file this program writes has any), the string they stand for.
        std::string_view digits = envelope->ciphertext_hex.text;
        digits = digits.substr(1, digits.size() - 2);
        std::string unescaped;
        if (digits.find('\\') != std::string_view::npos) {
            unescaped = *json::from_str<std::string>(envelope->ciphertext_hex.text);
            digits = unescaped;
        }
        auto plaintext = decrypt_document_text(envelope->nonce_hex, digits, keys);
        text->clear();
        text->shrink_to_fit();
        if (!plaintext) {
            return std::unexpected(plaintext.error());
        }
        auto inner = parse_signed_document(std::move(*plaintext));
        if (!inner) {
            return std::unexpected(
                fmt::format("Invalid decrypted edu document: {}", inner.error()));
        }
        stored = std::move(*inner);
    } else {
        // A signed document stored without an envelope.
        auto plain = parse_signed_document(std::move(*text));
        if (!plain) {
            return std::unexpected(fmt::format("Invalid edu document: {}", plain.error()));
        }
        stored = std::move(*plain);
    }
    if (stored->document.format != edu_document_format) {
        return std::unexpected(
            fmt::format("Unsupported edu document format: {}", stored->document.format));
    }
    return stored;
}

}  // namespace

DocumentLock::DocumentLock(const std::filesystem::path& path)
    : mutex_(path_mutex(path)), lock_(*mutex_) {}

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
                                                   const EduDocumentPayload& payload,
                                                   core::InstallationKeys& keys) {
    const DocumentLock lock(path);
    auto key = keys.load_or_create_key();
    if (!key) {
        return std::unexpected(key.error());
    }
    const std::string plaintext = signed_document_text(payload, *key);

    auto store_key = keys.derive_document_store_key();
    if (!store_key) {
        return std::unexpected(store_key.error());
    }
    std::array<std::uint8_t, 16> nonce;
    support::random_bytes(nonce);
    const std::string head = envelope_head(nonce);
    // Written beside the old file and renamed over it, so that a crash leaves the
    // old document or the new one, never half of one.
    auto written = support::write_file_atomic(
        path,
        [&](const support::WritePiece& write) {
            return write_envelope(
                write, head, *store_key, nonce,
                {reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()});
        },
        0666);
    core::wipe(*store_key);
    return written;
}

std::expected<std::vector<std::uint8_t>, std::string> decrypt_document_bytes(
    const EncryptedEduDocument& envelope, core::InstallationKeys& keys) {
    auto text = decrypt_document_text(envelope.nonce_hex, envelope.ciphertext_hex, keys);
    if (!text) {
        return std::unexpected(std::move(text.error()));
    }
    return std::vector<std::uint8_t>(text->begin(), text->end());
}

std::expected<std::optional<EduDocument>, std::string> read_edu_document_unverified(
    const std::filesystem::path& path, core::InstallationKeys& keys) {
    auto stored = read_stored_document(path, keys);
    if (!stored) {
        return std::unexpected(std::move(stored.error()));
    }
    if (!*stored) {
        return std::optional<EduDocument>{};
    }
    return std::move((*stored)->document);
}

std::expected<std::optional<EduDocument>, std::string> load_edu_document(
    const std::filesystem::path& path, core::InstallationKeys& keys) {
    auto stored = read_stored_document(path, keys);
    if (!stored) {
        return std::unexpected(std::move(stored.error()));
    }
    if (!*stored) {
        return std::optional<EduDocument>{};
    }
    auto key = keys.load_or_create_key();
    if (!key) {
        return std::unexpected(fmt::format("Failed to load verifying key: {}", key.error()));
    }
    // A document this program wrote holds its payload in canonical form, so the signature is
    // checked over the stored bytes first, which spares writing the payload again. Payload
    // bytes in another layout are checked in canonical form, as verify does.
    StoredDocument& read = **stored;
    auto signature = support::hex_decode(read.document.signature_hex);
    const bool stored_bytes_verify =
        signature && signature->size() == 64 &&
        core::verify_ed25519(std::span<const std::uint8_t, 64>(signature->data(), 64),
                             read.payload_text(), key->public_key());
    if (!stored_bytes_verify && !read.document.verify(key->public_key())) {
        return std::unexpected(std::string(signature_verification_failed));
    }
    return std::optional<EduDocument>(std::move(read.document));
}

// ---- Recovery and lifecycle ----

std::filesystem::path recovery_backup_path(const std::filesystem::path& path) {
    std::filesystem::path backup = path;
    backup.replace_extension(fmt::format("{}{}", document_extension, recovery_backup_suffix));
    return backup;
}

std::expected<std::optional<EduDocument>, std::string> load_or_recover_edu_document(
    const std::filesystem::path& path, core::InstallationKeys& keys) {
    // From the failed check to the reload: a save in between would be overwritten
    // with the payload read before it.
    const DocumentLock lock(path);
    auto loaded = load_edu_document(path, keys);
    if (loaded || loaded.error() != signature_verification_failed) {
        return loaded;
    }
    auto unverified = read_edu_document_unverified(path, keys);
    if (!unverified || !*unverified) {
        return unverified;
    }
    // The former bytes survive only in the backup: without one the file is not
    // replaced.
    if (auto copied = support::copy_file(path, recovery_backup_path(path)); !copied) {
        return std::unexpected(
            fmt::format("Could not back up the document before recovery: {}", copied.error()));
    }
    if (auto saved = save_edu_document(path, (*unverified)->payload, keys); !saved) {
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
