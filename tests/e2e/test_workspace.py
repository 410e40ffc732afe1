"""The workspace session on the real application: opening an assignment, saving while the
student writes, closing and reopening, a draft that survives a crash, a lockdown violation,
the lock while the backend is gone, the time left, the teacher's changes over the event
stream, and the faults that must leave the student's text intact."""

from __future__ import annotations

import json
import os
import signal
from datetime import datetime, timedelta, timezone

from bed import App, Keys, expect, scenario

ALL_DAYS = {d: True for d in ("monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday")}
WINDOWS = [{"label": "w", "days": ALL_DAYS, "end_date": None, "start_hour": 0, "start_minute": 0,
            "end_hour": 23, "end_minute": 59}]
CLASS = {"id": "c1", "name": "History", "join_code": "HIS-1234"}


def assignment(policy: dict | None = None, **extra) -> dict:
    return {"id": "a1", "title": "The harbour", "classroom_id": "c1", "prompt": "Describe the harbour at dawn.",
            "starter_document": "Start here.", "windows": WINDOWS, "policy": policy or {}, **extra}


SCENARIO = {"classrooms": [CLASS], "assignments": [assignment()]}
DRAFT_KEY = "inkwarden-draft:a1:ada lovelace"
CLOSED = ("This assignment is not open right now because you are outside its writing window or your "
          "teacher closed access.")
REVOKED = "Your teacher needs to approve access before you can rejoin this assignment."

INVOKE = """
const [command, args, done] = arguments;
window.nativeBridge.invoke(command, args).then((value) => done({ok: true, value}),
                                               (error) => done({ok: false, error: String(error)}));
"""


def core(app: App, command: str, args: dict | None = None) -> dict:
    return app.js_async(INVOKE, command, args or {})


def join(app: App) -> None:
    app.type("#join-code", "HIS-1234")
    app.type("#student-name", "Ada Lovelace")
    app.click("#join-button")
    app.wait("return document.querySelectorAll('.selection-card-button').length === 1", 15, "no class card")
    app.click("[data-classroom-select='c1']")
    app.wait("return document.body.dataset.appView === 'assignments'", 10, "no assignments screen")


def open_assignment(app: App) -> None:
    app.wait("return !!document.querySelector(\"[data-assignment-open='a1']\")", 10, "no assignment row")
    app.click("[data-assignment-open='a1']")
    app.wait("return document.body.dataset.appView.startsWith('workspace') && !!document.querySelector('.ProseMirror')",
             15, "the workspace did not open")


def editor_text(app: App) -> str:
    return app.js("return document.querySelector('.ProseMirror').innerText")


def type_at_end(app: App, text: str) -> None:
    app.js("window.__inkwarden.page.state.editorView.focus(); return true;")
    app.press(Keys.CONTROL, Keys.END)
    app.send_keys(text)


def stored_markdown(app: App) -> str:
    """The document as the core reads it from disk."""
    answer = core(app, "load_assignment", {"request": {"assignment_id": "a1", "student_name": "Ada Lovelace"}})
    expect(answer["ok"], f"load_assignment failed: {answer}")
    return answer["value"]["markdown"]


def status(app: App) -> str:
    return app.text("#save-status")


def test_open_write_close_and_reopen(app: App) -> None:
    join(app)
    open_assignment(app)
    expect(app.text("#assignment-title") == "The harbour", f"title {app.text('#assignment-title')!r}")
    expect(app.text("#assignment-prompt") == "Describe the harbour at dawn.", "prompt")
    expect(app.visible("#assignment-prompt"), "the prompt is hidden")
    # The end of today's writing window, from the assignment's windows.
    expect(app.visible("#session-timer") and app.text("#session-timer").startswith("Time left: "),
           f"time left {app.text('#session-timer')!r}")
    expect((app.attribute("#session-timer", "title") or "").startswith("Editing ends "), "no end in the title")
    expect(editor_text(app).strip() == "Start here.", f"editor {editor_text(app)!r}")
    expect(app.text("#writing-state").startswith("Typing allowed"), f"state {app.text('#writing-state')!r}")

    type_at_end(app, " Gulls circle the masts.")
    app.wait(lambda: status(app) == "Saving…", 5, "no saving text while a save is due")
    app.wait(lambda: status(app) == "Encrypted autosave complete.", 15, f"no saved text (now {status(app)!r})")
    expect(app.state("isDirty") is False, "still dirty after the save")
    expect(app.local_storage(DRAFT_KEY) is None, "the draft outlived the save")
    # The live session reached the backend with the text.
    app.wait(lambda: any("Gulls circle the masts." in json.dumps(r.get("json"))
                         for r in app.backend.requests("/api/edu/live-sessions", "POST")), 10, "no live text")

    app.click("#close-assignment-button")
    app.wait("return document.body.dataset.appView === 'assignments' || document.body.dataset.appView === 'classes'",
             15, "× did not return to the launcher")
    expect(not app.visible("#session-timer"), "time left shown without an assignment")
    app.backend.wait_request("/api/edu/student/assignments/a1/close", "POST")
    on_disk = stored_markdown(app)
    expect(on_disk == "Start here. Gulls circle the masts.", f"on disk: {on_disk!r}")
    core(app, "close_assignment_session", {})

    app.click("[data-classroom-select='c1']") if app.js("return document.body.dataset.appView") == "classes" else None
    open_assignment(app)
    expect(editor_text(app).strip() == "Start here. Gulls circle the masts.", f"reopened {editor_text(app)!r}")


def test_draft_survives_a_crash_before_the_save(app: App) -> None:
    join(app)
    open_assignment(app)
    # The page's clock stands nearly still and is moved by hand: the draft falls due 2 s after
    # the last key, the save 4 s after it, and the save stays due however long the web view
    # takes to write the draft to disk.
    app.clock_speed(0.001)
    type_at_end(app, " Written before the crash.")
    app.wait(lambda: "Written before the crash." in editor_text(app), 5, "the typed words did not arrive")
    app.js("window.__inkwarden.clock.advance(2500); return true;")
    app.wait(lambda: app.local_storage(DRAFT_KEY), 5, "no draft two seconds after the last key")
    app.wait(lambda: "Written before the crash." in (app.local_storage_on_disk(DRAFT_KEY) or ""), 15,
             "the draft did not reach the disk")
    expect(app.js("return window.__inkwarden.page.state.isDirty") is True, "the save ran before the kill")
    for pid in app.pids():
        os.kill(pid, signal.SIGKILL)
    try:
        app.driver.delete_session()
    except Exception:
        pass
    app.start()
    draft = json.loads(app.local_storage(DRAFT_KEY) or "null")
    expect(draft and draft["markdown"] == "Start here. Written before the crash.", f"draft after the crash: {draft}")
    expect(stored_markdown(app) == "Start here.", "the text was saved before the kill")
    core(app, "close_assignment_session", {})
    app.click("[data-classroom-select='c1']")
    open_assignment(app)
    expect(editor_text(app).strip() == "Start here. Written before the crash.", f"recovered {editor_text(app)!r}")
    expect(status(app).startswith("Recovered local draft from ") and status(app).endswith("."),
           f"status {status(app)!r}")
    app.wait(lambda: status(app) == "Encrypted autosave complete.", 15, "the recovered draft was not saved")
    expect(stored_markdown(app) == "Start here. Written before the crash.", "the draft did not reach the disk")
    expect(app.local_storage(DRAFT_KEY) is None, "the draft stayed after its save")


@scenario({"classrooms": [CLASS], "assignments": [assignment({"require_lockdown": True,
                                                             "require_permission_to_rejoin": True})]})
def test_lockdown_violation_closes_and_asks_for_approval(app: App) -> None:
    join(app)
    open_assignment(app)
    app.backend.clear_requests()
    # The rejoin mark is the page's own until the next bootstrap answer replaces it, and this
    # fake backend never revokes access itself: every label the row shows is written down,
    # so the check does not depend on reading the row before the next answer arrives.
    app.js("""window.__rowLabels = [];
        const seen = () => { const b = document.querySelector("[data-assignment-open='a1']");
            const pill = b && b.closest('.assignment-row-shell')?.querySelector('.assignment-open-pill');
            if (pill) window.__rowLabels.push(pill.textContent); };
        new MutationObserver(seen).observe(document.getElementById('assignment-list'),
            {childList: true, subtree: true, characterData: true});
        return true;""")
    core(app, "e2e_emit_event", {"event": "lockdown_violation",
                                  "payload": {"state": "fullscreen-exited", "reason": ""}})
    message = app.wait_alert(15)
    expect(message == f"Attempted to leave fullscreen. {REVOKED}", f"alert {message!r}")
    app.accept_alert()
    app.wait("return !document.body.dataset.appView.startsWith('workspace')", 30, "the workspace stayed open")
    app.wait("return window.__rowLabels.includes('Approval needed')", 10,
             f"the row never showed 'Approval needed': {app.js('return window.__rowLabels')}")

    # A publish may have left before the violation: wait for the one that carries it.
    def focus_events() -> list[dict]:
        sessions = app.backend.requests("/api/edu/live-sessions", "POST")
        return [e for r in sessions for e in (r.get("json") or {}).get("focus_events", [])]
    app.wait(lambda: any(e.get("state") == "fullscreen-exited" and e.get("reason") == "Attempted to leave fullscreen."
                         for e in focus_events()), 15, f"focus events at the backend: {focus_events()}")
    expect(app.backend.requests("/api/edu/student/assignments/a1/close") == [],
           "a violation recorded the close")


# Holds the live-session publish that carries the focus event of a violation with the given
# reason until the test releases it; the next such publish goes through.
HOLD_VIOLATION_PUBLISH = """
const page = window.__inkwarden.page;
if (!window.__held) {
    const invoke = page.invoke;
    window.__held = [];
    page.invoke = (command, args) => {
        const events = (command === 'publish_live_session' && args && args.request && args.request.focus_events) || [];
        if (!window.__holdReason || !events.some((e) => e.reason === window.__holdReason)) return invoke(command, args);
        window.__holdReason = null;
        window.__heldSettled = false;
        return new Promise((resolve, reject) => window.__held.push(() => invoke(command, args).then(
            (value) => { resolve(value); setTimeout(() => { window.__heldSettled = true; }, 0); },
            (error) => { reject(error); setTimeout(() => { window.__heldSettled = true; }, 0); })));
    };
}
window.__holdReason = arguments[0];
return true;
"""


def open_row(app: App, key: str) -> None:
    app.wait(f"return !!document.querySelector(\"[data-assignment-open='{key}']\")", 10, f"no row for {key}")
    app.click(f"[data-assignment-open='{key}']")
    app.wait(f"return document.body.dataset.appView.startsWith('workspace') && !!document.querySelector('.ProseMirror')"
             f" && window.__inkwarden.page.state.assignment?.id === '{key}'", 15, f"{key} did not open")


def violation(app: App, reason: str) -> None:
    answer = core(app, "e2e_emit_event", {"event": "lockdown_violation", "payload": {"state": "blurred", "reason": reason}})
    expect(answer["ok"], f"the event was not sent: {answer}")


LOCKDOWN = {"require_lockdown": True}


@scenario({"classrooms": [CLASS], "assignments": [assignment(LOCKDOWN),
                                                 assignment(LOCKDOWN, id="a2", title="The lighthouse")]})
def test_a_violation_closes_only_the_session_it_happened_in(app: App) -> None:
    join(app)
    open_row(app, "a1")
    app.js(HOLD_VIOLATION_PUBLISH, "Left the harbour.")
    violation(app, "Left the harbour.")
    app.wait("return window.__held.length === 1", 10, "the violation's publish was not sent")
    # While that publish hangs, the student closes a1 and opens a2.
    app.click("#close-assignment-button")
    app.wait("return document.body.dataset.appView === 'assignments'", 15, "× did not return to the launcher")
    open_row(app, "a2")
    # A violation in a2 is handled although the one of a1 is not finished.
    violation(app, "Left the lighthouse.")
    message = app.wait_alert(15)
    expect(message == f"Left the lighthouse. {REVOKED}", f"alert {message!r}")
    app.accept_alert()
    app.wait("return document.body.dataset.appView === 'assignments'", 15, "the violation did not close a2")
    # a2 again: when a1's publish finally answers, a2 stays open.
    open_row(app, "a2")
    token = app.js("return window.__inkwarden.page.state.assignmentNavigationToken")
    app.js("window.__held.shift()(); return true;")
    app.wait("return window.__heldSettled === true", 15, "the held publish did not answer")
    expect(app.alert_text() is None, f"alert {app.alert_text()!r}")
    expect(app.js("return window.__inkwarden.page.state.assignmentNavigationToken") == token,
           "a1's violation started a close of a2")
    expect(app.js("return window.__inkwarden.page.state.assignment?.id") == "a2", "a2 is no longer open")


@scenario({"classrooms": [CLASS], "assignments": [assignment({"allow_offline_editing": False})]})
def test_backend_gone_locks_an_online_only_assignment(app: App) -> None:
    join(app)
    open_assignment(app)
    expect(app.attribute("#editor-lock", "aria-hidden") == "true", "locked while the backend answers")
    type_at_end(app, " Typed online.")
    app.wait(lambda: status(app) == "Encrypted autosave complete.", 15, "no save before the backend went")
    # The find and replace bar is open, with the focus in its find field, when the lock comes.
    app.click("[data-command='find']")
    app.wait("return document.activeElement?.id === 'editor-find-input'", 5, "the find field did not take the focus")
    app.send_keys("online")
    app.harness.end(app.backend.proc)
    app.clock_speed(5)
    app.wait("return document.getElementById('editor-panel').classList.contains('is-locked')", 20,
             "the editor did not lock")
    expect(app.attribute("#editor-lock", "aria-hidden") == "false", "the lock card is hidden")
    expect(app.text("#editor-lock").split() == "Editing Locked Your essay is hidden right now. The writing area will "
           "reappear when your editing access is active again.".split(), f"card {app.text('#editor-lock')!r}")
    expect(app.text("#writing-state") == "Temporarily blocked · This assignment requires a live Inkwarden connection"
           " before typing can continue.", f"state {app.text('#writing-state')!r}")
    expect(app.js("return document.querySelector('.ProseMirror').contentEditable") == "false", "still editable")
    # The bar is locked with the editor: not shown, out of the pointer's reach, and its keys find nothing.
    expect(not app.visible("#editor-find-replace"), "the find and replace bar shows over the lock")
    reach = app.js("""const r = document.getElementById('editor-find-replace').getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return !!hit && !!hit.closest('#editor-find-replace');""")
    expect(not reach, "a click at the find and replace bar reaches it under the lock")
    app.press(Keys.ENTER)
    expect(status(app) != "1 of 1 matches", "the find field found text in the hidden essay")
    expect(app.js("return document.activeElement?.closest('#editor-find-replace') == null"),
           "the focus stayed in the hidden find and replace bar")
    expect(stored_markdown(app) == "Start here. Typed online.", "the text on disk changed")


def test_time_left_turns_red_and_the_end_closes_the_workspace(app: App) -> None:
    end = (datetime.now(timezone.utc) + timedelta(minutes=5, seconds=40)).isoformat(timespec="seconds")
    app.backend.set_scenario({"classrooms": [CLASS], "assignments": [assignment(session_end_at=end)]})
    join(app)
    open_assignment(app)
    # The first refresh brings the backend's end of access.
    app.wait("return document.getElementById('session-timer').textContent.startsWith('Time left: 5m ')", 10,
             f"pill {app.text('#session-timer')!r}")
    expect(app.attribute("#session-timer", "data-tone") == "default", "danger tone with more than 5 minutes")
    app.js("window.__inkwarden.clock.advance(60000); return true;")
    app.wait("return document.getElementById('session-timer').dataset.tone === 'danger'", 5, "tone stayed default")
    expect(app.text("#session-timer").startswith("Time left: 4m "), f"pill {app.text('#session-timer')!r}")
    type_at_end(app, " Last words.")
    # The keys must have landed before the clock passes the end (then typing is refused).
    app.wait(lambda: "Last words." in editor_text(app), 5, "the typed words did not arrive")
    app.js("window.__inkwarden.clock.advance(300000); return true;")
    expect(app.wait_alert(15) == CLOSED, f"alert {app.alert_text()!r}")
    app.accept_alert()
    on_disk = stored_markdown(app)
    expect(on_disk == "Start here. Last words.", f"the final flush did not save: {on_disk!r}")


def test_teacher_changes_arrive_over_the_stream(app: App) -> None:
    join(app)
    app.js("window.__inkwarden.extra.setStreamOrigin(arguments[0]); return true;", app.backend.origin)
    open_assignment(app)
    app.backend.wait_request("/api/edu/student/realtime", "GET")
    # Refreshes are held back, so only the stream can bring the change. A refresh the backend
    # answered before the rule still brings the old record: it must have landed before the
    # change is sent, or it would take the title back.
    app.backend.set_rules([{"path": "/api/edu/student/assignments/a1", "delay_ms": 30000}])
    app.wait("return !window.__inkwarden.page.state.assignmentRefreshInFlight", 40, "a refresh did not end")
    changed = {**assignment(), "title": "The harbour at night", "prompt": "Now at night."}
    app.backend.send_event("/api/edu/student/realtime", "student-assignment",
                           {"assignment": changed, "linked_references": [], "schedule_open": True,
                            "session_end_at": None})
    app.wait("return document.getElementById('assignment-title').textContent === 'The harbour at night'", 10,
             "the stream's change did not arrive")
    expect(app.text("#assignment-prompt") == "Now at night.", "prompt not taken over")
    expect(app.attribute("#editor-lock", "aria-hidden") == "true", "the stream locked the editor")
    app.backend.send_event("/api/edu/student/realtime", "student-assignment-invalidated",
                           {"assignment_id": "a1", "deleted": True})
    expect(app.wait_alert(15) == "This assignment was removed by your teacher.", f"alert {app.alert_text()!r}")
    app.accept_alert()


@scenario({"classrooms": [CLASS], "assignments": [assignment({"allow_offline_editing": True})]})
def test_backend_faults_and_removal_keep_the_text(app: App) -> None:
    join(app)
    open_assignment(app)
    app.clock_speed(4)
    for status_code in (500, 409):
        app.backend.set_rules([{"path": "/api/edu/*", "status": status_code}])
        type_at_end(app, f" Written during {status_code}.")
        app.wait(lambda: status(app) == "Encrypted autosave complete.", 15,
                 f"no local save during {status_code}")
        app.wait(lambda: app.state("isDirty") is False, 5, f"still dirty during {status_code}: {status(app)!r}")
        expect(app.state("assignment") is not None, f"the workspace closed on {status_code}")
    on_disk = stored_markdown(app)
    expect(on_disk == "Start here. Written during 500. Written during 409.", f"text on disk {on_disk!r}")
    app.backend.set_rules([])
    # The page's clock stands nearly still while the words are typed, so that the removal's
    # dialog does not open between two keys (the keys would then wait behind it).
    app.clock_speed(0.001)
    app.wait("return !window.__inkwarden.page.state.assignmentRefreshInFlight", 20, "a refresh did not end")
    app.backend.set_scenario({"classrooms": [CLASS], "assignments": []})
    type_at_end(app, " Kept after removal.")
    app.wait(lambda: "Kept after removal." in editor_text(app), 5, "the typed words did not arrive")
    expect(app.attribute("#editor-lock", "aria-hidden") == "true", "an offline-capable assignment locked")
    app.clock_speed(4)
    expect(app.wait_alert(20) == "This assignment was removed by your teacher.", f"alert {app.alert_text()!r}")
    app.accept_alert()
    app.wait("return !document.body.dataset.appView.startsWith('workspace')", 10, "the workspace stayed open")
    # The removal drops the cached record but keeps the document: when the teacher lists the
    # assignment again, it comes back with the text typed before the removal. The record goes
    # with the next synchronisation, which may still be under way when the launcher shows, so
    # the test waits for it to go before the teacher lists the assignment again.
    load = {"request": {"assignment_id": "a1", "student_name": "Ada Lovelace"}}
    app.wait(lambda: not core(app, "load_assignment", load)["ok"], 60, "the removal kept the assignment's record")
    app.backend.set_scenario({"classrooms": [CLASS], "assignments": [assignment({"allow_offline_editing": True})]})
    answer = app.wait(lambda: (lambda a: a if a["ok"] else None)(core(app, "load_assignment", load)), 60,
                      "the assignment's record did not come back")
    expect(answer["value"]["markdown"].endswith("Kept after removal."), "the text typed before the removal was lost")
    expect(app.js("return window.__inkwarden.page.state.sessionTimer === null && "
                  "window.__inkwarden.page.state.assignmentRefreshTimer === null"), "timers outlived the removal")


NO_DAYS = {d: False for d in ALL_DAYS}


@scenario({"classrooms": [CLASS], "assignments": [assignment({"allow_offline_editing": True})]})
def test_a_refused_save_keeps_the_draft_and_is_not_retried_in_a_loop(app: App) -> None:
    join(app)
    open_assignment(app)
    # The teacher closes the writing window, but the backend still reports the assignment
    # open: the refresh keeps the workspace open while the core, reading its refreshed cache,
    # refuses to store a changed text.
    closed = assignment({"allow_offline_editing": True}, windows=[{**WINDOWS[0], "days": NO_DAYS}],
                        schedule_open=True)
    app.backend.set_scenario({"classrooms": [CLASS], "assignments": [closed]})
    app.backend.clear_requests()
    app.backend.wait_request("/api/edu/student/assignments/a1", "GET", seconds=20)
    # The refresh reaches the page through the core, which keeps the record it answers with.
    app.wait("return window.__inkwarden.page.state.assignment.windows.every((w) => !w.days.monday)", 20,
             "the closed writing window did not reach the page")
    app.js("""const page = window.__inkwarden.page, invoke = page.invoke;
              window.__saveCalls = 0;
              page.invoke = (command, args) => {
                  if (command === 'save_document') window.__saveCalls += 1;
                  return invoke(command, args);
              };
              return true;""")
    # The page's clock stands nearly still and is moved by hand, so that the attempts counted
    # are those of a known stretch of the page's time however busy the machine is.
    app.clock_speed(0.001)
    type_at_end(app, " Refused words.")
    app.wait(lambda: "Refused words." in editor_text(app), 5, "the typed words did not arrive")
    app.js("window.__inkwarden.clock.advance(4500); return true;")  # the save falls due
    app.wait(lambda: status(app) == "Editing is locked right now.", 15, f"status {status(app)!r}")
    draft = json.loads(app.wait(lambda: app.local_storage(DRAFT_KEY), 5, "no draft after the refusal"))
    expect(draft["markdown"] == "Start here. Refused words.", f"draft {draft}")
    expect(app.state("isDirty") is True, "a refused save left the document clean")
    # 3 s of the page's time, a tenth at a time, each step once the save under way (if any)
    # has its answer and the next attempt waits for its time.
    waiting = "const s = window.__inkwarden.page.state; return !s.saveInFlight && s.saveTimer !== null"
    for _ in range(30):
        app.wait(waiting, 10, "a save attempt was not answered")
        app.js("window.__inkwarden.clock.advance(100); return true;")
    app.wait(waiting, 10, "a save attempt was not answered")
    calls = app.js("return window.__saveCalls")
    expect(1 <= calls <= 4, f"save attempts in 3 s: {calls}")
    expect(stored_markdown(app) == "Start here.", "the refused text reached the disk")


# A title long enough to wrap in a narrow window.
LONG_TITLE = {"classrooms": [CLASS], "assignments": [assignment(
    title="The harbour at dawn, seen from the lighthouse on the northern breakwater")]}


def open_in_a_narrow_window(app: App, width: int) -> None:
    app.driver.request("POST", app.driver._s("/window/rect"), {"width": width, "height": 900})
    app.wait(f"return window.innerWidth <= {width}", 10, "the window did not narrow")
    join(app)
    open_assignment(app)


@scenario(LONG_TITLE)
def test_a_narrow_window_keeps_the_header_buttons_on_one_line(app: App) -> None:
    open_in_a_narrow_window(app, 760)
    boxes = app.js("""
        const box = (id) => document.getElementById(id).getBoundingClientRect();
        const [request, close] = [box('request-feedback-button'), box('close-assignment-button')];
        return {requestTop: request.top, closeTop: close.top, closeRight: close.right,
                width: document.documentElement.clientWidth};""")
    expect(abs(boxes["closeTop"] - boxes["requestTop"]) < 1, f"× wrapped below the other buttons: {boxes}")
    expect(boxes["closeRight"] <= boxes["width"], f"× outside the window: {boxes}")


@scenario(LONG_TITLE)
def test_a_narrow_window_keeps_every_top_bar_button_inside_it(app: App) -> None:
    open_in_a_narrow_window(app, 600)
    bar = app.js("""
        const right = (id) => Math.round(document.getElementById(id).getBoundingClientRect().right);
        return {buttons: ['refresh-button', 'feedback-button', 'theme-toggle'].map(right),
                width: document.documentElement.clientWidth, scrollWidth: document.scrollingElement.scrollWidth};""")
    expect(all(right <= bar["width"] for right in bar["buttons"]), f"a top bar button is outside the window: {bar}")
    expect(bar["scrollWidth"] <= bar["width"], f"the page scrolls sideways: {bar}")
