"""The launcher on the real application: the empty state, joining, the class card and its
assignment rows, access requests, leaving, dark mode across a restart, the version pill, and
a backend that is down, slow or refusing, and a start whose first bootstrap load fails."""

from __future__ import annotations

import shutil

from bed import App, Keys, expect, scenario

ALL_DAYS = {d: True for d in ("monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday")}
NO_DAYS = {d: False for d in ALL_DAYS}


def window(days: dict) -> list[dict]:
    return [{"label": "w", "days": days, "end_date": None, "start_hour": 0, "start_minute": 0,
             "end_hour": 23, "end_minute": 59}]


CLASS = {"id": "c1", "name": "Biology <b>7</b>", "join_code": "BIO-1234"}
ASSIGNMENTS = [
    {"id": "a-open", "title": "Cells <i>and</i> tissues", "classroom_id": "c1",
     "prompt": "Describe a cell. Then compare two.", "windows": window(ALL_DAYS)},
    {"id": "a-closed", "title": "Closed essay", "classroom_id": "c1", "course": "Biology", "windows": window(NO_DAYS)},
    {"id": "a-revoked", "title": "Revoked essay", "classroom_id": "c1", "windows": window(ALL_DAYS),
     "access_revoked": True},
    {"id": "a-asked", "title": "Asked essay", "classroom_id": "c1", "windows": window(NO_DAYS),
     "student_access_request": {"student_name": "Ada Lovelace", "requested_at": "2026-12-14T08:00:00+00:00",
                                "note": ""}},
]
SCENARIO = {"classrooms": [CLASS], "assignments": ASSIGNMENTS}


def join(app: App, code: str = "BIO-1234", name: str = "Ada Lovelace") -> None:
    app.type("#join-code", code)
    if name is not None:
        app.type("#student-name", name)
    app.click("#join-button")


def joined(app: App) -> None:
    join(app)
    app.wait("return document.querySelectorAll('.selection-card-button').length === 1", 15,
             "the class card did not appear after the join")


def test_empty_state_then_one_word_name_is_refused_and_a_join_shows_the_class(app: App) -> None:
    # The launcher is laid out once it holds the core's first answer, which the start waited for.
    expect(app.visible("#launcher-heading") and app.visible("#classroom-list"), "the launcher is not shown")
    expect(app.text("#classroom-list .selection-empty") == "You have not joined any classes yet.",
           f"empty text {app.text('#classroom-list')!r}")
    expect(app.text("#classroom-count") == "0 enrolled", "count")
    expect(app.js("return document.body.dataset.appView") == "classes", "screen")
    expect(app.text("#launcher-heading") in ("Good morning.", "Good afternoon.", "Good evening."),
           f"heading {app.text('#launcher-heading')!r}")

    join(app, name="Ada")
    expect(app.wait_alert() == "Please enter your first and last name", f"alert {app.alert_text()!r}")
    app.accept_alert()
    expect(app.backend.requests("/api/edu/student/config") == [], "a refused name still reached the backend")

    app.type("#student-name", "Ada   Lovelace")
    app.click("#join-button")
    app.wait("return document.querySelectorAll('.selection-card-button').length === 1", 15, "no class card")
    sent = app.backend.requests("/api/edu/student/config")[0]
    expect("join_code=BIO-1234" in sent["query"] and "joining=1" in sent["query"]
           and "student_name=Ada%20Lovelace" in sent["query"].replace("+", "%20"), f"join query {sent['query']!r}")
    expect(app.texts(".selection-card-button .selection-title") == ["Biology <b>7</b>"], "class name not shown as text")
    expect(app.js("return document.querySelector('#classroom-list b')") is None, "markup from the backend was inserted")
    expect(app.texts(".selection-meta-spread span") == ["BIO-1234", "1 open"], f"meta {app.texts('.selection-meta-spread span')}")
    expect(app.js("return document.getElementById('join-code').value") == "", "the code field was not emptied")
    expect(app.attribute("#student-name", "placeholder") == "Name set by teacher", "name field not taken over")


def test_assignment_rows_request_access_and_leave(app: App) -> None:
    joined(app)
    app.click("[data-classroom-select='c1']")
    app.wait("return document.body.dataset.appView === 'assignments'", 5, "assignments screen")
    expect(app.text("#launcher-heading") == "Biology <b>7</b>", f"heading {app.text('#launcher-heading')!r}")
    rows = app.js("""return Object.fromEntries([...document.querySelectorAll('.assignment-row-shell')].map((row) => {
        const q = (css) => { const e = row.querySelector(css); return e ? e.textContent : null; };
        return [row.querySelector('[data-assignment-open]').dataset.assignmentOpen,
                {label: q('.assignment-open-pill'), title: q('.selection-title'), meta: q('.selection-meta'),
                 window: q('.assignment-window'), request: q('.assignment-request-button')}];
    }));""")
    expect({k: v["label"] for k, v in rows.items()} == {"a-open": "Start", "a-closed": "Closed",
           "a-revoked": "Approval needed", "a-asked": "Requested"}, f"labels {rows}")
    expect(rows["a-open"]["title"] == "Cells <i>and</i> tissues", "title not shown as text")
    expect(app.js("return document.querySelector('#assignment-list i')") is None, "markup from the backend was inserted")
    expect((rows["a-open"]["meta"], rows["a-closed"]["meta"]) == ("Describe a cell.", "Biology"), f"excerpt/course {rows}")
    expect(rows["a-open"]["window"] == "MON · TUE · WED · THU · FRI · SAT · SUN · 12:00 AM–11:59 PM",
           f"window text {rows['a-open']['window']!r}")
    expect({k: v["request"] for k, v in rows.items()} == {"a-open": None, "a-closed": "Request access",
           "a-revoked": "Request access", "a-asked": "Request sent"}, f"request buttons {rows}")

    app.backend.clear_requests()
    app.click("[data-assignment-request='a-closed']")
    app.wait("return document.querySelector(\"[data-assignment-request='a-closed']\").textContent === 'Request sent'",
             15, "the request button did not change")
    note = app.text("[data-assignment-request='a-closed'] + .assignment-request-meta")
    expect(note in ("Teacher has your request.", "Waiting for teacher approval."), f"note {note!r}")
    expect(app.js("return document.querySelector(\"[data-assignment-request='a-closed']\").disabled"), "still enabled")
    posted = app.backend.requests("/api/edu/assignments/a-closed/access-requests", "POST")
    expect(len(posted) == 1 and posted[0]["json"] == {"note": "", "student_name": "Ada Lovelace"},
           f"access requests {posted}")

    app.click("#leave-class-button")
    expect(app.wait_alert() == "Leave Biology <b>7</b>?", f"confirm {app.alert_text()!r}")
    app.dismiss_alert()
    expect(len(app.state("bootstrap")["memberships"]) == 1, "a cancelled leave removed the class")
    app.click("#leave-class-button")
    app.wait_alert()
    app.accept_alert()
    app.wait("return document.body.dataset.appView === 'classes'", 5, "back to the classes screen")
    app.wait("return window.__inkwarden.page.state.bootstrap.memberships.length === 0", 5, "class still held")
    expect(app.text("#classroom-list .selection-empty") == "You have not joined any classes yet.", "empty text")
    # Later bootstrap loads and syncs do not bring it back.
    app.clock_speed(20)
    app.wait("return window.__inkwarden.page.state.bootstrapLoadSeq > 6", 10, "no further loads")
    expect(app.state("bootstrap")["memberships"] == [], "the left class came back")


def test_dark_mode_survives_a_restart_and_the_version_pill(app: App) -> None:
    expect(app.text("#app-version") == "v0.1.1 / 0.1.1-20260517.025420", f"pill {app.text('#app-version')!r}")
    expect(app.attribute("#app-version", "title") == "Installed student app: 0.1.1 / 0.1.1-20260517.025420", "title")
    expect(app.js("return document.body.className") == "light-mode", "starts light")
    app.hover("#theme-toggle")
    tip = app.wait("""const tip = document.querySelector('.floating-tooltip');
        if (!tip || tip.hidden) return null;
        const t = tip.getBoundingClientRect(), b = document.getElementById('theme-toggle').getBoundingClientRect();
        return {text: tip.textContent, inside: t.left >= 8 && t.right <= innerWidth - 8,
                below: t.top >= b.bottom, above: t.bottom <= b.top};""", 5, "no tooltip over the toggle")
    expect(tip["text"] == "dark mode" and tip["inside"] and (tip["above"] or tip["below"]), f"tooltip {tip}")
    app.click("#theme-toggle")
    expect(app.js("return document.body.className") == "dark-mode", "the toggle did not switch")
    expect(app.text(".floating-tooltip") == "light mode", "the tooltip kept the old label")
    expect(app.attribute("#theme-toggle", "aria-label") == "Light mode", "toggle label")
    app.restart()
    expect(app.js("return document.body.className") == "dark-mode", "dark mode lost on restart")
    app.js("document.getElementById('join-code').focus()")
    app.press(Keys.CONTROL, "d")
    expect(app.js("return document.body.className") == "light-mode", "Ctrl+D did not switch back")
    expect(app.local_storage("inkwarden-dark-mode") == "0", "Ctrl+D did not store the mode")


@scenario({**SCENARIO, "rules": [{"method": "GET", "path": "/api/edu/student/config", "status": 500, "times": 1},
                                 {"method": "GET", "path": "/api/edu/student/config", "status": 409, "times": 1},
                                 {"method": "GET", "path": "/api/edu/student/config", "delay_ms": 8000, "times": 1}]})
def test_a_backend_that_fails_refuses_or_is_slow_leaves_the_launcher_usable(app: App) -> None:
    join(app)
    expect(app.wait_alert(15) == "Failed to join classroom: student config request failed: 500 Internal Server Error",
           f"alert {app.alert_text()!r}")
    app.accept_alert()
    join_ready = "const b = document.getElementById('join-button'); return !b.disabled && b.textContent === 'Join'"
    app.wait(join_ready, 5, "the join button was not restored after the failure")
    app.click("#join-button")
    expect(app.wait_alert(15) == "Failed to join classroom: student config request failed: 409 Conflict",
           f"alert {app.alert_text()!r}")
    app.accept_alert()
    app.wait(join_ready, 5, "the join button was not restored after the refusal")
    # The core waits for the join's answer where WebDriver is answered too, so the page itself
    # notes what the button showed meanwhile.
    app.js("const b = document.getElementById('join-button'); window.__joinButton = [];"
           "new MutationObserver(() => window.__joinButton.push([b.textContent, b.disabled]))"
           ".observe(b, {attributes: true, childList: true, characterData: true, subtree: true}); return true;")
    app.click("#join-button")
    app.wait("return document.querySelectorAll('.selection-card-button').length === 1", 15, "the slow join did not land")
    shown = app.js("return window.__joinButton")
    expect(["Joining...", True] in shown, f"no progress shown: {shown}")
    expect(all(disabled for text, disabled in shown if text == "Joining..."), f"the button can be pressed twice: {shown}")
    expect(len(app.backend.requests("/api/edu/student/config")) == 3, "the slow join was sent more than once")
    expect(app.text("#join-button") == "Join", "join button not restored after the slow join")


@scenario({**SCENARIO, "rules": [{"path": "/api/edu/*", "status": 503}]})
def test_a_backend_that_is_down_keeps_the_held_classes(app: App) -> None:
    app.backend.set_rules([])
    joined(app)
    app.backend.set_rules([{"path": "/api/edu/*", "status": 503}])
    app.clock_speed(30)  # the 30-second sync runs within about a second
    app.wait(lambda: len(app.backend.requests("/api/edu/student/config")) >= 2, 15, "no sync reached the backend")
    # The core skips a class whose request fails, so the sync answers the held classes.
    app.wait("return window.__inkwarden.page.state.bootstrapSyncInFlight === false", 10, "the sync did not end")
    expect(app.texts(".selection-card-button .selection-title") == ["Biology <b>7</b>"], "the class card was lost")
    app.click("[data-classroom-select='c1']")
    labels = sorted(app.texts(".assignment-open-pill"))
    expect(labels == ["Approval needed", "Closed", "Requested", "Start"], f"rows not drawn from the held classes: {labels}")


@scenario({"classrooms": [], "assignments": []})
def test_a_start_that_cannot_read_the_local_store_asks_for_a_restart(app: App) -> None:
    app.stop()
    # The store's folders replaced by files: the first bootstrap load fails.
    for name in ("student/assignments", "student/classrooms"):
        target = app.app_dir / name
        shutil.rmtree(target, ignore_errors=True)
        target.write_text("not a folder")
    app.start(ready=False)
    app.wait("return document.getElementById('launcher-heading').textContent === 'Inkwarden needs a restart.'", 15,
             "no restart message")
    expect(app.text("#launcher-subhead") == "Close Inkwarden and open it again. If this keeps happening, use Feedback.",
           f"subhead {app.text('#launcher-subhead')!r}")
    expect(app.visible("#launcher-subhead"), "the subhead is hidden")
    state = app.state()
    expect(state["bootstrapRefreshTimer"] is None and state["bootstrapSyncTimer"] is None,
           "the repeating timers started after the failed load")
    records = app.js("return JSON.parse(localStorage.getItem('inkwarden-student-debug-log') || '[]')")
    expect(any(r["event"] == "app.init.failed" for r in records), f"no app.init.failed in {[r['event'] for r in records]}")
