/*
 * Covers how the application derives names and places on disk: slugs from free text, the
 * application folder from the environment, document paths from assignment ids, and the creation of
 * the folders. The slug and folder-choice tests work on plain arguments. The others set
 * INKWARDEN_EDU_APP_DIR or use a temporary folder as `root`, so that the user's own data folder is
 * not involved.
 */
#include "edu/store/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/edu_store/temp_app_dir.h"

namespace fs = std::filesystem;
using edu_store_test::TempAppDir;
using test_support::read_file;
using test_support::ScopedEnv;
using test_support::write_file;

namespace {

TEST(Slugify, MapsEachCharacterAndTrimsDashes) {
    // Each character outside the kept set gives its own dash, so ". " in the first case becomes
    // "--"; dashes at either end are then trimmed. Two literals are split because a hex escape
    // swallows every hex digit after it: "\x80b" would be read as one escape.
    const struct {
        std::string text;
        std::string slug;
    } cases[] = {
        {"Mr. Smith's Class", "mr--smith-s-class"},
        {"  \xC3\x89lan 2025!", "lan-2025"},  // "  Élan 2025!"
        {"___", ""},
        {"", ""},
        {"a  b", "a--b"},  // runs are kept
        {"Essay 1", "essay-1"},
        {"essay-1", "essay-1"},
        // one "-" per character, not per byte: 2-, 3- and 4-byte characters
        {"x\xC3\xA9y", "x-y"},
        {"x\xE6\x97\xA5\xE6\x9C\xACy", "x--y"},
        {"a\xF0\x9F\x98\x80"
         "b",
         "a-b"},
        // only ASCII letters are lowered: the Kelvin sign is no "k"
        {"\xE2\x84\xAA"
         "elvin",
         "elvin"},
        {"../../etc/passwd", "etc-passwd"},
        {"C:\\Users\\..\\x", "c--users----x"},
    };
    for (const auto& c : cases) EXPECT_EQ(edu::slugify(c.text), c.slug) << c.text;
}

TEST(Slugify, NeverLeavesAnythingButLowerLettersDigitsAndDashes) {
    std::string every_byte;
    // Starts at 1 because the NUL has its own text below, built with an explicit length. The high
    // bytes in sequence are mostly not valid UTF-8, so malformed input is covered too.
    for (int b = 1; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
    for (const std::string& text :
         {every_byte, std::string{"..\0/..", 6}, std::string{"\xFF\xFE/."}}) {
        const std::string slug = edu::slugify(text);
        for (char c : slug) {
            EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') << int(c);
        }
        // The empty slug is a valid result and must be tested first, as front() and back() need at
        // least one character.
        EXPECT_TRUE(slug.empty() || (slug.front() != '-' && slug.back() != '-'));
    }
}

TEST(AppDir, FollowsVariableThenDataFolderThenTmp) {
    const char* none = nullptr;
    // Null stands for an unset variable. Only in the first column does an empty text differ from
    // that: it wins and gives an empty path. An empty or relative data folder is passed over, an
    // empty home falls back to the passwd entry, and /tmp comes last.
    const struct {
        const char* app_dir_env;
        const char* xdg_data_home;
        const char* home;
        const char* passwd_home;
        fs::path expected;
    } cases[] = {
        {"/x/y", "/data", "/home/u", "/pw", "/x/y"},
        {"", "/data", "/home/u", "/pw", ""},  // empty is used as it is
        {" rel/dir ", none, none, none, " rel/dir "},
        {none, "/data", "/home/u", "/pw", "/data/inkwarden-edu"},
        {none, "relative", "/home/u", "/pw", "/home/u/.local/share/inkwarden-edu"},
        {none, "", "/home/u", "/pw", "/home/u/.local/share/inkwarden-edu"},
        {none, none, "/home/u", "/pw", "/home/u/.local/share/inkwarden-edu"},
        {none, none, "", "/pw", "/pw/.local/share/inkwarden-edu"},
        {none, none, none, none, "/tmp/inkwarden-edu"},
        {none, none, "", "", "/tmp/inkwarden-edu"},
    };
    for (const auto& c : cases) {
        // The choice is made from arguments, so every combination can be tried without touching
        // the process environment.
        EXPECT_EQ(edu::detail::app_dir_from(c.app_dir_env, c.xdg_data_home, c.home, c.passwd_home),
                  c.expected);
    }
}

TEST(AppDir, FoldersHangDirectlyUnderTheVariable) {
    {
        const ScopedEnv app_dir{"INKWARDEN_EDU_APP_DIR", "/x/y"};
        EXPECT_EQ(edu::app_dir(), fs::path{"/x/y"});
        EXPECT_EQ(edu::student_assignments_dir(), fs::path{"/x/y/student/assignments"});
        EXPECT_EQ(edu::student_documents_dir(), fs::path{"/x/y/student/documents"});
        EXPECT_EQ(edu::student_classrooms_dir(), fs::path{"/x/y/student/classrooms"});
    }
    const ScopedEnv empty{"INKWARDEN_EDU_APP_DIR", ""};
    // With an empty variable the folders become relative paths, resolved against the current
    // working directory.
    EXPECT_EQ(edu::student_assignments_dir(), fs::path{"student/assignments"});
}

TEST(AppDir, DocumentPathOnlyForIdsThatStayInTheFolder) {
    const ScopedEnv app_dir{"INKWARDEN_EDU_APP_DIR", "/x"};
    EXPECT_EQ(edu::student_document_path("a1"), fs::path{"/x/student/documents/a1.iwe"});
    // The extension is added before the id can act as a path component: ".." becomes the ordinary
    // file name "...iwe" and stays in the folder.
    EXPECT_EQ(edu::student_document_path(".."), fs::path{"/x/student/documents/...iwe"});
    EXPECT_EQ(edu::student_document_path(""), fs::path{"/x/student/documents/.iwe"});
    // A slash would make the id span folders, so there is no path at all; callers have to handle
    // std::nullopt.
    EXPECT_EQ(edu::student_document_path("a/b"), std::nullopt);
    EXPECT_EQ(edu::student_document_path("../../../etc/passwd"), std::nullopt);
    // A NUL would end the path early and name another assignment's document.
    EXPECT_EQ(edu::student_document_path(std::string_view{"a2.iwe\0x", 8}), std::nullopt);
}

using EnsureAppDirs = TempAppDir;

TEST_F(EnsureAppDirs, CreatesTheFourFoldersAndIsRepeatable) {
    ASSERT_TRUE(edu::ensure_app_dirs());
    for (const char* folder :
         {"student/assignments", "student/documents", "live-sessions", "student/classrooms"}) {
        EXPECT_TRUE(fs::is_directory(root / folder)) << folder;
    }
    // These two folders are not part of the set, so code that needs them cannot count on this call
    // to provide them.
    EXPECT_FALSE(fs::exists(root / "student/reference-pdfs"));
    EXPECT_FALSE(fs::exists(root / "logs"));
    // A file placed between the two calls shows that repeating the call leaves existing content
    // alone.
    write_file(root / "student/assignments/keep.iwa", "{}");
    EXPECT_TRUE(edu::ensure_app_dirs());
    EXPECT_EQ(read_file(root / "student/assignments/keep.iwa"), "{}");
}

TEST_F(EnsureAppDirs, StopsAtTheFirstFolderItCannotCreate) {
    // A plain file where "live-sessions" should be: the two folders before it
    // are made, the one after it is not attempted.
    write_file(root / "live-sessions", "");
    const auto made = edu::ensure_app_dirs();
    ASSERT_FALSE(made);
    // The message carries the system's error number; its value is left open here.
    EXPECT_NE(made.error().find("(os error "), std::string::npos) << made.error();
    EXPECT_TRUE(fs::is_directory(root / "student/assignments"));
    EXPECT_TRUE(fs::is_directory(root / "student/documents"));
    EXPECT_FALSE(fs::exists(root / "student/classrooms"));
}

}  // namespace
