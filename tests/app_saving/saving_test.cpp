/*
 * Saves student documents through the save_document command, or through its blocking function
 * where threads are involved, and then reads the stored payload back. The central rule is that a
 * changed text needs an assignment this student may edit now, while an unchanged text is saved
 * regardless, along with its visits, violations and history entries. History entries from the
 * request are cleaned and appended; if none is usable and the text changed, the save records the
 * change itself. The last two tests run saves beside other saves and beside recovering loads, and
 * check that no entry or text is lost.
 */
#include "app/saving.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "app/session_helpers.h"
#include "support/codec.h"
#include "support/time.h"
#include "tests/app_saving/saving_test_support.h"

namespace {

using saving_test::closed_assignment;
using saving_test::now_ms;

// The old and new records differ in their fields, so a comparison with a list of just the new one
// fails both if the old one stays and if the two are merged.
const edu::UrlVisit old_visit{
    .t = 1, .url = "https://old.example/", .allowed = true, .source = "navigate"};
const edu::UrlVisit new_visit{
    .t = 2, .url = "https://new.example/", .allowed = false, .source = "link"};
const edu::PolicyViolationRecord old_violation{.t = 1, .kind = "focus_lost", .detail = "old"};
const edu::PolicyViolationRecord new_violation{
    .t = 2, .kind = "clipboard_blocked", .detail = "new"};

// Adds helpers for a save that should be answered, a save that should fail, and a document left by
// an earlier session.
class SaveDocumentTest : public saving_test::SavingTest {
  protected:
    // Calls save_document and answers its answer, parsed.
    json::Value save(const app::SaveDocumentRequest& request) {
        auto answer = call(
            "save_document",
            json::to_string(app::RequestArgument<app::SaveDocumentRequest>{.request = request}));
        EXPECT_TRUE(answer.ok) << answer.text;
        auto parsed = json::parse(answer.text);
        EXPECT_TRUE(parsed.has_value()) << answer.text;
        return parsed ? *parsed : json::Value{};
    }
    // Expects the command itself to fail. A save refused because editing is locked is not such a
    // failure: it is answered normally with persisted set to false.
    std::string save_failure(const app::SaveDocumentRequest& request) {
        auto answer = call(
            "save_document",
            json::to_string(app::RequestArgument<app::SaveDocumentRequest>{.request = request}));
        EXPECT_FALSE(answer.ok) << answer.text;
        return answer.text;
    }

    // A stored document of `text` with a visit, a violation, a keystroke record and an old
    // modification time, all of which a save must replace.
    void write_old_document(const edu::Assignment& assignment, const std::string& text) {
        // The name differs from the "Ada" of the requests, so the stored name shows whether the
        // save replaced it.
        edu::EduDocumentPayload payload =
            edu::new_edu_document_payload(assignment, "Earlier Name", text);
        payload.url_history = {old_visit};
        payload.violations = {old_violation};
        payload.document.session_keystrokes = {
            core::KeyEvent{.t = 3, .type = "keydown", .key = 65}};
        payload.document.modified_at = "2001-01-01T00:00:00+00:00";
        write_payload(assignment.id, payload);
    }

    // Leaves the history entries empty, so a changed text sent with this request makes the save
    // write an entry of its own.
    static app::SaveDocumentRequest request_for(std::string id, std::string markdown) {
        return app::SaveDocumentRequest{
            .assignment_id = std::move(id),
            .student_name = "Ada",
            .markdown = std::move(markdown),
            .doc_history_entries = {},
            .url_history = {new_visit},
            .violations = {new_violation},
            .focused = true,
        };
    }
};

std::string text_of(const json::Value& value, std::string_view key) {
    const json::Value* member = value.find(key);
    return member != nullptr && member->as_string() != nullptr ? *member->as_string() : "<none>";
}

// A missing or non-boolean member reads as false. A check for false therefore does not prove that
// the key is there; the test that compares a whole answer does that.
bool flag_of(const json::Value& value, std::string_view key) {
    const json::Value* member = value.find(key);
    return member != nullptr && member->as_bool().value_or(false);
}

TEST_F(SaveDocumentTest, FirstSaveStartsFromTheStarterTextAndRecordsTheChangeItself) {
    edu::Assignment assignment = app_test::open_assignment("a1", false, false);
    // The emoji takes four bytes in UTF-8 and two units in UTF-16 but is one code point, so the
    // three ways of counting give different positions for the later change.
    assignment.starter_document = "\xF0\x9F\x98\x80 Intro";  // a character outside the BMP first
    store(assignment);
    // No document exists yet, so the save has to create one from the starter text.
    ASSERT_TRUE(document_bytes("a1").empty());

    app::SaveDocumentRequest request = request_for("a1", "\xF0\x9F\x98\x80 Intro!");
    request.focused = false;  // no lockdown: focus does not matter
    // The clock is read on both sides of the save, and the time recorded in the history entry must
    // lie between the two readings.
    const std::uint64_t before = now_ms();
    json::Value answer = save(request);
    const std::uint64_t after = now_ms();

    EXPECT_EQ(text_of(answer, "status"), "Encrypted autosave complete.");
    EXPECT_TRUE(flag_of(answer, "persisted"));
    EXPECT_TRUE(flag_of(answer, "schedule_open"));
    EXPECT_FALSE(flag_of(answer, "hid_active"));
    EXPECT_EQ(text_of(answer, "input_monitoring"), "Software input blocking unavailable");
    auto end = support::parse_rfc3339(text_of(answer, "session_end_at"));
    ASSERT_TRUE(end.has_value()) << end.error();
    // Compares instants and not texts, so another way of writing the same offset would pass.
    EXPECT_EQ(end->utc, support::parse_rfc3339("2099-01-01T00:00:00+00:00")->utc);

    edu::EduDocumentPayload stored = stored_payload("a1");
    EXPECT_EQ(stored.student_name, "Ada");
    EXPECT_EQ(stored.document.markdown, "\xF0\x9F\x98\x80 Intro!");
    EXPECT_EQ(stored.url_history, std::vector{new_visit});
    EXPECT_EQ(stored.violations, std::vector{new_violation});
    ASSERT_EQ(stored.document.doc_history.size(), 2u);
    // The new document's own entry for the starter text, then the save's entry for the change,
    // at a code-point position and with the wall clock in both times.
    EXPECT_EQ(json::to_string(stored.document.doc_history[0]),
              R"({"del":"","ins":"😀 Intro","pos":0,"t":0})");
    const json::Value made = json::to_value(stored.document.doc_history[1]);
    // A missing or unusable time becomes 0, which then fails the comparison with the earlier clock
    // reading.
    const std::uint64_t t = made.find("t") ? made.find("t")->as_u64().value_or(0) : 0;
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
    // The argument {0} fills both times, so they must be equal. Position 7 counts the emoji, the
    // space and the five letters of "Intro"; in bytes it would be 10. Doubled braces are fmt's
    // escape for literal ones.
    EXPECT_EQ(json::to_string(made),
              fmt::format(R"({{"absolute_wall_ms":{0},"del":"","ins":"!","pos":7,"t":{0}}})", t));
}

TEST_F(SaveDocumentTest, AChangedTextNeedsAnEditableAssignmentAnUnchangedOneIsAlwaysSaved) {
    struct Case {
        const char* name;
        edu::Assignment assignment;
        bool focused;
        bool changed;
        bool persisted;
    };
    // The rows vary whether the assignment is open, whether it is in lockdown, whether the window
    // is focused and whether the text changes. A refusal needs both a changed text and a reason
    // not to edit.
    const Case cases[] = {
        {"closed, changed", closed_assignment("c1"), true, true, false},
        {"closed, unchanged", closed_assignment("c2"), true, false, true},
        {"lockdown unfocused, changed", app_test::open_assignment("c3", true, false), false, true,
         false},
        {"lockdown unfocused, unchanged", app_test::open_assignment("c4", true, false), false,
         false, true},
        {"lockdown focused, changed", app_test::open_assignment("c5", true, false), true, true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = c.assignment.id;
        store(c.assignment);
        write_old_document(c.assignment, "Stored text");
        // Read before the save, so a refusal can be shown to leave the file the same byte for
        // byte.
        const std::string old_bytes = document_bytes(id);
        const std::size_t old_history = stored_payload(id).document.doc_history.size();

        app::SaveDocumentRequest request =
            request_for(id, c.changed ? "Stored text, and more" : "Stored text");
        request.focused = c.focused;
        // "Stored text" has 11 characters, so position 11 is its end. The entry is sent in the
        // unchanged rows too, and is stored there although it does not describe the text.
        request.doc_history_entries = {json::Value::object(
            {{"t", 5u}, {"pos", 11u}, {"del", ""}, {"ins", ", and more"}, {"extra", true}})};
        json::Value answer = save(request);

        EXPECT_EQ(flag_of(answer, "persisted"), c.persisted);
        if (!c.persisted) {
            EXPECT_EQ(text_of(answer, "status"), "Editing is locked right now.");
            // A refusal drops the whole request: the new visits, violations and history entry are
            // not stored either.
            EXPECT_EQ(document_bytes(id), old_bytes);
            continue;
        }
        EXPECT_EQ(text_of(answer, "status"), "Encrypted autosave complete.");
        edu::EduDocumentPayload stored = stored_payload(id);
        EXPECT_EQ(stored.student_name, "Ada");
        EXPECT_EQ(stored.document.markdown, request.markdown);
        EXPECT_EQ(stored.url_history, std::vector{new_visit});
        EXPECT_EQ(stored.violations, std::vector{new_violation});
        EXPECT_TRUE(stored.document.session_keystrokes.empty());
        // The modification time moves on even when the text is the same.
        EXPECT_NE(stored.document.modified_at, "2001-01-01T00:00:00+00:00");
        // The page's entry, cleaned; none of the save's own although the text changed.
        ASSERT_EQ(stored.document.doc_history.size(), old_history + 1);
        EXPECT_EQ(json::to_string(stored.document.doc_history.back()),
                  R"({"del":"","ins":", and more","pos":11,"t":5})");
    }
}

// The JSON is written out by hand and the whole answer is compared, which shows that
// session_end_at is present as null and not left out.
TEST_F(SaveDocumentTest, RefusalWithoutADeadlineAnswersNullForTheSessionEnd) {
    store(closed_assignment("c1"));
    auto answer = call("save_document", R"({"request":{"assignment_id":"c1","student_name":"Ada",)"
                                        R"("markdown":"changed","url_history":[],)"
                                        R"("violations":[],"focused":true}})");
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text,
              R"({"status":"Editing is locked right now.","persisted":false,"schedule_open":false,)"
              R"("session_end_at":null,"hid_active":false,)"
              R"("input_monitoring":"Software input blocking unavailable"})");
    // A refused save does not create a document where there was none.
    EXPECT_TRUE(document_bytes("c1").empty());
}

TEST_F(SaveDocumentTest, OwnTemporaryAccessLetsThatStudentChangeTheText) {
    edu::Assignment assignment = closed_assignment("p1");
    // Access is stored under the normalized name, so the key has to be made by the same function
    // that the assignment offers for it.
    assignment.student_temporary_access_until[edu::Assignment::normalized_student_key("Ada")] =
        "2099-01-01T00:00:00+00:00";
    store(assignment);

    app::SaveDocumentRequest request = request_for("p1", "Written during my extension");
    // Different case and surrounding spaces must lead to the same key as "Ada".
    request.student_name = "  ADA ";
    json::Value granted = save(request);
    EXPECT_TRUE(flag_of(granted, "persisted"));
    EXPECT_TRUE(flag_of(granted, "schedule_open"));
    EXPECT_EQ(stored_payload("p1").document.markdown, "Written during my extension");

    request.student_name = "Bob";
    // The text has to differ from the stored one, because an unchanged text would be saved for Bob
    // even without access.
    request.markdown = "Bob was not granted anything";
    json::Value refused = save(request);
    EXPECT_FALSE(flag_of(refused, "persisted"));
    EXPECT_FALSE(flag_of(refused, "schedule_open"));
    EXPECT_EQ(stored_payload("p1").document.markdown, "Written during my extension");
}

TEST_F(SaveDocumentTest, HistoryEntriesOfAChangedText) {
    // Stored "😀ab" becomes "😀aXb": the change is at code point 2.
    struct Case {
        const char* name;
        std::vector<json::Value> entries;
        // When set, this is the exact text of the cleaned entry. When empty, the test expects the
        // entry that the save makes for inserting "X".
        std::optional<std::string>
            appended;  // the entry kept from the request; none: the save's own
    };
    // In the second row the entries fail for a negative time, for being a bare string, and for a
    // number as "del". In the third, the first entry lacks most members, while the second is kept
    // although position 40 lies far beyond the text; its unusable absolute_wall_ms is dropped
    // without costing the entry.
    const std::vector<Case> cases = {
        {"no entries", {}, std::nullopt},
        {"every entry refused",
         {json::Value::object({{"t", -1}, {"pos", 0u}, {"del", ""}, {"ins", "X"}}), "X",
          json::Value::object({{"t", 1u}, {"pos", 2u}, {"del", 5u}, {"ins", "X"}})},
         std::nullopt},
        {"one usable entry, unrelated to the change",
         {json::Value::object({{"pos", 0u}}),
          json::Value::object(
              {{"t", 9u}, {"pos", 40u}, {"del", "q"}, {"ins", ""}, {"absolute_wall_ms", "x"}})},
         R"({"del":"q","ins":"","pos":40,"t":9})"},
    };
    edu::Assignment assignment = app_test::open_assignment("h1", false, false);
    store(assignment);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The literal is split because a hex escape takes in as many hex digits as follow: "ab"
        // directly after \x80 would become part of it. Writing the document again for each case
        // also resets the text and history.
        write_old_document(assignment,
                           "\xF0\x9F\x98\x80"
                           "ab");
        const std::size_t old_history = stored_payload("h1").document.doc_history.size();
        app::SaveDocumentRequest request = request_for("h1",
                                                       "\xF0\x9F\x98\x80"
                                                       "aXb");
        request.doc_history_entries = c.entries;
        EXPECT_TRUE(flag_of(save(request), "persisted"));

        const auto history = stored_payload("h1").document.doc_history;
        // One entry is added in all cases, either the usable one from the request or the save's
        // own, and not both.
        ASSERT_EQ(history.size(), old_history + 1);
        if (c.appended) {
            EXPECT_EQ(json::to_string(history.back()), *c.appended);
            continue;
        }
        const json::Value last = json::to_value(history.back());
        const json::Value* t = last.find("t");
        // Stops the test before the pointer is used below. The time comes from the clock, so it is
        // read from the entry and put into the expected text.
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(json::to_string(history.back()),
                  fmt::format(R"({{"absolute_wall_ms":{0},"del":"","ins":"X","pos":2,"t":{0}}})",
                              t->as_u64().value_or(0)));
    }
}

TEST_F(SaveDocumentTest, FailuresAnswerTheirTextAndLeaveTheFileAsItWas) {
    // An assignment can be stored under an identifier with a slash, but that identifier is refused
    // as the name of a document file.
    store(app_test::open_assignment("a/b", false, false));
    EXPECT_EQ(save_failure(request_for("a/b", "text")), app::invalid_document_id_error("a/b"));

    EXPECT_EQ(save_failure(request_for("nope", "text")), "Assignment not found: nope");

    store(app_test::open_assignment("bad", false, false));
    {
        // The inner scope closes the stream, so the content is on disk before its bytes are read
        // for the comparison.
        std::ofstream out(document_path("bad"), std::ios::binary);
        out << R"({"version":1,"format":"inkwarden-edu-doc-encrypted-v1","nonce_hex":"zz"})";
    }
    // Taken before both the load and the save, so the final check covers a change made by either.
    const std::string bad_bytes = document_bytes("bad");
    // The expected message comes from the loader itself: the save must pass that error on
    // unchanged, and the test does not depend on its wording.
    auto expected = edu::load_or_recover_edu_document(document_path("bad"));
    ASSERT_FALSE(expected.has_value());
    EXPECT_EQ(save_failure(request_for("bad", "text")), expected.error());
    EXPECT_EQ(document_bytes("bad"), bad_bytes);
}

TEST_F(SaveDocumentTest, RequestIsReadByKeyOrAsAnArray) {
    store(app_test::open_assignment("r1", false, false));
    // Without doc_history_entries; with a key the record does not have.
    auto by_key = call("save_document",
                       R"({"request":{"assignment_id":"r1","student_name":"Ada","markdown":"one",)"
                       R"("url_history":[],"violations":[],"focused":false,"unknown":1}})");
    ASSERT_TRUE(by_key.ok) << by_key.text;
    EXPECT_EQ(stored_payload("r1").document.markdown, "one");

    // In an array the values are matched by position, in the order used in request_for: id, name,
    // text, history entries, visits, violations, focused. A field put in between would shift those
    // after it.
    auto by_array = call("save_document", R"({"request":["r1","Ada","two",[],[],[],true]})");
    ASSERT_TRUE(by_array.ok) << by_array.text;
    EXPECT_EQ(stored_payload("r1").document.markdown, "two");

    // Unlike doc_history_entries, the focused member has no default, so leaving it out fails the
    // request and the stored text stays "two".
    auto missing = call("save_document",
                        R"({"request":{"assignment_id":"r1","student_name":"Ada","markdown":"x",)"
                        R"("url_history":[],"violations":[]}})");
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.text.find("missing field `focused`"), std::string::npos) << missing.text;
    EXPECT_EQ(stored_payload("r1").document.markdown, "two");
}

TEST_F(SaveDocumentTest, CommandsNeedTheRuntimeState) {
    store(app_test::open_assignment("s1", false, false));
    // Declared before the shell that is built from its hooks, so it is destroyed after it.
    app::StudentApp bare_student;
    platform::HeadlessShell bare(app_test::test_config(), bare_student.hooks());
    const char* save_args = R"({"request":{"assignment_id":"s1","student_name":"Ada",)"
                            R"("markdown":"x","url_history":[],"violations":[],"focused":true}})";
    const char* publish_args = R"({"request":{"assignment_id":"s1","student_name":"Ada",)"
                               R"("url_history":[],"violations":[],"focused":true}})";
    for (auto [name, args] :
         {std::pair{"save_document", save_args}, std::pair{"publish_live_session", publish_args}}) {
        // The assignment exists, so the error has to come from the lacking runtime state, which
        // the text is expected to mention.
        auto answer = bare.call(name, args);
        EXPECT_FALSE(answer.ok) << name;
        EXPECT_NE(answer.text.find("runtime"), std::string::npos) << answer.text;
    }
    EXPECT_TRUE(document_bytes("s1").empty());
    EXPECT_TRUE(backend->requests().empty());
}

// Several saves and recoveries of one document at once, as the pool runs them.
TEST_F(SaveDocumentTest, OverlappingSavesKeepEveryHistoryEntry) {
    store(app_test::open_assignment("o1", false, false));
    // The threads send this same text again, so the save has no change of its own to record and
    // the history grows only by the entries sent.
    write_old_document(app_test::open_assignment("o1", false, false), "Stored text");
    const std::size_t old_history = stored_payload("o1").document.doc_history.size();

    constexpr unsigned threads = 6;
    constexpr unsigned saves = 6;
    // One slot for each thread, so the threads write to different strings and need no lock.
    std::vector<std::string> failures(threads);
    {
        // A jthread joins when it is destroyed, so the end of this block waits for all saves. The
        // objects captured by reference are declared outside it and live longer.
        std::vector<std::jthread> running;
        for (unsigned thread = 0; thread < threads; ++thread) {
            // The thread number is captured by value because the loop goes on changing its
            // variable while the threads run.
            running.emplace_back([&, thread] {
                for (unsigned i = 0; i < saves; ++i) {
                    app::SaveDocumentRequest request = request_for("o1", "Stored text");
                    // The time identifies the save: thread 5 in its round 5 sends 505. Numbers
                    // cannot collide as long as a thread makes no more than 100 saves.
                    request.doc_history_entries = {
                        json::Value::object({{"t", std::uint64_t{thread * 100 + i}},
                                             {"pos", 0u},
                                             {"del", ""},
                                             {"ins", ""}})};
                    auto saved = app::save_document_blocking(std::move(request), "status", false);
                    if (!saved || !saved->persisted)
                        failures[thread] = saved ? saved->status : saved.error();
                }
            });
        }
    }
    for (const auto& failure : failures) EXPECT_EQ(failure, "");

    std::set<std::uint64_t> times;
    const auto history = stored_payload("o1").document.doc_history;
    for (std::size_t i = old_history; i < history.size(); ++i) {
        const json::Value entry = json::to_value(history[i]);
        const json::Value* t = entry.find("t");
        ASSERT_NE(t, nullptr);
        times.insert(t->as_u64().value_or(999999));
    }
    // Six threads with six saves make 36 new entries. The count reveals a lost entry, and the
    // number of distinct times reveals one that was stored twice in place of another.
    EXPECT_EQ(history.size(), old_history + threads * saves);
    EXPECT_EQ(times.size(), threads * saves);
}

TEST_F(SaveDocumentTest, RecoveryRunningBesideASaveDoesNotRevertIt) {
    // A document signed by another installation's key (stored as a plain signed document,
    // which this installation can read) is recovered by whoever reads it first: the save,
    // or a load (opening the assignment, a linked reference, a publish with replay).
    const edu::Assignment assignment = app_test::open_assignment("v1", false, false);
    store(assignment);
    std::array<std::uint8_t, 32> other_secret{};
    // A random secret makes the signing key differ from this installation's own, which is what
    // calls for recovery.
    support::random_bytes(other_secret);
    const auto other_key = core::SigningKey::from_secret(other_secret);
    const std::string foreign = json::to_string(edu::EduDocument::new_with_signing_key(
        edu::new_edu_document_payload(assignment, "Ada", "Old text"), other_key));

    // Which thread reaches the file first varies from run to run, so the race is repeated to meet
    // more than one order.
    for (int round = 0; round < 20; ++round) {
        {
            // Puts the foreign document back, since the previous round left a recovered one. The
            // scope closes the file before the threads start.
            std::ofstream out(document_path("v1"), std::ios::trunc);
            out << foreign;
        }
        // The text differs in each round, so a result left over from the round before cannot pass.
        const std::string text = fmt::format("New text {}", round);
        // Starts as an error, so a save that never assigned its result would be reported as "not
        // run". One thread writes it, and it is read after the join.
        std::expected<app::SaveResult, std::string> saved = std::unexpected("not run");
        {
            std::vector<std::jthread> running;
            running.emplace_back([&] {
                saved = app::save_document_blocking(request_for("v1", text), "status", false);
            });
            for (int reader = 0; reader < 3; ++reader) {
                // The loaded result is dropped on purpose: what matters is that a load may write
                // the recovered document back.
                running.emplace_back(
                    [&] { (void)edu::load_or_recover_edu_document(document_path("v1")); });
            }
        }
        ASSERT_TRUE(saved.has_value()) << saved.error();
        ASSERT_TRUE(saved->persisted);
        // A load that read "Old text" before the save and wrote its recovery after it would bring
        // the old text back. The new text must be there whatever the order was.
        ASSERT_EQ(stored_payload("v1").document.markdown, text) << "round " << round;
    }
}

}  // namespace
