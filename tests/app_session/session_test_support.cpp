/*
 * Builds the surroundings of a session test and gives the test its tools to arrange and inspect
 * them. Setup goes from the folders to the fake backend, then to a student application aimed at
 * that backend's origin, and last starts the headless shell; teardown closes the application
 * before it drops the backend. The store helpers write files through the edu save functions, and a
 * test then runs commands by name. What the application did is read from two logs, the backend's
 * requests and the shell's operations.
 */
#include "tests/app_session/session_test_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/session_helpers.h"
#include "edu/store/paths.h"
#include "edu/store/storage.h"
#include "support/json/json.h"
#include "tests/common/key_environment.h"

namespace session_test {

void SessionTest::SetUp() {
    AppTest::SetUp();
    ASSERT_TRUE(edu::ensure_app_dirs().has_value());
    // The record is reached through a free function, not through the fixture, so one left by an
    // earlier test could still be there. Teardown clears it again for the next test.
    app::clear_active_assignment_close_record();
    backend = std::make_unique<fake::Backend>();
    // The background open record of a load always succeeds unless a test says otherwise.
    backend->handle_default([](const fake::Request& request) {
        // A POST to /x/open gets 200 and an empty object; any other request that reaches this
        // handler gets 404 with an empty body.
        if (request.method == "POST" && request.path.ends_with("/open"))
            return fake::Reply::json(200, "{}");
        return fake::Reply::json(404, "");
    });
    app::StudentApp::Options options;
    // The origin comes from the running backend, so the backend has to be made before the
    // application.
    options.backend = edu::BackendClient(backend->origin(), std::chrono::seconds(5));
    open_student(std::move(options), app_test::test_config(),
                 [](platform::AppHooks& hooks) { hooks.setup = nullptr; });
    shell->start();
    // Drops what starting the shell logged, so a test sees just the operations it caused.
    shell->clear_operations();
}

void SessionTest::TearDown() {
    // The application goes first because its client still points at the backend destroyed next.
    close_student();
    backend.reset();
    app::clear_active_assignment_close_record();
    StudentTest::TearDown();
}

void SessionTest::store(const edu::Assignment& assignment) const {
    auto saved = edu::save_assignment(
        edu::student_assignments_dir() / edu::assignment_file_name(assignment), assignment);
    // A failed ASSERT leaves this helper only: the calling test is marked as failed but runs on.
    ASSERT_TRUE(saved.has_value()) << saved.error();
}

void SessionTest::store_membership(std::string classroom_id, std::string classroom_name,
                                   std::string join_code, std::string student_name) const {
    edu::ClassroomMembership membership{
        .classroom_id = std::move(classroom_id),
        .classroom_name = std::move(classroom_name),
        .join_code = std::move(join_code),
        .student_name = std::move(student_name),
        .joined_at = "2026-01-05T09:00:00+01:00",
    };
    auto saved = edu::save_membership(membership);
    ASSERT_TRUE(saved.has_value()) << saved.error();
}

void SessionTest::store_document(const edu::Assignment& assignment, std::string student_name,
                                 std::string markdown) const {
    edu::EduDocumentPayload payload =
        edu::new_edu_document_payload(assignment, std::move(student_name), "");
    // The text is set after the payload was made from an empty one, so no edit accounts for it.
    // These changes must come before the save, which signs the document.
    payload.document.markdown = std::move(markdown);
    payload.document.doc_history.clear();
    payload.document.modified_at = "2026-02-03T10:11:12+01:00";
    auto saved = edu::save_edu_document(document_path(assignment.id), payload);
    ASSERT_TRUE(saved.has_value()) << saved.error();
}

std::filesystem::path SessionTest::document_path(std::string_view assignment_id) const {
    return edu::student_documents_dir() / (std::string(assignment_id) + ".iwe");
}

platform::HeadlessShell::Answer SessionTest::call(std::string_view name,
                                                  std::string_view args) const {
    return shell->call(name, args);
}

std::vector<fake::Request> SessionTest::requests_to(std::string_view method,
                                                    std::string_view path) const {
    std::vector<fake::Request> matching;
    // Method and path are compared whole, so a request to a longer path does not count.
    for (fake::Request& request : backend->requests())
        if (request.method == method && request.path == path)
            matching.push_back(std::move(request));
    return matching;
}

bool SessionTest::wait_for_request(std::string_view method, std::string_view path) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Looks again every 5 ms, for up to 5 s. A request received before the call counts too.
    while (std::chrono::steady_clock::now() < deadline) {
        if (!requests_to(method, path).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::vector<std::string> SessionTest::view_operations() const {
    std::vector<std::string> matching;
    // The space before the label keeps out names that merely end in it, such as
    // my-student-browser.
    for (std::string& operation : shell->operations())
        if (operation.find(" student-browser") != std::string::npos)
            matching.push_back(std::move(operation));
    return matching;
}

void SessionTest::create_browser_view() const {
    platform::ChildViewConfig config;
    config.label = "student-browser";
    config.window = "main";
    config.url = "https://example.org/";
    config.bounds = platform::Rect{0, 0, 100, 100};
    // The label is read here, before the config is moved away. An existing view keeps its own
    // bounds and address.
    if (!shell->find_webview(config.label)) {
        ASSERT_TRUE(shell->create_child_view(std::move(config)).has_value());
    }
    shell->clear_operations();
}

edu::Assignment classroom_assignment(std::string id) {
    // The id is copied, not moved, because the title needs it again: "a1" gives "Essay a1".
    edu::Assignment assignment = app_test::open_assignment(id, false, false);
    // Cached files are named by course and title: each assignment gets its own.
    assignment.title = "Essay " + id;
    assignment.classroom_id = "c1";
    assignment.classroom_name = "Period 1";
    return assignment;
}

edu::Assignment closed_assignment(std::string id) {
    edu::Assignment assignment = classroom_assignment(std::move(id));
    assignment.temporary_access_until.reset();
    return assignment;
}

std::string request_args(std::string_view assignment_id, std::string_view student_name) {
    // Doubled braces are literal ones in fmt. The JSON writer adds the quotes and escapes, so a
    // name with a quote in it still gives valid JSON: a1 and Ann give
    // {"request":{"assignment_id":"a1","student_name":"Ann"}}.
    return fmt::format(R"({{"request":{{"assignment_id":{},"student_name":{}}}}})",
                       json::to_string(std::string(assignment_id)),
                       json::to_string(std::string(student_name)));
}

std::string assignment_answer_body(const AssignmentAnswer& answer) {
    json::Value body = json::Value::object({});
    // Empty optionals leave their key out instead of writing null; schedule_open and
    // linked_references are written in any case.
    if (answer.assignment) body["assignment"] = json::to_value(*answer.assignment);
    body["schedule_open"] = answer.schedule_open;
    if (answer.session_end_at) body["session_end_at"] = *answer.session_end_at;
    if (answer.canonical_student_name)
        body["canonical_student_name"] = *answer.canonical_student_name;
    body["linked_references"] = json::to_value(answer.linked_references);
    return json::to_string(body);
}

std::string assignment_path(std::string_view assignment_id) {
    return fmt::format("/api/edu/student/assignments/{}", assignment_id);
}

}  // namespace session_test
