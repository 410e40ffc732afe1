"""The shell around the page: window, embedded assets, content security policy, the command
bridge in both directions, the debug log's start-up lines and the end of the application.
These checks share one application and run in order; the last one closes it."""

from __future__ import annotations

import json
import re
import time

from bed import App, Failure, expect
from harness import alive, x11_top_windows

SHARE_APP = True
TITLE = "Inkwarden EDU Student"
RELEASE_ID = "0.1.1-20260517.025420"

# Scripts run in the page. The bridge may hand back the unlisten function directly or
# through a promise; both are accepted.
INVOKE = """
const [command, args, done] = arguments;
window.nativeBridge.invoke(command, args).then(
    (value) => done({ok: true, value: value === undefined ? null : value}),
    (error) => done({ok: false, error: typeof error === 'string' ? error : String(error && error.message || error)}));
"""

# Listens to `name`, has the core emit it, unlistens and has the core emit it again, then
# emits a fence event on a name still listened to: events arrive in the order they were
# emitted, so once the fence is there, an event after the unlisten would have arrived too.
EVENT_ROUND_TRIP = """
const [name, payload, done] = arguments;
(async () => {
    const received = [];
    let first, fence;
    const arrived = new Promise((resolve) => { first = resolve; });
    const fenced = new Promise((resolve) => { fence = resolve; });
    // A deadline only for what never comes: the checks then say what did.
    const within = (promise) => Promise.race([promise, new Promise((resolve) => setTimeout(resolve, 10000))]);
    const unlisten = await Promise.resolve(window.nativeBridge.listen(name, (value) => { received.push(value); first(); }));
    const unlistenFence = await Promise.resolve(window.nativeBridge.listen(name + '-fence', () => fence()));
    const answer = await window.nativeBridge.invoke('e2e_emit_event', {event: name, payload});
    await within(arrived);
    const beforeUnlisten = received.slice();
    await Promise.resolve(unlisten());
    await window.nativeBridge.invoke('e2e_emit_event', {event: name, payload: {after: 'unlisten'}});
    await window.nativeBridge.invoke('e2e_emit_event', {event: name + '-fence', payload: {}});
    await within(fenced);
    await Promise.resolve(unlistenFence());
    done({answer: answer === undefined ? null : answer, beforeUnlisten, afterUnlisten: received.slice(beforeUnlisten.length)});
})().catch((error) => done({failure: String(error && error.message || error)}));
"""

# Tries an inline script, eval and a request to another origin, and gives the policy
# violations the page reports: once those of script-src and connect-src are in, or after
# 10 s with what came by then.
POLICY_PROBE = """
const done = arguments[arguments.length - 1];
(async () => {
    const violations = [];
    let reported;
    const both = new Promise((resolve) => { reported = resolve; });
    const directive = (v) => v.directive;
    document.addEventListener('securitypolicyviolation', (e) => {
        violations.push({directive: e.effectiveDirective || e.violatedDirective, policy: e.originalPolicy});
        if (violations.some((v) => directive(v).startsWith('script-src')) && violations.some((v) => directive(v) === 'connect-src'))
            reported();
    });
    const inline = document.createElement('script');
    inline.textContent = 'window.__inlineScriptRan = true;';
    document.head.appendChild(inline);
    let evalRan = false;
    try { evalRan = (0, eval)('true'); } catch (e) { evalRan = false; }
    let fetched = false;
    try { await fetch('http://127.0.0.1:9/'); fetched = true; } catch (e) { fetched = false; }
    await Promise.race([both, new Promise((resolve) => setTimeout(resolve, 10000))]);
    done({inlineRan: window.__inlineScriptRan === true, evalRan, fetched, violations});
})().catch((error) => done({failure: String(error)}));
"""

# The fixed parts of the policy, directive by directive, in order. The shell may add
# its own local origins, hashes and nonces after a directive's fixed sources.
POLICY_PREFIXES = [
    ("default-src 'self'", True),
    ("script-src 'self'", False),
    ("style-src 'self' 'unsafe-inline'", True),
    ("img-src 'self' data: blob: asset:", False),
    ("connect-src ipc:", False),
    ("font-src 'self' data:", True),
    ("frame-src 'self' blob: data: asset:", False),
    ("object-src 'self' blob: data: asset:", False),
    ("base-uri 'self'", True),
    ("frame-ancestors 'none'", True),
]

LOG_LINE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?[+-]\d\d:\d\d (\S+) (.*)$")


def test_application_starts_under_webdriver(app: App) -> None:
    expect(bool(app.pids()), "no application process below the driver")


def test_window_title_and_size(app: App) -> None:
    title = app.driver.title()
    expect(title == TITLE, f"page title {title!r}, expected {TITLE!r}")
    rect = app.driver.window_rect()
    expect((rect.get("width"), rect.get("height")) == (1400, 920),
           f"window {rect.get('width')}x{rect.get('height')}, expected 1400x920")
    # The native window, as the X server has it: shown again after start-up hid it.
    deadline = time.monotonic() + 10
    shown: list[dict] = []
    while time.monotonic() < deadline:
        shown = [w for w in x11_top_windows(app.harness.display) if w["mapped"] and not w["override_redirect"]]
        if any(w["title"] == TITLE for w in shown):
            break
        time.sleep(0.1)
    expect([(w["title"], w["width"], w["height"]) for w in shown] == [(TITLE, 1400, 920)],
           f"shown windows {shown}, expected one {TITLE!r} of 1400x920")


def test_page_served_from_the_embedded_assets(app: App) -> None:
    found = app.js("""
        const ids = ['app', 'assignment-launcher', 'workspace-shell', 'browser-shell', 'editor-panel',
                     'feedback-modal', 'link-modal', 'app-version', 'theme-toggle'];
        const script = document.querySelector('script[type=module]');
        const hidden = document.getElementById('workspace-shell');
        return {
            missing: ids.filter((id) => !document.getElementById(id)),
            script: script ? new URL(script.src).pathname : '',
            styled: hidden ? getComputedStyle(hidden).display === 'none' : false,
            pill: (document.getElementById('app-version') || {}).textContent || '',
            bridge: typeof (window.nativeBridge && window.nativeBridge.invoke) === 'function'
                 && typeof window.nativeBridge.listen === 'function',
        };""")
    expect(found["missing"] == [], f"elements missing: {found['missing']}")
    expect(re.fullmatch(r"/assets/index-[A-Za-z0-9_-]+\.js", found["script"]) is not None,
           f"module script {found['script']!r}")
    expect(found["styled"], "the style sheet is not applied (.is-hidden shows)")
    expect(found["bridge"], "window.nativeBridge.invoke/listen missing")
    # The module script ran: it draws the version pill first thing.
    expect(found["pill"] != "", "the version pill is empty: the page's script did not run")
    # Fetching is refused by the policy (connect-src); the page shows the icon as an image.
    icon = app.js_async("""
        const done = arguments[arguments.length - 1];
        const image = new Image();
        image.onload = () => done({width: image.naturalWidth, height: image.naturalHeight});
        image.onerror = () => done({error: 'the image did not load'});
        image.src = '/icon.png';""")
    expect((icon.get("width"), icon.get("height")) == (1024, 1024), f"/icon.png: {icon}")


def test_content_security_policy(app: App) -> None:
    probe = app.js_async(POLICY_PROBE, timeout_ms=30000)
    expect("failure" not in probe, f"probe failed: {probe.get('failure')}")
    expect(not probe["inlineRan"], "an inline script ran")
    expect(not probe["evalRan"], "eval ran")
    expect(not probe["fetched"], "a request to another origin was answered")
    directives = {v["directive"] for v in probe["violations"]}
    expect(any(d.startswith("script-src") for d in directives) and "connect-src" in directives,
           f"violations reported for {sorted(directives)}")
    policies = {v["policy"] for v in probe["violations"]}
    expect(len(policies) == 1, f"policies seen: {policies}")
    parts = policies.pop().split("; ")
    expect(len(parts) == len(POLICY_PREFIXES), f"{len(parts)} directives, expected {len(POLICY_PREFIXES)}: {parts}")
    for part, (fixed, exact) in zip(parts, POLICY_PREFIXES):
        ok = part == fixed if exact else (part == fixed or part.startswith(fixed + " "))
        expect(ok, f"directive {part!r}, expected {fixed!r}{'' if exact else ' ...'}")


def invoke(app: App, command: str, args: dict) -> dict:
    return app.js_async(INVOKE, command, args)


def test_command_round_trip(app: App) -> None:
    # Offsets count UTF-16 code units: the emoji before the word takes two.
    cases = [
        ("I wrte well", [{"start": 2, "end": 6}]),
        ("\U0001F642 wrte", [{"start": 3, "end": 7}]),
        ("Nothing wrong here", []),
        ("", []),
    ]
    for text, ranges in cases:
        answer = invoke(app, "check_spelling", {"request": {"text": text, "language": "en-US"}})
        expect(answer.get("ok"), f"check_spelling {text!r} failed: {answer.get('error')}")
        expect(answer["value"] == ranges, f"check_spelling {text!r} answered {answer['value']}, expected {ranges}")


def test_unknown_command_and_bad_arguments(app: App) -> None:
    for name in ("no_such_command", "Check_spelling", "check_spelling "):
        answer = invoke(app, name, {})
        expect(not answer.get("ok"), f"{name!r} was answered with {answer.get('value')!r}")
        expect(name.strip() in answer["error"], f"{name!r}: error {answer['error']!r} does not name the command")
    for args, reader_text in (({}, ""), ({"request": {"language": "en-US"}}, "missing field `text`"),
                              ({"request": 7}, "")):
        answer = invoke(app, "check_spelling", args)
        expect(not answer.get("ok"), f"check_spelling {args} was answered with {answer.get('value')!r}")
        text = answer["error"]
        expect("request" in text and "check_spelling" in text,
               f"check_spelling {args}: error {text!r} does not name the key and the command")
        expect(reader_text in text, f"check_spelling {args}: error {text!r} lacks {reader_text!r}")
    # The bridge still serves after the errors.
    answer = invoke(app, "check_spelling", {"request": {"text": "fine", "language": None}})
    expect(answer.get("ok") and answer["value"] == [], f"check_spelling after errors: {answer}")


def test_event_from_native_to_the_page(app: App) -> None:
    payload = {"url": "https://example.org/a?b=1", "allowed": True, "n": 3, "text": "\u00e9\U0001F642"}
    result = app.js_async(EVENT_ROUND_TRIP, "e2e-probe", payload, timeout_ms=30000)
    expect("failure" not in result, f"failed: {result.get('failure')}")
    expect(result["beforeUnlisten"] == [payload], f"the listener received {result['beforeUnlisten']}, expected [{payload}]")
    expect(result["afterUnlisten"] == [], f"received after unlisten: {result['afterUnlisten']}")


def test_start_up_lines_of_the_debug_log(app: App) -> None:
    path = app.app_dir / "logs/student-debug.log"
    # The page writes its first line once its first command has been answered.
    deadline = time.monotonic() + 15
    events: list[tuple[str, str]] = []
    while time.monotonic() < deadline:
        events = []
        lines = path.read_text(errors="replace").splitlines() if path.exists() else []
        for line in lines:
            match = LOG_LINE.match(line)
            expect(match is not None, f"malformed line {line!r}")
            events.append((match.group(2), match.group(3)))
        if any(name.startswith("frontend.") for name, _ in events):
            break
        time.sleep(0.1)
    expect(path.exists(), f"{path} missing")
    names = [name for name, _ in events]
    expect(("run_event.built", RELEASE_ID) in events, f"no 'run_event.built {RELEASE_ID}' line in {names}")
    expect(("run_event.ready", "") in events, f"no 'run_event.ready' line with empty details in {names}")
    expect(names.index("run_event.built") < names.index("run_event.ready"), "run_event.ready comes before run_event.built")
    page = [(name, details) for name, details in events if name.startswith("frontend.")]
    expect(bool(page), f"no line from the page (frontend.*) in {names}")
    try:
        json.loads(page[0][1])
    except ValueError:
        raise Failure(f"the page's line carries no JSON details: {page[0]}")


def test_closing_the_window_ends_the_application(app: App) -> None:
    pids = app.pids()
    expect(bool(pids), "the application is no longer running before the close")
    app.driver.delete_session()
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline and any(alive(p) for p in pids):
        time.sleep(0.1)
    expect(not any(alive(p) for p in pids), "the application still runs 15 s after its window closed")
