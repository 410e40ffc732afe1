/*
 * Runs the life of an assignment session, from load and start through refresh to close or
 * application quit, and answers the page's commands for it. Each command handler checks its
 * arguments and hands over to a function that combines the cached assignment on disk, the backend
 * and the shell's environment. Load binds the browser and applies the environment before it reads
 * the document, and remembers a close record that close clears and an application quit under
 * lockdown sends. Start applies the environment late, so start and close share an epoch counter:
 * each moves it on, and a waiting apply whose number is no longer current gives up. Failures of
 * the backend are mostly logged and passed over, while failures to find the assignment or apply
 * its environment usually reach the page.
 */
#include "app/session.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <chrono>
#include <map>
#include <thread>
#include <utility>

#include "app/browser.h"
#include "app/flags.h"
#include "app/input.h"
#include "app/lockdown.h"
#include "app/student_app.h"
#include "edu/document/replay.h"
#include "edu/store/debug_log.h"
#include "edu/store/paths.h"
#include "edu/store/storage.h"
#include "support/unicode.h"

namespace app {

namespace {

const char* bool_text(bool value) { return value ? "true" : "false"; }

// Milliseconds since `start` on the monotonic clock.
std::int64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
    // The steady clock keeps the figure right when the wall clock is set during a load. The cast
    // drops fractions, so 1.9 ms is logged as 1.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

// Tells the backend of the opening on the run time's workers: the application waits for them
// before it ends, so the call never outlives what it uses (a thread of its own could still be
// inside the HTTP client while the program's statics are destroyed).
void record_assignment_open_in_background(AsyncRuntime& runtime, const edu::BackendClient& backend,
                                          std::string assignment_id, std::string join_code,
                                          std::string student_name) {
    // The job takes its own copy of the backend client and owns the three strings, because the
    // caller's references may be gone by the time a worker runs it.
    runtime.spawn([backend, assignment_id = std::move(assignment_id),
                   join_code = std::move(join_code), student_name = std::move(student_name)] {
        auto recorded =
            backend.record_student_assignment_open(assignment_id, join_code, student_name);
        // By now the load may already have answered the page, so a failure can only be logged.
        if (!recorded)
            edu::student_debug_log(
                "load_assignment.record_open_failed",
                fmt::format("assignment_id={} error={}", assignment_id, recorded.error()));
    });
}

}  // namespace

// Counts in one pass, at the first character of each run, so a word that ends the text needs no
// closing step. For " ab  c" the count rises at 'a' and again at 'c', giving 2; 'b' finds in_word
// already set. Punctuation is not a separator: "well-known" is one word. Empty text gives 0.
std::uint64_t linked_word_count(std::string_view text) {
    std::uint64_t words = 0;
    bool in_word = false;
    for (char32_t c : support::code_points(text)) {
        const bool white = u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
        if (!white && !in_word) ++words;
        in_word = !white;
    }
    return words;
}

edu::BrowserPage browser_placeholder_page(const std::optional<std::string>& home_url) {
    edu::BrowserPage page;
    // Without a home address the title and preview stay unset as well, so the page cannot announce
    // a browser that has nowhere to go.
    if (!home_url) return page;
    page.url = *home_url;
    page.title = browser_placeholder_title;
    page.body_preview = browser_placeholder_preview;
    return page;
}

// A disabled browser, a blank address and one that does not normalise all give the same empty
// answer; callers get no reason and treat each as "no home page".
std::optional<std::string> browser_home_url(const edu::BrowserPolicy& policy) {
    if (!policy.browser_enabled) return std::nullopt;
    // Trimmed first, so that an address of spaces alone counts as blank.
    const std::string home = support::trim_white_space(policy.home_url);
    if (home.empty()) return std::nullopt;
    auto normalized = edu::normalize_url(home);
    if (!normalized) return std::nullopt;
    return std::move(*normalized);
}

// Works from the disk alone. An id that is not cached is left out, whereas a cached assignment
// without readable text by this student still gets an entry, with available false, word count 0
// and empty text. An id listed twice yields two entries, since nothing here removes duplicates.
std::vector<edu::LinkedAssignmentReference> linked_assignment_references_for(
    const edu::Assignment& assignment, std::string_view student_name) {
    std::vector<edu::LinkedAssignmentReference> references;
    // Spares the directory listing for an assignment that links to nothing.
    if (assignment.linked_assignment_ids.empty()) return references;
    // One listing serves every lookup; the first assignment in listing order with an id wins,
    // as in find_assignment.
    auto cached = edu::list_assignments(edu::student_assignments_dir());
    // The linked work is an extra: a listing that fails gives an empty result rather than stopping
    // the load or refresh that asked for it.
    if (!cached) return references;
    // Both names are compared in normalised form, so the key of the asking student is worked out
    // once, before the loop.
    const std::string student_key = edu::Assignment::normalized_student_key(student_name);
    for (const std::string& linked_id : assignment.linked_assignment_ids) {
        if (linked_id == assignment.id) continue;
        const edu::Assignment* linked = nullptr;
        for (const edu::Assignment& candidate : *cached) {
            if (candidate.id == linked_id) {
                linked = &candidate;
                break;
            }
        }
        if (!linked) continue;

        // Stays empty when the path cannot be worked out or the file cannot be loaded or
        // recovered; the entry is then built without text.
        std::optional<edu::EduDocument> document;
        if (auto path = document_path_for(*linked)) {
            if (auto loaded = edu::load_or_recover_edu_document(*path))
                document = std::move(*loaded);
        }
        std::string text;
        std::optional<std::string> modified_at;
        // The document on disk may belong to another student. Its text and its date are used only
        // when the normalised names agree; without this test one student would be shown another's
        // work.
        if (document && edu::Assignment::normalized_student_key(document->payload.student_name) ==
                            student_key) {
            text = support::trim_white_space(document->payload.document.markdown);
            // Set for every matching document, even one whose trimmed text is empty, so an entry
            // can carry a date while available is false.
            modified_at = document->payload.document.modified_at;
        }
        edu::LinkedAssignmentReference reference;
        reference.assignment_id = linked->id;
        reference.title = linked->title;
        reference.course = linked->course;
        reference.classroom_name = linked->classroom_name;
        // Availability and word count must be read before the text is moved into the entry below.
        reference.available = !text.empty();
        reference.word_count = linked_word_count(text);
        reference.markdown = std::move(text);
        reference.modified_at = std::move(modified_at);
        references.push_back(std::move(reference));
    }
    return references;
}

// Each step needs the one before: the cached record gives the classroom, the classroom gives the
// membership, and the membership gives the join code for the backend call. A failure at any of
// them, or when writing the membership or the assignment back, ends the refresh with that step's
// text. The membership is written first, so a new student name stays stored even if the write of
// the assignment then fails.
std::expected<ActiveAssignmentState, std::string> refresh_active_assignment_from_backend(
    const edu::BackendClient& backend, std::string_view assignment_id,
    std::string_view student_name) {
    auto cached = edu::find_assignment(assignment_id);
    if (!cached) return std::unexpected(std::move(cached.error()));
    if (!cached->classroom_id) return std::unexpected(std::string(missing_classroom_message));
    auto membership = find_membership_for_classroom_id(*cached->classroom_id);
    if (!membership) return std::unexpected(std::move(membership.error()));

    auto response =
        backend.fetch_student_assignment(assignment_id, membership->join_code, student_name);
    if (!response) return std::unexpected(std::move(response.error()));

    // Starts as the name passed in and is replaced only by a canonical name that is not blank.
    // Asked for "ana" and answered " Ana ", it becomes "Ana"; answered "  ", it stays "ana". The
    // linked work and the schedule below use the result.
    std::string name{student_name};
    if (response->canonical_student_name) {
        std::string canonical = support::trim_white_space(*response->canonical_student_name);
        if (!canonical.empty()) name = std::move(canonical);
    }
    // Compared with the stored name, not with the one passed in. When the backend sends no
    // canonical name, the caller's name can therefore replace the stored one. Equal names cause no
    // write.
    if (name != membership->student_name) {
        edu::ClassroomMembership renamed = *membership;
        renamed.student_name = name;
        auto saved = edu::save_membership(renamed);
        if (!saved) return std::unexpected(std::move(saved.error()));
    }

    // The backend may answer without an assignment; the cached record then stands and is written
    // back unchanged. After this line cached may have been moved from and must not be read.
    edu::Assignment assignment =
        response->assignment ? std::move(*response->assignment) : std::move(*cached);
    // Written before an earlier file of the assignment goes: the saves, requests and exports
    // running beside this refresh find the record at every moment, and a failed write keeps
    // the cached one.
    if (auto saved = edu::replace_cached_assignment(assignment); !saved)
        return std::unexpected(std::move(saved.error()));

    ActiveAssignmentState state;
    auto local_references = linked_assignment_references_for(assignment, name);
    // The backend's list is taken whole or not at all: one entry in it is enough to set the local
    // list aside, and the two are never merged.
    state.linked_references = response->linked_references.empty()
                                  ? std::move(local_references)
                                  : std::move(response->linked_references);
    const ScheduleState local = schedule_state_for(assignment, name);
    // Revoked access closes the assignment whatever the schedules say. Otherwise one open answer
    // is enough: backend closed and local open gives open.
    state.schedule_open = !assignment.access_revoked && (response->schedule_open || local.open);
    // The local end time only fills in for a missing one from the backend.
    state.session_end_at =
        response->session_end_at ? std::move(response->session_end_at) : local.session_end_at;
    state.input_monitoring = current_input_status();
    state.hid_active = false;
    // Moved last, because the linked work and the local schedule above are worked out from it.
    state.assignment = std::move(assignment);
    return state;
}

// Ends with an error when the assignment is not cached, its schedule is closed, its environment
// cannot be applied or its document cannot be read. A failed refresh is no such error: the load
// carries on with the cached copy. The elapsed times in the log all count from the start of the
// call.
std::expected<LoadedAssignment, std::string> load_assignment(platform::Shell& shell,
                                                             AsyncRuntime& runtime,
                                                             BrowserRuntime& browser,
                                                             const edu::BackendClient& backend,
                                                             const LoadAssignmentRequest& request) {
    const auto start = std::chrono::steady_clock::now();
    const std::string& id = request.assignment_id;
    edu::student_debug_log("load_assignment.start", fmt::format("assignment_id={}", id));
    auto cached = edu::find_assignment(id);
    if (!cached) return std::unexpected(std::move(cached.error()));

    edu::Assignment assignment = std::move(*cached);
    std::optional<ActiveAssignmentState> refreshed;
    // The backend is asked first when lockdown or permission to rejoin is required, or when the
    // cached copy says closed, since that copy may be out of date. Any other assignment opens from
    // the cache, which spares the main thread a wait for the network.
    const bool refresh_needed =
        assignment.policy.require_lockdown || assignment.policy.require_permission_to_rejoin ||
        !assignment.is_open_at_for_student(support::now_local(), request.student_name);
    if (!refresh_needed) {
        edu::student_debug_log("load_assignment.refresh_deferred",
                               fmt::format("assignment_id={}", id));
    } else if (auto state =
                   refresh_active_assignment_from_backend(backend, id, request.student_name)) {
        // A copy, taken before the state is moved into refreshed; the rest of the load works on
        // this assignment.
        assignment = state->assignment;
        refreshed = std::move(*state);
    } else {
        // refreshed stays empty here, so the linked work, schedule and end time below all come
        // from the local calculation.
        edu::student_debug_log("load_assignment.refresh_failed",
                               fmt::format("assignment_id={} error={}", id, state.error()));
    }

    edu::student_debug_log(
        "load_assignment.assignment_found",
        fmt::format("assignment_id={} browser_enabled={} lockdown={} fullscreen={} starter_len={} "
                    "elapsed_ms={}",
                    id, bool_text(assignment.browser_policy.browser_enabled),
                    bool_text(assignment.policy.require_lockdown),
                    bool_text(assignment.policy.require_fullscreen),
                    assignment.starter_document.size(), elapsed_ms(start)));

    const bool reset_browser = configure_browser_assignment(browser, assignment);
    edu::student_debug_log("load_assignment.browser_configured",
                           fmt::format("assignment_id={} reset_browser={} elapsed_ms={}", id,
                                       bool_text(reset_browser), elapsed_ms(start)));
    // The view is blanked only if the new binding calls for it and a view exists. A failed reset
    // does not stop the load.
    if (reset_browser && shell.find_webview(browser_view_label)) {
        edu::student_debug_log(
            "load_assignment.browser_reset_existing",
            fmt::format("assignment_id={} elapsed_ms={}", id, elapsed_ms(start)));
        (void)reset_browser_view(shell);
    }

    LoadedAssignment loaded;
    loaded.linked_references =
        refreshed ? std::move(refreshed->linked_references)
                  : linked_assignment_references_for(assignment, request.student_name);
    // Worked out even after a refresh, because it still supplies the end time when the refreshed
    // state has none.
    const ScheduleState local = schedule_state_for(assignment, request.student_name);
    // A refreshed answer is final: if the backend's refresh ended in closed, for instance through
    // revoked access, a local schedule that is open does not reopen it.
    loaded.schedule_open = refreshed ? refreshed->schedule_open : local.open;
    loaded.session_end_at =
        refreshed && refreshed->session_end_at ? refreshed->session_end_at : local.session_end_at;

    // A closed assignment leaves no session behind: the close record is forgotten and the
    // environment released before the error goes out. The document is not read and no opening is
    // reported.
    if (!loaded.schedule_open) {
        edu::student_debug_log(
            "load_assignment.closed",
            fmt::format("assignment_id={} elapsed_ms={}", id, elapsed_ms(start)));
        clear_active_assignment_close_record();
        (void)apply_assignment_environment_on_main(shell, std::nullopt);
        return std::unexpected(std::string(assignment_closed_message));
    }

    // Comes before the document is read, so the page receives the text only after the environment
    // was applied. If the apply fails, the load ends without it.
    if (auto applied = apply_assignment_environment_on_main(shell, assignment); !applied)
        return std::unexpected(std::move(applied.error()));

    auto payload = payload_for_assignment(assignment, request.student_name);
    if (!payload) return std::unexpected(std::move(payload.error()));
    edu::student_debug_log(
        "load_assignment.payload_loaded",
        fmt::format("assignment_id={} markdown_len={} url_history={} violations={} elapsed_ms={}",
                    id, payload->document.markdown.size(), payload->url_history.size(),
                    payload->violations.size(), elapsed_ms(start)));

    const std::optional<std::string> home = browser_home_url(assignment.browser_policy);
    loaded.browser_page = browser_placeholder_page(home);
    // Only the address is handed over; nothing is loaded into the browser here.
    loaded.current_url = home;

    // Cleared before the conditions below, so that an assignment without a classroom or a stored
    // membership does not keep the record of the one opened before it. A quit would otherwise
    // report a close for the wrong assignment.
    clear_active_assignment_close_record();
    if (assignment.classroom_id) {
        if (auto membership = find_membership_for_classroom_id(*assignment.classroom_id)) {
            remember_active_assignment_close_record(assignment.id, membership->join_code,
                                                    request.student_name);
            record_assignment_open_in_background(runtime, backend, assignment.id,
                                                 membership->join_code, request.student_name);
        }
    }

    edu::student_debug_log("load_assignment.ready",
                           fmt::format("assignment_id={} linked_refs={} schedule_open={} "
                                       "elapsed_ms={}",
                                       id, loaded.linked_references.size(),
                                       bool_text(loaded.schedule_open), elapsed_ms(start)));

    loaded.student_name = std::move(payload->student_name);
    // The page gets the number of history entries and the time of the last one, not the entries
    // themselves.
    loaded.doc_history_count = payload->document.doc_history.size();
    loaded.doc_history_last_t_ms = edu::history_last_t_ms(payload->document.doc_history);
    // The large fields are moved only now, since the log lines above still read their sizes.
    loaded.markdown = std::move(payload->document.markdown);
    loaded.url_history = std::move(payload->url_history);
    loaded.violations = std::move(payload->violations);
    loaded.input_monitoring = current_input_status();
    loaded.hid_active = false;
    loaded.assignment = std::move(assignment);
    return loaded;
}

// Runs on a worker and sleeps there, so the main thread stays free. If start A took epoch 5 and
// start B then took 6, A wakes, finds 6 and leaves without touching the environment; B finds its
// own 6 and applies. Nobody waits for the outcome, so a failed apply is not reported.
void apply_environment_after_delay(std::uint64_t epoch, edu::Assignment assignment,
                                   platform::Shell& shell) {
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    if (ASSIGNMENT_ENVIRONMENT_EPOCH.load() != epoch) {
        edu::student_debug_log("start_assignment_session.stale",
                               fmt::format("assignment_id={}", assignment.id));
        return;
    }
    edu::student_debug_log("start_assignment_session.apply",
                           fmt::format("assignment_id={}", assignment.id));
    (void)apply_assignment_environment_on_main(shell, std::move(assignment));
}

std::expected<void, std::string> start_assignment_session(platform::Shell& shell,
                                                          AsyncRuntime& runtime,
                                                          const LoadAssignmentRequest& request) {
    auto assignment = edu::find_assignment(request.assignment_id);
    if (!assignment) return std::unexpected(std::move(assignment.error()));
    // fetch_add returns the old value, so adding 1 gives this start's own number: a counter at 4
    // becomes 5 and epoch is 5. It moves before the schedule is checked, so even a start that
    // finds the assignment closed cancels an apply still waiting. An unknown id returns above and
    // cancels nothing.
    const std::uint64_t epoch = ASSIGNMENT_ENVIRONMENT_EPOCH.fetch_add(1) + 1;
    if (!assignment->is_open_at_for_student(support::now_local(), request.student_name)) {
        edu::student_debug_log("start_assignment_session.closed",
                               fmt::format("assignment_id={}", assignment->id));
        (void)apply_assignment_environment_on_main(shell, std::nullopt);
        // A closed assignment counts as success here, unlike in load_assignment, which answers
        // with an error.
        return {};
    }
    edu::student_debug_log("start_assignment_session.queued",
                           fmt::format("assignment_id={} lockdown={} fullscreen={}", assignment->id,
                                       bool_text(assignment->policy.require_lockdown),
                                       bool_text(assignment->policy.require_fullscreen)));
    // On the run time's workers rather than a thread of its own: the application waits for them
    // before the shell goes away, so the apply never reaches a shell that is gone.
    runtime.spawn([epoch, assignment = std::move(*assignment), &shell]() mutable {
        // The lambda is mutable so that it can move its assignment on into the apply.
        apply_environment_after_delay(epoch, std::move(assignment), shell);
    });
    // Success means that the apply is queued, not that the environment is in place.
    return {};
}

// The report to the backend is optional and may fail; the local clean-up after it runs in every
// case. Only the release of the environment decides the answer.
std::expected<void, std::string> close_assignment_session(
    platform::Shell& shell, BrowserRuntime& browser, const edu::BackendClient& backend,
    const std::optional<CloseAssignmentSessionRequest>& request) {
    // Comes first, so that a start still in its delay does not apply its environment after this
    // close has released it. The report below may take longer than that delay.
    ASSIGNMENT_ENVIRONMENT_EPOCH.fetch_add(1);
    // Without a request there is no assignment to name, so only the local clean-up happens.
    if (request) {
        auto assignment = edu::find_assignment(request->assignment_id);
        if (assignment && assignment->classroom_id) {
            if (auto membership = find_membership_for_classroom_id(*assignment->classroom_id)) {
                // Sent while the caller waits, unlike the report of an opening, which goes to a
                // worker.
                auto recorded = backend.record_student_assignment_close(
                    request->assignment_id, membership->join_code, request->student_name);
                if (!recorded)
                    edu::student_debug_log("close_assignment_session.record_failed",
                                           fmt::format("assignment_id={} error={}",
                                                       request->assignment_id, recorded.error()));
            }
        }
    }
    // Cleared even if the report above failed or was not sent; a later quit then finds no record
    // of this session to send.
    clear_active_assignment_close_record();
    clear_browser_session(browser);
    (void)reset_browser_view(shell);
    return apply_assignment_environment_on_main(shell, std::nullopt);
}

// Does nothing outside lockdown. The record already holds the assignment, join code and name, so
// no lookup on disk is needed at exit, and the call is made directly rather than queued on a
// worker.
void record_active_assignment_close_for_app_quit(const edu::BackendClient& backend) {
    if (!ASSIGNMENT_LOCKDOWN_ACTIVE.load()) return;
    auto record = take_active_assignment_close_record();
    // Lockdown can be active without a record, for example when the loaded assignment has no
    // classroom or no stored membership.
    if (!record) {
        edu::student_debug_log("run_event.exit_assignment_close_missing", "lockdown_active=true");
        return;
    }
    auto recorded = backend.record_student_assignment_close(
        record->assignment_id, record->join_code, record->student_name);
    if (recorded) {
        edu::student_debug_log("run_event.exit_assignment_close_recorded",
                               fmt::format("assignment_id={}", record->assignment_id));
    } else {
        edu::student_debug_log(
            "run_event.exit_assignment_close_failed",
            fmt::format("assignment_id={} error={}", record->assignment_id, recorded.error()));
    }
}

namespace {

// A success that carries no value is answered with null, so the page still gets a reply.
void answer_void(platform::Responder& responder, const std::expected<void, std::string>& result) {
    if (!result) return responder.reject(result.error());
    answer_null(responder);
}

// All rejections come before load_assignment is called, so a refused command leaves the browser
// binding, environment and close record as they were.
void load_assignment_command(CommandContext& context, platform::CommandCall& call) {
    auto request = read_request<LoadAssignmentRequest>(call);
    if (!request) return call.responder.reject(request.error());
    auto runtime = managed_state<StudentRuntime>(context.shell, call.name, "runtime");
    if (!runtime) return call.responder.reject(runtime.error());
    auto browser = managed_state<BrowserRuntime>(context.shell, call.name, "browser");
    if (!browser) return call.responder.reject(browser.error());
    if (auto problem = environment_integrity_problem()) return call.responder.reject(*problem);
    answer(call.responder,
           load_assignment(context.shell, context.runtime, **browser, context.backend, *request));
}

void start_assignment_session_command(CommandContext& context, platform::CommandCall& call) {
    auto request = read_request<LoadAssignmentRequest>(call);
    if (!request) return call.responder.reject(request.error());
    // Checked before the start takes an epoch, so a refused start does not cancel one already
    // waiting.
    if (auto problem = environment_integrity_problem()) return call.responder.reject(*problem);
    answer_void(call.responder, start_assignment_session(context.shell, context.runtime, *request));
}

// The request may be left out. Unlike the other three commands, this one does not ask for an
// integrity problem, so a session can be ended even while one exists.
void close_assignment_session_command(CommandContext& context, platform::CommandCall& call) {
    auto args =
        read_arguments<OptionalRequestArgument<CloseAssignmentSessionRequest>>(call, "request");
    if (!args) return call.responder.reject(args.error());
    auto browser = managed_state<BrowserRuntime>(context.shell, call.name, "browser");
    if (!browser) return call.responder.reject(browser.error());
    answer_void(call.responder,
                close_assignment_session(context.shell, **browser, context.backend, args->request));
}

void refresh_active_assignment_command(CommandContext& context, platform::CommandCall& call) {
    auto request = read_request<LoadAssignmentRequest>(call);
    if (!request) return call.responder.reject(request.error());
    // Looked up before the backend is asked, so a missing browser state is reported without a
    // wasted call.
    auto browser = managed_state<BrowserRuntime>(context.shell, call.name, "browser");
    if (!browser) return call.responder.reject(browser.error());
    if (auto problem = environment_integrity_problem()) return call.responder.reject(*problem);
    // The disk and network work runs as a blocking job and the handler waits for its result, which
    // is why the job can refer to context but owns its request.
    auto result = context.runtime.run_blocking<ActiveAssignmentState>(
        [&context, request = std::move(*request)] {
            return refresh_active_assignment_from_backend(context.backend, request.assignment_id,
                                                          request.student_name);
        });
    // The browser is bound again only after a successful refresh; a failed one leaves the present
    // binding alone. The view is blanked only if the new binding calls for it.
    if (result && configure_browser_assignment(**browser, result->assignment)) {
        // Child views are the main thread's; the reset runs there before the answer arrives.
        (void)context.shell.post_to_main_thread(
            [&shell = context.shell] { (void)reset_browser_view(shell); });
    }
    answer(call.responder, result);
}

}  // namespace

// The first three are plain because the functions behind them belong on the main thread. The
// refresh is async, as its handler waits for backend work and would hold the main thread up.
void register_session_commands(Dispatcher& dispatcher) {
    dispatcher.add_plain("load_assignment", load_assignment_command);
    dispatcher.add_plain("start_assignment_session", start_assignment_session_command);
    dispatcher.add_plain("close_assignment_session", close_assignment_session_command);
    dispatcher.add_async("refresh_active_assignment", refresh_active_assignment_command);
}

}  // namespace app
