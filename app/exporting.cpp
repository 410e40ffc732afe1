/*
 * Writes two kinds of document to disk for the page: a reference PDF of an assignment, into the
 * application's own folder, and an export, to a place the user picks in a save dialog. Both arrive
 * as base64 text, are stripped of white space, decoded and written through write_file_atomic, and
 * the path goes back in the answer. The PDF must first match the stored assignment; the export
 * first turns the dialog's answer into a local path. Both commands are asynchronous, with their
 * work on the blocking pool.
 */
#include "app/exporting.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "app/flags.h"
#include "edu/store/paths.h"
#include "edu/store/storage.h"
#include "support/codec.h"
#include "support/files.h"
#include "support/unicode.h"
#include "support/url/url.h"

extern char** environ;

namespace app {

namespace {

bool is_ascii_alphanumeric(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The text without any character of the Unicode White_Space property. Every other byte is
// kept as it stands, ill-formed UTF-8 included, so that a decoder's fault offsets still point
// into what the caller sent, white space taken out.
std::string without_white_space(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int64_t>(text.size());
    std::int64_t i = 0;
    while (i < length) {
        const std::int64_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT moves `i` past the sequence and gives a negative value for ill-formed bytes,
        // which must not reach the property lookup. Those bytes fall through and are kept.
        if (c >= 0 && u_isUWhiteSpace(c)) continue;
        // Copies the source bytes from `start` to `i` rather than encoding `c` again, since an
        // ill-formed sequence has no code point to encode.
        kept.append(
            text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return kept;
}

// Bytes that are not UTF-8 shown as U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
    if (support::is_valid_utf8(bytes)) return std::string(bytes);
    return support::from_code_points(support::code_points(bytes));
}

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

std::string_view bytes_view(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The standard output of `program args...`, started through no shell with standard input and
// error on /dev/null; none when it cannot be started or does not exit with status 0.
std::optional<std::string> program_output(const std::string& program,
                                          const std::vector<std::string>& args) {
    int pipe_fds[2];
    // Close-on-exec keeps both pipe ends out of the started program, apart from the copy made for
    // its standard output below, as dup2 does not carry the flag over.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    // The array borrows the strings of `program` and `args`, and execution needs the null pointer
    // at its end.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its write end before reading; while it held one, read would never
    // report the end of the output.
    close(pipe_fds[1]);
    if (rc != 0) {
        close(pipe_fds[0]);
        return std::nullopt;
    }
    std::string output;
    char buffer[4096];
    // The output is drained before the wait below: a program that fills the pipe blocks until
    // someone reads, so waiting first could hang both sides.
    for (;;) {
        const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    close(pipe_fds[0]);
    int status = 0;
    // Collects the child so that it does not stay behind as a zombie; a wait interrupted by a
    // signal is taken up again.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    // WEXITSTATUS means something only after a normal exit, so a program ended by a signal is
    // sorted out first.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

// "%41" -> "A"; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie within the text: in "%41" the last index is 2 and the size 3, so it
        // decodes, while a final "%4" is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            const auto high = support::hex_digit_values[static_cast<std::uint8_t>(text[i + 1])];
            const auto low = support::hex_digit_values[static_cast<std::uint8_t>(text[i + 2])];
            if (high >= 0 && low >= 0) {
                decoded.push_back(static_cast<char>(high * 16 + low));
                // Together with the loop's own step this passes the whole escape, so decoded text
                // is not decoded again: "%2541" gives "%41".
                i += 2;
                continue;
            }
        }
        decoded.push_back(text[i]);
    }
    return decoded;
}

// Clears the dialog flag when the dialog call returns, however it returns.
struct DialogFlag {
    DialogFlag() { WINDOWS_EXPORT_SAVE_DIALOG_ACTIVE.store(true); }
    ~DialogFlag() { WINDOWS_EXPORT_SAVE_DIALOG_ACTIVE.store(false); }
    // A copy would clear the flag at its own destruction, while the dialog might still be open.
    DialogFlag(const DialogFlag&) = delete;
    DialogFlag& operator=(const DialogFlag&) = delete;
};

}  // namespace

// --- Reference PDFs ---

std::string safe_reference_pdf_component(std::string_view text) {
    // Makes an identifier usable as part of a file name. Each run of other characters becomes one
    // "-", and hyphens at the ends are dropped: " hw/ 3 " first gives "-hw-3-", then "hw-3". A
    // slash cannot survive, so the result stays a single path component.
    std::string safe;
    for (char32_t c : support::code_points(text)) {
        if (is_ascii_alphanumeric(c) || c == '-' || c == '_') {
            safe.push_back(static_cast<char>(c));
        } else if (safe.empty() || safe.back() != '-') {
            safe.push_back('-');
        }
    }
    // Nothing but hyphens, or nothing at all, leaves no usable name, so a fixed one stands in.
    const std::size_t first = safe.find_first_not_of('-');
    if (first == std::string::npos) return "reference";
    const std::size_t last = safe.find_last_not_of('-');
    safe = safe.substr(first, last - first + 1);
    if (safe.size() > 80) safe.resize(80);  // ASCII only: one byte per character
    return safe;
}

std::expected<ReferencePdfMaterializeResult, std::string> materialize_reference_pdf_blocking(
    const ReferencePdfMaterializeRequest& request) {
    auto assignment = edu::find_assignment(request.assignment_id);
    if (!assignment) return std::unexpected(assignment.error());

    // Points into `assignment`, which must stay alive and unchanged for as long as `document` is
    // used.
    const edu::ReferenceDocument* document = nullptr;
    for (const edu::ReferenceDocument& candidate : assignment->reference_documents) {
        if (candidate.id == request.document_id) {
            document = &candidate;
            break;
        }
    }
    if (document == nullptr)
        return std::unexpected(std::string("Reference PDF not found on this assignment."));
    // Compared exactly as sent, before any trimming, so only the content stored with the
    // assignment gets written.
    if (document->data_url != request.data_url)
        return std::unexpected(
            std::string("Reference PDF payload does not match the current assignment."));

    const std::string data_url = support::trim_white_space(request.data_url);
    const std::size_t comma = data_url.find(',');
    if (comma == std::string::npos)
        return std::unexpected(std::string("Reference PDF data URL is malformed."));
    // Only the header is lowered, so "DATA:Application/PDF;BASE64" passes; the payload keeps its
    // case, which carries meaning in base64.
    const std::string header = ascii_lower(std::string_view(data_url).substr(0, comma));
    if (!header.starts_with("data:application/pdf") || header.find(";base64") == std::string::npos)
        return std::unexpected(std::string("Reference file must be a base64 PDF data URL."));

    auto bytes =
        support::base64_decode(without_white_space(std::string_view(data_url).substr(comma + 1)));
    if (!bytes)
        return std::unexpected(fmt::format("Could not decode reference PDF: {}", bytes.error()));
    // Looks at the leading signature only; the rest of the PDF is not parsed.
    if (!bytes_view(*bytes).starts_with("%PDF"))
        return std::unexpected(std::string("Reference file is not a readable PDF."));

    const std::filesystem::path folder = edu::app_dir() / "student" / "reference-pdfs";
    if (auto created = support::create_dir_all(folder, 0777); !created)
        return std::unexpected(created.error());
    // The name depends on the two identifiers alone, so asking again for the same document writes
    // to the same path: "hw/3" and "doc_1" give "hw-3-doc_1.pdf".
    const std::filesystem::path target =
        folder / fmt::format("{}-{}.pdf", safe_reference_pdf_component(request.assignment_id),
                             safe_reference_pdf_component(request.document_id));
    if (auto written = support::write_file_atomic(target, bytes_view(*bytes)); !written)
        return std::unexpected(written.error());
    // A native path may hold bytes that are not UTF-8, which JSON text cannot carry; the answer
    // shows them replaced, while the file keeps its real name.
    return ReferencePdfMaterializeResult{.path = lossy_utf8(target.native())};
}

// --- Export ---

std::string export_default_file_name(std::string_view filename) {
    std::string name;
    for (char32_t c : support::code_points(filename)) {
        const bool kept = is_ascii_alphanumeric(c) || c == ' ' || c == '-' || c == '.' || c == '_';
        name.push_back(kept ? static_cast<char>(c) : '-');
    }
    const std::size_t first = name.find_first_not_of(" .-");
    if (first == std::string::npos) return "inkwarden-document.txt";
    const std::size_t last = name.find_last_not_of(" .-");
    return name.substr(first, last - first + 1);
}

// Asks xdg-user-dir first. If that cannot run, fails or prints no absolute path, "Downloads" under
// HOME is taken; without an absolute HOME there is no answer. Whether the folder exists is not
// checked.
std::optional<std::filesystem::path> user_downloads_dir() {
    if (auto output = program_output("xdg-user-dir", {"DOWNLOAD"})) {
        std::string_view folder = *output;
        while (folder.ends_with('\n')) folder.remove_suffix(1);
        if (folder.starts_with('/')) return std::filesystem::path(folder);
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return std::nullopt;
    return std::filesystem::path(home) / "Downloads";
}

std::expected<std::filesystem::path, std::string> export_path_from_dialog_answer(
    std::string_view answer) {
    // A plain path is taken literally, without percent decoding, because "%20" may be part of a
    // real file name.
    if (answer.starts_with('/')) return std::filesystem::path(answer);
    // A place the dialog offers that is no local file (a remote share, a phone) comes as its
    // address; writing that address as a relative path would put the file somewhere else.
    if (!ascii_lower(answer.substr(0, 5)).starts_with("file:"))
        return std::unexpected(fmt::format("`{}` is not a local file", lossy_utf8(answer)));
    auto url = support::url::parse(answer);
    if (!url) return std::unexpected(url.error());
    // A host in a file URL means the file lies on another machine, and dropping it would write to
    // the same path on this one.
    if (!url->host_str().empty())
        return std::unexpected(
            fmt::format("the file URL names the host `{}`, not this computer", url->host_str()));
    // "/home/a/My%20Essay.docx" in the URL becomes "/home/a/My Essay.docx".
    std::string path = percent_decode(url->path);
    // Tested after decoding, since "%00" only then turns into a NUL. System calls end a path at
    // the first NUL and would use a shorter name than the one chosen.
    if (path.find('\0') != std::string::npos)
        return std::unexpected(std::string("the file URL's path holds a NUL character"));
    return std::filesystem::path(std::move(path));
}

// The dialog comes in as a function, so the steps around it do not depend on the shell.
std::expected<ExportDocumentResult, std::string> export_document_with_dialog(
    const SaveDialog& dialog, const ExportDocumentRequest& request) {
    platform::SaveDialogOptions options;
    options.title = "Export document";
    options.default_name = export_default_file_name(request.filename);
    options.filter_name = "Word document";
    options.extensions = {"docx"};
    // The folder is only a hint; without one the option keeps its default and the export goes on.
    if (auto downloads = user_downloads_dir()) options.start_folder = downloads->native();

    std::optional<std::string> answer;
    {
        // The block limits the flag to the dialog call itself, so it is cleared before anything is
        // decoded or written.
        DialogFlag open;
        answer = dialog(options);
    }
    // Cancelling counts as success with no path, not as a failure, and it returns before the data
    // is decoded.
    if (!answer) return ExportDocumentResult{.path = std::nullopt, .cancelled = true};

    auto path = export_path_from_dialog_answer(*answer);
    if (!path)
        return std::unexpected(fmt::format("Could not resolve export path: {}", path.error()));
    auto bytes = support::base64_decode(without_white_space(request.data_base64));
    if (!bytes)
        return std::unexpected(fmt::format("Could not decode export data: {}", bytes.error()));
    if (auto written = support::write_file_atomic(*path, bytes_view(*bytes)); !written)
        return std::unexpected(fmt::format("Could not write export: {}", written.error()));
    return ExportDocumentResult{.path = lossy_utf8(path->native()), .cancelled = false};
}

std::expected<ExportDocumentResult, std::string> export_document_blocking(
    platform::Shell& shell, const ExportDocumentRequest& request) {
    // The shell is captured by reference, which is enough because the dialog function is used only
    // during this call.
    return export_document_with_dialog(
        [&shell](const platform::SaveDialogOptions& options) {
            return shell.show_save_file_dialog(options);
        },
        request);
}

// Neither command asks for the "runtime" state, so the default of async_request_command applies:
// the request is read, the integrity check follows, and then the work runs.
void register_exporting_commands(Dispatcher& dispatcher) {
    dispatcher.add_async("materialize_reference_pdf",
                         async_request_command<ReferencePdfMaterializeRequest>(
                             [](CommandContext&, ReferencePdfMaterializeRequest request) {
                                 return materialize_reference_pdf_blocking(request);
                             }));
    dispatcher.add_async("export_document",
                         async_request_command<ExportDocumentRequest>(
                             [](CommandContext& context, ExportDocumentRequest request) {
                                 return export_document_blocking(context.shell, request);
                             }));
}

}  // namespace app
