/*
 * Publishes live sessions through the headless shell and checks four places for the result: the
 * answer text, the request bodies recorded by the fake backend, the snapshot in the local
 * live-sessions directory, and the document file. The fixture stores assignment a1 before a test
 * starts, and a test then decides what the document file holds and which text or history fields
 * the request carries. Those two choices settle whether publishing has to read the document. One
 * test calls the builder directly, to look at the live and replay records before they are sent.
 * Where a test publishes more than once and counts bodies, the backend's log is cleared in
 * between.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/saving.h"
#include "app/session_helpers.h"
#include "edu/store/paths.h"
#include "support/time.h"
#include "tests/app_saving/saving_test_support.h"

namespace {

// The requests carry one visit, one violation and one focus event, with distinct times 2, 3 and 4,
// so a record that lands in the wrong list shows up in a comparison. The single violation is where
// the expected violation_count of 1 comes from.
const edu::UrlVisit visit{
    .t = 2, .url = "https://new.example/", .allowed = true, .source = "navigate"};
const edu::PolicyViolationRecord violation{.t = 3, .kind = "focus_lost", .detail = "left"};
const edu::FocusEvent focus{.t = 4, .state = "blurred", .reason = "window"};

// Keeps the stored assignment as a member, because the helpers need its id for the document path
// and its fields to build a payload.
class PublishTest : public saving_test::SavingTest {
  protected:
    void SetUp() override {
        SavingTest::SetUp();
        assignment = app_test::open_assignment("a1", false, false);
        // The classroom and starter text must be set before store, since the commands look the
        // assignment up by id and do not see this object.
        assignment.classroom_name = "Class 7B";
        assignment.starter_document = "Starter";
        store(assignment);
    }

    // Wraps the request under the "request" key and sends it as JSON text, so the command's
    // argument decoding is part of what is tested.
    platform::HeadlessShell::Answer publish(const app::PublishLiveSessionRequest& request) {
        return call("publish_live_session",
                    json::to_string(
                        app::RequestArgument<app::PublishLiveSessionRequest>{.request = request}));
    }

    // Sets no text, checkpoint or history base. A publish of this request as it stands therefore
    // has to read the document; a test adds one of those fields to choose another source.
    static app::PublishLiveSessionRequest request_for(std::string id) {
        app::PublishLiveSessionRequest request;
        request.assignment_id = std::move(id);
        request.student_name = "Ada";
        request.url_history = {visit};
        request.violations = {violation};
        request.focus_events = {focus};
        request.focused = true;
        return request;
    }

    // The bodies the backend received at `path`, parsed, in order.
    std::vector<json::Value> bodies(std::string_view path) const {
        std::vector<json::Value> found;
        for (const fake::Request& request : backend->requests()) {
            if (request.path != path) continue;
            auto parsed = json::parse(request.body);
            // EXPECT is used because ASSERT cannot return from a function that has a result. A
            // body that does not parse is reported here and left out, so a caller's size check
            // fails as well.
            EXPECT_TRUE(parsed.has_value()) << request.body;
            if (parsed) found.push_back(*parsed);
        }
        return found;
    }
    std::vector<json::Value> live_bodies() const { return bodies("/api/edu/live-sessions"); }
    std::vector<json::Value> replay_bodies() const { return bodies("/api/edu/replays"); }

    // A stored document with a history of its own and a known modification time.
    edu::EduDocumentPayload write_stored_document(std::string text) const {
        // The payload is built from the fixture's assignment and gets one more history entry at t
        // 50. It is returned so that a test can compare what was sent with exactly what was
        // stored.
        edu::EduDocumentPayload payload =
            edu::new_edu_document_payload(assignment, "Ada", std::move(text));
        payload.document.doc_history.push_back(
            json::Value::object({{"t", 50u}, {"pos", 0u}, {"del", ""}, {"ins", "x"}}));
        payload.document.modified_at = "2026-05-01T10:00:00+02:00";
        write_payload(assignment.id, payload);
        return payload;
    }

    // A document file that cannot be read: a publish that reads it fails.
    void write_unreadable_document() const {
        // The stream closes when the function returns, so the whole content is on disk before a
        // publish can open the file.
        std::ofstream out(document_path(assignment.id), std::ios::binary);
        out << "not a document";
    }

    edu::Assignment assignment;
};

// Answers a reference to a shared default value when the key is missing, so calls can be nested
// without null checks. A missing key and a null one then look alike; where the difference matters,
// the test calls find itself.
const json::Value& member(const json::Value& value, std::string_view key) {
    static const json::Value none;
    const json::Value* found = value.find(key);
    return found != nullptr ? *found : none;
}

std::string text(const json::Value& value, std::string_view key) {
    const std::string* found = member(value, key).as_string();
    return found != nullptr ? *found : "<none>";
}

// Turns a list of history entries into one JSON array, so that stored, built and requested
// histories can be compared with a body's member in the same way.
template <class Entry>
json::Value history_value(const std::vector<Entry>& entries) {
    return json::to_value(entries);
}

TEST_F(PublishTest, FirstPublishSendsTheStoredHistoryWholeAndStoresTheSnapshot) {
    const edu::EduDocumentPayload stored = write_stored_document("Hello");
    // Taken before publishing, so that the later comparison shows a write to the document by any
    // difference in its bytes.
    const std::string stored_bytes = document_bytes("a1");
    app::PublishLiveSessionRequest request = request_for("a1");
    // The address is given without a title, which makes the title a null member of the body.
    request.current_url = "https://new.example/";

    auto answer = publish(request);
    ASSERT_TRUE(answer.ok) << answer.text;
    // The whole text is compared, so the names, order and form of the answer's members are fixed
    // by this check too.
    EXPECT_EQ(answer.text, R"({"status":"Presence updated.","accepted_history_count":3,)"
                           R"("latest_history_t":77,"needs_checkpoint":true,)"
                           R"("used_checkpoint":false})");

    auto live = live_bodies();
    ASSERT_EQ(live.size(), 1u);
    const json::Value& body = live[0];
    // The session id is the student name, a colon and the assignment id. The replay id further
    // down is the same text with "replay:" in front.
    EXPECT_EQ(text(body, "id"), "Ada:a1");
    EXPECT_EQ(text(body, "assignment_id"), "a1");
    EXPECT_EQ(text(body, "assignment_title"), "Essay");
    EXPECT_EQ(text(body, "course"), "English");
    EXPECT_EQ(text(body, "classroom"), "Class 7B");
    EXPECT_EQ(text(body, "student_name"), "Ada");
    EXPECT_EQ(text(body, "current_text"), "Hello");
    EXPECT_EQ(member(body, "document_history"), history_value(stored.document.doc_history));
    // These keys belong to a publish that sends a tail or a checkpoint. With a whole history they
    // must be absent, not null.
    for (const char* absent : {"document_history_tail", "history_base_count", "history_base_t",
                               "current_text_checkpoint"})
        EXPECT_EQ(body.find(absent), nullptr) << absent;
    EXPECT_EQ(text(body, "keystroke_log"), "");
    EXPECT_EQ(member(body, "focus_events"), json::to_value(request.focus_events));
    EXPECT_EQ(text(body, "current_url"), "https://new.example/");
    EXPECT_TRUE(member(body, "current_url_title").is_null());
    // Needed beside the null check, which would also pass if the key were missing.
    EXPECT_NE(body.find("current_url_title"), nullptr);
    EXPECT_EQ(member(body, "url_history"), json::to_value(request.url_history));
    EXPECT_EQ(member(body, "violation_count"), json::Value(1u));
    EXPECT_EQ(member(body, "violations"), json::to_value(request.violations));
    // The request has no activity time, so the document's modified_at is used, with its +02:00
    // offset kept and not converted to UTC.
    EXPECT_EQ(text(body, "last_activity_at"), "2026-05-01T10:00:00+02:00");
    EXPECT_EQ(member(body, "schedule_open"), json::Value(true));
    EXPECT_EQ(member(body, "focused"), json::Value(true));
    EXPECT_EQ(member(body, "hid_active"), json::Value(false));
    EXPECT_EQ(member(body, "capture_replay"), json::Value(false));
    EXPECT_EQ(text(body, "replay_session_id"), "replay:Ada:a1");
    EXPECT_EQ(text(body, "client_platform"), "macos");
    EXPECT_EQ(text(body, "app_version"), "0.1.1");
    // The value comes from the clock, so only its form can be checked.
    EXPECT_TRUE(support::parse_rfc3339(text(body, "updated_at")).has_value());

    EXPECT_TRUE(replay_bodies().empty());
    // Publishing reads the document and never writes it.
    EXPECT_EQ(document_bytes("a1"), stored_bytes);

    // The same snapshot is kept in the local store.
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(app_dir / "live-sessions"))
        files.push_back(entry.path());
    // Guards the access to files[0], and shows that one publish leaves one file.
    ASSERT_EQ(files.size(), 1u);
    std::ifstream in(files[0]);
    auto local = json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    ASSERT_TRUE(local.has_value()) << local.error();
    // The comparison includes updated_at, so the stored copy and the sent body must come from the
    // same built snapshot.
    EXPECT_EQ(*local, body);
}

TEST_F(PublishTest, WhereTheTextAndHistoryComeFrom) {
    // The unknown "extra" member is there to show that a tail entry is passed on without being
    // cleaned.
    const json::Value entry =
        json::Value::object({{"t", 90u}, {"pos", 3u}, {"del", ""}, {"ins", "!"}, {"extra", 1u}});
    struct Case {
        const char* name;
        bool unreadable_document;  // else none is stored: a publish that reads gets the starter
        app::PublishLiveSessionRequest request;
        std::string current_text;
        json::Value document_history;
    };
    // Starts from the plain request and applies one case's changes, so a row shows only what sets
    // it apart.
    auto with = [](auto change) {
        app::PublishLiveSessionRequest request = request_for("a1");
        change(request);
        return request;
    };
    const std::vector<Case> cases = {
        {"a base count sends only the tail, even with a text", true, with([&](auto& r) {
             r.history_base_count = 4u;
             r.history_base_t = 70u;
             r.markdown = "New";
             r.doc_history_entries = {entry, "junk"};
         }),
         "New", json::Value::array({})},
        {"a checkpoint alone: no text in either record", true,
         with([](auto& r) { r.current_text_checkpoint = "Full text"; }), "",
         json::Value::array({})},
        {"only a plain text, no document: the starter never shows", false,
         with([](auto& r) { r.current_text = "Plain"; }), "Plain", json::Value::array({})},
        {"a blank text gives way to the plain text", true, with([](auto& r) {
             // A text of nothing but whitespace counts as not given, so the choice moves on to
             // current_text and the result is "Plain".
             r.markdown = " \n";
             r.current_text = "Plain";
         }),
         "Plain", json::Value::array({})},
        {"nothing at all reads the stored document", false, request_for("a1"), "Starter",
         json::Value::array(
             {json::Value::object({{"t", 0u}, {"pos", 0u}, {"del", ""}, {"ins", "Starter"}})})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case may have left an unreadable file. Removing a file that does not exist
        // is no error, so this also works in the first round.
        std::filesystem::remove(document_path("a1"));
        if (c.unreadable_document) write_unreadable_document();
        // With an unreadable document in place, a successful build proves that the file was not
        // read.
        auto built = app::build_live_publication(c.request);
        ASSERT_TRUE(built.has_value()) << built.error();
        EXPECT_EQ(built->session.current_text, c.current_text);
        EXPECT_EQ(built->replay.current_text, c.current_text);
        EXPECT_EQ(history_value(built->session.document_history), c.document_history);
        // The tail, base and checkpoint are copied from the request in all cases, including those
        // where they are empty.
        EXPECT_EQ(built->session.document_history_tail, c.request.doc_history_entries);
        EXPECT_EQ(built->session.history_base_count, c.request.history_base_count);
        EXPECT_EQ(built->session.history_base_t, c.request.history_base_t);
        EXPECT_EQ(built->session.current_text_checkpoint, c.request.current_text_checkpoint);
        // Without a time of its own, the payload's: here always one of this run.
        EXPECT_TRUE(support::parse_rfc3339(built->session.last_activity_at).has_value());
        EXPECT_NE(built->session.last_activity_at, "2026-05-01T10:00:00+02:00");
    }
    // The tail travels as sent, unchecked, in the backend's body too.
    std::filesystem::remove(document_path("a1"));
    // The last case left no document, so the unreadable one is put back to show that the command
    // does not read it either.
    write_unreadable_document();
    auto answer = publish(cases[0].request);
    ASSERT_TRUE(answer.ok) << answer.text;
    auto live = live_bodies();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(member(live[0], "document_history_tail"),
              history_value(cases[0].request.doc_history_entries));
    EXPECT_EQ(member(live[0], "history_base_count"), json::Value(4u));
}

// The live record and the replay take their history from different places: with a base count the
// live one sends a tail, while the replay takes the stored document's whole history. Both use the
// request's "Unsaved" and not the stored "Saved".
TEST_F(PublishTest, ReplayCarriesTheStoredHistoryWithTheRequestsText) {
    const edu::EduDocumentPayload stored = write_stored_document("Saved");
    app::PublishLiveSessionRequest request = request_for("a1");
    request.include_replay = true;
    request.markdown = "Unsaved";
    request.history_base_count = 2u;
    request.doc_history_entries = {
        json::Value::object({{"t", 60u}, {"pos", 5u}, {"del", ""}, {"ins", "!"}})};
    request.last_activity_at = "2026-05-02T08:00:00+00:00";

    auto answer = publish(request);
    ASSERT_TRUE(answer.ok) << answer.text;
    // The size is asserted before indexing. The order counts as well: the snapshot goes out first
    // and the replay second.
    ASSERT_EQ(backend->requests().size(), 2u);
    EXPECT_EQ(backend->requests()[0].path, "/api/edu/live-sessions");
    EXPECT_EQ(backend->requests()[1].path, "/api/edu/replays");

    // Copied, because live_bodies returns a temporary vector and a reference into it would dangle.
    const json::Value live = live_bodies().at(0);
    EXPECT_EQ(text(live, "current_text"), "Unsaved");
    EXPECT_EQ(member(live, "document_history"), json::Value::array({}));
    EXPECT_EQ(member(live, "capture_replay"), json::Value(true));

    const json::Value replay = replay_bodies().at(0);
    EXPECT_EQ(text(replay, "id"), "replay:Ada:a1");
    EXPECT_EQ(text(replay, "live_session_id"), "Ada:a1");
    EXPECT_EQ(text(replay, "classroom"), "Class 7B");
    EXPECT_EQ(text(replay, "current_text"), "Unsaved");
    // The stored history holds the entry at t 50 but not the request's own entry at t 60.
    EXPECT_EQ(member(replay, "document_history"), history_value(stored.document.doc_history));
    EXPECT_EQ(member(replay, "start_wall_ns"), json::Value(0u));
    // The request's own activity time wins over the document's modified_at of 2026-05-01.
    EXPECT_EQ(text(replay, "last_activity_at"), "2026-05-02T08:00:00+00:00");
    EXPECT_EQ(text(replay, "updated_at"), text(live, "updated_at"));
    EXPECT_EQ(member(replay, "violation_count"), json::Value(1u));
    EXPECT_EQ(member(replay, "focus_events"), member(live, "focus_events"));
}

TEST_F(PublishTest, BackendFailures) {
    app::PublishLiveSessionRequest request = request_for("a1");
    request.include_replay = true;

    // A refused replay does not change the answer.
    backend->reply("POST", "/api/edu/replays", fake::Reply::json(500, "{}"));
    auto replay_refused = publish(request);
    ASSERT_TRUE(replay_refused.ok) << replay_refused.text;
    EXPECT_EQ(text(*json::parse(replay_refused.text), "status"), "Presence updated.");

    // A refused snapshot fails the publish, and no replay follows it; the local copy is kept.
    backend->clear_requests();
    // Empties the directory, so a file found there afterwards can only come from the refused
    // publish.
    std::filesystem::remove_all(app_dir / "live-sessions");
    std::filesystem::create_directory(app_dir / "live-sessions");
    backend->reply("POST", "/api/edu/live-sessions", fake::Reply::json(500, "{}"));
    auto live_refused = publish(request);
    EXPECT_FALSE(live_refused.ok);
    EXPECT_EQ(live_refused.text, "live session publish failed: 500 Internal Server Error");
    // One body means that the refused snapshot was sent once and not tried again.
    EXPECT_EQ(live_bodies().size(), 1u);
    EXPECT_TRUE(replay_bodies().empty());
    EXPECT_FALSE(std::filesystem::is_empty(app_dir / "live-sessions"));

    // A local store that cannot take the snapshot does not stop the publish.
    backend->reply("POST", "/api/edu/live-sessions", fake::Reply::json(200, "{}"));
    // The directory is not created again this time, which leaves the snapshot without a place to
    // be stored.
    std::filesystem::remove_all(app_dir / "live-sessions");
    auto unstored = publish(request);
    EXPECT_TRUE(unstored.ok) << unstored.text;

    // The log is cleared so that the emptiness check below covers the unknown assignment alone:
    // the lookup fails before anything is sent.
    backend->clear_requests();
    auto unknown = publish(request_for("zz"));
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.text, "Assignment not found: zz");
    EXPECT_TRUE(backend->requests().empty());
}

TEST_F(PublishTest, UnreadableDocumentFailsOnlyAPublishThatReadsIt) {
    write_unreadable_document();
    auto reading = publish(request_for("a1"));
    EXPECT_FALSE(reading.ok);
    // The document is read before the snapshot is sent, so a failed read leaves the backend
    // untouched.
    EXPECT_TRUE(live_bodies().empty());

    app::PublishLiveSessionRequest with_text = request_for("a1");
    // With a text in the request there is no need for the document, and the same unreadable file
    // no longer matters.
    with_text.markdown = "Typed";
    auto built = publish(with_text);
    EXPECT_TRUE(built.ok) << built.text;

    // An identifier that names no document file: refused where the document is read.
    edu::Assignment slashed = app_test::open_assignment("a/b", false, false);
    store(slashed);
    auto refused = publish(request_for("a/b"));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, app::invalid_document_id_error("a/b"));
    // The same identifier passes once the request brings its own text, because no document path
    // has to be formed from it.
    app::PublishLiveSessionRequest slashed_text = request_for("a/b");
    slashed_text.current_text = "Typed";
    auto slashed_built = publish(slashed_text);
    EXPECT_TRUE(slashed_built.ok) << slashed_built.text;
}

}  // namespace
