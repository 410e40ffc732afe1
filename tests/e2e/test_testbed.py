"""The test bed itself: each test's application reaches its own fake backend, the scenario's
rules script failures, and a restart keeps the student's home."""

from __future__ import annotations

from bed import App, expect, scenario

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
