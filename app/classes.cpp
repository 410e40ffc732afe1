/*
 * Keeps the local store of classes and assignments in step with the backend and answers the
 * launcher with a fresh listing of that store. Each command enters through a frame that checks its
 * preconditions and then calls one of the public functions. Those talk to the backend first where
 * one is needed, write the outcome to the store, and finish in cached_bootstrap_payload, so the
 * page sees what was stored, not what was sent. Errors travel up as strings in std::expected and
 * end as the command's answer. No state is kept here between calls.
 */
#include "app/classes.h"

#include <unicode/uchar.h>

#include <type_traits>
#include <utility>

#include "app/config.h"
#include "app/input.h"
#include "app/session_helpers.h"
#include "edu/store/paths.h"
#include "edu/store/storage.h"
#include "edu/store/student_sync.h"
#include "support/time.h"
#include "support/unicode.h"

namespace app {

namespace {

// Uses the Unicode property, not an ASCII test, so a no-break space (U+00A0) also separates the
// words of a name. ICU takes a signed 32-bit code point, hence the cast.
bool is_white_space(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

// The number of maximal runs of characters without the White_Space property.
std::size_t name_word_count(std::string_view text) {
    std::size_t words = 0;
    bool in_word = false;
    for (char32_t c : support::code_points(text)) {
        bool white = is_white_space(c);
        // Counts a word at its first character only, on the change from white space to anything
        // else. "  Ana  Maria " gives 2, and an empty or blank text gives 0.
        if (!white && !in_word) ++words;
        in_word = !white;
    }
    return words;
}

// The backend's spelling of the student's name when it sent one that is not blank, trimmed;
// otherwise `fallback` unchanged.
std::string canonical_name_or(const std::optional<std::string>& canonical,
                              std::string_view fallback) {
    // A name that is missing and one that is blank are treated alike, so a blank reply from the
    // backend can't wipe out the name already known. The fallback is not trimmed.
    if (canonical) {
        std::string trimmed = support::trim_white_space(*canonical);
        if (!trimmed.empty()) return trimmed;
    }
    return std::string(fallback);
}

// Removes the classroom's membership, cached classroom and cached assignments. The
// student's documents go only when the student leaves the class: an answer of the
// backend that no longer lists it may be wrong, and the work must survive it.
std::expected<void, std::string> forget_classroom(std::string_view classroom_id,
                                                  edu::Documents documents) {
    // The three deletions run in this order and the first failure ends the sequence with its
    // error; what was deleted before it stays deleted. Only the last step touches documents, and
    // the caller decides through `documents` whether they go.
    if (auto done = edu::delete_membership_by_classroom_id(classroom_id); !done) return done;
    if (auto done = edu::delete_cached_classroom_by_id(classroom_id); !done) return done;
    return edu::delete_student_assignments_by_classroom_id(classroom_id, documents);
}

// One membership of the synchronisation; a failed backend request changes nothing.
std::expected<void, std::string> sync_membership(const edu::BackendClient& backend,
                                                 const edu::ClassroomMembership& membership) {
    auto config = backend.fetch_student_config(membership.join_code, membership.student_name);
    // Reports success so that the loop in sync_bootstrap_payload goes on to the next membership;
    // being offline must not make the whole synchronisation fail. Store errors further down are
    // returned and do stop it.
    if (!config) return {};
    // The request succeeded but the reply holds no classroom. This differs from a failed request,
    // which leaves the cache alone.
    if (!config->classroom) return forget_classroom(membership.classroom_id, edu::Documents::keep);

    const edu::Classroom& classroom = *config->classroom;
    if (auto cached = edu::cache_remote_classroom(classroom); !cached) return cached;

    std::string student_name =
        canonical_name_or(config->canonical_student_name, membership.student_name);
    // The membership is written again only when the name, the classroom's name or the join code
    // differs from the stored one. A teacher renaming the class is enough to trigger it. The
    // joining time is carried over, so an update doesn't look like a new enrolment.
    if (student_name != membership.student_name || classroom.name != membership.classroom_name ||
        classroom.join_code != membership.join_code) {
        edu::ClassroomMembership updated{
            .classroom_id = classroom.id,
            .classroom_name = classroom.name,
            .join_code = classroom.join_code,
            .student_name = std::move(student_name),
            .joined_at = membership.joined_at,
        };
        if (auto saved = edu::save_membership(updated); !saved) return saved;
    }

    // The ids in the backend's reply decide what stays cached for this classroom. With an empty
    // reply the list is empty too, and no cached assignment of the classroom counts as listed.
    std::vector<std::string> listed;
    listed.reserve(config->assignments.size());
    for (const edu::Assignment& assignment : config->assignments) listed.push_back(assignment.id);
    // The documents of assignments no longer listed stay for when they come back.
    if (auto removed = edu::delete_student_assignments_missing_from_classroom(classroom.id, listed,
                                                                              edu::Documents::keep);
        !removed)
        return removed;
    // Runs after the removal, so the listed assignments are stored last, in the form the backend
    // just sent.
    return edu::save_remote_assignments(config->assignments);
}

// Which request record a mark writes into.
enum class RequestKind { access, feedback };

// Shared body of the two public mark functions. It reads the cached assignment, sets one request
// record and writes the whole assignment back. An assignment that can't be found is an error, but
// a blank name returns success before the store is read.
std::expected<void, std::string> mark_cached_assignment_request(
    RequestKind kind, std::string_view assignment_id, std::string_view student_name,
    std::optional<std::string_view> note) {
    std::string name = support::trim_white_space(student_name);
    if (name.empty()) return {};
    auto assignment = edu::find_assignment(assignment_id);
    if (!assignment) return std::unexpected(assignment.error());

    std::string requested_at = support::format_rfc3339(support::now_local());
    // The stored record has no notion of an absent note, so a missing one is kept as an empty
    // string.
    std::string note_text = note ? std::string(*note) : std::string();
    // A new request replaces an earlier one of the same kind, and the record of the other kind is
    // left as it was read.
    if (kind == RequestKind::access) {
        assignment->student_access_request = edu::StudentAccessRequest{
            .student_name = std::move(name),
            .requested_at = std::move(requested_at),
            .note = std::move(note_text),
        };
    } else {
        assignment->student_feedback_request = edu::StudentFeedbackRequest{
            .student_name = std::move(name),
            .requested_at = std::move(requested_at),
            .note = std::move(note_text),
        };
    }

    return edu::replace_cached_assignment(*assignment);
}

// Turns the request's optional string into the optional view that the backend and mark functions
// take. The view points into `note`, so the string must outlive the call it is passed to. An empty
// note stays present and does not become nullopt.
std::optional<std::string_view> note_of(const std::optional<std::string>& note) {
    if (!note) return std::nullopt;
    return std::string_view(*note);
}

// --- Command frames -------------------------------------------------------------------------

void load_bootstrap_command(CommandContext& context, platform::CommandCall& call) {
    // The state is looked up only to confirm that it is there; the payload itself comes from the
    // store.
    auto runtime = managed_state<StudentRuntime>(context.shell, call.name, "runtime");
    if (!runtime) return call.responder.reject(runtime.error());
    // A reported problem gives a successful answer with empty lists, so the launcher can still
    // start. The commands built by plain_runtime_command reject in the same situation.
    if (environment_integrity_problem()) {
        return answer(call.responder,
                      std::expected<BootstrapPayload, std::string>(empty_bootstrap_payload()));
    }
    answer(call.responder, cached_bootstrap_payload());
}

// Backend requests and store writes run inside run_blocking, and the responder is answered once
// their result is in hand. The closure holds its own copy of the backend client and so doesn't
// refer to the context. The integrity check is made inside the work as well and, as in
// load_bootstrap_command, yields the empty payload.
void sync_bootstrap_command(CommandContext& context, platform::CommandCall& call) {
    auto result = context.runtime.run_blocking<BootstrapPayload>(
        [backend = context.backend]() -> std::expected<BootstrapPayload, std::string> {
            if (environment_integrity_problem()) return empty_bootstrap_payload();
            return sync_bootstrap_payload(backend);
        });
    answer(call.responder, result);
}

// A plain command with a "request" record and the "runtime" state:
// work(backend, request) -> std::expected<BootstrapPayload, std::string>.
template <class Request, class Work>
Dispatcher::Plain plain_runtime_command(Work work) {
    // The returned function owns `work`, since it outlives this call inside the dispatcher. The
    // checks go from the request to the managed state to the integrity check, and the first that
    // fails rejects the call, so `work` runs only when all three have passed.
    return [work = std::move(work)](CommandContext& context, platform::CommandCall& call) {
        auto request = read_request<Request>(call);
        if (!request) return call.responder.reject(request.error());
        auto runtime = managed_state<StudentRuntime>(context.shell, call.name, "runtime");
        if (!runtime) return call.responder.reject(runtime.error());
        // The text of the problem becomes the rejection the page receives.
        if (auto problem = environment_integrity_problem()) return call.responder.reject(*problem);
        answer(call.responder, work(context.backend, *request));
    };
}

}  // namespace

// Also the base that cached_bootstrap_payload fills in, so the version, release id and input
// status are set in one place. The input status is read anew on each call, while hid_active always
// starts as false.
BootstrapPayload empty_bootstrap_payload() {
    return BootstrapPayload{
        .assignments = {},
        .memberships = {},
        .app_version = std::string(app_version),
        .app_release_id = release_id(),
        .input_monitoring = current_input_status(),
        .hid_active = false,
    };
}

// The directories are ensured before anything is listed, so a first start finds them in place.
// Both lists must load before the payload is built: one failing list gives an error, never a
// half-filled payload.
std::expected<BootstrapPayload, std::string> cached_bootstrap_payload() {
    if (auto dirs = edu::ensure_app_dirs(); !dirs) return std::unexpected(dirs.error());
    auto assignments = edu::list_assignments(edu::student_assignments_dir());
    if (!assignments) return std::unexpected(assignments.error());
    auto memberships = edu::list_memberships();
    if (!memberships) return std::unexpected(memberships.error());
    BootstrapPayload payload = empty_bootstrap_payload();
    payload.assignments = std::move(*assignments);
    payload.memberships = std::move(*memberships);
    return payload;
}

std::expected<BootstrapPayload, std::string> sync_bootstrap_payload(
    const edu::BackendClient& backend) {
    if (auto dirs = edu::ensure_app_dirs(); !dirs) return std::unexpected(dirs.error());
    // Listed once: what the loop writes or deletes does not change which memberships it visits.
    auto memberships = edu::list_memberships();
    if (!memberships) return std::unexpected(memberships.error());
    // Memberships are handled one after another. A store error ends the loop, and the ones already
    // synchronised keep their new state.
    for (const edu::ClassroomMembership& membership : *memberships) {
        if (auto synced = sync_membership(backend, membership); !synced)
            return std::unexpected(synced.error());
    }
    // The store is listed again because the loop may have renamed, added or removed entries since
    // the first listing.
    return cached_bootstrap_payload();
}

// " ab1c " becomes "AB1C". Going byte by byte is fine for UTF-8, because the bytes of a non-ASCII
// character never fall between 'a' and 'z'.
std::string normalize_join_code(std::string_view code) {
    std::string normalized = support::trim_white_space(code);
    for (char& c : normalized) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return normalized;
}

// Nothing is written until the backend has confirmed the code, so a mistyped code or a failed
// request leaves the store untouched.
std::expected<BootstrapPayload, std::string> join_classroom(const edu::BackendClient& backend,
                                                            const JoinClassroomRequest& request) {
    auto memberships = edu::list_memberships();
    if (!memberships) return std::unexpected(memberships.error());
    // The first class on this computer fixes how the student is known: a full name is asked.
    if (memberships->empty() && name_word_count(request.student_name) < 2)
        return std::unexpected("Please enter your first and last name.");

    auto config =
        backend.fetch_student_join_config(normalize_join_code(request.code), request.student_name);
    if (!config) return std::unexpected(config.error());
    if (!config->classroom) return std::unexpected("No classroom found for that code.");
    const edu::Classroom& classroom = *config->classroom;

    // The classroom and its assignments are stored before the membership. If either write fails,
    // no membership is saved and the class doesn't appear as joined.
    if (auto cached = edu::cache_remote_classroom(classroom); !cached)
        return std::unexpected(cached.error());
    if (auto saved = edu::save_remote_assignments(config->assignments); !saved)
        return std::unexpected(saved.error());

    // The id, name and join code come from the backend's classroom, not from what was typed, so
    // later synchronisations send the backend's own spelling of the code.
    edu::ClassroomMembership membership{
        .classroom_id = classroom.id,
        .classroom_name = classroom.name,
        .join_code = classroom.join_code,
        .student_name = canonical_name_or(config->canonical_student_name, request.student_name),
        .joined_at = support::format_rfc3339(support::now_local()),
    };
    if (auto saved = edu::save_membership(membership); !saved)
        return std::unexpected(saved.error());
    return cached_bootstrap_payload();
}

// The one caller of forget_classroom that removes documents, since here the student chose to
// leave. The answer then lists what remains.
std::expected<BootstrapPayload, std::string> leave_classroom(const LeaveClassroomRequest& request) {
    if (auto forgotten = forget_classroom(request.classroom_id, edu::Documents::remove); !forgotten)
        return std::unexpected(forgotten.error());
    return cached_bootstrap_payload();
}

std::expected<void, std::string> mark_cached_assignment_access_request(
    std::string_view assignment_id, std::string_view student_name,
    std::optional<std::string_view> note) {
    return mark_cached_assignment_request(RequestKind::access, assignment_id, student_name, note);
}

std::expected<void, std::string> mark_cached_assignment_feedback_request(
    std::string_view assignment_id, std::string_view student_name,
    std::optional<std::string_view> note) {
    return mark_cached_assignment_request(RequestKind::feedback, assignment_id, student_name, note);
}

// The backend comes first: if it refuses or can't be reached, the cached assignment isn't marked
// and the launcher doesn't show a request that was never sent.
std::expected<BootstrapPayload, std::string> request_assignment_access(
    const edu::BackendClient& backend, const AssignmentAccessRequestInput& request) {
    auto sent = backend.submit_assignment_access_request(
        request.assignment_id, request.student_name, note_of(request.note));
    if (!sent) return std::unexpected(sent.error());
    if (auto marked = mark_cached_assignment_access_request(
            request.assignment_id, request.student_name, note_of(request.note));
        !marked)
        return std::unexpected(marked.error());
    return cached_bootstrap_payload();
}

// Follows the same order as request_assignment_access, but writes the feedback record.
std::expected<BootstrapPayload, std::string> request_assignment_feedback(
    const edu::BackendClient& backend, const AssignmentFeedbackRequestInput& request) {
    auto sent = backend.submit_assignment_feedback_request(
        request.assignment_id, request.student_name, note_of(request.note));
    if (!sent) return std::unexpected(sent.error());
    if (auto marked = mark_cached_assignment_feedback_request(
            request.assignment_id, request.student_name, note_of(request.note));
        !marked)
        return std::unexpected(marked.error());
    return cached_bootstrap_payload();
}

// The request carries no join code, so it is found by going from the assignment to its classroom
// id and from there to the stored membership. Each missing link ends the call with an error before
// the backend is contacted.
std::expected<void, std::string> resolve_feedback_annotation(
    const edu::BackendClient& backend, const ResolveFeedbackAnnotationRequest& request) {
    auto assignment = edu::find_assignment(request.assignment_id);
    if (!assignment) return std::unexpected(assignment.error());
    if (!assignment->classroom_id) return std::unexpected("Assignment is missing a classroom.");
    auto membership = find_membership_for_classroom_id(*assignment->classroom_id);
    if (!membership) return std::unexpected(membership.error());
    return backend.submit_feedback_annotation_resolution(
        request.assignment_id, membership->join_code, request.student_name, request.annotation_key);
}

// The names are the strings by which the page calls the commands, so they must match on both
// sides. Joining and leaving go through the plain frame, the synchronisation and the three
// commands that submit something through the asynchronous one.
void register_class_commands(Dispatcher& dispatcher) {
    dispatcher.add_plain("load_bootstrap", load_bootstrap_command);
    dispatcher.add_async("sync_bootstrap", sync_bootstrap_command);
    dispatcher.add_plain("join_classroom", plain_runtime_command<JoinClassroomRequest>(
                                               [](const edu::BackendClient& backend,
                                                  const JoinClassroomRequest& request) {
                                                   return join_classroom(backend, request);
                                               }));
    dispatcher.add_plain("leave_classroom",
                         plain_runtime_command<LeaveClassroomRequest>(
                             [](const edu::BackendClient&, const LeaveClassroomRequest& request) {
                                 return leave_classroom(request);
                             }));
    dispatcher.add_async("request_assignment_access",
                         async_request_command<AssignmentAccessRequestInput>(
                             [](CommandContext& context, AssignmentAccessRequestInput request) {
                                 return request_assignment_access(context.backend, request);
                             },
                             ManagedStates::runtime));
    dispatcher.add_async("request_assignment_feedback",
                         async_request_command<AssignmentFeedbackRequestInput>(
                             [](CommandContext& context, AssignmentFeedbackRequestInput request) {
                                 return request_assignment_feedback(context.backend, request);
                             },
                             ManagedStates::runtime));
    // Unlike the two request commands, this one asks for no managed state, and it answers without
    // a bootstrap payload.
    dispatcher.add_async("resolve_feedback_annotation",
                         async_request_command<ResolveFeedbackAnnotationRequest>(
                             [](CommandContext& context, ResolveFeedbackAnnotationRequest request) {
                                 return resolve_feedback_annotation(context.backend, request);
                             },
                             ManagedStates::none));
}

}  // namespace app
