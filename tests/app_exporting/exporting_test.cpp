/*
 * Checks two commands a student can call, writing an assignment's reference PDF to disk and
 * exporting a document through a save dialog, along with the helpers that build names and paths
 * for them. The command tests send JSON to a headless shell and then look both at the answer text
 * and at the files left on disk. For reference PDFs an assignment has to be stored first, because
 * the request is compared with it. For exports the dialog's answer has to be queued before the
 * call, and the shell's record of dialogs is read afterwards. Cases that must fail also check that
 * nothing was written or that an existing file kept its content.
 */
#include "app/exporting.h"

#include <fstream>
#include <stdexcept>

#include "app/flags.h"
#include "app/student_app.h"
#include "edu/store/paths.h"
#include "edu/store/storage.h"
#include "support/codec.h"
#include "tests/app/app_test_support.h"

namespace {

namespace fs = std::filesystem;
using Answer = platform::HeadlessShell::Answer;

// Binary mode keeps line endings as they are. A file that is missing or cannot be opened reads as
// an empty string, so a test that expects an empty file has to check that it exists as well.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces earlier content. The stream is flushed and closed when the function returns, so the
// command under test sees the whole file. A failed open goes unreported here.
void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// The commands on a headless shell, with a home and configuration folder of the test's own so
// that the downloads folder is the test's to choose.
class ExportingTest : public app_test::StudentTest {
  protected:
    // The fixture's members are built before SetUp runs, so HOME and XDG_CONFIG_HOME already point
    // at the test's folders when the student is opened.
    void SetUp() override {
        AppTest::SetUp();
        open_student();
    }

    // Wraps the serialized request as the `request` argument. This can only produce well-formed
    // requests; tests of other shapes pass their JSON to the shell directly.
    Answer call(std::string_view name, const auto& request) {
        return shell->call(name, R"({"request":)" + json::to_string(request) + "}");
    }

    // The folders must be declared before the variables that take their paths. Members are
    // destroyed in reverse order, so the overrides end before the folders they name do.
    test_support::TempDir home;
    test_support::TempDir config;
    test_support::ScopedEnv home_env{"HOME", home.path().c_str()};
    test_support::ScopedEnv config_env{"XDG_CONFIG_HOME", config.path().c_str()};
};

// --- Reference PDFs ---

TEST(SafeReferencePdfComponent, KeepsOnlyFileNameCharacters) {
    const std::string letters100(100, 'x');
    const std::string cut_at_dash = std::string(79, 'a') + " bcd";
    // Each run of other characters becomes one dash, outer dashes are trimmed, and an empty result
    // becomes "reference". In "../../etc/passwd" the leading run gives one dash, which is trimmed,
    // and the later slash gives the dash in "etc-passwd". The 80-character limit applies after
    // trimming: 79 letters plus the dash for the space make 80, so that name keeps its final dash.
    const std::pair<std::string, std::string> cases[] = {
        {"Week 3/Essay", "Week-3-Essay"},
        {"ref_01", "ref_01"},
        {"???", "reference"},
        {"", "reference"},
        {"---", "reference"},
        {"_a_", "_a_"},
        {"../../etc/passwd", "etc-passwd"},
        {"..", "reference"},
        {"a-?b", "a-b"},   // a dash then other characters: one dash
        {"a?-b", "a--b"},  // other characters then a copied dash: both stay
        {"a--b", "a--b"},  // copied dashes are not folded
        {"Über", "ber"},   // one dash for the two-byte letter, trimmed
        {"a😀😀b", "a-b"},   // a run of other characters: one dash
        {letters100, std::string(80, 'x')},
        {cut_at_dash, std::string(79, 'a') + "-"},
    };
    for (const auto& [text, safe] : cases)
        EXPECT_EQ(app::safe_reference_pdf_component(text), safe) << text;
}

// Keeps a stored assignment and the request in step: the command is given an assignment id, a
// document id and the data URL, and the URL must equal the stored one.
class ReferencePdfTest : public ExportingTest {
  protected:
    static constexpr std::string_view pdf = "%PDF-1.4\nbody\n%%EOF\n";

    // Storing an assignment does not create this folder, so its absence shows that a command wrote
    // nothing.
    fs::path folder() const { return app_dir / "student" / "reference-pdfs"; }

    // Stores an assignment with one reference document per data URL, ids "d0", "d1", ...
    void store(const std::string& id, const std::vector<std::string>& data_urls) {
        edu::Assignment assignment = app_test::open_assignment(id, false, false);
        assignment.title = id;
        // The position in the list decides the id, so tests can pair "d" plus an index with the
        // same entry of their URL list. The size stays 0 whatever the URL holds, and the commands
        // still succeed.
        for (std::size_t i = 0; i < data_urls.size(); ++i)
            assignment.reference_documents.push_back(edu::ReferenceDocument{
                .id = "d" + std::to_string(i),
                .title = "Notes",
                .mime_type = "application/pdf",
                .data_url = data_urls[i],
                .size_bytes = 0,
            });
        auto path = edu::student_assignments_dir() / edu::assignment_file_name(assignment);
        // A failed ASSERT returns from this helper only. The calling test is marked as failed but
        // carries on.
        ASSERT_TRUE(edu::save_assignment(path, assignment));
    }
};

TEST_F(ReferencePdfTest, WritesTheDecodedPdfUnderSafeNames) {
    const std::string base64 = support::base64_encode(pdf);
    // Header spelling, parameters, white space around the URL and inside the payload.
    const std::vector<std::string> urls = {
        "data:application/pdf;base64," + base64,
        "DATA:Application/PDF;Base64," + base64,
        "data:application/pdf;name=notes.pdf;base64," + base64,
        " \n data:application/pdf;base64," + base64.substr(0, 10) + "\r\n \t" + base64.substr(10) +
            "\u3000 ",
    };
    store("Week 3/Essay", urls);
    // Each URL is sent exactly as stored, so the match with the assignment holds and the
    // differences in spelling reach the parser.
    for (std::size_t i = 0; i < urls.size(); ++i) {
        SCOPED_TRACE(urls[i]);
        Answer answer = call(
            "materialize_reference_pdf",
            app::ReferencePdfMaterializeRequest{"Week 3/Essay", "d" + std::to_string(i), urls[i]});
        ASSERT_TRUE(answer.ok) << answer.text;
        // The two ids are made safe and joined with a dash: "Week 3/Essay" and "d0" give
        // "Week-3-Essay-d0.pdf".
        const fs::path expected = folder() / ("Week-3-Essay-d" + std::to_string(i) + ".pdf");
        EXPECT_EQ(answer.text,
                  json::to_string(app::ReferencePdfMaterializeResult{expected.native()}));
        EXPECT_EQ(read_file(expected), pdf);
    }
    // Had the slash in the id been used as a separator, a "Week 3" folder would have appeared.
    EXPECT_FALSE(fs::exists(app_dir / "student" / "Week 3"));
}

TEST_F(ReferencePdfTest, NamesFromTheAssignmentStayInTheFolder) {
    const std::string url = "data:application/pdf;base64," + support::base64_encode(pdf);
    store("../../escaped", {url});
    // A stale file of the same name is replaced; a second call answers the same path.
    ASSERT_TRUE(fs::create_directories(folder()));
    // create_directories is true only if it made a folder, so the check above would also fail if
    // storing the assignment had made it already.
    write_file(folder() / "escaped-d0.pdf", "stale");
    // The first round meets the stale file, the second the PDF written by the first.
    for (int round = 0; round < 2; ++round) {
        Answer answer = call("materialize_reference_pdf",
                             app::ReferencePdfMaterializeRequest{"../../escaped", "d0", url});
        ASSERT_TRUE(answer.ok) << answer.text;
        EXPECT_EQ(answer.text, json::to_string(app::ReferencePdfMaterializeResult{
                                   (folder() / "escaped-d0.pdf").native()}));
    }
    EXPECT_EQ(read_file(folder() / "escaped-d0.pdf"), pdf);
    // These are the places the raw id could reach: "../../" leads from the reference folder to
    // app_dir, and from the "student" folder to the parent of app_dir.
    EXPECT_FALSE(fs::exists(app_dir / "escaped-d0.pdf"));
    EXPECT_FALSE(fs::exists(app_dir.parent_path() / "escaped-d0.pdf"));
    // The array form of the request is read as well.
    Answer array = shell->call("materialize_reference_pdf", R"({"request":["../../escaped","d0",)" +
                                                                json::to_string(url) + "]}");
    EXPECT_TRUE(array.ok) << array.text;
}

TEST_F(ReferencePdfTest, RefusedRequestsWriteNothing) {
    const std::string good = "data:application/pdf;base64," + support::base64_encode(pdf);
    // Valid base64 of a PNG signature, so it decodes and is refused for its content alone.
    const std::string png = support::base64_encode(std::string_view("\x89PNG\r\n\x1a\n", 8));
    // Each entry breaks one step. d1 has no comma before the payload, d2 has another type and d3
    // lacks the base64 marker. The payload of d4 has 11 characters, not a multiple of four, and d5
    // contains a "*". d6 and d7 decode, but do not begin as a PDF does; d7 holds just three bytes.
    const std::vector<std::string> urls = {
        good,                                                                              // d0
        "data:application/pdf;base64" + support::base64_encode(pdf),                       // d1
        "data:application/octet-stream;base64," + support::base64_encode(pdf),             // d2
        "data:application/pdf," + support::base64_encode(pdf),                             // d3
        "data:application/pdf;base64,JVBERi0xLjQ",                                         // d4
        "data:application/pdf;base64,JVBE*i0xLjQ=",                                        // d5
        "data:application/pdf;base64," + png,                                              // d6
        "data:application/pdf;base64," + support::base64_encode(std::string_view("%PD")),  // d7
    };
    store("a1", urls);
    struct Case {
        std::string assignment;
        std::string document;
        std::string data_url;
        std::string error;  // exact, or the start of it when it ends with ": "
    };
    // The rows also fix the order of the checks: assignment, document, match with the stored URL,
    // then format. Sending d2's URL for d0 therefore reports a mismatch, not a wrong type. The
    // match is exact, so one added space is enough to fail it, although the parser accepts outer
    // white space.
    const Case cases[] = {
        {"nope", "d0", good, "Assignment not found: nope"},
        {"a1", "d9", good, "Reference PDF not found on this assignment."},
        {"a1", "d0", good + " ", "Reference PDF payload does not match the current assignment."},
        {"a1", "d0", urls[2], "Reference PDF payload does not match the current assignment."},
        {"a1", "d1", urls[1], "Reference PDF data URL is malformed."},
        {"a1", "d2", urls[2], "Reference file must be a base64 PDF data URL."},
        {"a1", "d3", urls[3], "Reference file must be a base64 PDF data URL."},
        {"a1", "d4", urls[4], "Could not decode reference PDF: "},
        {"a1", "d5", urls[5], "Could not decode reference PDF: "},
        {"a1", "d6", urls[6], "Reference file is not a readable PDF."},
        {"a1", "d7", urls[7], "Reference file is not a readable PDF."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document + " " + c.data_url);
        Answer answer =
            call("materialize_reference_pdf",
                 app::ReferencePdfMaterializeRequest{c.assignment, c.document, c.data_url});
        EXPECT_FALSE(answer.ok);
        if (c.error.ends_with(": ")) {
            EXPECT_TRUE(answer.text.starts_with(c.error)) << answer.text;
            // The prefix test alone would accept a message that stops after the colon.
            EXPECT_GT(answer.text.size(), c.error.size()) << "the decoder's reason is missing";
        } else {
            EXPECT_EQ(answer.text, c.error);
        }
    }
    // Checked after all rows, so no refusal may come later than the creation of the folder.
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(ReferencePdfTest, AFolderThatCannotBeMadeAnswersTheSystemText) {
    const std::string url = "data:application/pdf;base64," + support::base64_encode(pdf);
    store("a1", {url});
    // A plain file in the folder's place makes creating the folder fail whatever rights the test
    // runs with.
    write_file(folder(), "not a folder");  // the store already made "student"
    Answer answer =
        call("materialize_reference_pdf", app::ReferencePdfMaterializeRequest{"a1", "d0", url});
    EXPECT_FALSE(answer.ok);
    // The error number is left open; what matters is that the system's own text reaches the
    // answer.
    EXPECT_NE(answer.text.find("(os error "), std::string::npos) << answer.text;
    EXPECT_EQ(read_file(folder()), "not a folder");
}

// --- Export ---

TEST(ExportDefaultFileName, KeepsPlainCharactersAndTrimsTheEnds) {
    // Spaces and dots are kept inside a name, unlike in reference PDF names, but spaces, dots and
    // dashes are trimmed from both ends. "../../etc/passwd" first becomes "..-..-etc-passwd" and
    // then "etc-passwd". A name with nothing left gets the default one.
    const std::pair<std::string, std::string> cases[] = {
        {"Essay: Draft 1/2.docx", "Essay- Draft 1-2.docx"},
        {"Über.docx", "ber.docx"},
        {"...", "inkwarden-document.txt"},
        {"", "inkwarden-document.txt"},
        {" .-a b-. ", "a b"},
        {"../../etc/passwd", "etc-passwd"},
        {"tab\there_x.docx", "tab-here_x.docx"},
        {"a😀b", "a-b"},  // one dash per character, not per byte
    };
    for (const auto& [filename, name] : cases)
        EXPECT_EQ(app::export_default_file_name(filename), name) << filename;
}

TEST(ExportPathFromDialogAnswer, TakesPathsAndLocalFileUrls) {
    // The scheme matches in either case, an empty host and "localhost" both count as local, and
    // percent escapes are decoded to bytes. The last expected path is split into two literals
    // because "\xbc" followed by "be" would be read as one longer hex escape.
    const std::pair<std::string, std::string> cases[] = {
        {"/home/ann/Essay.docx", "/home/ann/Essay.docx"},
        {"file:///tmp/My%20Essay.docx", "/tmp/My Essay.docx"},
        {"FILE://localhost/a/b.docx", "/a/b.docx"},
        {"file:///tmp/%C3%BCber.docx",
         "/tmp/\xc3\xbc"
         "ber.docx"},
    };
    for (const auto& [answer, path] : cases) {
        auto resolved = app::export_path_from_dialog_answer(answer);
        // Stops the test before an empty result is dereferenced below.
        ASSERT_TRUE(resolved) << answer << ": " << resolved.error();
        EXPECT_EQ(resolved->native(), path);
    }
    // Places that are no local file: another host, a NUL, addresses of other kinds, which
    // must not be taken for relative paths.
    for (std::string_view answer :
         {"file://server/share/x.docx", "file:///tmp/a%00b.docx", "sftp://server/home/x.docx",
          "smb://server/share/x.docx", "Essay.docx", ""})
        EXPECT_FALSE(app::export_path_from_dialog_answer(answer)) << answer;
    EXPECT_EQ(app::export_path_from_dialog_answer("sftp://server/x.docx").error(),
              "`sftp://server/x.docx` is not a local file");
}

TEST_F(ExportingTest, DownloadsFolderFromTheUserDirectoriesElseHome) {
    // The "$HOME" is written literally and expanded when the entry is looked up. The lookup needs
    // the helper program on PATH, so this expectation fails on a machine without it.
    write_file(config.path() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
    EXPECT_EQ(app::user_downloads_dir(), home.path() / "Fetched");
    {
        // Without the helper program: the home folder's Downloads.
        test_support::ScopedEnv no_path{"PATH", "/nonexistent"};
        EXPECT_EQ(app::user_downloads_dir(), home.path() / "Downloads");
        // With neither the helper nor a home folder there is nothing to build a path from, and the
        // result is empty rather than a relative path.
        test_support::ScopedEnv no_home{"HOME", nullptr};
        EXPECT_EQ(app::user_downloads_dir(), std::nullopt);
    }
}

TEST_F(ExportingTest, WritesTheDecodedFileWhereTheStudentChose) {
    write_file(config.path() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
    std::string bytes;
    // As 7 is odd, the first 256 products give every byte value once, including NUL and bytes that
    // are not valid UTF-8.
    for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>(i * 7));
    std::string base64 = support::base64_encode(bytes);
    std::string wrapped;  // lines of 76 characters, as mail encoders write them
    // 300 bytes make 400 base64 characters: five lines of 76 and a last one of 20, where substr
    // stops at the end. The decoder has to skip the line breaks.
    for (std::size_t i = 0; i < base64.size(); i += 76) wrapped += base64.substr(i, 76) + "\r\n";

    const fs::path target = home / "Essay.docx";
    write_file(target, "an older export that is longer than nothing");
    shell->queue_save_dialog_answer(target.native());
    Answer answer = call("export_document", app::ExportDocumentRequest{"Essay: Draft 1/2.docx",
                                                                       "application/zip", wrapped});
    ASSERT_TRUE(answer.ok) << answer.text;
    // The path goes into the expected JSON unescaped, which holds as long as the temporary
    // folder's name has no quotes or backslashes.
    EXPECT_EQ(answer.text, R"({"path":")" + target.native() + R"(","cancelled":false})");
    EXPECT_EQ(read_file(target), bytes);
    EXPECT_FALSE(app::WINDOWS_EXPORT_SAVE_DIALOG_ACTIVE);

    auto dialogs = shell->save_dialogs();
    // Guards the indexing below, and shows that one export opens one dialog.
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Export document");
    EXPECT_EQ(dialogs[0].default_name, "Essay- Draft 1-2.docx");
    EXPECT_EQ(dialogs[0].filter_name, "Word document");
    EXPECT_EQ(dialogs[0].extensions, std::vector<std::string>{"docx"});
    // Nothing here creates "Fetched", so the dialog is given the configured folder without a check
    // that it exists.
    EXPECT_EQ(dialogs[0].start_folder, (home / "Fetched").native());

    // Empty data writes an empty file; a file URL answer is written at its path.
    shell->queue_save_dialog_answer("file://" + (home / "Empty%20one.docx").native());
    answer = call("export_document", app::ExportDocumentRequest{"e", "application/zip", ""});
    ASSERT_TRUE(answer.ok) << answer.text;
    // Needed beside the content check, since read_file gives an empty string for a missing file
    // too.
    EXPECT_TRUE(fs::exists(home / "Empty one.docx"));
    EXPECT_EQ(read_file(home / "Empty one.docx"), "");
}

TEST_F(ExportingTest, APathThatIsNotUtf8IsWrittenAndAnsweredReadably) {
    // The byte 0xff cannot occur in UTF-8, yet it is a valid part of a Linux file name.
    const fs::path target = home / "Essay\xff.docx";
    shell->queue_save_dialog_answer(target.native());
    Answer answer = call("export_document", app::ExportDocumentRequest{"Essay", "x", "UEs="});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(read_file(target), "PK");
    auto result = json::from_str<app::ExportDocumentResult>(answer.text);
    ASSERT_TRUE(result) << result.error();
    // The file keeps its raw name, while the answer, being JSON text, carries U+FFFD (ef bf bd) in
    // place of the bad byte. The answered path is thus for display and does not open the file.
    EXPECT_EQ(result->path, (home / "Essay\xef\xbf\xbd.docx").native());
}

TEST_F(ExportingTest, CancellingWritesNothingAndIsNoFailure) {
    shell->queue_save_dialog_answer(std::nullopt);
    // Data that would not decode: a cancelled export never looks at it.
    Answer answer = call("export_document", app::ExportDocumentRequest{"Essay", "x", "%%%"});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, R"({"path":null,"cancelled":true})");
    EXPECT_FALSE(app::WINDOWS_EXPORT_SAVE_DIALOG_ACTIVE);
    // The configuration lives in a folder of its own, so a home folder that was never written to
    // is completely empty.
    EXPECT_TRUE(fs::is_empty(home.path()));
}

TEST_F(ExportingTest, FailuresAfterTheDialogLeaveTheChosenFileAlone) {
    const fs::path target = home / "Essay.docx";
    write_file(target, "kept");
    const std::string good = support::base64_encode(std::string_view("PK"));
    struct Case {
        std::string answer;
        std::string data;
        std::string error_start;
    };
    // "UEs=" is the valid form behind the first three rows. Two bytes fill 16 of the 18 bits in
    // three characters, so the last two bits must be zero: "s" is 44 and ends in 00, "t" is 45 and
    // ends in 01. The URLs with a host must fail instead of being read as the local path that
    // follows the host.
    const Case cases[] = {
        {target.native(), "UEs", "Could not decode export data: "},   // padding missing
        {target.native(), "UE*=", "Could not decode export data: "},  // not in the alphabet
        {target.native(), "UEt=", "Could not decode export data: "},  // leftover bits
        {"file://server" + target.native(), good, "Could not resolve export path: "},
        {"sftp://server" + target.native(), good, "Could not resolve export path: "},
        {(home / "missing" / "x.docx").native(), good,
         "Could not write export: No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer + " " + c.data);
        shell->queue_save_dialog_answer(c.answer);
        Answer answer = call("export_document", app::ExportDocumentRequest{"Essay", "x", c.data});
        EXPECT_FALSE(answer.ok);
        EXPECT_TRUE(answer.text.starts_with(c.error_start)) << answer.text;
        EXPECT_GT(answer.text.size(), std::string_view("Could not write export: ").size());
        EXPECT_FALSE(app::WINDOWS_EXPORT_SAVE_DIALOG_ACTIVE);
    }
    // Opening the target for writing would have emptied it, so the data must be decoded before the
    // file is touched.
    EXPECT_EQ(read_file(target), "kept");
    EXPECT_FALSE(fs::exists(home / "missing"));
    // Every row opened a dialog, including those with bad data: decoding comes after the student's
    // choice.
    EXPECT_EQ(shell->save_dialogs().size(), std::size(cases));
}

TEST_F(ExportingTest, DialogFlagIsSetExactlyWhileTheDialogIsOpen) {
    std::vector<bool> seen;
    // Calls the export with a dialog function of the test's own, which can read the flag at the
    // moment the dialog would be open.
    auto result = app::export_document_with_dialog(
        [&](const platform::SaveDialogOptions&) -> std::optional<std::string> {
            seen.push_back(app::WINDOWS_EXPORT_SAVE_DIALOG_ACTIVE);
            return std::nullopt;
        },
        app::ExportDocumentRequest{"a", "b", ""});
    ASSERT_TRUE(result);
    // One element that is true shows both that the dialog ran once and that the flag was already
    // set.
    EXPECT_EQ(seen, std::vector<bool>{true});
    EXPECT_FALSE(app::WINDOWS_EXPORT_SAVE_DIALOG_ACTIVE);

    // A dialog that breaks down does not leave the lockdown reinforcement suspended.
    EXPECT_THROW((void)app::export_document_with_dialog(
                     [](const platform::SaveDialogOptions&) -> std::optional<std::string> {
                         throw std::runtime_error("dialog gone");
                     },
                     app::ExportDocumentRequest{"a", "b", ""}),
                 std::runtime_error);
    // The flag has to be cleared while the exception unwinds, not just on the normal way out.
    EXPECT_FALSE(app::WINDOWS_EXPORT_SAVE_DIALOG_ACTIVE);
}

TEST_F(ExportingTest, UnreadableRequestsShowNoDialog) {
    // In turn: a missing field, an array one short, an array one too long, a field of the wrong
    // type, and a repeated key. None falls back to a default or to the last value given.
    for (std::string_view args :
         {R"({"request":{"filename":"a","mime_type":"b"}})", R"({"request":["a","b"]})",
          R"({"request":["a","b","",""]})",
          R"({"request":{"filename":"a","mime_type":"b","data_base64":5}})",
          R"({"request":{"filename":"a","filename":"a","mime_type":"b","data_base64":""}})"}) {
        Answer answer = shell->call("export_document", args);
        EXPECT_FALSE(answer.ok) << args;
        EXPECT_NE(answer.text.find("`request`"), std::string::npos) << answer.text;
    }
    // Requests are parsed before the dialog opens, so a student is not asked for a place to save
    // something that cannot be exported.
    EXPECT_TRUE(shell->save_dialogs().empty());
}

}  // namespace
