#include "app/saving.h"

#include <fmt/format.h>

#include <utility>

#include "app/config.h"
#include "app/input.h"
#include "app/session_helpers.h"
#include "core/editor.h"
#include "edu/document/document.h"
#include "edu/store/storage.h"
#include "support/time.h"
#include "support/unicode.h"

namespace app {

namespace {

// The edit-history entry a save makes itself when the page brought none for a changed text:
// the change at the wall-clock millisecond, which goes into both `t` and `absolute_wall_ms`.
core::HistoryEdit synthesized_history_entry(const core::TextChange& change) {
    const std::uint64_t wall_ms = edu::now_ns() / 1'000'000;
    return core::HistoryEdit{
        .absolute_wall_ms = wall_ms,
        .del = change.del,
        .ins = change.ins,
        .pos = change.pos,
        .t = wall_ms,
    };
}

// Puts the request into the stored payload: the student's name, the text, the new history
// entries (or one of its own for a changed text when none is usable), and the page's complete
// lists, which replace the stored ones. Keystroke records are never carried past a save.
void merge_save_request(edu::EduDocumentPayload& payload, SaveDocumentRequest& request) {
    std::string stored_text = std::move(payload.document.markdown);
    payload.student_name = std::move(request.student_name);
    payload.document.markdown = request.markdown;
    payload.document.session_keystrokes.clear();
    std::uint64_t appended =
        edu::append_doc_history_entries(payload.document.doc_history, request.doc_history_entries);
    if (appended == 0) {
        if (auto change = core::build_text_change(stored_text, request.markdown))
            payload.document.doc_history.push_back(synthesized_history_entry(*change));
    }
    payload.url_history = std::move(request.url_history);
    payload.violations = std::move(request.violations);
    edu::touch_payload(payload);
}

std::string live_session_id(const PublishLiveSessionRequest& request,
                            const edu::Assignment& assignment) {
    return fmt::format("{}:{}", request.student_name, assignment.id);
}

std::string replay_id(const PublishLiveSessionRequest& request, const edu::Assignment& assignment) {
    return fmt::format("replay:{}:{}", request.student_name, assignment.id);
}

// Whether the publish reads the stored document: for a replay, which carries the history as
// saved, and when the request brings nothing of the text or history to build one from.
bool publish_reads_document(const PublishLiveSessionRequest& request) {
    if (request.include_replay) return true;
    return !request.markdown && !request.current_text && !request.current_text_checkpoint &&
           request.doc_history_entries.empty();
}

// Whether the backend gets the whole history: only on a publish that stands on no earlier one
// (no base values, no checkpoint, no tail).
bool publish_sends_whole_history(const PublishLiveSessionRequest& request) {
    return !request.history_base_count && !request.history_base_t &&
           !request.current_text_checkpoint && request.doc_history_entries.empty();
}

}  // namespace

std::expected<SaveResult, std::string> save_document_blocking(SaveDocumentRequest request,
                                                              std::string input_monitoring,
                                                              bool hid_active) {
    auto assignment = edu::find_assignment(request.assignment_id);
    if (!assignment) return std::unexpected(assignment.error());
    auto path = document_path_for(*assignment);
    if (!path) return std::unexpected(path.error());
    // Held from reading the stored payload to the rename of the new file, so that a
    // save or recovery of the same document running beside this one is not lost.
    const edu::DocumentLock lock(*path);
    auto payload = payload_for_assignment(*assignment, request.student_name);
    if (!payload) return std::unexpected(payload.error());

    const bool editable = edu::editing_allowed(*assignment, support::now_local(),
                                               request.student_name, request.focused);
    ScheduleState schedule = schedule_state_for(*assignment, request.student_name);

    SaveResult result{
        .status = std::string(editing_locked_status),
        .persisted = false,
        .schedule_open = schedule.open,
        .session_end_at = std::move(schedule.session_end_at),
        .hid_active = hid_active,
        .input_monitoring = std::move(input_monitoring),
    };
    // An unchanged text is saved in every case; a change needs an editable assignment.
    if (request.markdown != payload->document.markdown && !editable) return result;

    merge_save_request(*payload, request);
    if (auto saved = edu::save_edu_document(*path, *payload); !saved)
        return std::unexpected(saved.error());
    result.status = std::string(save_complete_status);
    result.persisted = true;
    return result;
}

std::expected<LivePublication, std::string> build_live_publication(
    const PublishLiveSessionRequest& request) {
    auto assignment = edu::find_assignment(request.assignment_id);
    if (!assignment) return std::unexpected(assignment.error());

    edu::EduDocumentPayload payload;
    if (publish_reads_document(request)) {
        auto stored = payload_for_assignment(*assignment, request.student_name);
        if (!stored) return std::unexpected(stored.error());
        payload = std::move(*stored);
    } else {
        // Built from the request alone: the starter text never stands in for the page's text.
        payload = edu::new_edu_document_payload(*assignment, request.student_name, "");
        payload.document.markdown = request.markdown.value_or(request.current_text.value_or(""));
        payload.document.doc_history.assign(request.doc_history_entries.begin(),
                                            request.doc_history_entries.end());
    }
    payload.student_name = request.student_name;
    payload.url_history = request.url_history;
    payload.violations = request.violations;
    if (request.markdown) payload.document.markdown = *request.markdown;

    std::string current_text = payload.document.markdown;
    if (support::trim_white_space(current_text).empty() && request.current_text)
        current_text = *request.current_text;
    std::string last_activity_at = request.last_activity_at.value_or(payload.document.modified_at);
    std::string updated_at = support::format_rfc3339(support::now_local());
    const bool schedule_open = assignment->is_open_at_for_student(
        support::now_local(), std::string_view{request.student_name});

    LivePublication publication;
    edu::LiveStudentSession& session = publication.session;
    session.id = live_session_id(request, *assignment);
    session.assignment_id = assignment->id;
    session.assignment_title = assignment->title;
    session.course = assignment->course;
    session.classroom = assignment->classroom_name;
    session.student_name = request.student_name;
    session.current_text = current_text;
    if (publish_sends_whole_history(request)) {
        session.document_history.reserve(payload.document.doc_history.size());
        for (const core::HistoryEntry& entry : payload.document.doc_history)
            session.document_history.push_back(json::to_value(entry));
    }
    session.document_history_tail = request.doc_history_entries;
    session.history_base_count = request.history_base_count;
    session.history_base_t = request.history_base_t;
    session.keystroke_log = "";
    session.focus_events = request.focus_events;
    session.current_url = request.current_url;
    session.current_url_title = request.current_url_title;
    session.url_history = request.url_history;
    session.violation_count = request.violations.size();
    session.violations = request.violations;
    session.last_activity_at = last_activity_at;
    session.schedule_open = schedule_open;
    session.focused = request.focused;
    session.hid_active = false;
    session.capture_replay = request.include_replay;
    session.replay_session_id = replay_id(request, *assignment);
    session.updated_at = updated_at;
    session.current_text_checkpoint = request.current_text_checkpoint;
    session.client_platform = std::string(live_client_platform);
    session.app_version = std::string(app_version);

    edu::EduReplayRecord& replay = publication.replay;
    replay.id = *session.replay_session_id;
    replay.live_session_id = session.id;
    replay.assignment_id = session.assignment_id;
    replay.assignment_title = session.assignment_title;
    replay.course = session.course;
    replay.classroom = session.classroom;
    replay.student_name = session.student_name;
    replay.current_text = std::move(current_text);
    replay.document_history = std::move(payload.document.doc_history);
    replay.keystroke_log = "";
    replay.focus_events = session.focus_events;
    replay.current_url = session.current_url;
    replay.current_url_title = session.current_url_title;
    replay.url_history = session.url_history;
    replay.violation_count = session.violation_count;
    replay.violations = session.violations;
    replay.last_activity_at = std::move(last_activity_at);
    replay.focused = session.focused;
    replay.hid_active = false;
    replay.start_wall_ns = 0;
    replay.updated_at = std::move(updated_at);
    return publication;
}

std::expected<PresencePublishResult, std::string> publish_live_session_blocking(
    const edu::BackendClient& backend, PublishLiveSessionRequest request) {
    auto publication = build_live_publication(request);
    if (!publication) return std::unexpected(publication.error());
    // The local copy is a convenience: the backend's copy is the one that counts.
    (void)edu::save_live_session(publication->session);
    auto ack = backend.submit_live_session(publication->session);
    if (!ack) return std::unexpected(ack.error());
    // The snapshot is what the answer acknowledges; a replay the backend refuses changes nothing.
    if (request.include_replay) (void)backend.submit_replay_record(publication->replay);
    return PresencePublishResult{
        .status = std::string(presence_updated_status),
        .accepted_history_count = ack->accepted_history_count,
        .latest_history_t = ack->latest_history_t,
        .needs_checkpoint = ack->needs_checkpoint,
        .used_checkpoint = ack->used_checkpoint,
    };
}

void register_saving_commands(Dispatcher& dispatcher) {
    dispatcher.add_async("save_document", async_request_command<SaveDocumentRequest>(
                                              [](CommandContext&, SaveDocumentRequest request) {
                                                  return save_document_blocking(
                                                      std::move(request), current_input_status(),
                                                      false);
                                              },
                                              ManagedStates::runtime));
    dispatcher.add_async("publish_live_session",
                         async_request_command<PublishLiveSessionRequest>(
                             [](CommandContext& context, PublishLiveSessionRequest request) {
                                 return publish_live_session_blocking(context.backend,
                                                                      std::move(request));
                             },
                             ManagedStates::runtime));
}

}  // namespace app
