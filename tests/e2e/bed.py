"""The test bed of the end-to-end scenarios: one application with its own X server, home,
application directory and fake backend, and the helpers a scenario drives it with.

See the docstring of tests/e2e/run for how scenarios are written and run.
"""

from __future__ import annotations

import base64
import json
import sqlite3
import subprocess
import sys
import time
import urllib.error
import urllib.request
from contextlib import closing
from pathlib import Path
from typing import Any, Callable

from harness import Harness, HarnessError, WebDriverError, alive, descendants, process_summary

ROOT = Path(__file__).resolve().parents[2]
FAKE_BACKEND = ROOT / "build/e2e/tools/fake_backend_server"
# How long a new session may take before the driver is taken for stuck (a start takes seconds).
SESSION_WAIT_S = 40


# The value of a text field (input or textarea), or null for any other element.
_FIELD_VALUE = ("const e = document.querySelector(arguments[0]);"
                " return e && (e instanceof HTMLInputElement || e instanceof HTMLTextAreaElement) ? e.value : null")


class Failure(Exception):
    """A scenario's expectation that did not hold."""


def expect(condition: object, message: str) -> None:
    if not condition:
        raise Failure(message)


class Keys:
    """WebDriver key codes for `App.press` and `App.type`."""

    BACKSPACE = "\ue003"
    TAB = "\ue004"
    ENTER = "\ue007"
    SHIFT = "\ue008"
    CONTROL = "\ue009"
    ALT = "\ue00a"
    ESCAPE = "\ue00c"
    SPACE = "\ue00d"
    LEFT = "\ue012"
    UP = "\ue013"
    RIGHT = "\ue014"
    DOWN = "\ue015"
    DELETE = "\ue017"
    HOME = "\ue011"
    END = "\ue010"
    F12 = "\ue03c"
    META = "\ue03d"


# -- marks for scenario functions ------------------------------------------------------------


def scenario(data: dict) -> Callable:
    """Gives one test function its own backend scenario (else the module's SCENARIO)."""
    def mark(fn: Callable) -> Callable:
        fn.scenario = data
        return fn
    return mark


def not_ready(fn: Callable) -> Callable:
    """The test starts before the page has loaded (it waits itself)."""
    fn.ready = False
    return fn


# -- the fake backend -------------------------------------------------------------------


def _scenario_text(scenario: dict | None) -> str:
    return json.dumps(scenario or {"classrooms": [], "assignments": []})


class FakeBackend:
    """tools/fake_backend_server serving one scenario on a free loopback port."""

    def __init__(self, harness: Harness, scenario: dict | None) -> None:
        self.harness = harness
        folder = harness.root / "backend"
        folder.mkdir(parents=True, exist_ok=True)
        scenario_file = folder / "scenario.json"
        scenario_file.write_text(_scenario_text(scenario))
        port_file = folder / "port"
        if not FAKE_BACKEND.exists():
            raise HarnessError(f"{FAKE_BACKEND} missing (build the e2e preset)")
        log = open(folder / "server.log", "wb")
        self.proc = harness.spawn([str(FAKE_BACKEND), "--port", "0", "--scenario", str(scenario_file),
                                   "--port-file", str(port_file)], stdout=log, stderr=subprocess.STDOUT)
        log.close()
        deadline = time.monotonic() + 10
        while not port_file.exists():
            if self.proc.poll() is not None:
                raise HarnessError(f"the fake backend exited: {(folder / 'server.log').read_text(errors='replace')}")
            if time.monotonic() > deadline:
                raise HarnessError("the fake backend reported no port")
            time.sleep(0.02)
        self.port = int(port_file.read_text().strip())
        self.origin = f"http://127.0.0.1:{self.port}"

    def _call(self, method: str, path: str, body: object = None) -> Any:
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.origin + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=10) as resp:
                text = resp.read()
        except urllib.error.HTTPError as err:
            raise HarnessError(f"fake backend {method} {path}: {err.code} {err.read()!r}")
        return json.loads(text) if text else None

    def requests(self, path: str | None = None, method: str | None = None) -> list[dict]:
        """Requests received so far (method, path, query, body, json), oldest first; with
        `path`, only those whose path starts with it."""
        found = self._call("GET", "/__fake/requests") or []
        return [r for r in found
                if (path is None or r["path"].startswith(path)) and (method is None or r["method"] == method)]

    def clear_requests(self) -> None:
        self._call("POST", "/__fake/clear-requests", {})

    def set_scenario(self, scenario: dict) -> None:
        """Replaces classrooms, assignments and rules (remembered requests marks are dropped)."""
        self._call("POST", "/__fake/scenario", scenario)

    def set_rules(self, rules: list[dict]) -> None:
        """Replaces only the scripted rules: [{"method", "path", "status", "body", "delay_ms", "times"}]."""
        self._call("POST", "/__fake/rules", rules)

    def send_event(self, path: str, event: str, data: object) -> None:
        """Queues a server-sent event for the next connection to the stream at `path`
        ("/api/edu/student/realtime" or "/api/edu/student/bootstrap/realtime")."""
        self._call("POST", "/__fake/events", {"path": path, "event": event, "data": data})

    def wait_request(self, path: str, method: str | None = None, count: int = 1, seconds: float = 15) -> list[dict]:
        deadline = time.monotonic() + seconds
        found: list[dict] = []
        while time.monotonic() < deadline:
            found = self.requests(path, method)
            if len(found) >= count:
                return found
            time.sleep(0.1)
        raise Failure(f"the backend got {len(found)} {method or ''} {path} request(s), expected {count}")


# -- the application ----------------------------------------------------------------------


class App:
    """One application under WebDriver with its own home, app dir and fake backend."""

    def __init__(self, binary: Path, scenario: dict | None, keep: bool = False, name: str = "") -> None:
        self.binary = binary
        self.harness = Harness(keep=keep, prefix=f"inkwarden-e2e-{name[:24]}-" if name else "inkwarden-e2e-")
        self.backend: FakeBackend | None = None
        self.scenario = scenario
        self.driver = None

    # set-up and tear-down

    def open(self, ready: bool = True) -> "App":
        self.harness.start()
        self.backend = FakeBackend(self.harness, self.scenario)
        self.harness.env["INKWARDEN_E2E_BACKEND_ORIGIN"] = self.backend.origin
        self.driver = self.harness.start_driver(self.harness.root / "webdriver.log")
        self.start(ready)
        return self

    def start(self, ready: bool = True) -> None:
        """Starts the application (a new WebDriver session) and waits for the page.

        The driver has been seen, rarely and only with several runs at once, to take a new
        session and answer it neither with a session nor with an error; the application then
        never wrote a line. Such a driver is ended with what runs below it (printed) and a
        fresh one is asked once more; an answer of the driver, even a failure, is taken as it is."""
        try:
            self.driver.new_session(str(self.binary), timeout=SESSION_WAIT_S)
        except WebDriverError as error:
            if error.status != 0:
                raise
            below = process_summary(descendants(self.driver.proc.pid))
            print(f"# no session from the driver in {SESSION_WAIT_S} s ({error}); below it: {below};"
                  " a fresh driver is started", file=sys.stderr, flush=True)
            self.harness.end(self.driver.proc)
            self.driver = self.harness.start_driver(self.harness.root / "webdriver-again.log")
            self.driver.new_session(str(self.binary))
        if ready:
            self.wait_ready()

    def wait_ready(self, seconds: float = 20) -> None:
        """Waits for the page's script and its first bootstrap answer."""
        self.wait("return document.readyState === 'complete' && !!window.__inkwarden"
                  " && window.__inkwarden.page.state.bootstrap !== null", seconds,
                  "the page did not load its first bootstrap")

    def wait_editor_code(self, seconds: float = 20) -> None:
        """Waits for the editor's code, which the page loads after the launcher's first frame;
        its automation hooks (openEditor and the others) come with it. Opening an assignment
        waits for it by itself; a scenario that opens the editor through the hook waits here."""
        self.wait("return !!(window.__inkwarden && window.__inkwarden.extra.openEditor)", seconds,
                  "the editor's code did not load")

    def stop(self) -> None:
        """Closes the application (its window) and waits until it has ended; home and app
        dir stay, so a test can change files before start()."""
        self.driver.delete_session()
        self._wait_app_gone()

    def restart(self, ready: bool = True) -> None:
        """Closes the application and starts it again with the same home and app dir."""
        self.stop()
        self.start(ready)

    def pids(self) -> list[int]:
        """The application's processes (below the driver that started them)."""
        return [p for p in descendants(self.driver.proc.pid) if _exe(p) == self.binary.resolve() and alive(p)]

    def _wait_app_gone(self, seconds: float = 15) -> None:
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if not self.pids():
                return
            time.sleep(0.05)
        raise HarnessError("the application did not end after its session closed")

    def close(self) -> None:
        try:
            if self.driver is not None and self.driver.session:
                self.driver.delete_session()
        except (WebDriverError, HarnessError):
            pass
        self.harness.close()

    @property
    def home(self) -> Path:
        return self.harness.home

    @property
    def app_dir(self) -> Path:
        return self.harness.app_dir

    # scripts and waiting

    def js(self, script: str, *args: object) -> Any:
        """Runs a script body in the page (use `return`); arguments arrive in `arguments`."""
        return self.driver.execute(script, *args)

    def js_async(self, script: str, *args: object, timeout_ms: int = 15000) -> Any:
        """Runs a script whose last argument is the callback that ends it."""
        return self.driver.execute_async(script, *args, timeout_ms=timeout_ms)

    def wait(self, probe: str | Callable[[], object], seconds: float = 10, message: str = "") -> Any:
        """Repeats a page script (or a Python callable) until it gives a true value."""
        deadline = time.monotonic() + seconds
        last: Any = None
        while True:
            try:
                last = self.js(probe) if isinstance(probe, str) else probe()
                if last:
                    return last
            except WebDriverError as err:
                if err.error == "unexpected alert open":
                    raise Failure(f"an alert is open: {self.alert_text()!r}")
            except Failure:
                if time.monotonic() >= deadline:
                    raise
            if time.monotonic() >= deadline:
                raise Failure(message or f"timed out waiting for {probe!r} (last {last!r})")
            time.sleep(0.05)

    def state(self, field: str | None = None) -> Any:
        """A JSON copy of the page state, or of one field of it (through the test hooks)."""
        return self.js("return window.__inkwarden.state(arguments[0] || undefined)", field or "")

    def clock_speed(self, speed: float) -> None:
        """Runs the page's clock `speed` times as fast, the timers already waiting included."""
        self.js("window.__inkwarden.clock.setSpeed(arguments[0])", speed)

    def local_storage(self, key: str) -> str | None:
        return self.js("return localStorage.getItem(arguments[0])", key)

    def local_storage_on_disk(self, key: str) -> str | None:
        """The value of `key` as the web view's storage has written it to disk so far (what a
        crash leaves), or None; the page's localStorage may be ahead of it."""
        for path in sorted((self.home / ".local/share").glob("*/localstorage/*.localstorage")):
            try:
                with closing(sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=5)) as db:
                    row = db.execute("SELECT value FROM ItemTable WHERE key = ?", (key,)).fetchone()
            except sqlite3.Error:
                continue  # not written yet, or being written: read again later
            if row is not None:
                value = row[0]
                return value.decode("utf-16-le") if isinstance(value, bytes) else str(value)
        return None

    # elements

    def reference(self, css: str) -> dict:
        """The WebDriver reference of the first element matching `css`."""
        return self.driver.request("POST", self.driver._s("/element"), {"using": "css selector", "value": css})

    def find(self, css: str) -> str:
        return next(iter(self.reference(css).values()))

    def find_all(self, css: str) -> list[str]:
        values = self.driver.request("POST", self.driver._s("/elements"), {"using": "css selector", "value": css})
        return [next(iter(v.values())) for v in values]

    def _into_view(self, reference: dict) -> None:
        """Scrolls the element into view as a person would before using it. WebKitWebDriver's
        own scrolling before a click or typing leaves an element below the window where it is
        when the page has a top scroll padding (it then answers "element not interactable")."""
        self.js("arguments[0].scrollIntoView({block: 'nearest', inline: 'nearest'})", reference)

    def _click_found(self, css: str, seconds: float = 10) -> str:
        """Clicks the first element matching `css`; returns its WebDriver id. A page that draws
        a control anew (the same button, a new node) between the lookup and the click leaves
        a stale reference: the control is then looked up again, as a person sees it again."""
        deadline = time.monotonic() + seconds
        while True:
            reference = self.reference(css)
            element = next(iter(reference.values()))
            try:
                self._into_view(reference)
                self.driver.request("POST", self.driver._s(f"/element/{element}/click"), {})
                return element
            except WebDriverError as err:
                if err.error != "stale element reference" or time.monotonic() >= deadline:
                    raise

    def click(self, css: str) -> None:
        self._click_found(css)

    def focus(self, css: str, seconds: float = 10) -> str:
        """Clicks the element as a person does to put the caret in it, and waits until it has
        the focus; returns its WebDriver id."""
        element = self._click_found(css)
        self.wait(lambda: self.js("return document.activeElement === document.querySelector(arguments[0])", css),
                  seconds, f"{css} did not take the focus")
        return element

    def type(self, css: str, text: str, clear: bool = True) -> None:
        """Types into a field as a person does: clicks it, selects what it holds (Ctrl+A), deletes
        it and types the text key by key; with clear=False the text goes at the end of what it
        holds. The field keeps the focus throughout (WebDriver's Element Clear would take it
        away, and a page that writes into a field only while it is not focused would then write
        into it between the clear and the keys). Returns once a text field holds the typed text."""
        self.focus(css)
        before = "" if clear else (self.js(_FIELD_VALUE, css) or "")
        if clear:
            self.press(Keys.CONTROL, "a")
            self.press(Keys.BACKSPACE)
        else:
            self.press(Keys.CONTROL, Keys.END)
        if text:
            self.send_keys(text)
        if self.js(_FIELD_VALUE, css) is None or any("\ue000" <= ch <= "\uf8ff" for ch in text):
            return  # not a text field, or keys that are no text: what it shows is the scenario's to check
        self.wait(lambda: self.js(_FIELD_VALUE, css) == before + text, 10,
                  f"{css} holds {self.js(_FIELD_VALUE, css)!r} after typing {text!r}")

    def text(self, css: str) -> str:
        """The rendered text of the first element matching `css`."""
        return self.js("const e = document.querySelector(arguments[0]); return e ? e.textContent : null", css)

    def texts(self, css: str) -> list[str]:
        return self.js("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)", css)

    def visible(self, css: str) -> bool:
        return bool(self.js("""const e = document.querySelector(arguments[0]);
            if (!e) return false; const r = e.getBoundingClientRect();
            return getComputedStyle(e).visibility !== 'hidden' && r.width > 0 && r.height > 0;""", css))

    def attribute(self, css: str, name: str) -> str | None:
        return self.js("const e = document.querySelector(arguments[0]); return e ? e.getAttribute(arguments[1]) : null",
                       css, name)

    # keys and pointer

    def press(self, *keys: str) -> None:
        """Presses the keys together (modifiers first) and releases them in reverse order,
        e.g. press(Keys.CONTROL, "d")."""
        down = [{"type": "keyDown", "value": k} for k in keys]
        up = [{"type": "keyUp", "value": k} for k in reversed(keys)]
        self.driver.request("POST", self.driver._s("/actions"),
                            {"actions": [{"type": "key", "id": "keyboard", "actions": down + up}]})
        self.driver.request("DELETE", self.driver._s("/actions"))

    def send_keys(self, text: str) -> None:
        """Types the text into whatever has the focus, key by key."""
        steps = []
        for ch in text:
            steps += [{"type": "keyDown", "value": ch}, {"type": "keyUp", "value": ch}]
        self.driver.request("POST", self.driver._s("/actions"),
                            {"actions": [{"type": "key", "id": "keyboard", "actions": steps}]})

    def hover(self, css: str, x: int = 0, y: int = 0) -> None:
        """Moves the pointer over the element's centre (plus x, y) without pressing."""
        self.driver.request("POST", self.driver._s("/actions"), {"actions": [
            {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
             "actions": [{"type": "pointerMove", "origin": self.reference(css), "x": x, "y": y}]}]})

    def pointer_click(self, css: str, x: int = 0, y: int = 0) -> None:
        """Moves the pointer to the element's centre (plus x, y) and clicks with the primary button."""
        actions = [{"type": "pointerMove", "origin": self.reference(css), "x": x, "y": y},
                   {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]
        self.driver.request("POST", self.driver._s("/actions"), {"actions": [
            {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": actions}]})

    # alert, confirm and prompt

    def alert_text(self) -> str | None:
        """The text of the open dialog, or None when none is open."""
        try:
            return self.driver.request("GET", self.driver._s("/alert/text"))
        except WebDriverError as err:
            if err.error == "no such alert":
                return None
            raise

    def wait_alert(self, seconds: float = 10) -> str:
        return self.wait(lambda: self.alert_text(), seconds, "no dialog opened")

    def accept_alert(self, prompt_text: str | None = None) -> None:
        if prompt_text is not None:
            self.driver.request("POST", self.driver._s("/alert/text"), {"text": prompt_text})
        self.driver.request("POST", self.driver._s("/alert/accept"), {})

    def dismiss_alert(self) -> None:
        self.driver.request("POST", self.driver._s("/alert/dismiss"), {})

    # pictures

    def screenshot(self, path: Path) -> Path:
        """A picture of the window, taken after the page has painted its latest changes."""
        try:
            self.js_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => "
                          "setTimeout(done, 50)));", timeout_ms=3000)
        except WebDriverError:
            pass  # an open dialog: take what is shown
        data = self.driver.request("GET", self.driver._s("/screenshot"))
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(base64.b64decode(data))
        return path


def join_class(app: "App", join_code: str, student: str, classroom: str) -> None:
    """Types the join code and the student's name as a person does, joins, and waits for the
    class card."""
    app.type("#join-code", join_code)
    app.type("#student-name", student)
    app.click("#join-button")
    app.wait(f"return !!document.querySelector(\"[data-classroom-select='{classroom}']\")", 15, "no class card")


def open_from_launcher(app: "App", key: str, student: str, join_code: str = "ENG-1234",
                       classroom: str = "c1") -> None:
    """Joins the class (once per application) and opens the assignment `key` from the launcher,
    closing an open workspace first; returns when the editor takes input."""
    if app.js("return document.body.dataset.appView").startswith("workspace"):
        # Typing far down the text scrolls the page: bring the close button back into view.
        app.js("for (const e of document.querySelectorAll('*')) if (e.scrollTop) e.scrollTop = 0; window.scrollTo(0, 0)")
        app.click("#close-assignment-button")
        app.wait("return !document.body.dataset.appView.startsWith('workspace')", 15, "the workspace did not close")
    card = f"[data-classroom-select='{classroom}']"
    if app.js("return document.body.dataset.appView") == "classes" and not app.js(
            f"return !!document.querySelector(\"{card}\")"):
        join_class(app, join_code, student, classroom)
    if app.js("return document.body.dataset.appView") == "classes":
        app.click(card)
    app.wait(f"return !!document.querySelector(\"[data-assignment-open='{key}']\")", 10, "no assignment row")
    app.click(f"[data-assignment-open='{key}']")
    app.wait("return document.body.dataset.appView.startsWith('workspace') && !!document.querySelector('#editor .pm-root')",
             15, "the workspace did not open")
    app.wait("return window.__inkwarden.page.state.inputAllowed === true", 10, "editing is not allowed")


def _exe(pid: int) -> Path | None:
    try:
        return Path(f"/proc/{pid}/exe").resolve()
    except OSError:
        return None
