"""The demo class that scripts/run serves (tools/fake_backend_server without a scenario), on the
real application: three assignments open until a few hours after the demo started, an essay,
a letter the teacher returned with feedback and notes in the text, and research in the study
browser (the demo backend's own pages) with a reference PDF.

Pictures of each are kept under build/test-logs/e2e/demo/ for a person to look at."""

from __future__ import annotations

import re
import subprocess
import time
from pathlib import Path

from bed import FAKE_BACKEND, App, expect, join_class
from harness import HarnessError

PICTURES = Path(__file__).resolve().parents[2] / "build" / "test-logs" / "e2e" / "demo"
ROWS = {"Demo Essay": "demo-essay", "Letter to the Editor": "demo-letter", "Tide Pool Research": "demo-research"}
TITLES = list(ROWS)


def serve_demo(app: App) -> str:
    """Starts the demo backend in this test's world; gives its origin."""
    folder = app.harness.root / "demo"
    folder.mkdir(parents=True, exist_ok=True)
    port_file = folder / "port"
    with open(folder / "server.log", "wb") as log:
        proc = app.harness.spawn([str(FAKE_BACKEND), "--port", "0", "--join-code", "DEMO42",
                                  "--port-file", str(port_file)], stdout=log, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + 10
    while not port_file.exists():
        if proc.poll() is not None or time.monotonic() > deadline:
            raise HarnessError("the demo backend did not start")
        time.sleep(0.02)
    return f"http://127.0.0.1:{int(port_file.read_text())}"


def use_backend(app: App, origin: str) -> None:
    """Starts the application again against `origin` (its driver passes the origin on)."""
    app.stop()
    app.harness.end(app.driver.proc)
    app.harness.env["INKWARDEN_E2E_BACKEND_ORIGIN"] = origin
    app.driver = app.harness.start_driver(app.harness.root / "webdriver-demo.log")
    app.start()


def open_row(app: App, title: str) -> None:
    if app.js("return document.body.dataset.appView").startswith("workspace"):
        app.js("window.scrollTo(0, 0)")
        app.click("#close-assignment-button")
        app.wait("return !document.body.dataset.appView.startsWith('workspace')", 15, "the workspace did not close")
    row = f"[data-assignment-open='{ROWS[title]}']"
    app.wait(f"return !!document.querySelector(\"{row}\")", 10, f"no row for {title}")
    app.click(row)
    app.wait("return document.body.dataset.appView.startsWith('workspace') && !!document.querySelector('#editor .pm-root')"
             " && window.__inkwarden.page.state.inputAllowed === true", 15, f"{title} did not open for writing")
    expect(app.text("#assignment-title") == title, f"the workspace shows {app.text('#assignment-title')!r}")


def test_the_demo_class_shows_what_the_application_does(app: App) -> None:
    use_backend(app, serve_demo(app))
    join_class(app, "DEMO42", "Ada Lovelace", "demo-class")
    app.click("[data-classroom-select='demo-class']")
    app.wait("return document.querySelectorAll('.selection-card-assignment').length === 3", 10, "no three rows")
    expect(app.texts(".selection-card-assignment .selection-title") == TITLES,
           f"rows {app.texts('.selection-card-assignment .selection-title')}")
    windows = app.texts(".selection-card-assignment .assignment-window")
    expect(all(re.fullmatch(r"[A-Z]{3} · \d{1,2}:00 [AP]M–\d{1,2}:\d\d [AP]M", w) for w in windows),
           f"the rows' windows: {windows}")
    expect(app.texts(".assignment-open-pill") == ["Start"] * 3, f"labels {app.texts('.assignment-open-pill')}")
    app.screenshot(PICTURES / "launcher.png")

    open_row(app, "Demo Essay")
    left = app.wait("const t = document.getElementById('session-timer').textContent;"
                    " return t.startsWith('Time left: ') && t", 10, "no time left shown")
    hours = re.fullmatch(r"Time left: (\d+)h (\d+)m", left)
    expect(hours and int(hours.group(1)) in (2, 3), f"the essay's time left: {left!r}")

    expect(not app.visible("#toggle-browser-button"), "the essay offers resources it has not got")

    open_row(app, "Letter to the Editor")
    app.wait("return document.querySelectorAll('.ProseMirror .pm-feedback-annotation').length === 2", 15,
             "the teacher's two notes are not drawn in the text")
    marked = app.texts(".ProseMirror .pm-feedback-annotation")
    expect(marked == ["forty minutes", "should of asked"], f"the notes stand on {marked}")
    comment = app.text("#assignment-feedback")
    expect("A clear problem and a sensible request." in comment, f"the teacher's comment: {comment[:200]!r}")
    app.screenshot(PICTURES / "letter-feedback.png")

    open_row(app, "Tide Pool Research")
    app.click("#toggle-browser-button")
    app.wait(lambda: app.state("currentUrlTitle") == "Tide pools" and app.state("browserStatus") == "Page ready.",
             20, f"the library page did not load: {app.state('currentUrlTitle')!r} {app.state('browserStatus')!r}")
    home = app.state("currentUrl")
    expect(home.endswith("/demo/library/tide-pools.html"), f"the study browser shows {home!r}")
    app.screenshot(PICTURES / "research-web.png")
    app.click("#browser-reference-strip .browser-reference-button:last-child")  # the PDF
    app.wait("return (document.querySelector('.browser-reference-pdf') || {dataset: {}}).dataset.state === 'ready:1'",
             30, "the field guide PDF was not drawn")
    app.screenshot(PICTURES / "research-pdf.png")
