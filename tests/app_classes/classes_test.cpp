/*
 * Runs the student app's classroom commands against a fake HTTP backend and a store on disk. Each
 * test fills the store through the store's own functions, scripts the backend's replies, calls a
 * command by name, and then compares the answer, the files left behind and the requests that
 * arrived. Loading reads only the store, while a sync brings it in line with what the backend
 * lists. Joining adds a class without removing anything, and leaving is the one command here that
 * deletes documents.
 */
#include "app/classes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/student_app.h"
#include "edu/store/paths.h"
#include "edu/store/storage.h"
#include "edu/store/student_sync.h"
#include "support/time.h"
#include "tests/app/app_test_support.h"
#include "tests/edu_store/store_fixtures.h"
#include "tools/fake_backend.h"

namespace {

namespace fs = std::filesystem;
using Answer = platform::HeadlessShell::Answer;
using namespace std::chrono_literals;

// Sync and join both ask this address and differ only in their query, so one handler serves both.
constexpr std::string_view config_path = "/api/edu/student/config";

// Without a classroom id the assignment belongs to no class, so neither a sync nor leaving a class
// may remove it.
edu::Assignment assignment(std::string id, std::string title,
                           std::optional<std::string> classroom_id) {
    edu::Assignment a = app_test::open_assignment(std::move(id), false, false);
    a.title = std::move(title);
    a.classroom_id = std::move(classroom_id);
    return a;
}

// The joining time is fixed and lies in the past, so a test can tell a membership that kept it
// from one stamped anew.
edu::ClassroomMembership membership(std::string classroom_id, std::string classroom_name,
                                    std::string join_code, std::string student_name) {
    return edu::ClassroomMembership{
        .classroom_id = std::move(classroom_id),
        .classroom_name = std::move(classroom_name),
        .join_code = std::move(join_code),
        .student_name = std::move(student_name),
        .joined_at = "2026-02-01T09:30:00+01:00",
    };
}

// Leaving out the classroom is how the backend says that it does not know the class, whatever
// assignments are listed beside it.
std::string config_body(std::optional<edu::Classroom> room, std::vector<edu::Assignment> listed,
                        std::optional<std::string> canonical = std::nullopt) {
    return json::to_string(edu::StudentConfigResponse{
        .classroom = std::move(room),
        .assignments = std::move(listed),
        .canonical_student_name = std::move(canonical),
    });
}

// The raw value of `key` in a query, "" when absent.
std::string query_value(std::string_view query, std::string_view key) {
    // The equals sign belongs to the prefix, so a longer key that merely starts with the same
    // letters does not match.
    std::string prefix = std::string(key) + "=";
    std::size_t start = 0;
    // After the last pair, start is one past the size and the loop ends. For "a=1&b=2", of size 7,
    // the pairs start at 0 and 4, and the next start is 8.
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        std::string_view pair = query.substr(start, end - start);
        // The value is returned still encoded, so a space in a name shows as a plus sign, as in
        // "Ann+Lee".
        if (pair.starts_with(prefix)) return std::string(pair.substr(prefix.size()));
        start = end + 1;
    }
    return "";
}

// The order is kept on purpose: many checks below compare these ids to fix the sorting of the
// listing as well as its content.
std::vector<std::string> ids_of(const std::vector<edu::Assignment>& assignments) {
    std::vector<std::string> ids;
    for (const auto& a : assignments) ids.push_back(a.id);
    return ids;
}

class ClassesTest : public app_test::StudentTest {
  protected:
    // The folders are made before the app opens, so that a test can put files into them straight
    // away. The options carry the client that points at the fake server.
    void SetUp() override {
        AppTest::SetUp();
        ASSERT_TRUE(edu::ensure_app_dirs());
        app::StudentApp::Options options;
        options.backend = backend;
        open_student(std::move(options));
    }

    Answer call(std::string_view name, std::string_view args = "{}") {
        // The wait of 30 s is longer than the 20 s given to the backend client, so a slow backend
        // shows up as the command's own answer before the call is given up.
        return shell->call(name, args, 30s);
    }
    // The payload of a successful call.
    app::BootstrapPayload payload_of(const Answer& answer) {
        EXPECT_TRUE(answer.ok) << answer.text;
        auto payload = json::from_str<app::BootstrapPayload>(answer.text);
        EXPECT_TRUE(payload) << answer.text;
        return payload ? *payload : app::BootstrapPayload{};
    }

    void store_membership(const edu::ClassroomMembership& m) {
        ASSERT_TRUE(edu::save_membership(m));
    }
    void store_classroom(const edu::Classroom& c) { ASSERT_TRUE(edu::cache_remote_classroom(c)); }
    // The assignment with a document file beside it.
    void store_assignment(const edu::Assignment& a) {
        // Saving adds to what is cached and does not replace the list, so tests can store several
        // assignments one after another.
        ASSERT_TRUE(edu::save_remote_assignments({a}));
        // The content names its assignment, so a later check can tell that the right document
        // survived and not just some file.
        test_support::write_file(document(a.id), "document of " + a.id);
    }
    fs::path document(std::string_view id) const {
        return edu::student_documents_dir() / (std::string(id) + ".iwe");
    }
    // The stem is made from the class name and the student name in lower case, for example
    // "english-ann-lee". A change to either one beyond letter case thus moves the membership to
    // another file.
    fs::path membership_file(std::string_view stem) const {
        return edu::student_classrooms_dir() / (std::string(stem) + ".json");
    }
    fs::path classroom_file(const edu::Classroom& c) const {
        return edu::student_classrooms_dir() / edu::classroom_file_name(c);
    }
    std::vector<edu::ClassroomMembership> memberships() const {
        auto listed = edu::list_memberships();
        EXPECT_TRUE(listed);
        return listed ? *listed : std::vector<edu::ClassroomMembership>{};
    }
    std::vector<std::string> assignment_ids() const {
        auto listed = edu::list_assignments(edu::student_assignments_dir());
        EXPECT_TRUE(listed);
        return listed ? ids_of(*listed) : std::vector<std::string>{};
    }
    edu::Assignment cached(std::string_view id) const {
        auto found = edu::find_assignment(id);
        // The streamed part is evaluated only when the check fails, so error() is not asked of a
        // result that holds a value.
        EXPECT_TRUE(found) << found.error();
        return found ? *found : edu::Assignment{};
    }
    // Answers the configuration request of each join code from the table (raw query value); any
    // other code gets a 404.
    void serve_configs(std::map<std::string, fake::Reply> by_code) {
        server.handle("GET", std::string(config_path),
                      [by_code = std::move(by_code)](const fake::Request& request) {
                          auto it = by_code.find(query_value(request.query, "join_code"));
                          if (it == by_code.end()) return fake::Reply::json(404, "");
                          return it->second;
                      });
    }

    // The server must stay declared before the client: members are built in the order of
    // declaration, and the client's initialiser asks the server for its origin.
    fake::Backend server;
    // SetUp hands this client to the app, so every request of the commands ends up at the fake
    // server.
    edu::BackendClient backend{server.origin(), 20s};
};

// --- Bootstrap ------------------------------------------------------------------------------

TEST_F(ClassesTest, LoadBootstrapAnswersTheWholeStoreInItsOrderWithoutTheBackend) {
    // The memberships are stored in reverse order of their class names, so that English coming
    // first below shows sorting and not the order of storing.
    store_membership(membership("c2", "Science", "SCI1", "Ann Lee"));
    store_membership(membership("c1", "English", "ENG1", "Ann Lee"));
    store_assignment(assignment("a1", "Zebra essay", "c1"));
    store_assignment(assignment("a2", "Atoms", "c2"));
    edu::Assignment closed = assignment("a3", "Ballad", std::nullopt);
    // An assignment whose access was revoked is still part of the listing.
    closed.access_revoked = true;
    store_assignment(closed);

    // The command takes no arguments, and members it does not know must not make it fail.
    Answer answer = call("load_bootstrap", R"({"unrelated":1})");
    ASSERT_TRUE(answer.ok) << answer.text;
    app::BootstrapPayload expected;
    // The order is by title: Atoms, Ballad, Zebra essay. Neither the ids nor the order of storing
    // would give that.
    expected.assignments = {cached("a2"), cached("a3"), cached("a1")};
    expected.memberships = memberships();
    expected.app_version = "0.1.1";
    expected.app_release_id = INKWARDEN_BUILD_TAG;
    expected.input_monitoring = "Software input blocking unavailable";
    EXPECT_EQ(answer.text, json::to_string(expected));
    ASSERT_EQ(expected.memberships.size(), 2u);
    EXPECT_EQ(expected.memberships[0].classroom_name, "English");
    EXPECT_NE(answer.text.find(R"("hid_active":false})"), std::string::npos);
    // Loading has to work offline, so no request at all may reach the backend.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ClassesTest, LoadBootstrapCreatesTheFoldersAndPassesAStoreFailureOn) {
    // With the whole student folder gone, loading must create it again and answer an empty store.
    fs::remove_all(app_dir / "student");
    app::BootstrapPayload empty = payload_of(call("load_bootstrap"));
    EXPECT_TRUE(empty.assignments.empty());
    EXPECT_TRUE(fs::is_directory(edu::student_classrooms_dir()));

    // A file where the documents folder belongs: the folders cannot be made.
    fs::remove_all(edu::student_documents_dir());
    test_support::write_file(edu::student_documents_dir(), "in the way");
    Answer answer = call("load_bootstrap");
    EXPECT_FALSE(answer.ok);
    // Only the start of the system error is matched, because its number and wording depend on the
    // platform.
    EXPECT_NE(answer.text.find("(os error"), std::string::npos) << answer.text;
}

TEST_F(ClassesTest, SyncWithoutMembershipsOrOfflineAnswersTheCachedPayload) {
    app::BootstrapPayload none = payload_of(call("sync_bootstrap"));
    EXPECT_TRUE(none.memberships.empty());
    // Without a membership there is no join code to ask with, so the sync sends nothing.
    EXPECT_TRUE(server.requests().empty());

    store_membership(membership("c1", "English", "ENG1", "Ann Lee"));
    store_classroom(edu_store_test::make_classroom("c1", "English", "ENG1"));
    store_assignment(assignment("a1", "Essay", "c1"));
    // Taken before the server stops, this is the answer the failed sync has to match byte for
    // byte.
    const std::string cached_answer = call("load_bootstrap").text;
    server.stop();
    Answer synced = call("sync_bootstrap");
    EXPECT_TRUE(synced.ok) << synced.text;
    EXPECT_EQ(synced.text, cached_answer);
}

TEST_F(ClassesTest, SyncSkipsFailedRequestsDropsVanishedClassroomsAndReplacesReturnedOnes) {
    // Art: the request fails. Biology: the backend no longer knows the class. Chemistry: renamed
    // assignment a4 stays listed, a5 is no longer listed, a6 is new.
    for (auto [id, name, code] :
         {std::tuple{"c1", "Art", "ART1"}, std::tuple{"c2", "Biology", "BIO1"},
          std::tuple{"c3", "Chemistry", "CHE1"}}) {
        store_membership(membership(id, name, code, "Ann Lee"));
        store_classroom(edu_store_test::make_classroom(id, name, code));
    }
    store_assignment(assignment("a1", "Painting", "c1"));
    store_assignment(assignment("a2", "Cells", "c2"));
    store_assignment(assignment("a3", "Genes", "c2"));
    store_assignment(assignment("a4", "Acids", "c3"));
    store_assignment(assignment("a5", "Bases", "c3"));
    // This assignment has no class, so none of the three replies may touch it.
    store_assignment(assignment("a7", "Loose", std::nullopt));
    // The file name is worked out from the classroom's data, so the object is kept to find the
    // path after the class is gone from the store.
    const edu::Classroom old_biology = edu_store_test::make_classroom("c2", "Biology", "BIO1");

    edu::Classroom chemistry = edu_store_test::make_classroom("c3", "Chemistry", "CHE1");
    chemistry.teacher_name = "Dr Stone";
    edu::Assignment acids = assignment("a4", "Acids and salts", "c3");
    serve_configs({
        {"ART1", fake::Reply::json(500, "")},
        {"BIO1",
         fake::Reply::json(200, config_body(std::nullopt, {assignment("a2", "Cells", "c2")}))},
        {"CHE1",
         fake::Reply::json(200, config_body(chemistry, {acids, assignment("a6", "Salts", "c3")}))},
    });

    app::BootstrapPayload payload = payload_of(call("sync_bootstrap"));
    EXPECT_EQ(server.requests().size(), 3u);
    for (const fake::Request& request : server.requests()) {
        EXPECT_EQ(query_value(request.query, "student_name"), "Ann+Lee");
        // The "joining" parameter is left out on a sync;
        // JoinCachesTheClassAndStoresTheBackendsDetails expects it to be 1 for a join.
        EXPECT_EQ(query_value(request.query, "joining"), "");
    }

    // The ids follow the titles: Acids and salts, Loose, Painting, Salts. Painting is still there
    // because a failed request leaves its class untouched.
    EXPECT_EQ(ids_of(payload.assignments), (std::vector<std::string>{"a4", "a7", "a1", "a6"}));
    // The answer must describe what is on disk after the sync, not what was there before it.
    EXPECT_EQ(assignment_ids(), ids_of(payload.assignments));
    ASSERT_EQ(payload.memberships.size(), 2u);
    EXPECT_EQ(payload.memberships[0].classroom_id, "c1");
    EXPECT_EQ(payload.memberships[1].classroom_id, "c3");
    // The vanished classroom and the unlisted assignment are gone from the cache; every
    // document stays.
    EXPECT_FALSE(fs::exists(classroom_file(old_biology)));
    for (const char* kept : {"a1", "a2", "a3", "a4", "a5", "a7"})
        EXPECT_EQ(test_support::read_file(document(kept)), std::string("document of ") + kept)
            << kept;
    EXPECT_EQ(cached("a4").title, "Acids and salts");
    EXPECT_TRUE(fs::exists(classroom_file(chemistry)));
    EXPECT_NE(test_support::read_file(classroom_file(chemistry)).find("Dr Stone"),
              std::string::npos);
}

TEST_F(ClassesTest, SyncKeepsTheDocumentsOfWhatTheBackendNoLongerLists) {
    // One wrong answer (from the backend or a proxy in between) must not cost the student
    // the work: the cached records go, the documents and their backups stay, and the work is
    // there again when the assignment comes back.
    const edu::Classroom english = edu_store_test::make_classroom("c1", "English", "ENG1");
    // An empty object parses as a reply without a classroom, so it counts as "class unknown" and
    // not as a failed request. The third case differs: the class is confirmed, so the membership
    // stays and only the unlisted assignment goes.
    const struct {
        const char* label;
        std::string body;
        bool membership_kept;
    } cases[] = {
        {"empty object", "{}", false},
        {"no classroom", config_body(std::nullopt, {assignment("a1", "Essay", "c1")}), false},
        {"classroom without the assignment", config_body(english, {}), true},
    };
    // The backup lies beside the document and starts with the same file name, so a removal by
    // prefix would take it too.
    const fs::path backup = edu::student_documents_dir() / "a1.iwe.invalid-signature-backup";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Every case begins with a fresh store, since the one before has removed records that this
        // one needs.
        fs::remove_all(app_dir / "student");
        ASSERT_TRUE(edu::ensure_app_dirs());
        store_membership(membership("c1", "English", "ENG1", "Ann Lee"));
        store_classroom(english);
        store_assignment(assignment("a1", "Essay", "c1"));
        test_support::write_file(backup, "earlier bytes");

        serve_configs({{"ENG1", fake::Reply::json(200, c.body)}});
        app::BootstrapPayload payload = payload_of(call("sync_bootstrap"));
        EXPECT_TRUE(payload.assignments.empty());
        EXPECT_EQ(payload.memberships.size(), c.membership_kept ? 1u : 0u);
        EXPECT_EQ(fs::exists(classroom_file(english)), c.membership_kept);
        EXPECT_EQ(test_support::read_file(document("a1")), "document of a1");
        EXPECT_EQ(test_support::read_file(backup), "earlier bytes");
    }

    // The last case kept its membership, so there is still a join code to ask with. Once the
    // assignment is listed again, it meets the document that stayed on disk all along.
    serve_configs({{"ENG1", fake::Reply::json(
                                200, config_body(english, {assignment("a1", "Essay", "c1")}))}});
    app::BootstrapPayload payload = payload_of(call("sync_bootstrap"));
    EXPECT_EQ(ids_of(payload.assignments), std::vector<std::string>{"a1"});
    EXPECT_EQ(test_support::read_file(document("a1")), "document of a1");
}

TEST_F(ClassesTest, SyncRewritesTheMembershipOnlyWhenItsDetailsChanged) {
    struct Case {
        const char* label;
        std::optional<std::string> canonical;
        std::string backend_name;
        std::string backend_code;
        // The membership files afterwards and the one membership of the listing that comes
        // from the backend (none: the stored one is untouched).
        std::vector<std::string> files;
        std::optional<edu::ClassroomMembership> written;
    };
    // The names and codes in the table are judged against this membership; only a difference that
    // remains after trimming leads to a write.
    const auto stored = membership("c1", "English", "ENG1", "Ann Lee");
    const std::vector<Case> cases = {
        {"same details", std::nullopt, "English", "ENG1", {"english-ann-lee"}, std::nullopt},
        {"canonical differs by white space",
         "\u3000 Ann Lee\t",
         "English",
         "ENG1",
         {"english-ann-lee"},
         std::nullopt},
        {"blank canonical keeps the stored name",
         " \u00a0 ",
         "English",
         "ENG1",
         {"english-ann-lee"},
         std::nullopt},
        {"canonical spelling",
         " ann LEE ",
         "English",
         "ENG1",
         {"english-ann-lee"},
         membership("c1", "English", "ENG1", "ann LEE")},
        {"new join code",
         std::nullopt,
         "English",
         "ENG2",
         {"english-ann-lee"},
         membership("c1", "English", "ENG2", "Ann Lee")},
        {"renamed classroom replaces the old file",
         std::nullopt,
         "English 2",
         "ENG1",
         {"english-2-ann-lee"},
         membership("c1", "English 2", "ENG1", "Ann Lee")},
        {"corrected name replaces the old file",
         "Ann Leigh",
         "English",
         "ENG1",
         {"english-ann-leigh"},
         membership("c1", "English", "ENG1", "Ann Leigh")},
    };
    // The time is far enough back that a rewrite cannot match it by chance. It is cut to whole
    // seconds so that a file system with coarse time stamps returns it unchanged.
    const auto old_time = std::chrono::floor<std::chrono::seconds>(
        fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(edu::student_classrooms_dir());
        fs::create_directories(edu::student_classrooms_dir());
        store_membership(stored);
        // Set after storing, because the write itself would give the file the current time.
        fs::last_write_time(membership_file("english-ann-lee"), old_time);
        // The reply is filed under ENG1 in every case, even where the backend reports ENG2,
        // because the sync asks with the code that is stored.
        serve_configs(
            {{"ENG1", fake::Reply::json(200, config_body(edu_store_test::make_classroom(
                                                             "c1", c.backend_name, c.backend_code),
                                                         {}, c.canonical))}});

        server.clear_requests();
        app::BootstrapPayload payload = payload_of(call("sync_bootstrap"));
        // The memberships are listed once: one written during the loop is not visited.
        EXPECT_EQ(server.requests().size(), 1u);
        std::vector<std::string> files;
        // Classroom records share this folder but do not have the .json extension, so the filter
        // leaves only memberships. Directory order is unspecified, hence the sort below.
        for (const auto& entry : fs::directory_iterator(edu::student_classrooms_dir()))
            if (entry.path().extension() == ".json") files.push_back(entry.path().stem());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, c.files);
        if (!c.written) {
            // The unchanged time shows that the file was not even rewritten with equal content,
            // which comparing contents could not reveal.
            EXPECT_EQ(fs::last_write_time(membership_file("english-ann-lee")), old_time);
            EXPECT_EQ(payload.memberships, std::vector{stored});
            continue;
        }
        // One membership of the classroom; joined_at is kept from the stored one.
        EXPECT_EQ(payload.memberships, std::vector{*c.written});
    }
}

TEST_F(ClassesTest, SyncStopsAtTheFirstStoreFailure) {
    store_membership(membership("c1", "Art", "ART1", "Ann Lee"));
    store_membership(membership("c2", "Biology", "BIO1", "Ann Lee"));
    // This file cannot be parsed, so the sync fails as soon as it has to read the cached
    // assignments for the first class.
    test_support::write_file(edu::student_assignments_dir() / "broken.iwa", "{");
    serve_configs({
        {"ART1", fake::Reply::json(
                     200, config_body(edu_store_test::make_classroom("c1", "Art", "ART1"), {}))},
        {"BIO1", fake::Reply::json(200, config_body(std::nullopt, {}))},
    });
    Answer answer = call("sync_bootstrap");
    // A store failure ends the sync with an error, whereas a failed request merely skips its
    // class.
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.text.starts_with("Invalid assignment: ")) << answer.text;
    // The second membership was never visited.
    EXPECT_EQ(server.requests().size(), 1u);
    // Biology's reply would have removed its membership, so finding both still stored confirms
    // that the loop stopped at Art.
    EXPECT_EQ(memberships().size(), 2u);
}

// --- Join and leave -------------------------------------------------------------------------

TEST(ClassesRules, JoinCodesAreTrimmedAndUpperCasedInAsciiOnly) {
    const std::pair<const char*, const char*> codes[] = {
        {" ab12-cd\t", "AB12-CD"},
        {"\u00a0\u00e9cole x\u2003", "\u00e9COLE X"},
        {"   ", ""},
        {"Zz9", "ZZ9"},
    };
    for (auto [typed, sent] : codes) EXPECT_EQ(app::normalize_join_code(typed), sent) << typed;
}

TEST_F(ClassesTest, FirstJoinNeedsAFullName) {
    serve_configs(
        {{"ENG1",
          fake::Reply::json(
              200, config_body(edu_store_test::make_classroom("c1", "English", "ENG1"), {}))},
         {"SCI1",
          fake::Reply::json(
              200, config_body(edu_store_test::make_classroom("c2", "Science", "SCI1"), {}))}});
    // The wrapper puts the members under "request", the form the command expects, and serialising
    // escapes the control characters in the names below.
    const auto join = [this](std::string code, std::string name) {
        return call("join_classroom",
                    json::to_string(app::RequestArgument<app::JoinClassroomRequest>{
                        {.code = std::move(code), .student_name = std::move(name)}}));
    };
    // Words are runs of characters outside Unicode White_Space; a zero width space is none.
    for (const char* name : {"Ann", "  Ann  ", "Ann\u200bLee", "", " \t\n"}) {
        Answer answer = join("ENG1", name);
        EXPECT_FALSE(answer.ok) << name;
        EXPECT_EQ(answer.text, "Please enter your first and last name.");
    }
    // The name is checked before the backend is asked, so a refusal costs no request.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(memberships().empty());

    for (const char* name :
         {"  Ann   Lee  ", "Ann\u00a0Lee", "Ann\u3000Lee\u2029Ray", "Ann\u0085Lee"}) {
        Answer answer = join("ENG1", name);
        EXPECT_TRUE(answer.ok) << name << ": " << answer.text;
        EXPECT_EQ(memberships().size(), 1u);
        // The membership is removed again, so that every name is tried as a first join. With one
        // left over, a single word would also be accepted.
        fs::remove_all(edu::student_classrooms_dir());
        fs::create_directories(edu::student_classrooms_dir());
    }

    // Once one class is joined a single name will do.
    store_membership(membership("c1", "English", "ENG1", "Ann Lee"));
    // The table knows only SCI1, so the join succeeds just because the typed code is put in
    // capitals before it is sent.
    Answer answer = call("join_classroom", R"({"request":["sci1","Ann"]})");
    EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(payload_of(answer).memberships.size(), 2u);
}

TEST_F(ClassesTest, JoinCachesTheClassAndStoresTheBackendsDetails) {
    struct Case {
        const char* label;
        std::string typed_name;
        std::optional<std::string> canonical;
        std::string stored_name;
    };
    // The backend's spelling is trimmed before it is stored. Without a usable one the typed name
    // is kept exactly, outer and doubled spaces included.
    const Case cases[] = {
        {"canonical name wins", "  ann   lee ", " Ann Lee\u00a0", "Ann Lee"},
        {"blank canonical keeps the typed name untrimmed", "  Ann  Lee ", "  ", "  Ann  Lee "},
        {"no canonical", "Ann Lee", std::nullopt, "Ann Lee"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(app_dir / "student");
        ASSERT_TRUE(edu::ensure_app_dirs());
        server.clear_requests();
        // The backend's code differs from the typed one; an assignment of the class is cached
        // already and not listed: a join does not remove it.
        store_assignment(assignment("a0", "Old", "c1"));
        // The reply is found only under EN-G1, the cleaned form of the typed " en-g1\n". What gets
        // stored is the backend's own code eng1, not put in capitals.
        serve_configs(
            {{"EN-G1", fake::Reply::json(
                           200, config_body(edu_store_test::make_classroom("c1", "English", "eng1"),
                                            {assignment("a1", "Essay", "c1")}, c.canonical))}});
        // The time is turned into text and parsed back before it is compared, so it loses its
        // finer digits just as a stored RFC 3339 time does. A raw clock value could be later than
        // a joining time in the same second.
        const std::string before = support::format_rfc3339(support::now_local());

        Answer answer =
            call("join_classroom", json::to_string(app::RequestArgument<app::JoinClassroomRequest>{
                                       {.code = " en-g1\n", .student_name = c.typed_name}}));
        app::BootstrapPayload payload = payload_of(answer);
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(query_value(server.requests()[0].query, "joining"), "1");

        ASSERT_EQ(payload.memberships.size(), 1u);
        const edu::ClassroomMembership& m = payload.memberships[0];
        EXPECT_EQ(m.classroom_id, "c1");
        EXPECT_EQ(m.classroom_name, "English");
        EXPECT_EQ(m.join_code, "eng1");
        EXPECT_EQ(m.student_name, c.stored_name);
        auto joined = support::parse_rfc3339(m.joined_at);
        ASSERT_TRUE(joined) << m.joined_at;
        EXPECT_GE(joined->utc, support::parse_rfc3339(before)->utc);
        // The older a0 is still listed although the reply does not name it. A sync would have
        // removed it from the cache.
        EXPECT_EQ(ids_of(payload.assignments), (std::vector<std::string>{"a1", "a0"}));
        EXPECT_TRUE(
            fs::exists(classroom_file(edu_store_test::make_classroom("c1", "English", "eng1"))));
    }
}

TEST_F(ClassesTest, FailedJoinStoresNothing) {
    struct Case {
        fake::Reply reply;
        std::string error;
    };
    // The first reply is a success that carries an assignment but no classroom. It must be treated
    // as an unknown code, and the assignment must not be cached.
    const Case cases[] = {
        {fake::Reply::json(200, config_body(std::nullopt, {assignment("a1", "Essay", "c1")})),
         "No classroom found for that code."},
        {fake::Reply::json(500, ""), "student config request failed: 500 Internal Server Error"},
        {fake::Reply::json(404, ""), "student config request failed: 404 Not Found"},
    };
    for (const Case& c : cases) {
        server.reply("GET", std::string(config_path), c.reply);
        Answer answer =
            call("join_classroom", R"({"request":{"code":"X1","student_name":"Ann Lee"}})");
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, c.error);
        EXPECT_TRUE(memberships().empty());
        EXPECT_TRUE(assignment_ids().empty());
        // The folder holds both memberships and cached classrooms, so its being empty rules out a
        // half-finished join of either kind.
        EXPECT_TRUE(fs::is_empty(edu::student_classrooms_dir()));
    }
}

TEST_F(ClassesTest, LeaveForgetsOneClassroomWithItsDocuments) {
    const edu::Classroom english = edu_store_test::make_classroom("c1", "English", "ENG1");
    store_membership(membership("c1", "English", "ENG1", "Ann Lee"));
    // A second membership of the same class under another student name. Leaving goes by classroom
    // id, so both have to go.
    store_membership(membership("c1", "English", "ENG1", "Ann B. Lee"));
    store_membership(membership("c2", "Science", "SCI1", "Ann Lee"));
    store_classroom(english);
    store_classroom(edu_store_test::make_classroom("c2", "Science", "SCI1"));
    store_assignment(assignment("a1", "Essay", "c1"));
    store_assignment(assignment("a2", "Atoms", "c2"));
    store_assignment(assignment("a3", "Free", std::nullopt));

    const std::string before = call("load_bootstrap").text;
    // Ids are compared with their letter case, so "C1" matches nothing. Leaving an unknown class
    // is no error and answers the unchanged payload.
    Answer unknown = call("leave_classroom", R"({"request":{"classroom_id":"C1"}})");
    EXPECT_TRUE(unknown.ok) << unknown.text;
    EXPECT_EQ(unknown.text, before);

    app::BootstrapPayload payload = payload_of(call("leave_classroom", R"({"request":["c1"]})"));
    ASSERT_EQ(payload.memberships.size(), 1u);
    EXPECT_EQ(payload.memberships[0].classroom_id, "c2");
    EXPECT_EQ(ids_of(payload.assignments), (std::vector<std::string>{"a2", "a3"}));
    EXPECT_FALSE(fs::exists(classroom_file(english)));
    // Unlike a sync, leaving is the student's own decision, so here the document is deleted
    // together with the record.
    EXPECT_FALSE(fs::exists(document("a1")));
    EXPECT_TRUE(fs::exists(document("a2")));
    EXPECT_TRUE(fs::exists(document("a3")));
    // The backend is not told that the student left; everything happens in the local store.
    EXPECT_TRUE(server.requests().empty());
}

// --- Requests and annotation resolution -----------------------------------------------------

TEST_F(ClassesTest, AccessAndFeedbackRequestsAreSentThenMarked) {
    struct Kind {
        const char* command;
        const char* path;
        // Reads the mark from the field that belongs to the command. The feedback mark has its own
        // type and is copied into the access type, so both kinds can go through the same checks.
        std::function<std::optional<edu::StudentAccessRequest>(const edu::Assignment&)> mark;
    };
    const Kind kinds[] = {
        {"request_assignment_access", "/api/edu/assignments/a1/access-requests",
         [](const edu::Assignment& a) { return a.student_access_request; }},
        {"request_assignment_feedback", "/api/edu/assignments/a1/feedback-requests",
         [](const edu::Assignment& a) -> std::optional<edu::StudentAccessRequest> {
             if (!a.student_feedback_request) return std::nullopt;
             const auto& r = *a.student_feedback_request;
             return edu::StudentAccessRequest{r.student_name, r.requested_at, r.note};
         }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.command);
        // Removes the mark left by the previous kind, so each command starts from an assignment
        // that has none.
        fs::remove_all(edu::student_assignments_dir());
        store_assignment(assignment("a1", "Essay", "c1"));
        server.clear_requests();
        server.reply("POST", kind.path, fake::Reply::json(200, "{}"));

        // The note is kept as sent, the name trimmed.
        Answer first = call(
            kind.command,
            R"({"request":{"assignment_id":"a1","student_name":" Ann Lee ","note":"  please  "}})");
        app::BootstrapPayload payload = payload_of(first);
        ASSERT_EQ(server.requests().size(), 1u);
        // The backend receives the name with its spaces, while the stored mark below holds it
        // trimmed.
        EXPECT_EQ(server.requests()[0].body, R"({"note":"  please  ","student_name":" Ann Lee "})");
        auto mark = kind.mark(cached("a1"));
        ASSERT_TRUE(mark);
        EXPECT_EQ(mark->student_name, "Ann Lee");
        EXPECT_EQ(mark->note, "  please  ");
        ASSERT_TRUE(mark->requested_at);
        EXPECT_TRUE(support::parse_rfc3339(*mark->requested_at));
        ASSERT_EQ(payload.assignments.size(), 1u);
        // The returned payload must already contain the new mark, or the window would show the old
        // state until the next load.
        EXPECT_EQ(kind.mark(payload.assignments[0]), mark);

        // A second request replaces the mark; without a note it is empty.
        EXPECT_TRUE(call(kind.command, R"({"request":["a1","Bo Ray",null]})").ok);
        mark = kind.mark(cached("a1"));
        ASSERT_TRUE(mark);
        EXPECT_EQ(mark->student_name, "Bo Ray");
        EXPECT_EQ(mark->note, "");
        EXPECT_EQ(server.requests().back().body, R"({"note":"","student_name":"Bo Ray"})");
        EXPECT_TRUE(fs::exists(document("a1")));
        // Still one assignment: marking rewrites the existing record and leaves no second file
        // behind.
        EXPECT_EQ(assignment_ids(), std::vector<std::string>{"a1"});
    }
}

TEST_F(ClassesTest, RequestsThatMarkNothing) {
    store_assignment(assignment("a1", "Essay", "c1"));
    // The bytes are read before any request, so the comparison after each case would catch even a
    // small change to the record.
    const std::string file = test_support::read_file(edu::student_assignments_dir() /
                                                     edu::assignment_file_name(cached("a1")));
    server.reply("POST", "/api/edu/assignments/a1/access-requests", fake::Reply::json(200, ""));
    // The backend accepts a9, so the error expected for it can only come from the local cache,
    // which is consulted after sending.
    server.reply("POST", "/api/edu/assignments/a9/access-requests", fake::Reply::json(200, ""));
    server.reply("POST", "/api/edu/assignments/a1/feedback-requests", fake::Reply::json(403, ""));
    struct Case {
        const char* command;
        const char* request;
        bool ok;
        const char* error;
    };
    const Case cases[] = {
        // A blank name is sent, and nothing is marked.
        {"request_assignment_access", R"({"assignment_id":"a1","student_name":" \t"})", true, ""},
        // Sent, then the cache does not know the assignment.
        {"request_assignment_access", R"({"assignment_id":"a9","student_name":"Ann Lee"})", false,
         "Assignment not found: a9"},
        // Refused by the backend: nothing marked.
        {"request_assignment_feedback", R"({"assignment_id":"a1","student_name":"Ann Lee"})", false,
         "feedback request failed: 403 Forbidden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        server.clear_requests();
        Answer answer = call(c.command, std::string(R"({"request":)") + c.request + "}");
        EXPECT_EQ(answer.ok, c.ok) << answer.text;
        if (!c.ok) {
            EXPECT_EQ(answer.text, c.error);
        }
        // Even the two failing cases reached the backend exactly once: nothing is stopped early
        // and nothing is sent again.
        EXPECT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(test_support::read_file(edu::student_assignments_dir() /
                                          edu::assignment_file_name(cached("a1"))),
                  file);
    }
}

TEST_F(ClassesTest, ResolvingAnAnnotationGoesThroughTheClassroomsMembership) {
    store_membership(membership("c1", "English", "ENG-1", "Ann Lee"));
    store_assignment(assignment("a1", "Essay", "c1"));
    store_assignment(assignment("a2", "Loose", std::nullopt));
    // Its class c9 has no membership here, which gives a different error from having no class at
    // all.
    store_assignment(assignment("a3", "Elsewhere", "c9"));
    const std::string path = "/api/edu/student/assignments/a1/feedback-resolutions";
    server.reply("POST", path, fake::Reply::json(200, ""));

    Answer answer = call(
        "resolve_feedback_annotation",
        R"({"request":{"assignment_id":"a1","student_name":" ann lee","annotation_key":"k:7"}})");
    EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, path);
    // The join code does not come from the caller: it is looked up in the membership of the
    // assignment's class. The student name is passed on as typed, with its space and small
    // letters.
    EXPECT_EQ(server.requests()[0].body,
              R"({"annotation_key":"k:7","join_code":"ENG-1","student_name":" ann lee"})");

    server.clear_requests();
    // Each of these ends in the local store. The single request counted at the end of the test
    // belongs to the refused call alone.
    const std::pair<const char*, const char*> failures[] = {
        {"a2", "Assignment is missing a classroom."},
        {"a3", "Classroom membership not found: c9"},
        {"a4", "Assignment not found: a4"},
    };
    for (auto [id, error] : failures) {
        Answer failed = call("resolve_feedback_annotation",
                             std::string(R"({"request":[")") + id + R"(","Ann Lee","k"]})");
        EXPECT_FALSE(failed.ok);
        EXPECT_EQ(failed.text, error);
    }
    server.reply("POST", path, fake::Reply::json(502, ""));
    Answer refused = call("resolve_feedback_annotation", R"({"request":["a1","Ann Lee","k"]})");
    EXPECT_EQ(refused.text, "feedback resolution failed: 502 Bad Gateway");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ClassesTest, UnreadableRequestsAreRefusedBeforeAnyWork) {
    struct Case {
        const char* command;
        const char* args;
        const char* message;
    };
    // An array must have exactly as many items as the request has members. A note therefore has to
    // be given as null in the array form, although the object form may leave it out. Repeated
    // members are refused and do not let the last one win.
    const Case cases[] = {
        {"join_classroom", "{}", "missing field `request`"},
        {"join_classroom", R"({"request":{"code":"X"}})", "missing field `student_name`"},
        {"join_classroom", R"({"request":["X","Ann Lee",1]})", "invalid length 3"},
        {"leave_classroom", R"({"request":[]})", "invalid length 0"},
        {"leave_classroom", R"({"request":{"classroom_id":"c1","classroom_id":"c2"}})",
         "duplicate field `classroom_id`"},
        {"request_assignment_access", R"({"request":["a1","Ann Lee"]})", "invalid length 2"},
        {"request_assignment_feedback",
         R"({"request":{"assignment_id":"a1","student_name":"A","note":5}})",
         "invalid type: integer `5`"},
        {"resolve_feedback_annotation", R"({"request":{"assignment_id":"a1","student_name":"A"}})",
         "missing field `annotation_key`"},
    };
    // Gives the leave commands something to remove, so the final count would show a class dropped
    // on an unreadable request.
    store_membership(membership("c1", "English", "ENG1", "Ann Lee"));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        Answer answer = call(c.command, c.args);
        EXPECT_FALSE(answer.ok);
        // The message has to name the argument as well as the cause, so both parts are looked for
        // separately.
        EXPECT_NE(answer.text.find("`request`"), std::string::npos) << answer.text;
        EXPECT_NE(answer.text.find(c.message), std::string::npos) << answer.text;
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(memberships().size(), 1u);
}

}  // namespace
