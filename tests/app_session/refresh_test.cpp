/*
 * Checks how a student's open assignment is refreshed from a fake backend: what the caller is
 * answered, what stays in the local assignment cache and membership store, and what the command
 * does to the study browser. A test stores assignments, memberships and documents, sets the
 * backend's answer and then refreshes, since the refresh looks up the cached assignment and its
 * membership before it sends a request. The fixture calls the refresh function directly, while the
 * last test goes through the shell's command. Linked references and their word count are also
 * checked by themselves, with no backend answer involved.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/browser.h"
#include "app/session.h"
#include "edu/store/paths.h"
#include "edu/store/storage.h"
#include "support/files.h"
#include "tests/app_session/session_test_support.h"

namespace {

using session_test::assignment_answer_body;
using session_test::assignment_path;
using session_test::AssignmentAnswer;
using session_test::classroom_assignment;
using session_test::closed_assignment;
using session_test::request_args;

// Adds to the shared session fixture what a refresh needs: the call itself, a shortcut for the
// backend's answer and a listing of the cache folder. The fake backend and the store helpers come
// from the base class.
class RefreshTest : public session_test::SessionTest {
  protected:
    // Makes a new client for each call, aimed at the fake backend with a limit of five seconds.
    // The default name is the one that the simpler tests store their membership under.
    std::expected<app::ActiveAssignmentState, std::string> refresh(std::string_view id,
                                                                   std::string_view name = "Ada") {
        return app::refresh_active_assignment_from_backend(
            edu::BackendClient(backend->origin(), std::chrono::seconds(5)), id, name);
    }
    // Sets a successful answer for this assignment's GET. Calling it again for the same id changes
    // what the next refresh receives, which several tests use to run two refreshes in a row.
    void answer_with(std::string_view id, const AssignmentAnswer& answer) {
        backend->reply("GET", assignment_path(id),
                       fake::Reply::json(200, assignment_answer_body(answer)));
    }
    // The cached assignment files, by name.
    std::vector<std::string> cached_files() const {
        std::vector<std::string> names;
        for (const auto& entry :
             std::filesystem::directory_iterator(edu::student_assignments_dir()))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted to let two listings be
        // compared as whole vectors.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The rows follow the order of the checks, each getting one step further: the assignment must be
// cached, it must name a classroom, that classroom must have a membership, and only then can the
// backend's own failure appear.
TEST_F(RefreshTest, FailuresBeforeAndAtTheBackend) {
    auto orphan = classroom_assignment("orphan");
    orphan.classroom_id.reset();
    store(orphan);
    auto elsewhere = classroom_assignment("elsewhere");
    // The only membership stored below is for c1, so the lookup by c9 finds nothing.
    elsewhere.classroom_id = "c9";
    store(elsewhere);
    store(classroom_assignment("a1"));
    store_membership("c1", "Period 1", "JOIN1", "Ada");
    backend->reply("GET", assignment_path("a1"), fake::Reply::json(500, ""));

    struct Case {
        const char* id;
        const char* failure;
    };
    const Case cases[] = {
        {"missing", "Assignment not found: missing"},
        {"orphan", "Assignment is missing a classroom."},
        {"elsewhere", "Classroom membership not found: c9"},
        {"a1", "student assignment request failed: 500 Internal Server Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto state = refresh(c.id);
        ASSERT_FALSE(state.has_value());
        EXPECT_EQ(state.error(), c.failure);
    }
    // Exactly one request shows that a 500 is not tried again. Its query carries the join code of
    // the stored membership, which the caller never passed in.
    auto sent = requests_to("GET", assignment_path("a1"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].query.find("join_code=JOIN1"), std::string::npos) << sent[0].query;
}

// The request name "ada" and the backend's "Ada Lovelace" differ by more than case, so the results
// tell which one was used. With "ada" the schedule would stay closed and the earlier assignment's
// document would not be found.
TEST_F(RefreshTest, BackendsCanonicalNameRenamesTheMembershipAndIsUsedForTheRest) {
    // Open only through the temporary access of the student under the backend's spelling.
    auto assignment = closed_assignment("a1");
    assignment.linked_assignment_ids = {"earlier"};
    store(assignment);
    auto earlier = classroom_assignment("earlier");
    store(earlier);
    store_document(earlier, "Ada Lovelace", "Notes on the engine");
    store_membership("c1", "Period 1", "JOIN1", "ada");

    auto fresh = assignment;
    // The key is the name in lower case, while the canonical name has capitals, so the match must
    // ignore case. The far date keeps the access open whenever the test runs.
    fresh.student_temporary_access_until["ada lovelace"] = "2099-06-01T00:00:00Z";
    AssignmentAnswer reply;
    reply.assignment = fresh;
    // The white space around the name has to be trimmed before use: the membership is looked for
    // below as exactly "Ada Lovelace".
    reply.canonical_student_name = "  Ada Lovelace\n";
    answer_with("a1", reply);

    auto state = refresh("a1", "ada");
    ASSERT_TRUE(state.has_value()) << state.error();
    EXPECT_TRUE(state->schedule_open);
    ASSERT_EQ(state->linked_references.size(), 1u);
    EXPECT_TRUE(state->linked_references[0].available);

    // The membership is written again under the new name, everything else unchanged (the store
    // names its file by the student name, so the earlier file stays beside it).
    auto memberships = edu::list_memberships();
    ASSERT_TRUE(memberships.has_value());
    auto renamed = std::find_if(memberships->begin(), memberships->end(),
                                [](const auto& m) { return m.student_name == "Ada Lovelace"; });
    ASSERT_NE(renamed, memberships->end());
    EXPECT_EQ(*renamed, (edu::ClassroomMembership{"c1", "Period 1", "JOIN1", "Ada Lovelace",
                                                  "2026-01-05T09:00:00+01:00"}));

    // A name the backend does not correct adds no membership.
    backend->reply("GET", assignment_path("a1"),
                   fake::Reply::json(200, assignment_answer_body(AssignmentAnswer{})));
    // Taken from the list read after the rename, so it already counts the record under the new
    // name. Another write under a further name would raise it.
    const auto before = memberships->size();
    ASSERT_TRUE(refresh("a1", "Ada Lovelace").has_value());
    EXPECT_EQ(edu::list_memberships()->size(), before);

    // The cache holds the backend's copy now.
    auto cached = edu::find_assignment("a1");
    ASSERT_TRUE(cached.has_value());
    // The second answer carried no assignment, so this also shows that such an answer keeps the
    // copy cached by the first refresh instead of bringing back the one stored at the start.
    EXPECT_EQ(*cached, fresh);
}

TEST_F(RefreshTest, CacheIsRewrittenWithTheBackendsCopyOrTheCachedOne) {
    auto assignment = classroom_assignment("a1");
    store(assignment);
    store_membership("c1", "Period 1", "JOIN1", "Ada");
    // Kept to show that writing an unchanged assignment again ends in the same file name and adds
    // no second file.
    const auto first_files = cached_files();

    // No assignment in the answer: the cached one is answered and written again.
    answer_with("a1", AssignmentAnswer{});
    auto state = refresh("a1");
    ASSERT_TRUE(state.has_value()) << state.error();
    EXPECT_EQ(state->assignment, assignment);
    EXPECT_EQ(cached_files(), first_files);

    // A renamed assignment replaces the old file with one under its new name.
    auto renamed = assignment;
    renamed.title = "Final essay";
    AssignmentAnswer reply;
    reply.assignment = renamed;
    answer_with("a1", reply);
    state = refresh("a1");
    ASSERT_TRUE(state.has_value()) << state.error();
    EXPECT_EQ(state->assignment, renamed);
    // The title is part of what decides the file name, so the new title moves the record to
    // another file. A single entry proves that the old file is gone; left behind, it would be a
    // second record with the id a1.
    EXPECT_EQ(cached_files(), (std::vector<std::string>{edu::assignment_file_name(renamed)}));
}

TEST_F(RefreshTest, RecordStaysFindableWhileTheCacheIsRewritten) {
    // A save or request running beside the refresh looks the assignment up while its file is
    // written: the record must be there at that moment, and a failed write must keep it.
    store(classroom_assignment("a1"));
    store_membership("c1", "Period 1", "JOIN1", "Ada");
    struct Case {
        const char* title;  // of the backend's copy: the same file name or a new one
        int fails_with;     // errno of the last step of the write, or 0
    };
    // The rows build on each other. The first keeps the title and so the file name, the second
    // moves the record to a new file, and the third fails while "Final essay" is cached, so that
    // title must survive. This is why the expected state is read afresh in each round.
    const Case cases[] = {{"Essay a1", 0}, {"Final essay", 0}, {"Second draft", EIO}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const auto before = edu::find_assignment("a1");
        ASSERT_TRUE(before.has_value()) << before.error();
        auto fresh = *before;
        fresh.title = c.title;
        AssignmentAnswer reply;
        reply.assignment = fresh;
        answer_with("a1", reply);

        std::optional<std::string> seen;  // what a lookup found just before the new file's rename
        support::set_write_fault_hook(
            [&](support::WriteStep step, const std::filesystem::path& path) {
                // Returning 0 lets a step go on as usual. Only the rename of an .iwa file is
                // watched, because that is the step which puts the new assignment file in place.
                if (step != support::WriteStep::rename || path.extension() != ".iwa") return 0;
                auto found = edu::find_assignment("a1");
                // A failed lookup leaves its error text here, so the comparison below then shows
                // why the record was not found.
                seen = found ? found->title : found.error();
                return c.fails_with;
            });
        auto state = refresh("a1");
        // The hook holds references to locals of this round, so it has to be taken off before they
        // go out of scope.
        support::set_write_fault_hook(nullptr);

        // The old title proves that the record could still be found before the rename. Had the
        // hook never met an .iwa rename, the optional would be empty and this check would fail
        // too.
        EXPECT_EQ(seen, before->title);
        EXPECT_EQ(state.has_value(), c.fails_with == 0);
        auto after = edu::find_assignment("a1");
        ASSERT_TRUE(after.has_value()) << after.error();
        EXPECT_EQ(after->title, c.fails_with == 0 ? fresh.title : before->title);
        // The listing takes in whatever is in the folder, so after the failed write neither a
        // second record nor a temporary file may remain.
        EXPECT_EQ(cached_files().size(), 1u);
    }
}

// Shows how the answer and the local data are combined. Either side can open the schedule, but a
// revoked assignment stays closed even when the backend says open. The backend's end of access and
// its references win when it sends them; otherwise the local ones are used.
TEST_F(RefreshTest, ScheduleAndLinkedWorkFromTheBackendOrFromHere) {
    store_membership("c1", "Period 1", "JOIN1", "Ada");
    auto open = classroom_assignment("open");
    open.linked_assignment_ids = {"earlier"};
    store(open);
    auto revoked = classroom_assignment("revoked");
    revoked.access_revoked = true;
    store(revoked);
    auto shut = closed_assignment("shut");
    store(shut);
    auto earlier = classroom_assignment("earlier");
    store(earlier);
    store_document(earlier, "Ada", "Local text");

    edu::LinkedAssignmentReference remote;
    remote.assignment_id = "remote";
    remote.title = "From the backend";
    remote.available = true;
    remote.markdown = "x";
    remote.word_count = 1;

    struct Case {
        const char* id;
        AssignmentAnswer reply;
        bool open;
        std::optional<std::string> end;  // none: the local end of access
        const char* first_reference;     // none: no references
    };
    AssignmentAnswer backend_open;
    backend_open.schedule_open = true;
    backend_open.session_end_at = "2031-05-06T07:08:09+02:00";
    AssignmentAnswer backend_closed;
    AssignmentAnswer with_references;
    with_references.linked_references = {remote};

    // The two "open" rows differ only in the references sent: without any, the local list gives
    // "earlier"; with one, "remote" takes its place and is not added to it. The two "shut" rows
    // differ only in the backend's answer, so that alone opens the first of them.
    const Case cases[] = {
        {"open", backend_closed, true, std::nullopt, "earlier"},
        {"open", with_references, true, std::nullopt, "remote"},
        {"revoked", backend_open, false, "2031-05-06T07:08:09+02:00", nullptr},
        {"shut", backend_open, true, "2031-05-06T07:08:09+02:00", nullptr},
        {"shut", backend_closed, false, std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        answer_with(c.id, c.reply);
        auto state = refresh(c.id);
        ASSERT_TRUE(state.has_value()) << state.error();
        EXPECT_EQ(state->schedule_open, c.open);
        const auto local = app::schedule_state_for(state->assignment, "Ada").session_end_at;
        // Both sides are optional, so an end that is absent locally must be absent in the state as
        // well.
        EXPECT_EQ(state->session_end_at, c.end ? c.end : local);
        if (c.first_reference) {
            ASSERT_EQ(state->linked_references.size(), 1u);
            EXPECT_EQ(state->linked_references[0].assignment_id, c.first_reference);
        } else {
            EXPECT_TRUE(state->linked_references.empty());
        }
        // Expected in every row, whether the schedule is open or closed and whichever answer came.
        EXPECT_EQ(state->input_monitoring, "Software input blocking unavailable");
        EXPECT_FALSE(state->hid_active);
    }
}

TEST_F(RefreshTest, LinkedWorkIsTheStudentsOwnTextInListOrder) {
    auto assignment = classroom_assignment("current");
    // Seven ids give five references. The assignment's own id and the one that is not cached are
    // dropped without a placeholder, and the others keep the order of this list.
    assignment.linked_assignment_ids = {"current", "own",   "uncached", "nodoc",
                                        "other",   "blank", "heading"};
    store(assignment);
    for (const char* id : {"own", "nodoc", "other", "blank", "heading"})
        store(classroom_assignment(id));
    // The stored name differs in case and outer spaces from the one asked for, and the document
    // must still count as hers.
    store_document(classroom_assignment("own"), "  ADA lovelace ", "Two words");
    store_document(classroom_assignment("other"), "Bob", "Not hers");
    store_document(classroom_assignment("blank"), "Ada Lovelace", " \n\t ");
    // Trimming has to take the ideographic space at the end as well as the plain spaces, while the
    // no-break space inside stays in the text. It still parts two words, so the count is 4: "#",
    // "Heading", "line" and "two".
    store_document(classroom_assignment("heading"), "Ada Lovelace",
                   "  # Heading\n\nline\u00a0two\u3000  ");

    const auto references = app::linked_assignment_references_for(assignment, "Ada Lovelace");
    struct Expected {
        const char* id;
        bool available;
        const char* markdown;
        bool modified;
        std::uint64_t words;
    };
    // Another student's document looks just like no document at all. One of nothing but white
    // space is unavailable with empty text too, but its time of change is still given.
    const Expected expected[] = {
        {"own", true, "Two words", true, 2},
        {"nodoc", false, "", false, 0},
        {"other", false, "", false, 0},
        {"blank", false, "", true, 0},
        {"heading", true, "# Heading\n\nline\u00a0two", true, 4},
    };
    ASSERT_EQ(references.size(), std::size(expected));
    for (std::size_t i = 0; i < references.size(); ++i) {
        const auto& reference = references[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(e.id);
        EXPECT_EQ(reference.assignment_id, e.id);
        EXPECT_EQ(reference.title, std::string("Essay ") + e.id);
        EXPECT_EQ(reference.course, "English");
        EXPECT_EQ(reference.classroom_name, "Period 1");
        EXPECT_EQ(reference.available, e.available);
        EXPECT_EQ(reference.markdown, e.markdown);
        EXPECT_EQ(reference.modified_at.has_value(), e.modified);
        if (e.modified) {
            EXPECT_EQ(reference.modified_at, "2026-02-03T10:11:12+01:00");
        }
        EXPECT_EQ(reference.word_count, e.words);
    }
}

TEST(LinkedWordCount, RunsOfCharactersOutsideWhiteSpace) {
    struct Case {
        const char* text;
        std::uint64_t words;
    };
    // A word is a run between white space, so Markdown signs count when they stand alone: "#
    // Heading" is two words, while "[link](x)" is one. The zero-width space does not split a word.
    const Case cases[] = {
        {"", 0},
        {" \t\n", 0},
        {"one", 1},
        {"# Heading\n\ntwo words", 4},
        {"a\u00a0b\u2003c\u3000d\u2028e", 5},  // no-break, em, ideographic spaces, line separator
        {"zero\u200bwidth", 1},                // not white space
        {"**bold**, *and* [link](x)", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(app::linked_word_count(c.text), c.words);
    }
}

TEST_F(RefreshTest, CommandResetsTheStudyBrowserOnlyWhenItsConfigurationChanged) {
    auto assignment = classroom_assignment("a1");
    store(assignment);
    store_membership("c1", "Period 1", "JOIN1", "Ada");
    create_browser_view();
    auto browser = shell->state<app::BrowserRuntime>();
    // Gives the browser the same assignment beforehand, so that the first refresh has an equal
    // configuration to compare with and finds no change.
    app::configure_browser_assignment(*browser, assignment);

    // The same assignment and policy: left alone.
    answer_with("a1", AssignmentAnswer{});
    auto answer = call("refresh_active_assignment", request_args("a1", "Ada"));
    ASSERT_TRUE(answer.ok) << answer.text;
    auto state = json::from_str<app::ActiveAssignmentState>(answer.text);
    ASSERT_TRUE(state.has_value()) << state.error();
    // Writing the parsed state out again must give the same text, so the answer has no field that
    // the type would lose when reading it.
    EXPECT_EQ(json::to_string(*state), answer.text);
    EXPECT_EQ(state->assignment, assignment);
    // Work on the views may wait on the main loop. Running it first makes the empty list mean that
    // nothing was queued, not that it has yet to run.
    shell->run_main_tasks();
    EXPECT_TRUE(view_operations().empty());

    // Another browser policy: hidden and blanked.
    auto changed = assignment;
    changed.browser_policy.allowed_domains = {"example.org"};
    AssignmentAnswer reply;
    reply.assignment = changed;
    answer_with("a1", reply);
    answer = call("refresh_active_assignment", request_args("a1", "Ada"));
    ASSERT_TRUE(answer.ok) << answer.text;
    shell->run_main_tasks();
    EXPECT_EQ(view_operations(),
              (std::vector<std::string>{"hide_view student-browser",
                                        "navigate_view student-browser about:blank"}));
    {
        // The runtime's state is read under its mutex. The block lets go of it before the next
        // command, which works on the same browser.
        std::lock_guard lock(browser->mutex);
        EXPECT_EQ(browser->state.browser_policy, changed.browser_policy);
    }

    // A failed refresh leaves the browser alone.
    shell->clear_operations();
    backend->reply("GET", assignment_path("a1"), fake::Reply::json(502, ""));
    answer = call("refresh_active_assignment", request_args("a1", "Ada"));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "student assignment request failed: 502 Bad Gateway");
    shell->run_main_tasks();
    EXPECT_TRUE(view_operations().empty());

    // Leaves out the student name, so the command fails while reading its arguments. Only the part
    // of the text that names the field is compared.
    answer = call("refresh_active_assignment", R"({"request":{"assignment_id":"a1"}})");
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.text.find("missing field `student_name`"), std::string::npos) << answer.text;
}

}  // namespace
