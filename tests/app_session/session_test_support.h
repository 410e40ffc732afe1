#pragma once
// The fixture of the session tests: a private application directory with its folders, the
// user's data folder (and so the signing key) in a temporary folder with an in-memory key store,
// a fake backend, and the student application on a headless shell whose windows exist (the
// setup hook, which starts the watcher, is left out).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/student_app.h"
#include "edu/document/document.h"
#include "edu/records/records.h"
#include "platform/shell/headless_shell.h"
#include "tests/app/app_test_support.h"
#include "tools/fake_backend.h"

namespace session_test {

class SessionTest : public app_test::StudentTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Caches the assignment in the store as the bootstrap does.
    void store(const edu::Assignment& assignment) const;
    // Stores a membership of the classroom.
    void store_membership(std::string classroom_id, std::string classroom_name,
                          std::string join_code, std::string student_name) const;
    // Writes a signed document of the student with the text and no history.
    void store_document(const edu::Assignment& assignment, std::string student_name,
                        std::string markdown) const;
    std::filesystem::path document_path(std::string_view assignment_id) const;

    platform::HeadlessShell::Answer call(std::string_view name, std::string_view args) const;
    // The requests the backend received with this method and path.
    std::vector<fake::Request> requests_to(std::string_view method, std::string_view path) const;
    // Waits until the backend received such a request; false after a few seconds.
    bool wait_for_request(std::string_view method, std::string_view path) const;
    // The operations of the shell on the study-browser view, in order.
    std::vector<std::string> view_operations() const;
    // Creates the study-browser view over the main window, unless it exists; clears the
    // operations.
    void create_browser_view() const;

    std::unique_ptr<fake::Backend> backend;
};

// An assignment in classroom "c1" that is open for everyone now.
edu::Assignment classroom_assignment(std::string id);
// An assignment that is not open for anybody: no window, no temporary access.
edu::Assignment closed_assignment(std::string id);

// `"request":{"assignment_id":..,"student_name":..}` as a whole arguments object.
std::string request_args(std::string_view assignment_id, std::string_view student_name);

// The body of the backend's answer to an assignment request.
struct AssignmentAnswer {
    std::optional<edu::Assignment> assignment;
    bool schedule_open = false;
    std::optional<std::string> session_end_at;
    std::optional<std::string> canonical_student_name;
    std::vector<edu::LinkedAssignmentReference> linked_references;
};
std::string assignment_answer_body(const AssignmentAnswer& answer);

// The path of the backend's assignment request.
std::string assignment_path(std::string_view assignment_id);

}  // namespace session_test
