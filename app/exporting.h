#pragma once
// Reference PDFs and the Word export: writing a teacher's reference document out of its data
// URL into the application directory, and saving the page's exported file where the student
// chooses in the native save dialog.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "app/dispatcher.h"
#include "platform/shell/shell.h"
#include "support/json/json.h"

namespace app {

// Adds this group's commands to the dispatcher.
void register_exporting_commands(Dispatcher& dispatcher);

// --- Reference PDFs ---

struct ReferencePdfMaterializeRequest {
    std::string assignment_id;
    // `id` of one of the assignment's reference documents.
    std::string document_id;
    // That document's data URL, byte for byte.
    std::string data_url;
};

struct ReferencePdfMaterializeResult {
    // The written file; bytes that are not UTF-8 are shown as U+FFFD.
    std::string path;
};

// The file-name form of an id: ASCII letters, digits, "-" and "_" stay; every run of other
// characters becomes one "-"; "-" is trimmed from both ends; empty becomes "reference", and
// at most 80 characters remain. The result never holds "/" or ".", so it names a file inside
// its folder.
std::string safe_reference_pdf_component(std::string_view text);

// Checks the request against the stored assignment, decodes the PDF and writes it to
// <app_dir>/student/reference-pdfs/<assignment>-<document>.pdf (replaced atomically).
std::expected<ReferencePdfMaterializeResult, std::string> materialize_reference_pdf_blocking(
    const ReferencePdfMaterializeRequest& request);

// --- Export ---

struct ExportDocumentRequest {
    // Suggested file name; the dialog's default name is made from it.
    std::string filename;
    // Read and not used.
    std::string mime_type;
    // The file's bytes in standard base64; white space anywhere is allowed.
    std::string data_base64;
};

struct ExportDocumentResult {
    // The written file; none when the student cancelled.
    std::optional<std::string> path;
    bool cancelled = false;
};

// The dialog's default file name: ASCII letters, digits, blank, "-", "." and "_" stay, every
// other character becomes "-"; blanks, full stops and hyphens are trimmed from both ends;
// "inkwarden-document.txt" when nothing is left.
std::string export_default_file_name(std::string_view filename);

// The user's downloads folder: what `xdg-user-dir DOWNLOAD` answers when it answers an
// absolute path, else ~/Downloads; none without a home folder.
std::optional<std::filesystem::path> user_downloads_dir();

// The local path of the save dialog's answer: an absolute path as it stands, a file URL turned
// into its path. The failure is the reason the answer names no local file (another kind of
// address, a file URL of another host).
std::expected<std::filesystem::path, std::string> export_path_from_dialog_answer(
    std::string_view answer);

// Asks where to save (WINDOWS_EXPORT_SAVE_DIALOG_ACTIVE is set exactly while the dialog is
// open), then decodes the data and writes it there. Blocks until the student answers.
std::expected<ExportDocumentResult, std::string> export_document_blocking(
    platform::Shell& shell, const ExportDocumentRequest& request);

// The same with the dialog given as a function.
using SaveDialog = std::function<std::optional<std::string>(const platform::SaveDialogOptions&)>;
std::expected<ExportDocumentResult, std::string> export_document_with_dialog(
    const SaveDialog& dialog, const ExportDocumentRequest& request);

}  // namespace app

template <>
struct json::Record<app::ReferencePdfMaterializeRequest> {
    using T = app::ReferencePdfMaterializeRequest;
    static constexpr std::string_view name = "ReferencePdfMaterializeRequest";
    static constexpr auto members = std::tuple{
        json::member("assignment_id", &T::assignment_id),
        json::member("document_id", &T::document_id),
        json::member("data_url", &T::data_url),
    };
};

template <>
struct json::Record<app::ReferencePdfMaterializeResult> {
    using T = app::ReferencePdfMaterializeResult;
    static constexpr std::string_view name = "ReferencePdfMaterializeResult";
    static constexpr auto members = std::tuple{json::member("path", &T::path)};
};

template <>
struct json::Record<app::ExportDocumentRequest> {
    using T = app::ExportDocumentRequest;
    static constexpr std::string_view name = "ExportDocumentRequest";
    static constexpr auto members = std::tuple{
        json::member("filename", &T::filename),
        json::member("mime_type", &T::mime_type),
        json::member("data_base64", &T::data_base64),
    };
};

template <>
struct json::Record<app::ExportDocumentResult> {
    using T = app::ExportDocumentResult;
    static constexpr std::string_view name = "ExportDocumentResult";
    static constexpr auto members = std::tuple{
        json::member("path", &T::path, json::optional, json::Emit::null_when_none),
        json::member("cancelled", &T::cancelled),
    };
};
