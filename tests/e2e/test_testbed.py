"""The test bed itself: each test's application reaches its own fake backend, the scenario's
rules script failures, a restart keeps the student's home, a driver stuck on a new session is
replaced, and typing into a field replaces
what it holds as a person's typing does."""

from __future__ import annotations

import socket

import bed
from bed import App, expect, scenario
from harness import WebDriver

SCENARIO = {
    "classrooms": [{"id": "c1", "name": "Biology", "join_code": "BIO-1234"}],
    "assignments": [{"id": "a1", "title": "Cells", "classroom_id": "c1"}],
}


def test_the_core_reaches_this_tests_backend_and_a_restart_keeps_home(app: App) -> None:
    answer = app.js_async("""
        const done = arguments[arguments.length - 1];
        window.nativeBridge.invoke('join_classroom', {request: {code: 'BIO-1234', student_name: 'Ada Lovelace'}})
            .then((value) => done({ok: true, value}), (error) => done({ok: false, error: String(error)}));""")
    expect(answer["ok"], f"join failed: {answer}")
    expect([m["classroom_id"] for m in answer["value"]["memberships"]] == ["c1"], f"memberships {answer['value']}")
    joins = app.backend.wait_request("/api/edu/student/config", "GET")
    expect("join_code=BIO-1234" in joins[0]["query"], f"query {joins[0]['query']!r}")
    app.js("localStorage.setItem('inkwarden-testbed-mark', 'kept')")
    app.restart()
    expect(app.local_storage("inkwarden-testbed-mark") == "kept", "local storage was lost on restart")
    memberships = app.state("bootstrap")["memberships"]
    expect([m["classroom_id"] for m in memberships] == ["c1"], f"memberships after restart: {memberships}")


@scenario({"classrooms": [], "rules": [{"method": "GET", "path": "/api/edu/student/config", "status": 500, "times": 1}]})
def test_rules_script_a_failure_then_the_scenario_answers(app: App) -> None:
    app.backend.set_scenario({**SCENARIO, "rules": [
        {"method": "GET", "path": "/api/edu/student/config", "status": 500, "times": 1}]})
    join = """
        const done = arguments[arguments.length - 1];
        window.nativeBridge.invoke('join_classroom', {request: {code: 'BIO-1234', student_name: 'Ada Lovelace'}})
            .then(() => done('joined'), (error) => done(String(error)));"""
    first = app.js_async(join)
    expect(first == "student config request failed: 500 Internal Server Error", f"first join: {first!r}")
    expect(app.js_async(join) == "joined", "the second join did not succeed")
    expect(len(app.backend.requests("/api/edu/student/config")) == 2, "the backend did not get both joins")


# A field the page writes its own value into at every frame while it is not focused, as the
# page's address field shows the current address.
REWRITTEN_FIELD = """
const field = document.createElement('input');
field.id = 'testbed-field';
field.value = 'http://127.0.0.1/home.html';
field.style.cssText = 'position: fixed; top: 4px; left: 4px; width: 400px; z-index: 100000';
document.body.append(field);
const render = () => {
    if (!field.isConnected) return;
    if (document.activeElement !== field) field.value = 'http://127.0.0.1/home.html';
    requestAnimationFrame(render);
};
requestAnimationFrame(render);
return true;
"""


def test_typing_replaces_a_field_the_page_writes_while_it_is_not_focused(app: App) -> None:
    app.js(REWRITTEN_FIELD)
    for text in ("http://127.0.0.1/second.html", "a  b & c", ""):
        app.type("#testbed-field", text)
        value = app.js("return document.getElementById('testbed-field').value")
        expect(value == text, f"typed {text!r}, the field holds {value!r}")
        expect(app.js("return document.activeElement.id") == "testbed-field", "the field lost the focus")
    app.type("#testbed-field", "one")
    app.type("#testbed-field", " two", clear=False)
    value = app.js("return document.getElementById('testbed-field').value")
    expect(value == "one two", f"typed at the end: {value!r}")
    app.js("document.getElementById('testbed-field').remove(); return true;")


def test_a_driver_that_never_answers_a_new_session_is_replaced(app: App) -> None:
    app.stop()
    # A driver that takes the request and never answers: a socket that is never accepted from.
    stuck = socket.socket()
    stuck.bind(("127.0.0.1", 0))
    stuck.listen(4)
    sleeper = app.harness.spawn(["sleep", "600"])
    app.driver = WebDriver(f"http://127.0.0.1:{stuck.getsockname()[1]}", sleeper)
    wait, bed.SESSION_WAIT_S = bed.SESSION_WAIT_S, 2
    try:
        app.start()
    finally:
        bed.SESSION_WAIT_S = wait
        stuck.close()
    expect(sleeper.poll() is not None, "the stuck driver was left running")
    expect(app.state("bootstrap") is not None, "the application did not start under the fresh driver")
