"""The page's own tooltips and the sticky top bar on the real application: one tooltip at a
time (the web view's native one from a `title` never shows beside the page's), a tooltip
that goes with its element when the workspace replaces the launcher under a still pointer
and lets clicks through, and content scrolled into view below the top bar, not under it.

The native tooltip is a window of its own on the X display, so it is looked for there.
Pictures of the launcher row under the pointer and of the workspace opened from it, in light
and dark mode, are kept under build/test-logs/e2e/interface/ for a person to look at."""

from __future__ import annotations

import time
from pathlib import Path

from bed import App, Keys, expect, join_class
from harness import x11_top_windows

ALL_DAYS = {d: True for d in ("monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday")}
WINDOW = [{"label": "w", "days": ALL_DAYS, "end_date": None, "start_hour": 0, "start_minute": 0,
           "end_hour": 23, "end_minute": 59}]
CLOSED = [{**WINDOW[0], "days": {d: False for d in ALL_DAYS}}]
SCENARIO = {
    "classrooms": [{"id": "c1", "name": "English", "join_code": "ENG-1234"}],
    "assignments": [
        {"id": "a1", "title": "Demo Essay", "classroom_id": "c1", "prompt": "Write about the sea.",
         "windows": WINDOW},
        {"id": "a2", "title": "Closed Essay", "classroom_id": "c1", "windows": CLOSED},
    ],
}
PICTURES = Path(__file__).resolve().parents[2] / "build" / "test-logs" / "e2e" / "interface"
ROW = "[data-assignment-open='a1']"
TIP = """const t = document.querySelector('.floating-tooltip');
         return t && !t.hidden ? t.textContent : null;"""


def retitle_row(app: App, title: str) -> None:
    """Renames the assignment on the backend and refreshes the launcher with the pointer still,
    as a teacher's rename reaches it: the core keeps the new title, so the page's own reloads of
    the launcher's data draw it too (a title set in the page alone is drawn over by the next)."""
    assignments = [{**a, "title": title} if a["id"] == "a1" else a for a in SCENARIO["assignments"]]
    app.backend.set_scenario({**SCENARIO, "assignments": assignments})

    def drawn() -> bool:
        if app.js(f"return document.querySelector(\"{ROW} .selection-title\").textContent") == title:
            return True
        # A sync already on its way may carry the old title: ask again once it is back.
        app.js("""if (!window.__inkwarden.page.state.bootstrapSyncInFlight)
                      document.getElementById('refresh-button').click();""")
        return False

    app.wait(drawn, 15, f"the row was not drawn again with {title!r}")


def to_rows(app: App) -> None:
    """Joins the class, typing as a person does, and shows its assignment rows."""
    join_class(app, "ENG-1234", "Ada Lovelace", "c1")
    app.click("[data-classroom-select='c1']")
    app.wait(f"return !!document.querySelector(\"{ROW}\")", 10, "no assignment row")


def native_tooltips(app: App) -> list[dict]:
    """The web view's native tooltips: mapped override-redirect windows on the display."""
    return [w for w in x11_top_windows(app.harness.display) if w["mapped"] and w["override_redirect"]]


def move_to(app: App, x: int, y: int) -> None:
    app.driver.request("POST", app.driver._s("/actions"), {"actions": [
        {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
         "actions": [{"type": "pointerMove", "origin": "viewport", "x": x, "y": y}]}]})


def native_delay(app: App) -> float:
    """How long the web view takes to show a native tooltip here, measured on an element that
    keeps its `title` (the version pill has no tooltip of the page's); the pointer then leaves
    it and the native tooltip goes."""
    app.wait("return !!document.getElementById('app-version').title", 10, "the version pill has no title")
    started = time.monotonic()
    app.hover("#app-version")
    app.wait(lambda: native_tooltips(app), 10, "the web view shows no native tooltip for a title")
    delay = time.monotonic() - started
    move_to(app, 5, 600)
    app.wait(lambda: not native_tooltips(app), 10, "the native tooltip did not go")
    return delay


def test_a_row_under_the_pointer_shows_only_the_pages_tooltip(app: App) -> None:
    to_rows(app)
    delay = native_delay(app)
    for row, text in ((ROW, "open Demo Essay"), ("[data-assignment-open='a2']", "assignment closed")):
        app.hover(row)
        app.wait(lambda: app.js(TIP) == text, 10, f"the page's tooltip did not show {text!r}: {app.js(TIP)!r}")
        # Three times as long as a native tooltip takes to come: none comes.
        until = time.monotonic() + max(1.5, 3 * delay)
        while time.monotonic() < until:
            expect(not native_tooltips(app), f"a native tooltip shows beside {text!r}: {native_tooltips(app)}")
            time.sleep(0.05)
        name = app.attribute(row, "aria-label")
        expect(name in ("Open Demo Essay", "This assignment is not open right now."), f"the row's name {name!r}")
    both = app.js("return [...document.querySelectorAll('[data-tooltip][title]')].map((e) => e.outerHTML.slice(0, 80))")
    expect(both == [], f"elements with both tooltips: {both}")


FIRST_FRAME_TIP = """window.__firstFrameTip = undefined;
    const watch = new MutationObserver(() => {
        if (!(%s)) return;
        watch.disconnect();
        requestAnimationFrame(() => {
            const t = document.querySelector('.floating-tooltip');
            window.__firstFrameTip = t && !t.hidden ? t.textContent : null;
        });
    });
    watch.observe(document.body, {attributes: true, childList: true, subtree: true});"""


def first_frame_tip(app: App) -> list:
    """[the tooltip's text, or None] in the first frame drawn after the change watched for."""
    return app.wait("return window.__firstFrameTip !== undefined ? [window.__firstFrameTip] : null", 10,
                    "no frame was drawn after the change")


def open_under_still_pointer(app: App, picture: str) -> None:
    """Points at the Demo Essay row, takes a picture, clicks it with the pointer and leaves the
    pointer where it is while the workspace opens; takes a picture of the workspace."""
    move_to(app, 5, 600)
    app.wait(lambda: app.js(TIP) is None, 10, "a tooltip stayed after the pointer left")
    app.hover(ROW)
    app.wait(lambda: app.js(TIP) == "open Demo Essay", 10, "no tooltip over the row")
    app.screenshot(PICTURES / f"launcher-row-hover-{picture}.png")
    # What the first frame of the workspace shows: the web view may send the page a pointer
    # move of its own a moment after the layout changed, which must not be what hides it.
    app.js(FIRST_FRAME_TIP % "document.body.dataset.appView.startsWith('workspace')")
    app.driver.request("POST", app.driver._s("/actions"), {"actions": [
        {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
         "actions": [{"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})
    app.wait("return document.body.dataset.appView.startsWith('workspace')"
             " && !!document.querySelector('#editor .pm-root')", 15, "the workspace did not open")
    first = first_frame_tip(app)
    expect(first == [None], f"the row's tooltip stood over the workspace's first frame: {first}")
    app.wait(lambda: app.js(TIP) is None, 10, f"the row's tooltip stayed over the workspace: {app.js(TIP)!r}")
    app.screenshot(PICTURES / f"workspace-opened-under-pointer-{picture}.png")


def close_workspace(app: App) -> None:
    app.js("window.scrollTo(0, 0)")
    app.click("#close-assignment-button")
    app.wait("return !document.body.dataset.appView.startsWith('workspace')", 15, "the workspace did not close")
    app.wait(f"return !!document.querySelector(\"{ROW}\")", 10, "no assignment row")


def test_the_tooltip_goes_with_its_row_and_lets_clicks_through_in_light_and_dark_mode(app: App) -> None:
    to_rows(app)
    # The rows drawn again under a still pointer (a renamed assignment): the old row's tooltip goes.
    app.hover(ROW)
    app.wait(lambda: app.js(TIP) == "open Demo Essay", 10, "no tooltip over the row")
    app.js(FIRST_FRAME_TIP % "!document.querySelector('[data-assignment-open=a1]').isConnected"
           " || document.querySelector('[data-assignment-open=a1] .selection-title').textContent !== 'Demo Essay'")
    retitle_row(app, "Demo Essay, revised")
    first = first_frame_tip(app)
    expect(first in ([None], ["open Demo Essay, revised"]), f"the removed row's tooltip stayed: {first}")
    retitle_row(app, "Demo Essay")

    open_under_still_pointer(app, "light")
    close_workspace(app)
    app.press(Keys.CONTROL, "d")
    app.wait("return document.body.classList.contains('dark-mode')", 10, "dark mode did not come")
    open_under_still_pointer(app, "dark")

    # A tooltip shown over other controls takes no pointer events: what lies under it gets them.
    app.hover("#close-assignment-button")
    app.wait(lambda: app.js(TIP) == "close assignment", 10, f"no tooltip for the close button: {app.js(TIP)!r}")
    under = app.js("""const t = document.querySelector('.floating-tooltip').getBoundingClientRect();
                      const hit = document.elementFromPoint(t.left + t.width / 2, t.top + t.height / 2);
                      return hit ? (hit.closest('.floating-tooltip') ? 'tooltip' : hit.tagName) : null;""")
    expect(under not in ("tooltip", None), f"the tooltip takes the pointer: {under!r}")


# -- the sticky top bar ------------------------------------------------------------------------

LONG = "\n\n".join(("A beacon stood on the rock above the bay. " if i == 30 else "") +
                   f"Paragraph {i} of the harbour essay, long enough to fill a line or two of the page "
                   "with words about boats, tides and the people who watch them from the quay." for i in range(60))
BAR_BOTTOM = "return document.querySelector('.student-topbar').getBoundingClientRect().bottom"


def top_of(app: App, script: str) -> float:
    return app.js(f"const r = ({script}).getBoundingClientRect(); return r.top")


def scroll_to_end(app: App) -> None:
    app.js("window.scrollTo(0, document.documentElement.scrollHeight)")
    app.wait("return window.scrollY > 2000", 5, "the page did not scroll down")


def test_what_is_scrolled_into_view_stands_below_the_top_bar(app: App) -> None:
    app.wait_editor_code()
    app.js("window.__inkwarden.extra.openEditor(arguments[0], null)", LONG)
    app.wait("return document.querySelectorAll('#editor .pm-root p').length === 60", 10, "the essay did not open")
    bar = app.js(BAR_BOTTOM)
    expect(bar > 20, f"the top bar ends at {bar}")
    close = "document.getElementById('close-assignment-button')"
    for how in ("scrollIntoView()", "scrollIntoView({block: 'start'})", "focus()"):
        scroll_to_end(app)
        app.js(f"{close}.{how}")
        top = top_of(app, close)
        expect(top >= bar, f"{how}: the close button's top {top} stands under the top bar (its bottom {bar})")
        expect(app.js(f"const r = {close}.getBoundingClientRect();"
                      " return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)"
                      " === document.getElementById('close-assignment-button')"), f"{how}: a click there misses")

    # The editor's find: its field, and a match above the window, come into view below the bar.
    app.js("window.__inkwarden.extra.selectEditorRange(1e9, 1e9)")
    app.js("document.querySelector('#editor .pm-root').focus()")
    scroll_to_end(app)
    app.press(Keys.CONTROL, "f")
    app.wait("return document.activeElement.id === 'editor-find-input'", 5, "Ctrl+F did not focus the find field")
    top = top_of(app, "document.getElementById('editor-find-input')")
    expect(top >= bar, f"the find field's top {top} stands under the top bar (its bottom {bar})")
    app.send_keys("beacon")
    scroll_to_end(app)
    app.press(Keys.ENTER)
    app.wait("return document.querySelector('#save-status').textContent === '1 of 1 matches'", 5,
             f"the find did not select the match: {app.text('#save-status')!r}")
    top = app.js("return window.getSelection().getRangeAt(0).getBoundingClientRect().top")
    expect(top >= bar, f"the match's top {top} stands under the top bar (its bottom {bar})")
