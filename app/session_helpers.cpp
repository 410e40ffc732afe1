/*
 * Derives what a session works with from an assignment: the document path, the payload to edit and
 * the access state for a student. Failures travel as error strings, so a refused path or a failed
 * load leaves payload_for_assignment before a new payload is considered. Apart from that, one
 * optional close record is shared by the whole process; its functions lock the slot's mutex for a
 * single step and return values, not references into the slot.
 */
#include "app/session_helpers.h"

#include <fmt/format.h>

#include <mutex>
#include <utility>

#include "edu/store/paths.h"
#include "edu/store/storage.h"

namespace app {

namespace {

// The record is touched only with the mutex held; an empty optional means that no session is
// remembered.
struct CloseRecordSlot {
    std::mutex mutex;
    std::optional<ActiveAssignmentCloseRecord> record;
};

// Created on first use; lives until the process ends.
CloseRecordSlot& close_record_slot() {
    // Initialisation of a local static is thread-safe, so first calls on two threads still get the
    // same slot and mutex.
    static CloseRecordSlot slot;
    return slot;
}

}  // namespace

std::string invalid_document_id_error(std::string_view assignment_id) {
    return fmt::format("Invalid assignment id for a document file: {}", assignment_id);
}

std::expected<std::filesystem::path, std::string> document_path_for(
    const edu::Assignment& assignment) {
    auto path = edu::student_document_path(assignment.id);
    if (!path) return std::unexpected(invalid_document_id_error(assignment.id));
    return std::move(*path);
}

std::expected<edu::EduDocumentPayload, std::string> payload_for_assignment(
    const edu::Assignment& assignment, std::string_view student_name) {
    auto path = document_path_for(assignment);
    if (!path) return std::unexpected(std::move(path.error()));
    auto document = edu::load_or_recover_edu_document(*path);
    if (!document) return std::unexpected(std::move(document.error()));
    // A failed load has already returned, so an empty inner value means that no document exists.
    // Only that case reaches the new payload below.
    if (*document)
        return edu::adopt_assignment_starter_document_if_pristine(assignment,
                                                                  std::move((*document)->payload));
    return edu::new_edu_document_payload(assignment, std::string{student_name},
                                         assignment.starter_document);
}

ScheduleState schedule_state_at(const edu::Assignment& assignment, std::string_view student_name,
                                const support::OffsetDateTime& now, const date::time_zone* zone) {
    ScheduleState state;
    state.open = assignment.is_open_at_for_student(now, student_name);
    // Asked for whether or not the assignment is open, so the two fields are independent; without
    // a deadline session_end_at stays empty.
    if (auto deadline = assignment.current_access_deadline_for_student(now, student_name, zone))
        state.session_end_at = support::format_rfc3339(*deadline);
    return state;
}

ScheduleState schedule_state_for(const edu::Assignment& assignment, std::string_view student_name,
                                 const date::time_zone* zone) {
    return schedule_state_at(assignment, student_name, support::now_local(zone), zone);
}

std::expected<edu::ClassroomMembership, std::string> find_membership_for_classroom_id(
    std::string_view classroom_id) {
    auto memberships = edu::list_memberships();
    if (!memberships) return std::unexpected(std::move(memberships.error()));
    for (auto& membership : *memberships) {
        // The entry can be moved out because the list is local and the search ends here.
        if (membership.classroom_id == classroom_id) return std::move(membership);
    }
    return std::unexpected(fmt::format("Classroom membership not found: {}", classroom_id));
}

void remember_active_assignment_close_record(std::string assignment_id, std::string join_code,
                                             std::string student_name) {
    auto& slot = close_record_slot();
    std::lock_guard lock(slot.mutex);
    // Replaces the whole record; an earlier one that was not taken is dropped.
    slot.record = ActiveAssignmentCloseRecord{std::move(assignment_id), std::move(join_code),
                                              std::move(student_name)};
}

void clear_active_assignment_close_record() {
    auto& slot = close_record_slot();
    std::lock_guard lock(slot.mutex);
    slot.record.reset();
}

std::optional<ActiveAssignmentCloseRecord> take_active_assignment_close_record() {
    auto& slot = close_record_slot();
    std::lock_guard lock(slot.mutex);
    // Reading and emptying happen under one lock: of two threads taking at once, one gets the
    // record and the other nullopt.
    return std::exchange(slot.record, std::nullopt);
}

std::optional<ActiveAssignmentCloseRecord> active_assignment_close_record() {
    auto& slot = close_record_slot();
    std::lock_guard lock(slot.mutex);
    // The copy is made before the lock is released, and the slot keeps its record.
    return slot.record;
}

}  // namespace app
