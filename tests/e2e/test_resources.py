"""The resources pane beside the editor: the native study browser placed over the pane and
steered from the address bar, the teacher's allow-list, the page's own history, the divider,
the reasons that hide the native view, reference PDFs and linked earlier work.

A small web server on 127.0.0.1 stands in for the sites the teacher allows; the assignment's
browser policy allows only that host."""

from __future__ import annotations

import base64
import http.server
import threading

from bed import App, Keys, expect

# -- the allowed sites -----------------------------------------------------------------------

PAGES = {
    "/home.html": "Home page",
    "/second.html": "Second page",
    "/third.html": "Third page",
}


class _Site(http.server.BaseHTTPRequestHandler):
    def do_GET(self) -> None:  # noqa: N802 (the server's name)
        title = PAGES.get(self.path.split("?")[0])
        if title is None:
            self.send_response(404)
            self.end_headers()
            return
        links = "".join(f'<p><a href="{p}">{t}</a></p>' for p, t in PAGES.items())
        body = (f"<!doctype html><html><head><title>{title}</title></head>"
                f"<body><h1>{title}</h1>{links}</body></html>").encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *_: object) -> None:
        pass


_server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Site)
threading.Thread(target=_server.serve_forever, daemon=True).start()
SITE = f"http://127.0.0.1:{_server.server_address[1]}"
HOME = f"{SITE}/home.html"
REFUSED = "https://elsewhere.test/page"


def _pdf(text: str) -> bytes:
    """A one-page PDF that shows `text`."""
    stream = f"BT /F1 28 Tf 20 60 Td ({text}) Tj ET".encode()
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 150] /Contents 4 0 R"
        b" /Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    out = b"%PDF-1.4\n"
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out


PDF_URL = "data:application/pdf;base64," + base64.b64encode(_pdf("Reference one")).decode()
LINKED_MARKDOWN = ("# Earlier essay\n\nSee https://elsewhere.test/a and [notes](https://elsewhere.test/b).\n\n"
                   "<script>window.__linkedScriptRan = true</script>")

SCENARIO = {
    "classrooms": [{"id": "c1", "name": "Research", "join_code": "WEB-1234"}],
    "assignments": [
        {"id": "a1", "title": "Sources essay", "classroom_id": "c1",
         "linked_assignment_ids": ["a0"],
         "linked_references": [{"assignment_id": "a0", "title": "Earlier essay", "course": "English",
                                "available": True, "markdown": LINKED_MARKDOWN, "word_count": 9}],
         "reference_documents": [{"id": "d1", "title": "Reading one", "mime_type": "application/pdf",
                                  "data_url": PDF_URL, "size_bytes": 0}],
         "browser_policy": {"browser_enabled": True, "home_url": HOME, "mode": "whitelist",
                            "allowed_domains": ["127.0.0.1"], "log_all_navigation": True}},
    ],
}

# -- helpers -----------------------------------------------------------------------------------

OPEN_ASSIGNMENT = """
const done = arguments[arguments.length - 1];
(async () => {
    const hooks = window.__inkwarden;
    const page = hooks.page;
    await window.nativeBridge.invoke('join_classroom', {request: {code: 'WEB-1234', student_name: 'Ada Lovelace'}});
    try {
        await page.actions.loadAssignment('a1');
        return 'workspace';
    } catch (error) {
        if (!String(error).includes('not available in this build')) throw error;
    }
    // This build has no workspace flow yet: take the core's load answer over as it would.
    const answer = await window.nativeBridge.invoke('load_assignment',
        {request: {assignment_id: 'a1', student_name: 'Ada Lovelace'}});
    const state = page.state;
    state.assignment = answer.assignment;
    state.urlHistory = answer.url_history || [];
    state.violations = answer.violations || [];
    state.linkedReferences = answer.linked_references || [];
    document.getElementById('assignment-launcher').classList.add('is-hidden');
    document.getElementById('workspace-shell').classList.remove('is-hidden');
    const pane = hooks.extra.resources();
    pane.afterLoad(answer);
    pane.renderHeaderExtras();
    return 'test hook';
})().then(done, (error) => done('failed: ' + String(error)));
"""


def open_assignment(app: App) -> str:
    how = app.js_async(OPEN_ASSIGNMENT, timeout_ms=30000)
    expect(how in ("workspace", "test hook"), f"the assignment did not open: {how}")
    app.wait("return window.__inkwarden.page.state.assignment !== null", 10, "no assignment in the state")
    return how


def placement(app: App) -> dict:
    return app.js_async("""
        const done = arguments[arguments.length - 1];
        window.nativeBridge.invoke('e2e_view_placement', {label: 'student-browser'})
            .then(done, (error) => done({failure: String(error)}));""")


def content_box(app: App) -> dict:
    return app.js("const r = document.getElementById('browser-content').getBoundingClientRect();"
                  "return {left: r.left, top: r.top, width: r.width, height: r.height};")


def open_pane(app: App) -> None:
    app.click("#toggle-browser-button")
    app.wait(lambda: placement(app).get("visible") and app.state("browserNativeVisible"), 15,
             "the native view was not shown")


def expect_placed_over_content(app: App) -> dict:
    """The native view stands over #browser-content, 8 px inside its edges, and inside the window
    (a view reaching past the window's edge is not drawn where it stands)."""
    def matches() -> dict | None:
        box = content_box(app)
        view = placement(app)
        window = app.js("return [window.innerWidth, window.innerHeight]")
        wanted = (round(box["left"] + 8), round(box["top"] + 8), round(box["width"] - 16), round(box["height"] - 16))
        got = (round(view["x"]), round(view["y"]), round(view["width"]), round(view["height"]))
        inside = got[0] >= 0 and got[1] >= 0 and got[0] + got[2] <= window[0] and got[1] + got[3] <= window[1]
        placed = view.get("visible") and all(abs(a - b) <= 1 for a, b in zip(wanted, got))
        return view if placed and inside else None
    try:
        return app.wait(matches, 10)
    except Exception:
        raise AssertionError(f"the native view {placement(app)} is not over the content {content_box(app)}")


def wait_home_loaded(app: App) -> None:
    app.wait(lambda: app.state("currentUrlTitle") == "Home page" and app.state("browserStatus") == "Page ready.",
             15, "the home page did not load")


def navigate(app: App, address: str) -> None:
    app.type("#browser-url", address)
    app.press(Keys.ENTER)


def drag(app: App, css: str, to_x: int, to_y: int) -> None:
    steps = [{"type": "pointerMove", "origin": app.reference(css), "x": 0, "y": 0},
             {"type": "pointerDown", "button": 0},
             {"type": "pointerMove", "origin": "viewport", "x": to_x, "y": to_y, "duration": 200},
             {"type": "pointerUp", "button": 0}]
    app.driver.request("POST", app.driver._s("/actions"), {"actions": [
        {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": steps}]})
    app.driver.request("DELETE", app.driver._s("/actions"))


# -- scenarios ---------------------------------------------------------------------------------


def test_the_home_page_stands_over_the_pane_and_follows_the_divider(app: App) -> None:
    open_assignment(app)
    expect(app.visible("#toggle-browser-button"), "the resources button is hidden")
    expect(not app.state("browserNativeVisible"), "the native view is shown before the pane opens")
    open_pane(app)
    view = expect_placed_over_content(app)
    app.wait(lambda: placement(app)["url"] == HOME, 10, f"the view does not show the home page: {placement(app)}")
    app.wait(lambda: app.state("currentUrlTitle") == "Home page", 10, "the page title did not arrive")
    expect(app.js("return document.getElementById('browser-url').value") == HOME, "the address field")
    # The content area of a pane narrower than 1,100 px scales the page down.
    expect(0.72 <= view["zoom"] < 1, f"zoom {view['zoom']}")

    shell = app.js("const r = document.getElementById('workspace-shell').getBoundingClientRect();"
                   "return {left: r.left, right: r.right, top: r.top, height: r.height};")
    middle = int(shell["top"] + shell["height"] / 2)
    for x, percent in ((int(shell["right"]) - 2, "28%"), (int(shell["left"]) + 2, "72%")):
        drag(app, "#browser-divider", x, middle)
        width = app.js("return document.getElementById('workspace-shell').style.getPropertyValue('--browser-width')")
        expect(width == percent, f"dragged to {x}: {width!r}, expected {percent}")
        expect(not app.js("return document.body.classList.contains('is-resizing-browser')"), "drag did not end")
        expect_placed_over_content(app)
    # A drag logs the placement state once, not once per frame.
    records = app.js("return JSON.parse(localStorage.getItem('inkwarden-student-debug-log') || '[]')"
                     ".filter((r) => r.event === 'browser.sync.invokeVisible').length")
    expect(records == 1, f"{records} placement records for one visible state")


def test_a_refused_address_keeps_the_page_and_the_next_publish_carries_visit_and_violation(app: App) -> None:
    how = open_assignment(app)
    open_pane(app)
    wait_home_loaded(app)
    navigate(app, REFUSED)
    app.wait(lambda: app.state("browserStatus") == "That site is not on the teacher allowlist.", 10,
             f"status {app.state('browserStatus')!r}")
    expect(app.state("currentUrl") == HOME, f"current address {app.state('currentUrl')!r}")
    expect(app.js("return document.getElementById('browser-url').value") == HOME, "the field left the home page")
    if how == "workspace":  # the status line belongs to the workspace
        expect(app.text("#save-status") == "That site is not on the teacher allowlist.", "the status line")
    expect(placement(app)["url"] == HOME, "the native view left the home page")
    refused = [v for v in app.state("urlHistory") if not v["allowed"]]
    expect([(v["url"], v["source"]) for v in refused] == [(REFUSED, "student_navigation")], f"visits {refused}")
    expect([(v["kind"], v["detail"]) for v in app.state("violations")] ==
           [("blocked_url", f"Blocked navigation to {REFUSED}")], f"violations {app.state('violations')}")

    # A page's own navigation the core refused arrives as the same event.
    blocked = "https://elsewhere.test/linked-from-page"
    app.js_async("""
        const done = arguments[arguments.length - 1];
        window.nativeBridge.invoke('e2e_emit_event', {event: 'student-browser-event', payload: {
            kind: 'blocked', url: arguments[0], title: null, loading: false,
            message: 'That site is not on the teacher allowlist.', allowed: false, source: 'blocked_navigation'}})
            .then(() => done(true), (e) => done(String(e)));""", blocked)
    app.wait(lambda: len(app.state("violations")) == 2, 10, "the second violation was not recorded")
    if how != "workspace":
        return  # without the workspace flow there is no publish schedule to watch
    app.backend.clear_requests()
    app.clock_speed(20)
    sent = app.backend.wait_request("/api/edu/live-sessions", "POST", seconds=30)
    body = sent[-1]["json"]
    urls = [(v["url"], v["allowed"]) for v in body.get("url_history", [])]
    expect((REFUSED, False) in urls and (blocked, False) in urls, f"published visits {urls}")
    details = [v["detail"] for v in body.get("violations", [])]
    expect(f"Blocked navigation to {blocked}" in details, f"published violations {details}")


def test_back_forward_reload_and_home(app: App) -> None:
    open_assignment(app)
    open_pane(app)
    wait_home_loaded(app)
    expect(app.attribute("#browser-back", "disabled") is not None, "Back is enabled at the first page")
    second = f"{SITE}/second.html"
    navigate(app, second)
    app.wait(lambda: placement(app)["url"] == second and app.state("currentUrlTitle") == "Second page", 15,
             f"the second page did not load: {placement(app)}")
    expect(app.state("browserHistory") == [HOME, second], f"history {app.state('browserHistory')}")
    expect(app.attribute("#browser-forward", "disabled") is not None, "Forward is enabled at the last page")

    app.click("#browser-back")
    app.wait(lambda: placement(app)["url"] == HOME and app.state("currentUrl") == HOME, 15, "Back did not go back")
    expect(app.state("browserHistoryIndex") == 0, "the index did not move back")
    expect(app.attribute("#browser-forward", "disabled") is None, "Forward is disabled after Back")

    app.click("#browser-forward")
    app.wait(lambda: placement(app)["url"] == second and app.state("currentUrl") == second, 15,
             "Forward did not go forward")
    expect(app.state("browserHistory") == [HOME, second], f"history {app.state('browserHistory')}")

    visits = len(app.state("urlHistory"))
    app.click("#browser-reload")
    app.wait(lambda: any(v["source"] == "reload" for v in app.state("urlHistory")[visits:]), 15,
             f"no visit from the reload: {app.state('urlHistory')[visits:]}")
    app.wait(lambda: app.state("browserStatus") == "Page ready.", 10, "the reloaded page did not finish")

    app.click("#browser-home")
    app.wait(lambda: placement(app)["url"] == HOME and app.state("browserHistory") == [HOME, second, HOME], 15,
             f"Home did not go home: {placement(app)['url']} {app.state('browserHistory')}")
    sources = [v["source"] for v in app.state("urlHistory")]
    expect("history_back" in sources and "history_forward" in sources and "student_navigation" in sources,
           f"visit sources {sources}")


def test_hide_reasons_hide_the_native_view(app: App) -> None:
    open_assignment(app)
    open_pane(app)
    expect_placed_over_content(app)

    def hidden(why: str) -> None:
        app.wait(lambda: not placement(app)["visible"], 10, f"{why}: the native view is still shown")

    def shown(why: str) -> None:
        app.wait(lambda: placement(app)["visible"], 10, f"{why}: the native view did not come back")
        expect_placed_over_content(app)

    app.click("#feedback-button")
    hidden("a modal dialog")
    app.js("document.getElementById('feedback-modal').classList.add('is-hidden')")
    shown("the dialog closed")

    pdf_button = "#browser-reference-strip .browser-reference-button:last-child"
    expect(app.text(pdf_button) == "PDF · Reading one", f"strip {app.texts('#browser-reference-strip button')}")
    app.click(pdf_button)
    hidden("a PDF selected")
    app.click("#browser-reference-strip .browser-reference-button:first-child")  # "Web"
    shown("back to the web")

    # The window hidden: the page sees its document hidden.
    app.js("""Object.defineProperty(document, 'visibilityState', {value: 'hidden', configurable: true});
              document.dispatchEvent(new Event('visibilitychange'));""")
    hidden("the window hidden")
    app.js("""Object.defineProperty(document, 'visibilityState', {value: 'visible', configurable: true});
              document.dispatchEvent(new Event('visibilitychange'));""")
    shown("the window shown again")

    app.click("#browser-hide")
    hidden("the pane hidden")
    expect(not app.visible("#browser-shell"), "the pane is still shown")
    app.click("#toggle-browser-button")
    shown("the pane opened again")
    app.click("#toggle-browser-button")
    hidden("the pane closed with its button")


def test_reference_pdf_zoom_and_linked_work_as_text(app: App) -> None:
    open_assignment(app)
    open_pane(app)
    # The PDF reader (a chunk of its own in the built page) is loaded when the first PDF is shown;
    # pdf.js names itself on the window when it runs.
    reader = "return [typeof window.pdfjsLib, typeof window.pdfjsWorker]"
    expect(app.js(reader) == ["undefined", "undefined"], f"the PDF reader ran with the page: {app.js(reader)}")
    app.click("#browser-reference-strip .browser-reference-button:last-child")
    frame = ".browser-reference-pdf"
    app.wait(f"return (document.querySelector('{frame}') || {{dataset: {{}}}}).dataset.state === 'ready:1'", 30,
             "the PDF was not drawn")
    expect(app.js(reader) == ["object", "object"], f"the PDF was drawn without its reader: {app.js(reader)}")
    expect(app.attribute(frame, "data-zoom") == "110", "the first zoom")
    width_at = lambda: app.js(f"return document.querySelector('{frame} canvas').getBoundingClientRect().width")  # noqa: E731
    first = width_at()
    app.click(".browser-reference-zoom button:nth-of-type(2)")  # "+"
    app.wait(f"return document.querySelector('{frame}').dataset.state === 'ready:1'"
             f" && document.querySelector('{frame}').dataset.zoom === '125'", 15, "zoom in did not redraw")
    expect(abs(width_at() / first - 125 / 110) < 0.02, f"width {first} -> {width_at()}")
    expect(app.text(".browser-reference-zoom-value") == "125%", "the zoom label")
    visited = [(v["url"], v["source"]) for v in app.state("urlHistory")]
    expect(("inkwarden://reference-document/d1", "reference_document") in visited, f"visits {visited}")

    app.click("#browser-reference-strip .browser-reference-button:nth-child(2)")  # "Work · Earlier essay"
    prose = ".browser-reference-prose"
    app.wait(f"return !!document.querySelector('{prose}')", 10, "the linked work was not shown")
    expect(not placement(app)["visible"], "the native view covers the linked work")
    expect(app.js(f"return document.querySelectorAll('{prose} a, {prose} script, {prose} [href]').length") == 0,
           "the saved text made links or scripts")
    expect("<script>" in app.text(prose), "the markup in the saved text is not shown as text")
    drawn = app.js(f"const s = getComputedStyle(document.querySelector('{prose} .browser-reference-link'));"
                   " return [s.textDecorationLine, s.textDecorationStyle];")
    expect(drawn == ["underline", "dotted"], f"a saved link is not shown as a dotted underline: {drawn}")
    before = app.driver.url()
    app.js("window.addEventListener('click', (event) => { window.__lastClick = event; }, true); return true;")
    app.click(f"{prose} .browser-reference-link")
    # A saved link is no link: nothing the click could follow (and the page is still this one).
    clicked = app.wait("const e = window.__lastClick; return e && [e.target.closest('.browser-reference-link') !== null,"
                       " e.target.closest('a[href], area[href]') !== null]", 10, "the click did not arrive")
    expect(clicked == [True, False], f"the click (on the saved link, on something that navigates): {clicked}")
    expect(app.driver.url() == before, f"a click on a link left the page: {app.driver.url()}")
    expect(not app.js("return window.__linkedScriptRan === true"), "the saved text ran a script")
    visited = [(v["url"], v["source"]) for v in app.state("urlHistory")]
    expect(("inkwarden://linked-assignment/a0", "linked_assignment_reference") in visited, f"visits {visited}")


HOLD_HIDE = """
const page = window.__inkwarden.page;
const invoke = page.invoke;
window.__heldHides = [];
// The core hides the view at once; its answer reaches the page only when the test lets it.
page.invoke = (command, args) => {
    const answer = invoke(command, args);
    if (command !== 'hide_browser_view') return answer;
    return new Promise((resolve, reject) => window.__heldHides.push(() => answer.then(resolve, reject)));
};
"""


def test_the_web_tab_chosen_while_the_pdf_tabs_hide_is_on_its_way_shows_the_page(app: App) -> None:
    open_assignment(app)
    open_pane(app)
    expect_placed_over_content(app)
    app.js(HOLD_HIDE)
    # The page's timers stand still: the page's periodic redraws, which place the view too, do
    # not hide a placement that is missing.
    app.clock_speed(0.0001)
    app.click("#browser-reference-strip .browser-reference-button:last-child")  # "PDF · Reading one"
    app.wait("return window.__heldHides.length === 1", 10, "the PDF tab sent no hide")
    app.wait(lambda: not placement(app)["visible"], 10, "the core did not hide the view")
    app.click("#browser-reference-strip .browser-reference-button:first-child")  # "Web"
    app.wait("return document.querySelector('#browser-reference-strip .is-active').textContent === 'Web'", 10,
             "the Web tab was not chosen")
    # A frame passes for the placement the Web tab asked for, then the hide's answer lands.
    app.js_async("requestAnimationFrame(() => requestAnimationFrame(arguments[0]))")
    app.js("window.__heldHides.splice(0).forEach((land) => land())")
    app.wait("return window.__inkwarden.page.state.browserHideInFlight === false", 10, "the hide did not land")
    app.wait(lambda: placement(app)["visible"] and app.state("browserNativeVisible"), 10,
             f"the web page stays hidden over the Web tab: {placement(app)}")
    expect_placed_over_content(app)


def test_a_pdf_page_wider_than_the_pane_can_be_scrolled_to_both_edges(app: App) -> None:
    open_assignment(app)
    open_pane(app)
    app.click("#browser-reference-strip .browser-reference-button:last-child")
    frame = ".browser-reference-pdf"
    app.wait(f"return (document.querySelector('{frame}') || {{dataset: {{}}}}).dataset.state === 'ready:1'", 30,
             "the PDF was not drawn")
    for _ in range(9):
        app.click(".browser-reference-zoom button:nth-of-type(2)")  # "+" up to 240 %
    app.wait(f"const f = document.querySelector('{frame}');"
             " return f.dataset.zoom === '240' && f.dataset.state === 'ready:1'", 15, "the PDF was not drawn at 240 %")
    edges = app.js(f"""const f = document.querySelector('{frame}');
        const page = f.querySelector('canvas');
        f.scrollLeft = 0;
        const left = page.getBoundingClientRect().left - f.getBoundingClientRect().left;
        f.scrollLeft = f.scrollWidth;
        const right = f.getBoundingClientRect().right - page.getBoundingClientRect().right;
        return {{left, right, wider: page.getBoundingClientRect().width > f.clientWidth}};""")
    expect(edges["wider"], f"the page is not wider than the pane at 240 %: {edges}")
    expect(edges["left"] >= 0 and edges["right"] >= 0, f"an edge of the page cannot be scrolled to: {edges}")
