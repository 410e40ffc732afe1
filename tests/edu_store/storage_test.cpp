/*
 * Runs the student store against a real temporary directory and checks both what each call returns
 * and which files it leaves. The fixture's base class points INKWARDEN_EDU_APP_DIR at a fresh
 * root, so store calls that take no path work in the same folders as the tests' own path helpers.
 * Tests seed records through the save functions, or write files directly when they need names or
 * contents of their own choosing. Listings pass over unreadable files while the deletions of the
 * same kind of record fail on them, and tests here hold both sides. The folders don't exist at
 * first, so tests that rely on them call ensure_app_dirs.
 */
#include "edu/store/storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "edu/store/student_sync.h"
#include "support/json/json.h"
#include "tests/edu_store/store_fixtures.h"
#include "tests/edu_store/temp_app_dir.h"

namespace fs = std::filesystem;
using edu_store_test::make_assignment;
using edu_store_test::make_classroom;
using edu_store_test::make_membership;
using test_support::read_file;
using test_support::write_file;

namespace {

// The folder names are spelled out here instead of being asked from the store, so a changed layout
// on disk shows up as failing tests.
class Store : public edu_store_test::TempAppDir {
  protected:
    fs::path assignments() const { return root / "student/assignments"; }
    fs::path documents() const { return root / "student/documents"; }
    fs::path classrooms() const { return root / "student/classrooms"; }

    // Every file under the application directory, relative to it, sorted.
    std::vector<std::string> files() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            // Directories are left out, so the empty folders from ensure_app_dirs don't disturb a
            // comparison with an exact list of files.
            if (!entry.is_directory()) found.push_back(fs::relative(entry.path(), root).string());
        }
        // A directory walk promises no order; without the sort the exact comparisons could fail at
        // random.
        std::sort(found.begin(), found.end());
        return found;
    }

    // Goes round save_assignment so that a test picks the file name itself. The name may then
    // disagree with the record, or two files may carry one id.
    void put_assignment(const std::string& file, const edu::Assignment& assignment) {
        write_file(assignments() / file, json::to_string_pretty(assignment));
    }

    // Keeps the order of the list, so one comparison checks both which records came back and how
    // they were sorted.
    static std::vector<std::string> ids(const std::vector<edu::Assignment>& list) {
        std::vector<std::string> out;
        for (const auto& a : list) out.push_back(a.id);
        return out;
    }
};

TEST_F(Store, FileNamesAreSlugsJoinedByADash) {
    EXPECT_EQ(edu::assignment_file_name(make_assignment("a", "???", "Math")), "math-.iwa");
    // With both parts empty the dash still gives the file a stem. A bare ".iwa" would count as a
    // name without an extension and be missed by the listing.
    EXPECT_EQ(edu::assignment_file_name(make_assignment("a", "!!", "__")), "-.iwa");
    EXPECT_EQ(edu::assignment_file_name(make_assignment("a", "Essay 1", "English 10")),
              "english-10-essay-1.iwa");
    // Neighbouring separators are not merged: the dot and the space after "Mr" give one dash each,
    // hence "mr--smith".
    EXPECT_EQ(edu::classroom_file_name(make_classroom("c", "Mr. Smith's Class", "AB 12")),
              "mr--smith-s-class-ab-12.iwc");
    EXPECT_EQ(edu::membership_file_name(make_membership("c", "Period 3", "Ana Lee")),
              "period-3-ana-lee.json");
    edu::LiveStudentSession session;
    session.student_name = "Ana";
    session.assignment_id = "A/1";
    // The slash in the id turns into a dash, so an id can't open a subfolder.
    EXPECT_EQ(edu::live_session_file_name(session), "ana-a-1.json");
}

TEST_F(Store, SavedRecordsArePrettyJsonThatReadsBack) {
    ASSERT_TRUE(edu::ensure_app_dirs());
    const auto assignment = make_assignment("a1", "Essay", "English", "c1");
    const auto path = assignments() / edu::assignment_file_name(assignment);
    ASSERT_TRUE(edu::save_assignment(path, assignment));
    const std::string text = read_file(path);
    // The file must match the serializer byte for byte, without even a closing line break.
    EXPECT_EQ(text, json::to_string_pretty(assignment));
    EXPECT_TRUE(text.starts_with("{\n  \"id\": \"a1\",")) << text;
    EXPECT_FALSE(text.ends_with("\n"));

    const auto loaded = edu::load_assignment(path);
    ASSERT_TRUE(loaded) << loaded.error();
    // The result has two layers: the outer one tells whether reading worked, the inner one whether
    // there was a file at all. Both need checking before the record is used.
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ(**loaded, assignment);

    const auto membership = make_membership("c1", "Period 3", "Ana");
    // Unlike save_assignment, this takes no path: the store derives folder and file name from the
    // record, and the next line checks that choice.
    ASSERT_TRUE(edu::save_membership(membership));
    EXPECT_EQ(read_file(classrooms() / "period-3-ana.json"), json::to_string_pretty(membership));

    edu::LiveStudentSession session;
    session.student_name = "Ana";
    session.assignment_id = "a1";
    ASSERT_TRUE(edu::save_live_session(session));
    EXPECT_EQ(read_file(root / "live-sessions/ana-a1.json"), json::to_string_pretty(session));

    // Nothing else is left behind (no temporary files).
    EXPECT_EQ(files(), (std::vector<std::string>{"live-sessions/ana-a1.json",
                                                 "student/assignments/english-essay.iwa",
                                                 "student/classrooms/period-3-ana.json"}));
}

TEST_F(Store, SavingReplacesTheFileWholeRatherThanRewritingIt) {
    // A second name for the old file keeps the old record intact: the new
    // record goes to a new file renamed over the old name, so a crash part-way
    // can never leave half a record under that name.
    const auto path = assignments() / "math-essay.iwa";
    ASSERT_TRUE(edu::save_assignment(path, make_assignment("a1", "Essay")));
    const std::string before = read_file(path);
    ASSERT_EQ(::link(path.c_str(), (root / "old-copy").c_str()), 0);

    // Only the classroom differs from the first save, so "c9" in the text marks the new record.
    ASSERT_TRUE(edu::save_assignment(path, make_assignment("a1", "Essay", "Math", "c9")));
    // Writing in place would go through the file both names share and change this copy as well.
    EXPECT_EQ(read_file(root / "old-copy"), before);
    EXPECT_NE(read_file(path), before);
    EXPECT_NE(read_file(path).find("\"c9\""), std::string::npos);
}

TEST_F(Store, FoldersAreCreatedOnlyForClassroomsAndAssignments) {
    // ensure_app_dirs is deliberately not called: both saves meet a missing parent folder and have
    // to create it.
    ASSERT_TRUE(edu::save_classroom(classrooms() / "x-y.iwc", make_classroom("c1", "X", "Y")));
    ASSERT_TRUE(edu::save_assignment(assignments() / "m-e.iwa", make_assignment("a1", "E")));

    // The classroom save above made this folder, so it has to go again before save_membership can
    // meet a missing one.
    fs::remove_all(classrooms());
    const auto membership = edu::save_membership(make_membership("c1", "X", "Ana"));
    ASSERT_FALSE(membership);
    EXPECT_EQ(membership.error(), "No such file or directory (os error 2)");

    // Nothing in this test has created the live-sessions folder, so the save fails with the same
    // system error.
    edu::LiveStudentSession session;
    const auto live = edu::save_live_session(session);
    ASSERT_FALSE(live);
    EXPECT_EQ(live.error(), "No such file or directory (os error 2)");
}

TEST_F(Store, HostileNamesStayInsideTheirFolders) {
    ASSERT_TRUE(edu::ensure_app_dirs());
    // These names mix parent steps, absolute paths, backslashes and an embedded null. The explicit
    // length 5 keeps what follows the null; built from the plain literal, the string would end
    // after "a".
    const std::vector<edu::Assignment> hostile{
        make_assignment("../../../outside", "../../../../tmp/evil", "/etc/passwd", "c1"),
        make_assignment("x", "..", "."),
        make_assignment("y", std::string{"a\0/..", 5}, "\\..\\..\\"),
    };
    ASSERT_TRUE(edu::save_remote_assignments(hostile));
    ASSERT_TRUE(edu::cache_remote_classroom(make_classroom("c1", "../../..", "/")));
    ASSERT_TRUE(edu::save_membership(make_membership("c1", "../x", "../../y")));
    edu::LiveStudentSession session;
    session.student_name = "../../..";
    session.assignment_id = "../../etc/passwd";
    ASSERT_TRUE(edu::save_live_session(session));

    // The walk covers only the application directory, so a file written outside it would not
    // appear here. The count at the end catches that case.
    for (const auto& file : files()) {
        EXPECT_TRUE(file.starts_with("student/assignments/") ||
                    file.starts_with("student/classrooms/") || file.starts_with("live-sessions/"))
            << file;
        EXPECT_EQ(fs::path{file}.parent_path().filename().string().find(".."), std::string::npos)
            << file;
    }
    // Three assignments, one classroom, one membership and one live session make six. A smaller
    // number means that a file went elsewhere or that two records shared a name.
    EXPECT_EQ(files().size(), 6u);
}

TEST_F(Store, ListingSortsByTitleBytesAndReadsOnlyTheExtension) {
    // The files that must be ignored are titled "Aardvark", which would sort to the front, so one
    // let in by mistake changes the result visibly.
    put_assignment("b.iwa", make_assignment("b", "Beta"));
    put_assignment("a.iwa", make_assignment("a", "alpha"));
    put_assignment("c.IWA", make_assignment("c", "Aardvark"));      // wrong case
    put_assignment(".iwa", make_assignment("d", "Aardvark"));       // a name, no extension
    put_assignment("e.iwa.bak", make_assignment("e", "Aardvark"));  // other extension
    // The name contains .iwa, but its extension is .tmp, and only the last part counts.
    put_assignment(".f.iwa.0123.tmp", make_assignment("f", "Aardvark"));
    put_assignment("g.iwa", make_assignment("g", "\xC3\x89tude"));  // bytes above ASCII sort last
    put_assignment("h.iwa", make_assignment("h", "Be"));            // a prefix sorts first
    const auto listed = edu::list_assignments(assignments());
    ASSERT_TRUE(listed) << listed.error();
    // Byte order puts capitals before small letters, so "Be" and "Beta" (B is 0x42) precede
    // "alpha" (a is 0x61), and the title starting with 0xC3 comes last.
    EXPECT_EQ(ids(*listed), (std::vector<std::string>{"h", "b", "a", "g"}));
}

TEST_F(Store, ListingPassesOverFilesThatDoNotRead) {
    put_assignment("good.iwa", make_assignment("g", "Good"));
    // Each bad entry fails at a different stage: cut-off JSON, an empty file, a byte that isn't
    // valid UTF-8, a record with fields missing, and a folder carrying the right extension. None
    // may spoil the listing of the good file.
    write_file(assignments() / "x.iwa", "{");
    write_file(assignments() / "empty.iwa", "");
    write_file(assignments() / "latin1.iwa", "{\"id\":\"\xE9\"}");
    write_file(assignments() / "other.iwa", R"({"id":"only"})");
    fs::create_directories(assignments() / "y.iwa");
    const auto listed = edu::list_assignments(assignments());
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(ids(*listed), (std::vector<std::string>{"g"}));

    // The same for memberships.
    fs::create_directories(classrooms());
    // This is valid JSON of the wrong shape, so it fails on building the record and not on
    // parsing.
    write_file(classrooms() / "bad.json", "[]");
    write_file(classrooms() / "ok.json", json::to_string_pretty(make_membership("c1", "B", "Ana")));
    write_file(classrooms() / "ok2.json",
               json::to_string_pretty(make_membership("c2", "A", "Ana")));
    // Classrooms share the folder with memberships, and only the extension tells them apart.
    write_file(classrooms() / "room.iwc", json::to_string_pretty(make_classroom("c1", "B", "X")));
    const auto memberships = edu::list_memberships();
    ASSERT_TRUE(memberships) << memberships.error();
    ASSERT_EQ(memberships->size(), 2u);
    // Classroom "A" comes before "B" although both its id and its file name sort later, so the
    // order follows the classroom's name.
    EXPECT_EQ((*memberships)[0].classroom_id, "c2");
    EXPECT_EQ((*memberships)[1].classroom_id, "c1");
}

TEST_F(Store, MissingFoldersListEmptyAndFindFails) {
    const auto listed = edu::list_assignments(assignments());
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty());
    const auto memberships = edu::list_memberships();
    ASSERT_TRUE(memberships);
    EXPECT_TRUE(memberships->empty());
    // Looking up by id turns absence into an error, whereas loading by path, below, succeeds with
    // an empty value. Callers have to treat the two differently.
    const auto found = edu::find_assignment("a1");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "Assignment not found: a1");
    const auto loaded = edu::load_assignment(assignments() / "none.iwa");
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->has_value());
}

TEST_F(Store, FindAnswersTheFirstByTitleAndComparesIdsExactly) {
    put_assignment("1.iwa", make_assignment("a1", "Zeta"));
    put_assignment("2.iwa", make_assignment("a1", "Eta"));
    // The near misses sort ahead of both real matches, so a comparison that ignored case or
    // trimmed spaces would answer "Alpha".
    put_assignment("3.iwa", make_assignment("A1", "Alpha"));
    put_assignment("4.iwa", make_assignment(" a1", "Alpha"));
    const auto found = edu::find_assignment("a1");
    ASSERT_TRUE(found) << found.error();
    // "Zeta" sits in the earlier file name, but "Eta" sorts first by title and wins.
    EXPECT_EQ(found->title, "Eta");
}

TEST_F(Store, EqualTitlesKeepTheListingOrder) {
    put_assignment("a.iwa", make_assignment("first", "Same"));
    put_assignment("b.iwa", make_assignment("second", "Same"));
    put_assignment("c.iwa", make_assignment("third", "Same"));
    const auto listed = edu::list_assignments(assignments());
    ASSERT_TRUE(listed);
    // The expected order is that of the file names. Since a directory walk has no fixed order, the
    // listing has to settle ties itself.
    EXPECT_EQ(ids(*listed), (std::vector<std::string>{"first", "second", "third"}));
}

TEST_F(Store, LoadAssignmentNamesTheFault) {
    write_file(assignments() / "x.iwa", "{");
    const auto broken = edu::load_assignment(assignments() / "x.iwa");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("Invalid assignment: ")) << broken.error();
    // Only the start and the end of the message are fixed, which leaves the parser's wording in
    // between free to change.
    EXPECT_TRUE(broken.error().ends_with(" at line 1 column 1")) << broken.error();

    fs::create_directories(assignments() / "y.iwa");
    const auto folder = edu::load_assignment(assignments() / "y.iwa");
    ASSERT_FALSE(folder);
    // A read failure is passed on as the bare system error, without the "Invalid assignment"
    // prefix kept for bad contents.
    EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}

// One row of the table below: the ids the classroom still has, what happens to documents, and the
// bare file names expected afterwards. The names must be listed in sorted order, because the test
// compares them with a sorted list.
struct ClassroomDeletion {
    std::vector<std::string> keep;
    edu::Documents documents;
    std::vector<std::string> files_left;
};

TEST_F(Store, DeletingAClassroomsMissingAssignmentsTakesTheirDocumentsOnlyWhenAsked) {
    using enum edu::Documents;
    // Classroom c1 owns a1 and a2, c2 owns a3, and "loose" has no classroom. Keeping only a1
    // therefore costs a2 its record and, with remove, its document. The unknown id "zz" in the
    // third row changes nothing.
    const ClassroomDeletion cases[] = {
        {{"a1"}, remove, {"a1.iwa", "a1.iwe", "a3.iwa", "a3.iwe", "loose.iwa", "loose.iwe"}},
        {{}, remove, {"a3.iwa", "a3.iwe", "loose.iwa", "loose.iwe"}},
        {{"a1", "a2", "zz"},
         remove,
         {"a1.iwa", "a1.iwe", "a2.iwa", "a2.iwe", "a3.iwa", "a3.iwe", "loose.iwa", "loose.iwe"}},
        // Kept: the records go, every document stays.
        {{"a1"},
         keep,
         {"a1.iwa", "a1.iwe", "a2.iwe", "a3.iwa", "a3.iwe", "loose.iwa", "loose.iwe"}},
        {{}, keep, {"a1.iwe", "a2.iwe", "a3.iwa", "a3.iwe", "loose.iwa", "loose.iwe"}},
    };
    for (const auto& c : cases) {
        // All rows use the same application directory, so each starts by wiping what the previous
        // one left.
        fs::remove_all(root / "student");
        ASSERT_TRUE(edu::ensure_app_dirs());
        put_assignment("a1.iwa", make_assignment("a1", "One", "M", "c1"));
        put_assignment("a2.iwa", make_assignment("a2", "Two", "M", "c1"));
        put_assignment("a3.iwa", make_assignment("a3", "Three", "M", "c2"));
        put_assignment("loose.iwa", make_assignment("loose", "No class"));
        for (const char* doc : {"a1.iwe", "a2.iwe", "a3.iwe", "loose.iwe"})
            write_file(documents() / doc, "doc");

        ASSERT_TRUE(
            edu::delete_student_assignments_missing_from_classroom("c1", c.keep, c.documents));
        std::vector<std::string> left;
        for (const auto& file : files()) {
            if (file.starts_with("student/")) left.push_back(fs::path{file}.filename().string());
        }
        // The full paths were sorted with all assignments before all documents. Once the folders
        // are stripped, the names need sorting again to interleave .iwa and .iwe.
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.files_left);
    }
}

TEST_F(Store, DeletionByClassroomAndById) {
    ASSERT_TRUE(edu::ensure_app_dirs());
    put_assignment("a1.iwa", make_assignment("a1", "One", "M", "c1"));
    // A second file with the same id shows that deletion goes by the id inside the record and
    // doesn't stop at the first match.
    put_assignment("a1-copy.iwa", make_assignment("a1", "One again", "M", "c1"));
    put_assignment("a2.iwa", make_assignment("a2", "Two", "M", "c2"));
    put_assignment("loose.iwa", make_assignment("loose", "No class"));
    for (const char* doc : {"a1.iwe", "a2.iwe", "loose.iwe"}) write_file(documents() / doc, "doc");

    // By id: every file of the id goes, the document stays.
    ASSERT_TRUE(edu::delete_student_assignment_metadata_by_id("a1"));
    EXPECT_FALSE(fs::exists(assignments() / "a1.iwa"));
    EXPECT_FALSE(fs::exists(assignments() / "a1-copy.iwa"));
    EXPECT_TRUE(fs::exists(documents() / "a1.iwe"));

    // By classroom: the assignments, and their documents when asked; one without a
    // classroom is never taken.
    put_assignment("b2.iwa", make_assignment("b2", "Two", "M", "c3"));
    write_file(documents() / "b2.iwe", "doc");
    ASSERT_TRUE(edu::delete_student_assignments_by_classroom_id("c3", edu::Documents::keep));
    EXPECT_FALSE(fs::exists(assignments() / "b2.iwa"));
    EXPECT_TRUE(fs::exists(documents() / "b2.iwe"));
    ASSERT_TRUE(edu::delete_student_assignments_by_classroom_id("c2", edu::Documents::remove));
    EXPECT_FALSE(fs::exists(assignments() / "a2.iwa"));
    EXPECT_FALSE(fs::exists(documents() / "a2.iwe"));
    ASSERT_TRUE(edu::delete_student_assignments_by_classroom_id("", edu::Documents::remove));
    EXPECT_TRUE(fs::exists(assignments() / "loose.iwa"));
    EXPECT_TRUE(fs::exists(documents() / "loose.iwe"));
}

TEST_F(Store, DeletionNeverReachesOutsideTheDocumentsFolder) {
    ASSERT_TRUE(edu::ensure_app_dirs());
    write_file(root / "victim.iwe", "keep");
    write_file(documents() / "a2.iwe", "the document of a2");
    // Seen from student/documents, two steps up reach the root, so the id joined to the folder
    // would name exactly victim.iwe.
    put_assignment("h1.iwa", make_assignment("../../victim", "H1", "M", "c1"));
    // The seventh character is a null. With ".iwe" appended, a C file call would stop at it and
    // take the path for a2.iwe, the document of another assignment.
    put_assignment("h2.iwa", make_assignment(std::string{"a2.iwe\0", 7}, "H2", "M", "c1"));
    // a2 is on the keep list below, so nothing about this deletion may cost it its document.
    put_assignment("a2.iwa", make_assignment("a2", "Kept", "M", "c1"));

    ASSERT_TRUE(edu::delete_student_assignments_missing_from_classroom("c1", {"a2"},
                                                                       edu::Documents::remove));
    // The odd ids only keep documents from being touched; the records themselves are still
    // deleted.
    EXPECT_FALSE(fs::exists(assignments() / "h1.iwa"));
    EXPECT_FALSE(fs::exists(assignments() / "h2.iwa"));
    EXPECT_EQ(read_file(root / "victim.iwe"), "keep");
    EXPECT_EQ(read_file(documents() / "a2.iwe"), "the document of a2");
}

TEST_F(Store, ABadFileStopsEveryDeletionOfItsKind) {
    ASSERT_TRUE(edu::ensure_app_dirs());
    put_assignment("a1.iwa", make_assignment("a1", "One", "M", "c1"));
    write_file(assignments() / "x.iwa", "{");
    // All four calls run before the loop body, each against the folder with the broken file. The
    // sync is among them because it too has to read the existing records, to find older files of
    // the same id.
    for (const auto& deleted :
         {edu::delete_student_assignment_metadata_by_id("a1"),
          edu::delete_student_assignments_by_classroom_id("c1", edu::Documents::remove),
          edu::delete_student_assignments_missing_from_classroom("c1", {}, edu::Documents::remove),
          edu::save_remote_assignments({make_assignment("a1", "One")})}) {
        ASSERT_FALSE(deleted);
        EXPECT_TRUE(deleted.error().starts_with("Invalid assignment: ")) << deleted.error();
        EXPECT_TRUE(deleted.error().ends_with("at line 1 column 1")) << deleted.error();
    }
    // The broken file goes first, so that the folder named like a record is the only thing left to
    // fail on.
    fs::remove(assignments() / "x.iwa");
    fs::create_directories(assignments() / "y.iwa");
    const auto folder = edu::delete_student_assignment_metadata_by_id("a1");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "Is a directory (os error 21)");

    write_file(classrooms() / "bad.iwc", R"({"id":"c1"})");
    const auto classroom = edu::delete_cached_classroom_by_id("c1");
    ASSERT_FALSE(classroom);
    EXPECT_TRUE(classroom.error().starts_with("Invalid classroom: missing field `name`"))
        << classroom.error();
    // The new classroom has nothing to do with the bad file, yet caching it fails, because the
    // existing classrooms are read to find an older copy.
    const auto cached = edu::cache_remote_classroom(make_classroom("c2", "New", "N"));
    EXPECT_EQ(cached.error(), classroom.error());
    // The failure comes before the new file is in place, so a failed call doesn't add a record.
    EXPECT_FALSE(fs::exists(classrooms() / "new-n.iwc"));

    write_file(classrooms() / "bad.json", "7");
    // bad.iwc is still in the folder, but the error is about a membership: this deletion reads
    // only the .json files.
    const auto membership = edu::delete_membership_by_classroom_id("c1");
    ASSERT_FALSE(membership);
    EXPECT_TRUE(membership.error().starts_with("Invalid membership: ")) << membership.error();
}

TEST_F(Store, MissingThingsAreNothingToDelete) {
    EXPECT_TRUE(edu::delete_path_if_exists(root / "nothing"));
    EXPECT_TRUE(edu::delete_cached_classroom_by_id("c1"));
    EXPECT_TRUE(edu::delete_membership_by_classroom_id("c1"));
    EXPECT_TRUE(edu::delete_student_assignments_by_classroom_id("c1", edu::Documents::remove));
    EXPECT_TRUE(edu::delete_student_assignment_metadata_by_id("a1"));
    EXPECT_TRUE(
        edu::delete_student_assignments_missing_from_classroom("c1", {}, edu::Documents::remove));
    EXPECT_TRUE(edu::save_remote_assignments({}));
    // Syncing an empty list succeeds without creating the folder as a side effect.
    EXPECT_FALSE(fs::exists(assignments()));
}

TEST_F(Store, MembershipsOfAClassroomGoTogether) {
    ASSERT_TRUE(edu::ensure_app_dirs());
    // Two files of one classroom, as an earlier version left them after a rename.
    write_file(classrooms() / "period-3-ana.json",
               json::to_string_pretty(make_membership("c1", "Period 3", "Ana")));
    write_file(classrooms() / "period-3-ana-lee.json",
               json::to_string_pretty(make_membership("c1", "Period 3", "Ana Lee")));
    ASSERT_TRUE(edu::save_membership(make_membership("c2", "Period 4", "Ana")));
    ASSERT_TRUE(edu::save_classroom(classrooms() / "period-3-x.iwc",
                                    make_classroom("c1", "Period 3", "X")));
    // Two files belong to c1 and one to c2; the classroom file isn't counted.
    ASSERT_EQ(edu::list_memberships()->size(), 3u);

    ASSERT_TRUE(edu::delete_membership_by_classroom_id("c1"));
    const auto left = edu::list_memberships();
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ((*left)[0].classroom_id, "c2");
    EXPECT_TRUE(fs::exists(classrooms() / "period-3-x.iwc"));  // classrooms are not memberships
}

TEST_F(Store, SavingAMembershipLeavesOneFileForItsClassroom) {
    // The backend corrected the student's name, then renamed the class: each save
    // replaces the classroom's earlier membership file instead of adding one.
    ASSERT_TRUE(edu::ensure_app_dirs());
    ASSERT_TRUE(edu::save_membership(make_membership("c1", "Period 3", "ana")));
    // Same student, other classroom: replacing the file of c1 must match on the classroom id and
    // leave this one alone.
    ASSERT_TRUE(edu::save_membership(make_membership("c2", "Period 4", "ana")));
    ASSERT_TRUE(edu::save_classroom(classrooms() / "period-3-x.iwc",
                                    make_classroom("c1", "Period 3", "X")));
    // Saving a membership passes over an unreadable neighbour and leaves it where it is, while
    // deleting memberships reports it as an error.
    write_file(classrooms() / "broken.json", "{");
    write_file(classrooms() / "stray.txt", "not a record");
    // The file for c1 moves from period-3-ana.json to period-3-ana-lee.json here, and to
    // period-3-honors-ana-lee.json with the next save.
    ASSERT_TRUE(edu::save_membership(make_membership("c1", "Period 3", "Ana Lee")));
    ASSERT_TRUE(edu::save_membership(make_membership("c1", "Period 3 Honors", "Ana Lee")));

    EXPECT_EQ(files(), (std::vector<std::string>{
                           "student/classrooms/broken.json",
                           "student/classrooms/period-3-honors-ana-lee.json",
                           "student/classrooms/period-3-x.iwc",
                           "student/classrooms/period-4-ana.json",
                           "student/classrooms/stray.txt",
                       }));
    const auto listed = edu::list_memberships();
    ASSERT_EQ(listed->size(), 2u);
    // "Period 3 Honors" sorts before "Period 4", so the renamed classroom comes first.
    EXPECT_EQ((*listed)[0], make_membership("c1", "Period 3 Honors", "Ana Lee"));
}

TEST_F(Store, SyncKeepsOneFilePerId) {
    ASSERT_TRUE(edu::ensure_app_dirs());
    ASSERT_TRUE(edu::cache_remote_classroom(make_classroom("c1", "Old Name", "AB")));
    // The id is the same but the name gives another file, so the old-name file has to be removed
    // and not merely left beside the new one.
    ASSERT_TRUE(edu::cache_remote_classroom(make_classroom("c1", "New Name", "AB")));
    ASSERT_TRUE(edu::cache_remote_classroom(make_classroom("c2", "Other", "CD")));
    EXPECT_EQ(files(), (std::vector<std::string>{"student/classrooms/new-name-ab.iwc",
                                                 "student/classrooms/other-cd.iwc"}));

    // Documents are named after the assignment's id, not its title, so the renaming below must
    // leave the student's work untouched.
    write_file(documents() / "a1.iwe", "work");
    ASSERT_TRUE(edu::save_remote_assignments({make_assignment("a1", "Essay 1", "Math", "c1")}));
    ASSERT_TRUE(edu::save_remote_assignments({make_assignment("a1", "Essay One", "Math", "c1")}));
    EXPECT_FALSE(fs::exists(assignments() / "math-essay-1.iwa"));
    EXPECT_TRUE(fs::exists(assignments() / "math-essay-one.iwa"));
    EXPECT_EQ(read_file(documents() / "a1.iwe"), "work");

    // Two ids whose names give one file: the later one is what the folder holds.
    ASSERT_TRUE(edu::save_remote_assignments(
        {make_assignment("x1", "Essay 1", "Art"), make_assignment("x2", "essay-1", "Art")}));
    // "Essay 1" and "essay-1" give the same slug, so both records were bound for art-essay-1.iwa.
    const auto loaded = edu::load_assignment(assignments() / "art-essay-1.iwa");
    ASSERT_TRUE(loaded && loaded->has_value());
    EXPECT_EQ((*loaded)->id, "x2");
}

// A save of the open assignment looks its record up while the synchronisation
// writes fresh copies: the record must be there at every moment, under its old
// name or its new one.
TEST_F(Store, ARecordBeingReplacedIsAlwaysFound) {
    ASSERT_TRUE(edu::ensure_app_dirs());
    ASSERT_TRUE(edu::save_remote_assignments({make_assignment("a1", "Essay", "Math", "c1")}));
    std::atomic<bool> done{false};
    std::thread sync([&] {
        for (int round = 0; round < 300; ++round) {
            // Rounds 0 and 1 use "Essay" and round 2 "Essay One", so the writer goes through
            // replacing a file under its own name as well as renaming it in both directions.
            const char* title = round % 3 == 2 ? "Essay One" : "Essay";
            ASSERT_TRUE(edu::save_remote_assignments({make_assignment("a1", title, "Math", "c1")}));
            ASSERT_TRUE(edu::cache_remote_classroom(make_classroom("c1", title, "AB")));
        }
        done = true;
    });
    int misses = 0;
    while (!done) {
        // Removing the old file before the new one is in place would open a gap that this loop
        // counts as a miss.
        if (!edu::find_assignment("a1")) ++misses;
    }
    // The thread uses locals of this test by reference and still writes files, so it has to end
    // before the folder is inspected.
    sync.join();
    EXPECT_EQ(misses, 0);
    // The last round is 299, and 299 % 3 is 2, so "Essay One" is the name that remains, with no
    // file left under "Essay".
    EXPECT_EQ(files(), (std::vector<std::string>{"student/assignments/math-essay-one.iwa",
                                                 "student/classrooms/essay-one-ab.iwc"}));
}

}  // namespace
