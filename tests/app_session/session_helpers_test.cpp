/*
 * Checks the helpers beneath the session commands by themselves: reading requests, finding and
 * building a student's document, working out the schedule at an instant, looking up a membership
 * and keeping the record of a close. The document and membership tests work on the stores set up
 * by the shared fixture, while the others need no files. The close record is state shared by the
 * whole process, so its test empties it before the first check.
 */
#include "app/session_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "edu/store/paths.h"
#include "tests/app_session/session_test_support.h"

namespace {

using session_test::SessionTest;

// Both request types have the same two fields, so one table serves them and they must agree on
// each row. Unknown keys are passed over, but a repeated key is refused rather than letting the
// last value win. When both fields are missing, the first one declared is named.
TEST(SessionRequests, ReadByKeyOrAsAnArrayInDeclarationOrder) {
    struct Case {
        const char* text;
        const char* failure;  // part of the reader's text; none: read
    };
    const Case cases[] = {
        {R"({"assignment_id":"a1","student_name":"Ada","extra":1})", nullptr},
        {R"(["a1","Ada"])", nullptr},
        {R"({"student_name":"Ada"})", "missing field `assignment_id`"},
        {R"({})", "missing field `assignment_id`"},
        {R"({"assignment_id":"a1"})", "missing field `student_name`"},
        {R"({"assignment_id":"a1","assignment_id":"a2","student_name":"Ada"})",
         "duplicate field `assignment_id`"},
        {R"(["a1"])", "invalid length 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto load = json::from_str<app::LoadAssignmentRequest>(c.text);
        auto close = json::from_str<app::CloseAssignmentSessionRequest>(c.text);
        if (!c.failure) {
            ASSERT_TRUE(load.has_value()) << load.error();
            ASSERT_TRUE(close.has_value()) << close.error();
            EXPECT_EQ(*load, (app::LoadAssignmentRequest{"a1", "Ada"}));
            EXPECT_EQ(*close, (app::CloseAssignmentSessionRequest{"a1", "Ada"}));
            continue;
        }
        ASSERT_FALSE(load.has_value());
        ASSERT_FALSE(close.has_value());
        EXPECT_NE(load.error().find(c.failure), std::string::npos) << load.error();
        EXPECT_NE(close.error().find(c.failure), std::string::npos) << close.error();
    }
}

// The id becomes the file name unchanged, spaces and brackets included, with ".iwe" added.
TEST_F(SessionTest, DocumentPathKeepsTheIdentifierAndRefusesOneThatLeavesTheFolder) {
    auto plain = app::document_path_for(app_test::open_assignment("Essay 1 (draft)", false, false));
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, edu::student_documents_dir() / "Essay 1 (draft).iwe");

    // Three ways out of the folder: a step to the parent, a separator inside the id, and an
    // absolute path, which std::filesystem would put in place of the folder when joining the two.
    for (const char* id : {"../escape", "a/b", "/abs"}) {
        SCOPED_TRACE(id);
        auto assignment = app_test::open_assignment(id, false, false);
        auto path = app::document_path_for(assignment);
        ASSERT_FALSE(path.has_value());
        EXPECT_EQ(path.error(), app::invalid_document_id_error(id));
        // Building the payload needs the path first, so it must fail with the same text and not
        // fall back to a new document.
        auto payload = app::payload_for_assignment(assignment, "Ada");
        ASSERT_FALSE(payload.has_value());
        EXPECT_EQ(payload.error(), path.error());
    }
}

TEST_F(SessionTest, PayloadWithoutADocumentIsANewOneOfTheStarterTextAndWritesNothing) {
    auto assignment = session_test::classroom_assignment("a1");
    assignment.starter_document = "# Title\n\nStart here.";
    auto payload = app::payload_for_assignment(assignment, "Ada");
    ASSERT_TRUE(payload.has_value()) << payload.error();
    EXPECT_EQ(payload->student_name, "Ada");
    EXPECT_EQ(payload->assignment_id, "a1");
    EXPECT_EQ(payload->document.markdown, assignment.starter_document);
    EXPECT_EQ(payload->document.doc_history.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(document_path("a1")));
    // Looks at the whole folder, so a file written under some other name would be noticed too.
    EXPECT_TRUE(std::filesystem::is_empty(edu::student_documents_dir()));
}

TEST_F(SessionTest, StoredPayloadTakesTheStarterTextOnlyWhilePristine) {
    auto assignment = session_test::classroom_assignment("a1");
    assignment.starter_document = "Current starter";
    struct Case {
        const char* stored;
        const char* expected;
    };
    // White space alone counts as untouched, so a starter text changed since the document was
    // stored still reaches the student. With real words in it the stored text is kept as it is.
    const Case cases[] = {
        {"  \n\t", "Current starter"},
        {"", "Current starter"},
        {"My own words", "My own words"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        store_document(assignment, "Ada", c.stored);
        // Asked for under another name on purpose: the name in the payload comes from the stored
        // document, not from the caller.
        auto payload = app::payload_for_assignment(assignment, "Somebody else");
        ASSERT_TRUE(payload.has_value()) << payload.error();
        EXPECT_EQ(payload->document.markdown, c.expected);
        EXPECT_EQ(payload->student_name, "Ada");
    }
}

TEST_F(SessionTest, PayloadOfAnUnreadableDocumentFailsWithItsText) {
    auto assignment = session_test::classroom_assignment("a1");
    {
        // The inner block closes the stream, so the text is in the file before the payload is read
        // from it.
        std::ofstream out(document_path("a1"));
        out << "not a document";
    }
    auto payload = app::payload_for_assignment(assignment, "Ada");
    ASSERT_FALSE(payload.has_value());
    EXPECT_FALSE(payload.error().empty());
}

TEST(ScheduleState, OpenFlagAndEndOfAccessAtAnInstant) {
    const date::time_zone* berlin = support::zone_named("Europe/Berlin");
    ASSERT_NE(berlin, nullptr);
    // Wednesday 2026-03-04, 10:30 in Berlin (UTC+1).
    auto now = support::parse_rfc3339("2026-03-04T10:30:00+01:00");
    ASSERT_TRUE(now.has_value());

    edu::Assignment windowed;
    windowed.id = "a1";
    // Open on Wednesdays from 9:00 to 11:15, so 10:30 lies inside and the expected end is 11:15 in
    // Berlin time.
    edu::AssignmentWindow window;
    window.days.wednesday = true;
    window.start_hour = 9;
    window.end_hour = 11;
    window.end_minute = 15;
    windowed.windows.push_back(window);

    edu::Assignment granted = windowed;
    // 13:00 UTC is 14:00 in Berlin, later than the window's end at 11:15, so for Ada the later of
    // the two is expected. The key is in lower case, and " ADA " must still match it.
    granted.student_temporary_access_until["ada"] = "2026-03-04T13:00:00Z";

    edu::Assignment without_end = windowed;
    without_end.temporary_access_until = "9999-12-31T23:59:59Z";

    // Copied from the assignment that is open both by its window and by temporary access, so only
    // the revoked flag can close it.
    edu::Assignment revoked = granted;
    revoked.access_revoked = true;

    edu::Assignment closed;
    closed.id = "a2";

    struct Case {
        const char* name;
        const edu::Assignment* assignment;
        const char* student;
        app::ScheduleState expected;
    };
    const Case cases[] = {
        {"window", &windowed, "Ada", {true, "2026-03-04T11:15:00+01:00"}},
        {"own temporary access lasts longer",
         &granted,
         " ADA ",
         {true, "2026-03-04T14:00:00+01:00"}},
        {"another student's access does not count",
         &granted,
         "Bob",
         {true, "2026-03-04T11:15:00+01:00"}},
        // Berlin's offset would take the wall clock into the year 10000.
        {"access without end", &without_end, "Ada", {true, "9999-12-31T23:59:59+00:00"}},
        {"revoked", &revoked, "Ada", {false, std::nullopt}},
        {"no window", &closed, "Ada", {false, std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app::schedule_state_at(*c.assignment, c.student, *now, berlin), c.expected);
    }
}

// Two memberships share c1. "Zeta" is stored first, yet "Alpha" is answered, so the choice follows
// the order of the listing and not the order of storing.
TEST_F(SessionTest, MembershipLookupAnswersTheFirstInListingOrder) {
    store_membership("c1", "Zeta", "ZZZ", "Ada");
    store_membership("c2", "Beta", "BBB", "Ada");
    store_membership("c1", "Alpha", "AAA", "Ada");

    auto found = app::find_membership_for_classroom_id("c1");
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(found->join_code, "AAA");

    // The id has to match exactly: neither a different case nor a trailing space is forgiven.
    for (const char* id : {"c3", "C1", "c1 "}) {
        auto missing = app::find_membership_for_classroom_id(id);
        ASSERT_FALSE(missing.has_value());
        EXPECT_EQ(missing.error(), std::string("Classroom membership not found: ") + id);
    }
}

// There is room for one record only. Remembering a second replaces the first, and taking it hands
// it out once, so a second take finds nothing.
TEST(CloseRecord, RememberReplacesClearEmptiesTakeLeavesNone) {
    app::clear_active_assignment_close_record();
    EXPECT_EQ(app::active_assignment_close_record(), std::nullopt);

    app::remember_active_assignment_close_record("a1", "J1", "Ada");
    app::remember_active_assignment_close_record("a2", "J2", "Bob");
    EXPECT_EQ(app::active_assignment_close_record(),
              (app::ActiveAssignmentCloseRecord{"a2", "J2", "Bob"}));

    EXPECT_EQ(app::take_active_assignment_close_record(),
              (app::ActiveAssignmentCloseRecord{"a2", "J2", "Bob"}));
    EXPECT_EQ(app::take_active_assignment_close_record(), std::nullopt);

    app::remember_active_assignment_close_record("a3", "J3", "Cy");
    app::clear_active_assignment_close_record();
    EXPECT_EQ(app::active_assignment_close_record(), std::nullopt);
}

}  // namespace
