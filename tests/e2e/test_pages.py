"""Pages, find and replace, links and the Word export in the real page: the page breaks
and the count line, where the first line after a break stands, a resize, the running
header, find and replace-all, a click on a link, and an export written through the core
(the automation build answers the native save dialog from a file). The checks share one
application; each opens its own assignment through the launcher."""

from __future__ import annotations

import subprocess
from pathlib import Path

from bed import App, Keys, expect, open_from_launcher

SHARE_APP = True

MARKDOWN = "return window.__inkwarden.extra.editorMarkdown()"

# Where each page break's following line stands, relative to page 1's first line moved
# down by whole pages; and the page geometry in force.
LINE_OFFSETS = """
const root = document.querySelector('#editor .pm-root');
const style = getComputedStyle(root);
const number = (name) => parseFloat(style.getPropertyValue(name));
const stride = number('--editor-page-content-height') + 2 * number('--editor-page-margin-y') + number('--editor-page-gap');
const contentTop = root.getBoundingClientRect().top + parseFloat(style.paddingTop);
const texts = [];
const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  if (!node.parentElement.closest('.pm-page-break') && node.data.length) texts.push(node);
}
const firstCharTop = (node) => {
  const range = document.createRange();
  range.setStart(node, 0);
  range.setEnd(node, 1);
  return range.getClientRects()[0].top - contentTop;
};
const first = firstCharTop(texts[0]);
const breaks = [...root.querySelectorAll('.pm-page-break')].map((widget) => {
  const next = texts.find((node) => widget.compareDocumentPosition(node) & Node.DOCUMENT_POSITION_FOLLOWING);
  const page = Number(widget.dataset.page);
  return {page, pos: widget.spacerPos(), offset: firstCharTop(next) - (page - 1) * stride - first};
});
return {stride, breaks, pages: style.getPropertyValue('--editor-page-count').trim()};
"""


def essay(paragraphs: int, sentences: int = 6) -> str:
    sentence = "The quick brown fox jumps over the lazy dog near the riverbank at dawn."
    return "\n\n".join(f"Paragraph {i + 1}. " + " ".join([sentence] * sentences) for i in range(paragraphs))


def edited_essay() -> str:
    """An essay of about five pages with a list and a rule (which ends its page)."""
    blocks = essay(30).split("\n\n")
    blocks.insert(8, "\n\n".join(f"* Item {i}: " + "the list goes on about the river and the hills " * 2 for i in range(3)))
    blocks.insert(20, "---")
    return "\n\n".join(blocks)


def table_after_rule() -> str:
    """A page of text, a rule, and a table that starts the next page."""
    rows = ["| Term | Meaning | Source |", "| --- | --- | --- |"] + [f"| river {i} | the hills | a book |" for i in range(4)]
    return "\n\n".join([essay(3), "---", "\n".join(rows), essay(2)])


def table_across_pages() -> str:
    """Two pages of text around a table long enough that a page ends between its rows."""
    rows = ["| Term | Meaning |", "| --- | --- |"] + [f"| river {i} | the hills beyond the water |" for i in range(50)]
    return "\n\n".join([essay(8), "\n".join(rows), essay(8)])


def spaced_essay() -> str:
    """An essay of about five pages with blocks whose spaces lay out differently when collapsed."""
    blocks = essay(30).split("\n\n")
    blocks.insert(1, "| Term | Meaning |\n| --- | --- |\n| a plain cell | a cell with two  spaces |")
    blocks.insert(3, "Two  spaces inside this paragraph, and  again further on in its second sentence.")
    blocks.insert(6, "[align=center]A centred paragraph with single spaces between its words.[/align]")
    blocks.insert(9, "A line that ends with a space before its break \\\nand the line after it.")
    blocks.insert(12, "A line that breaks  \nwithout a space beside the break.")
    blocks.insert(15, "- A list item with single spaces between its words.\n- A list item with two  spaces.")
    blocks.insert(18, "> A quoted line with single spaces.")
    return "\n\n".join(blocks)


ALL_DAYS = {d: True for d in ("monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday")}
WINDOWS = [{"label": "w", "days": ALL_DAYS, "end_date": None, "start_hour": 0, "start_minute": 0,
            "end_hour": 23, "end_minute": 59}]
CLASS = {"id": "c1", "name": "English", "join_code": "ENG-1234"}
STUDENT = "Ana María Ñúñez"

# One assignment per check: its title (each its own: the store names files by title), the
# text it starts from and its policy.
STARTS = {
    "pages": ("Three pages", essay(20), {}),
    "find": ("Find and replace", "The theme of the day\n\nno more", {}),
    "link": ("A link", "Read [the guide](https://example.org/guide) today", {}),
    "export": ("Essay #1: My Summer!", "# Title\n\nSome **bold** text and Grüße.\n\n* one\n\n* two",
               {"export_allowed": True}),
    "blocked": ("No export", "text", {"export_allowed": False}),
    "edits": ("Edited pages", edited_essay(), {}),
    "typing": ("Typed pages", essay(30), {}),
    "spaces": ("Spaced pages", spaced_essay(), {}),
    "far": ("Far pages", essay(30), {}),
    "grow": ("Growing pages", essay(20), {}),
    "table": ("Table after a break", table_after_rule(), {}),
    "rows": ("A table across pages", table_across_pages(), {}),
    "held": ("Typed before a break", "A short opening line.\n\n" + essay(30), {}),
    "rewrite": ("Rewritten pages", essay(150), {}),
}

SCENARIO = {
    "classrooms": [CLASS],
    "assignments": [{"id": key, "title": title, "classroom_id": "c1", "prompt": "Write.", "starter_document": text,
                     "windows": WINDOWS, "policy": policy, "editor_policy": {}}
                    for key, (title, text, policy) in STARTS.items()],
}


def open_editor(app: App, key: str) -> None:
    open_from_launcher(app, key, STUDENT)


# How far each running header's right edge stands from the page's right margin, and each band
# between two pages from the paper's edges (left, right; negative: past the edge).
HEADER_AND_BAND_EDGES = """
const root = document.querySelector('#editor .pm-root');
const box = root.getBoundingClientRect();
const margin = parseFloat(getComputedStyle(root).paddingRight);
const spacers = [...root.querySelectorAll('.pm-page-break')];
return {
  headers: spacers.map((s) => Math.round(box.right - margin - s.querySelector('.pm-page-running-header').getBoundingClientRect().right)),
  bands: spacers.map((s) => {
    const band = getComputedStyle(s, '::before');
    if (band.content === 'none') {
      const r = s.getBoundingClientRect();
      return [Math.round(r.left - box.left), Math.round(box.right - r.right)];
    }
    // The band is placed against the same box as the spacer's header.
    const left = parseFloat(band.left), right = parseFloat(band.right), spread = band.boxShadow === 'none' ? 0 : 1e6;
    const r = s.querySelector('.pm-page-running-header').offsetParent.getBoundingClientRect();
    return [Math.round(r.left + left - spread - box.left), Math.round(box.right - (r.right - right + spread))];
  }),
};
"""


# Answers after two frames (so that a new width or a key has reached the layout's observers
# and a measurement they ask for is due) whether the page layout has nothing left to do: no
# measurement waits, no break waits for a pause and no block's height is held.
LAYOUT_AT_REST = """
const done = arguments[arguments.length - 1];
requestAnimationFrame(() => requestAnimationFrame(() => {
    const activity = window.__inkwarden.extra.pageLayoutActivity();
    done(!!activity && !activity.measuring && !activity.deferred && !activity.held);
}));
"""


def layout_at_rest(app: App, what: str, seconds: float = 20) -> None:
    app.wait(lambda: app.js_async(LAYOUT_AT_REST, timeout_ms=10000), seconds,
             f"{what}: the page layout did not come to rest: {app.js('return window.__inkwarden.extra.pageLayoutActivity()')}")


def settled_breaks(app: App, count: int | None, seconds: float = 20) -> dict:
    """Waits until the page layout is at rest with `count` breaks (any number with None) and
    gives where the pages' first lines stand."""
    def settled() -> dict | None:
        if not app.js_async(LAYOUT_AT_REST, timeout_ms=10000):
            return None
        now = app.js(LINE_OFFSETS)
        return now if count is None or len(now["breaks"]) == count else None
    return app.wait(settled, seconds, f"the breaks did not settle at {count}: {app.js(LINE_OFFSETS)}")


def set_window_width(app: App, width: int) -> None:
    """Resizes the window and waits until the page geometry of the new width is in force."""
    app.driver.request("POST", app.driver._s("/window/rect"), {"width": width, "height": 900})
    if width > 840:
        app.wait("return window.innerWidth > 840 && Math.abs(parseFloat(getComputedStyle(document.querySelector('#editor'))"
                 ".getPropertyValue('--editor-page-width')) - 816) < 0.5", 10, "the wide page geometry is not back")
    else:
        app.wait(f"return window.innerWidth <= {width} && matchMedia('(max-width: 840px)').matches", 10,
                 "the window did not narrow")


def test_three_pages_get_two_breaks_and_lines_start_at_the_writing_area(app: App) -> None:
    set_window_width(app, 1400)
    # About two and a half pages of double-spaced text in the wide geometry.
    open_editor(app, "pages")
    layout = settled_breaks(app, 2)
    expect([b["page"] for b in layout["breaks"]] == [2, 3], f"pages after the breaks: {layout['breaks']}")
    expect(layout["pages"] == "3", f"--editor-page-count: {layout['pages']!r}")
    app.wait("return document.querySelector('#word-count').textContent.endsWith(' · 3 pages')", 5,
             f"count line: {app.text('#word-count')!r}")
    for b in layout["breaks"]:
        expect(abs(b["offset"]) <= 1, f"the first line of page {b['page']} is {b['offset']:.2f} px off its writing area")
    expect(abs(layout["stride"] - 1090) < 0.5, f"wide stride: {layout['stride']}")
    # The stack is as tall as three pages.
    height = app.js("return document.querySelector('#editor .pm-root').getBoundingClientRect().height")
    expect(abs(height - (3 * 1056 + 2 * 34)) <= 1, f"page stack height {height}")


def test_a_narrow_window_recomputes_the_breaks(app: App) -> None:
    set_window_width(app, 1400)
    open_editor(app, "pages")
    wide = settled_breaks(app, 2)
    set_window_width(app, 800)
    try:
        app.wait("return Math.abs(parseFloat(getComputedStyle(document.querySelector('#editor .pm-root'))"
                 ".getPropertyValue('--editor-page-content-height')) - 776) < 0.5", 10, "the narrow geometry is not in force")
        narrow = settled_breaks(app, None)
        expect(abs(narrow["stride"] - 908) < 0.5, f"narrow stride: {narrow['stride']}")
        expect([b["pos"] for b in narrow["breaks"]] != [b["pos"] for b in wide["breaks"]],
               f"the breaks did not move: {narrow['breaks']}")
        for b in narrow["breaks"]:
            expect(abs(b["offset"]) <= 1, f"narrow page {b['page']}: {b['offset']:.2f} px off")
        pages = len(narrow["breaks"]) + 1
        app.wait(f"return document.querySelector('#word-count').textContent.endsWith(' · {pages} pages')", 5,
                 f"count line: {app.text('#word-count')!r}")
    finally:
        set_window_width(app, 1400)


# The writing surface against the document it holds, and where the caret stands in the window.
SURFACE = """
const surface = document.querySelector('#editor');
const root = surface.querySelector('.pm-root');
const view = window.__inkwarden.page.state.editorView;
const caret = view.coordsAtPos(view.state.selection.head);
return {surface: surface.getBoundingClientRect().height, root: root.getBoundingClientRect().height,
        padding: parseFloat(getComputedStyle(surface).paddingTop) + parseFloat(getComputedStyle(surface).paddingBottom),
        scrollTop: surface.scrollTop, inner: surface.scrollHeight - surface.clientHeight,
        pageScrolls: document.scrollingElement.scrollHeight > window.innerHeight,
        caretTop: caret.top, caretBottom: caret.bottom, windowHeight: window.innerHeight,
        pages: getComputedStyle(root).getPropertyValue('--editor-page-count').trim()};
"""


def expect_surface_holds_document(state: dict, what: str) -> None:
    expect(abs(state["surface"] - state["root"] - state["padding"]) <= 1 and state["inner"] == 0 and state["scrollTop"] == 0,
           f"{what}: the surface does not hold the whole document: {state}")
    expect(state["pageScrolls"], f"{what}: the page does not scroll: {state}")


def wait_surface_holds_document(app: App, what: str) -> None:
    """Waits until the surface has followed the document's new size (its resize observer
    answers at the frame after the layout); fails with what the check last found."""
    app.wait(lambda: expect_surface_holds_document(app.js(SURFACE), what) or True, 10, what)


def test_the_surface_is_as_tall_as_its_document_so_the_page_scrolls_as_a_whole(app: App) -> None:
    # The surface's size does not follow its content by itself (a keystroke then lays out only
    # the document): the editor gives it the document's height.
    set_window_width(app, 1400)
    open_editor(app, "grow")
    settled_breaks(app, 2)
    expect_surface_holds_document(app.js(SURFACE), "opened")
    # New lines at the end of the last page: the page that follows is added, the surface grows
    # with every line and the caret stays in the window, scrolled there by the page itself.
    app.click("#editor .pm-root")
    app.press(Keys.CONTROL, Keys.END)
    state = app.js(SURFACE)
    for line in range(60):
        app.send_keys(Keys.ENTER)
        state = app.js(SURFACE)
        expect_surface_holds_document(state, f"after {line + 1} new lines")
        expect(0 <= state["caretTop"] and state["caretBottom"] <= state["windowHeight"],
               f"after {line + 1} new lines the caret is out of the window: {state}")
        if state["pages"] == "4":
            break
    expect(state["pages"] == "4", f"no page was added: {state}")
    # A zoom sizes the pages anew (in fractions of a pixel): the surface follows, and does not
    # scroll by itself.
    wheel = ("document.getElementById('editor').dispatchEvent(new WheelEvent('wheel', "
             "{ctrlKey: true, deltaY: arguments[0], bubbles: true, cancelable: true})); return 1")
    app.js(wheel, -100)
    try:
        zoom = app.js("return window.__inkwarden.page.state.editorZoom")
        expect(zoom > 1, f"the wheel did not zoom: {zoom}")
        layout_at_rest(app, f"at a zoom of {zoom}")
        wait_surface_holds_document(app, f"at a zoom of {zoom}")
    finally:
        app.js(wheel, 100)
    # A narrow window lays the document out anew: the surface follows, and a page wider than
    # the surface is narrowed to it (a sideways scroll bar would stand at the document's foot).
    set_window_width(app, 600)
    try:
        app.wait("return Math.abs(parseFloat(getComputedStyle(document.querySelector('#editor .pm-root'))"
                 ".getPropertyValue('--editor-page-content-height')) - 776) < 0.5", 10, "the narrow geometry is not in force")
        layout_at_rest(app, "in a narrow window")
        wait_surface_holds_document(app, "in a narrow window")
        fit = app.js("const s = document.querySelector('#editor'), r = s.querySelector('.pm-root').getBoundingClientRect();"
                     " const b = s.getBoundingClientRect(); return {sideways: s.scrollWidth - s.clientWidth,"
                     " left: r.left - b.left, right: b.right - r.right, header: s.querySelector('.pm-page-running-header')"
                     ".getBoundingClientRect().right <= r.right};")
        expect(fit["sideways"] == 0 and fit["left"] > 0 and fit["right"] > 0 and fit["header"],
               f"the page does not fit the narrow surface: {fit}")
    finally:
        set_window_width(app, 1400)


# The position at the end of the text of the document's block number arguments[0].
BLOCK_END = """
const doc = window.__inkwarden.page.state.editorView.state.doc;
let pos = 0;
for (let i = 0; i < arguments[0]; i++) pos += doc.child(i).nodeSize;
return pos + doc.child(arguments[0]).nodeSize - 1;
"""


# Where each spacer stands now (its widget follows edits before it).
SPACER_POSITIONS = "return [...document.querySelectorAll('#editor .pm-page-break')].map((w) => w.spacerPos())"


def select(app: App, start: int, end: int | None = None) -> None:
    app.js("window.__inkwarden.page.state.editorView.focus();"
           " window.__inkwarden.extra.selectEditorRange(arguments[0], arguments[1])", start, start if end is None else end)


def agreed_breaks(app: App, what: str) -> dict:
    """Waits until the breaks settle, then checks that measuring the whole document afresh
    agrees with them and that every page's first line starts at its writing area."""
    layout_at_rest(app, what)
    app.wait("return window.__inkwarden.extra.measurePageBreaks() === null", 10, f"{what}: the breaks did not settle")
    fresh = app.js("return window.__inkwarden.extra.measurePageBreaksFresh()")
    expect(fresh is None, f"{what}: measured afresh, the breaks would move: {fresh}")
    layout = app.js(LINE_OFFSETS)
    expect(len(layout["breaks"]) >= 3, f"{what}: {len(layout['breaks'])} breaks")
    for b in layout["breaks"]:
        expect(abs(b["offset"]) <= 1, f"{what}: the first line of page {b['page']} is {b['offset']:.2f} px off")
    return layout


def test_edits_leave_the_breaks_a_fresh_measurement_gives(app: App) -> None:
    set_window_width(app, 1400)
    open_editor(app, "edits")
    agreed_breaks(app, "opened")
    opened = app.js(SPACER_POSITIONS)
    # Two lines more at the end of the second paragraph move every later break.
    select(app, app.js(BLOCK_END, 1))
    app.send_keys(" and then some more words were added here" * 3)
    agreed_breaks(app, "two lines typed")
    typed = app.js(SPACER_POSITIONS)
    expect(all(after != before + 126 for before, after in zip(opened, typed)),
           f"a break stayed with its text after two lines more: {opened} then {typed}")
    # One character that moves nothing: the breaks only follow the text.
    select(app, app.js(BLOCK_END, 3))
    app.send_keys("x")
    agreed_breaks(app, "one character typed")
    one = app.js(SPACER_POSITIONS)
    expect(one == [pos + 1 for pos in typed], f"one character moved the breaks: {typed} then {one}")
    # A paragraph split in two, then three blocks deleted at once.
    select(app, app.js(BLOCK_END, 5) - 40)
    app.press(Keys.ENTER)
    agreed_breaks(app, "a paragraph split")
    select(app, app.js(BLOCK_END, 1) + 2, app.js(BLOCK_END, 4))
    app.press(Keys.BACKSPACE)
    agreed_breaks(app, "blocks deleted")


def test_headers_show_the_last_name_on_every_page(app: App) -> None:
    set_window_width(app, 1400)
    open_editor(app, "pages")
    settled_breaks(app, 2)
    # The student joined as "Ana María Ñúñez".
    root = "document.querySelector('#editor .pm-root')"
    app.wait(f"return {root}.getAttribute('data-mla-header') === 'Ñúñez 1'", 5, "the first page's header")
    shown = app.js(f"return getComputedStyle({root}, '::before').content")
    expect(shown == '"Ñúñez 1"', f"first page shows {shown!r}")
    headers = app.js("return [...document.querySelectorAll('#editor .pm-page-running-header')].map((s) => s.textContent)")
    expect(headers == ["Ñúñez 2", "Ñúñez 3"], f"running headers: {headers}")
    # Each ends at the page's right margin, as the first page's does.
    off = app.js(HEADER_AND_BAND_EDGES)["headers"]
    expect(all(abs(px) <= 1 for px in off), f"running headers stand {off} px off the right margin")


def test_a_table_that_starts_a_page_gets_its_header_and_gap_across_the_page(app: App) -> None:
    # The break before the table stands inside the table, in a box as narrow as its first column.
    set_window_width(app, 1400)
    open_editor(app, "table")
    settled_breaks(app, 1)
    inside = app.js("return !!document.querySelector('#editor .pm-root table .pm-page-break')")
    expect(inside, "the break after the rule does not stand at the table's start")
    edges = app.js(HEADER_AND_BAND_EDGES)
    expect(all(abs(px) <= 1 for px in edges["headers"]), f"running headers stand {edges['headers']} px off the right margin")
    expect(all(left <= 0 and right <= 0 for left, right in edges["bands"]), f"the gap leaves the paper's edges uncovered: {edges['bands']}")


def test_a_table_that_runs_onto_the_next_page_starts_it_at_the_writing_area(app: App) -> None:
    # A page ends between two rows: the break stands in the next row's first cell, and that
    # row's text starts the next page where every page's first line starts.
    set_window_width(app, 1400)
    open_editor(app, "rows")
    agreed_breaks(app, "opened")
    inside = app.js("return document.querySelectorAll('#editor .pm-root table .pm-page-break').length")
    expect(inside >= 1, "no break stands inside the table")
    # The row's other cells move down with it: every cell's text starts at the same height.
    tops = app.js("return [...document.querySelectorAll('#editor .pm-root table .pm-page-break')].map((s) =>"
                  " [...s.closest('tr').cells].map((c) => { const text = document.createTreeWalker(c, NodeFilter.SHOW_TEXT,"
                  " {acceptNode: (n) => n.parentElement.closest('.pm-page-break') ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT}).nextNode();"
                  " const r = document.createRange(); r.setStart(text, 0); r.setEnd(text, 1); return r.getClientRects()[0].top; }))")
    expect(all(len(row) == 2 and abs(row[0] - row[1]) <= 1 for row in tops), f"the row's cells start at {tops}")


def test_typing_then_pausing_leaves_the_breaks_and_headers_right(app: App) -> None:
    set_window_width(app, 1400)
    open_editor(app, "typing")
    agreed_breaks(app, "opened")
    headers = "return [...document.querySelectorAll('#editor .pm-page-running-header')].map((s) => s.textContent)"
    # Words and new paragraphs near the start push every later break down and add a page;
    # the student then pauses, and the page works through the lines it had left for later.
    select(app, app.js(BLOCK_END, 1))
    for _ in range(3):
        app.send_keys(" and a few more words about the river" * 2)
        app.send_keys(Keys.ENTER * 4)
    # The pause: the layout comes to rest only once the student has stopped typing for a while.
    layout = agreed_breaks(app, "typed, then a pause")
    pages = [b["page"] for b in layout["breaks"]]
    expect(pages == list(range(2, len(pages) + 2)), f"pages after the breaks: {pages}")
    expect(app.js(headers) == [f"Ñúñez {page}" for page in pages], f"running headers: {app.js(headers)}")
    app.wait(f"return document.querySelector('#word-count').textContent.endsWith(' · {len(pages) + 1} pages')", 5,
             f"count line: {app.text('#word-count')!r}")
    # Deleting moves the breaks back up; after a pause they and the headers are right again.
    select(app, app.js(BLOCK_END, 1))
    app.send_keys(Keys.BACKSPACE * 40)
    layout = agreed_breaks(app, "deleted, then a pause")
    pages = [b["page"] for b in layout["breaks"]]
    expect(app.js(headers) == [f"Ñúñez {page}" for page in pages], f"running headers: {app.js(headers)}")


# Every top-level block's place, and which blocks collapse their spaces.
BLOCK_PLACES = """
const root = document.querySelector('#editor .pm-root');
return [...root.children].map((e) => {
  const r = e.getBoundingClientRect();
  return {top: r.top, height: r.height, plain: getComputedStyle(e).whiteSpace === 'pre-line', text: e.textContent.slice(0, 40)};
});
"""

# The paragraphs of lists and quotes and the table cells: their places, and which collapse their spaces.
NESTED_PLACES = """
return [...document.querySelectorAll('#editor .pm-root :is(li, blockquote) > p, #editor .pm-root td')].map((e) => {
  const r = e.getBoundingClientRect();
  return {top: r.top, height: r.height, plain: getComputedStyle(e).whiteSpace === 'pre-line', text: e.textContent.slice(0, 40)};
});
"""

# Whether every paragraph, heading and cell keeps its spaces but those a page break stands
# inside (the break moves in them as the lines above change), which collapse theirs unless
# marked to keep them.
ALL_KEPT = """
const blocks = [...document.querySelectorAll('#editor .pm-root :is(p, h1, h2, h3, h4, h5, h6, td)')];
const split = (e) => !!e.querySelector(':scope > .pm-page-break');
const kept = (e) => getComputedStyle(e).whiteSpace === 'pre-wrap';
return {all: blocks.every((e) => split(e) ? !kept(e) || e.classList.contains('pm-keep-spaces') : kept(e)),
        split: blocks.filter(split).length};
"""

# Lays the blocks out as first opened: those the page has moved over to kept spaces since collapse theirs again.
AS_OPENED = ("const s = document.createElement('style'); s.id = 'as-opened';"
             "s.textContent = '#editor .pm-root .pm-spaces-kept:not(.pm-keep-spaces) { white-space: pre-line !important; }';"
             "document.head.append(s); return document.body.offsetHeight;")


def test_blocks_that_collapse_their_spaces_lay_out_as_with_spaces_kept(app: App) -> None:
    set_window_width(app, 1400)
    open_editor(app, "spaces")
    agreed_breaks(app, "opened")
    # After a pause every paragraph and heading keeps its spaces, but those split by a break.
    app.wait(lambda: app.js(ALL_KEPT)["all"], 10, "the paragraphs and headings did not move over to kept spaces")
    expect(app.js(ALL_KEPT)["split"] > 0, "no page break stands inside a paragraph")
    kept = app.js(BLOCK_PLACES)
    kept_nested = app.js(NESTED_PLACES)
    lines = app.js(LINE_OFFSETS)
    # As first laid out, the blocks that collapsed their spaces stood where they stand now.
    app.js(AS_OPENED)
    try:
        places = app.js(BLOCK_PLACES)
        plain = {p["text"] for p in places if p["plain"]}
        expect(len(plain) > 20, f"only {len(plain)} blocks collapse their spaces")
        for start in ("Two  spaces", "A centred", "A line that ends with a space"):
            expect(not any(t.startswith(start) for t in plain), f"{start!r} collapses its spaces")
        expect(any(t.startswith("A line that breaks") for t in plain), "a line break between words keeps the spaces kept")
        moved = [(a["text"], a["top"], b["top"], a["height"], b["height"]) for a, b in zip(places, kept)
                 if a["top"] != b["top"] or a["height"] != b["height"]]
        expect(len(kept) == len(places) and not moved, f"blocks moved with every space kept: {moved[:5]}")
        # So did the paragraphs of lists and quotes and the cells, those with two spaces kept.
        nested = app.js(NESTED_PLACES)
        nested_plain = {p["text"] for p in nested if p["plain"]}
        expect({"A list item with single spaces between i", "A quoted line with single spaces.", "a plain cell"} <= nested_plain,
               f"collapsed inside lists, quotes and tables: {nested_plain}")
        expect(not any("two  spaces" in t for t in nested_plain), f"a nested block with two spaces collapses them: {nested_plain}")
        moved = [a["text"] for a, b in zip(nested, kept_nested) if a["top"] != b["top"] or a["height"] != b["height"]]
        expect(len(nested) == len(kept_nested) == 7 and not moved, f"nested blocks moved with every space kept: {moved}")
        expect(app.js(LINE_OFFSETS) == lines, "the pages' first lines moved with every space kept")
        fresh = app.js("return window.__inkwarden.extra.measurePageBreaksFresh()")
        expect(fresh is None, f"collapsed as first laid out, the breaks would move: {fresh}")
    finally:
        app.js("document.getElementById('as-opened').remove(); return true;")
    # The block the caret is in keeps its spaces as typed, also before the blocks are moved
    # over to kept spaces: typed spaces stay plain spaces.
    app.js(AS_OPENED)
    try:
        index = next(i for i, p in enumerate(places) if p["plain"] and i > 2)
        select(app, app.js(BLOCK_END, index))
        app.wait(f"return getComputedStyle(document.querySelector('#editor .pm-root').children[{index}]).whiteSpace === 'pre-wrap'",
                 5, "the block with the caret still collapses its spaces")
        app.send_keys("  two  spaces ")
        text = app.js("return window.__inkwarden.extra.editorPlainText()")
        expect("  two  spaces " in text and "\u00a0" not in text, "the typed spaces did not stay plain spaces")
        select(app, app.js(BLOCK_END, 0))
        app.wait("const blocks = document.querySelector('#editor .pm-root').children;"
                 f" return getComputedStyle(blocks[{index}]).whiteSpace === 'pre-wrap'"
                 " && getComputedStyle(blocks[0]).whiteSpace === 'pre-wrap'",
                 5, "the caret's block collapses its spaces, or the typed block does")
        agreed_breaks(app, "spaces typed")
    finally:
        app.js("document.getElementById('as-opened').remove(); return true;")
    # A zoom (Ctrl with the wheel) lays every block out again: they collapse their spaces for
    # it, and keep them again after the next pause, with the breaks right.
    app.js("window.__released = 0; new MutationObserver((records) => { for (const r of records)"
           " if (r.oldValue && r.oldValue.includes('pm-spaces-kept') && !r.target.classList.contains('pm-spaces-kept')) window.__released += 1; })"
           ".observe(document.querySelector('#editor .pm-root'), {attributes: true, attributeFilter: ['class'], attributeOldValue: true, subtree: true});"
           "document.getElementById('editor').dispatchEvent(new WheelEvent('wheel', {ctrlKey: true, deltaY: -400, bubbles: true, cancelable: true}));")
    expect(app.js("return window.__inkwarden.page.state.editorZoom") > 1, "the wheel did not zoom")
    app.wait("return window.__released > 20", 5, "the blocks kept their spaces through a zoom")
    app.wait(lambda: app.js(ALL_KEPT)["all"], 10, "the blocks did not keep their spaces again after a zoom")
    agreed_breaks(app, "zoomed")
    app.js("document.getElementById('editor').dispatchEvent(new WheelEvent('wheel', {ctrlKey: true, deltaY: 400, bubbles: true, cancelable: true}));")
    expect(app.js("return window.__inkwarden.page.state.editorZoom") == 1, "the wheel did not zoom back")


# At the top of the document, types three lines' worth at the end of block arguments[0]
# while a key is pressed every 100 ms (so the page takes the student for typing), waits until
# the measurements it asked for have run, then scrolls to the last block; gives the break positions
# before, after the typing and after the scroll, and how many characters were typed.
TYPE_AND_SCROLL = """
const done = arguments[arguments.length - 1];
const at = arguments[0];
const view = window.__inkwarden.page.state.editorView;
const positions = () => [...document.querySelectorAll('#editor .pm-page-break')].map((w) => w.spacerPos());
const key = () => document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Shift'}));
const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const frames = async () => {
    do await frame(); while (window.__inkwarden.extra.pageLayoutActivity().measuring);
};
(async () => {
    view.dom.firstElementChild.scrollIntoView();
    const words = ' and a few more words about the river'.repeat(7);
    const before = positions();
    key();
    view.dispatch(view.state.tr.insertText(words, at));
    const typing = setInterval(key, 100);
    await frames();
    const typed = positions();
    view.dom.lastElementChild.scrollIntoView();
    await frames();
    const scrolled = positions();
    clearInterval(typing);
    done({before, typed, scrolled, inserted: words.length});
})();
"""


def test_while_typing_far_breaks_wait_for_a_pause_or_a_scroll(app: App) -> None:
    set_window_width(app, 1400)
    open_editor(app, "far")
    agreed_breaks(app, "opened")
    result = app.js_async(TYPE_AND_SCROLL, app.js(BLOCK_END, 1))
    before, typed, scrolled, inserted = result["before"], result["typed"], result["scrolled"], result["inserted"]
    mapped = [pos + inserted for pos in before]
    expect(len(before) >= 3 and len(typed) == len(before), f"breaks: {before} then {typed}")
    # Page 2's break (on the page shown) moved to its new line at once; the last page's only followed its text.
    expect(typed[0] != mapped[0], f"the shown page's break only followed its text: {before} then {typed}")
    expect(typed[-1] == mapped[-1], f"the last page's break moved while typing: {before} then {typed}")
    # Scrolled to the end, the last page's break is put in place.
    expect(scrolled[-1] != mapped[-1], f"the last page's break stayed after the scroll: {typed} then {scrolled}")
    # After a pause every break is where a fresh measurement puts it.
    agreed_breaks(app, "typed, then a pause")


# Keeps the page taking the student for at work (a key every 100 ms) until `__working` is
# cleared, so that the breaks far below the window wait for a pause however slow the machine.
KEEP_WORKING = """
window.__working = setInterval(() => document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Shift'})), 100);
"""

# Once the frames a change asked for have run: the breaks in place (page, position) and those a
# whole measurement made afresh would put (null: the same); then the same scrolled to the end.
AFTER_REWRITE = """
const done = arguments[arguments.length - 1];
const view = window.__inkwarden.page.state.editorView;
const inPlace = () => [...document.querySelectorAll('#editor .pm-page-break')].map((w) => [Number(w.dataset.page), w.spacerPos()]);
const fresh = () => (window.__inkwarden.extra.measurePageBreaksFresh() || null)?.map((b) => [b.page, b.pos]) ?? null;
const frames = async () => {
    do await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    while (window.__inkwarden.extra.pageLayoutActivity().measuring);
};
(async () => {
    await frames();
    const pressed = {inPlace: inPlace(), fresh: fresh()};
    view.dom.lastElementChild.scrollIntoView();
    await frames();
    done({pressed, scrolled: {inPlace: inPlace(), fresh: fresh()}});
})();
"""


def test_replace_all_puts_the_window_breaks_at_once_and_the_far_ones_after_a_pause_or_a_scroll(app: App) -> None:
    # Every paragraph of a long essay rewritten: the pages in the window get their breaks in the
    # frames after the press; the breaks far below wait while the student works, for a scroll or
    # a pause, which then put them where a whole measurement does.
    set_window_width(app, 1400)
    open_editor(app, "rewrite")
    agreed_breaks(app, "opened")
    app.js("document.querySelector('#editor .pm-root').firstElementChild.scrollIntoView()")
    app.click("#editor .pm-root p")
    app.press(Keys.CONTROL, "f")
    app.wait("return !document.querySelector('#editor-find-replace').classList.contains('is-hidden')", 5,
             "Ctrl+F in the editor did not show the find bar")
    app.type("#editor-find-input", "the")
    # A line more in every paragraph.
    app.type("#editor-replace-input", "the very")
    app.js(KEEP_WORKING)
    try:
        app.click("#editor-replace-all")
        expect(app.text("#save-status") == "Replaced 2700 matches.", f"replace all: {app.text('#save-status')!r}")
        result = app.js_async(AFTER_REWRITE)
    finally:
        app.js("clearInterval(window.__working)")
    pressed, scrolled = result["pressed"], result["scrolled"]
    expect(pressed["fresh"] is not None and len(pressed["fresh"]) >= 5, f"a whole measurement would move nothing: {pressed}")
    # Page 2's break (in the window) stands where a whole measurement puts it; some far one waits.
    expect(pressed["inPlace"][0] == pressed["fresh"][0], f"the window's break is not a whole measurement's: {pressed}")
    expect(pressed["inPlace"] != pressed["fresh"], f"every far break was put in place at once: {pressed}")
    # Scrolled to the end, the pages there are put in place.
    expect(scrolled["inPlace"][-1] == (scrolled["fresh"] or scrolled["inPlace"])[-1],
           f"the last page's break did not follow the scroll: {scrolled}")
    agreed_breaks(app, "replaced, then a pause")
    app.click("#editor-find-close")


# Puts the caret a few characters before the first break that stands inside a paragraph's text and
# watches that paragraph: at the first frame after each key (before the page measures), where the
# block after it stands.
WATCH_PARAGRAPH = """
const view = window.__inkwarden.page.state.editorView;
const spacer = [...view.dom.querySelectorAll(':scope > p > .pm-page-break')].find((s) => s.previousSibling);
if (!spacer) return null;
const next = spacer.parentElement.nextElementSibling;
const top = () => next.getBoundingClientRect().top - view.dom.getBoundingClientRect().top;
const watch = {paragraph: spacer.parentElement, tops: [], before: top()};
window.__watch = watch;
document.addEventListener('keydown', () => requestAnimationFrame(() => watch.tops.push(top() - watch.before)), true);
view.focus();
window.__inkwarden.extra.selectEditorRange(spacer.spacerPos() - 12, spacer.spacerPos() - 12);
return spacer.spacerPos();
"""

NEXT_BLOCK_TOP = ("const next = window.__watch.paragraph.nextElementSibling;"
                  "return next.getBoundingClientRect().top - document.querySelector('#editor .pm-root').getBoundingClientRect().top")

# Answers after two frames whether no measurement of the page layout waits for its frame.
MEASURED = """
const done = arguments[arguments.length - 1];
requestAnimationFrame(() => requestAnimationFrame(() => done(!window.__inkwarden.extra.pageLayoutActivity().measuring)));
"""

HEIGHTS = """(() => {
const view = window.__inkwarden.page.state.editorView;
const spacer = window.__watch.paragraph.querySelector(':scope > .pm-page-break');
return {spacer: spacer ? spacer.spacerPos() : null,
        held: [...view.dom.children].filter((e) => e.style.maxHeight).length,
        taller: [...view.dom.children].filter((e) => e.style.maxHeight && e.scrollHeight > e.clientHeight).length};
})"""
SPACER_AND_HEIGHTS = f"return {HEIGHTS}()"


def test_typing_before_a_break_moves_it_without_moving_the_blocks_after(app: App) -> None:
    # Letters typed into the last line before a break push its last word onto the next page; until
    # the page measures, the paragraph keeps its height, so the blocks after it stay where they were.
    set_window_width(app, 1400)
    open_editor(app, "held")
    agreed_breaks(app, "opened")
    start = app.js(WATCH_PARAGRAPH)
    expect(start is not None, "no break stands inside a paragraph's text")
    moved = False
    for typed in range(1, 25):
        app.send_keys("w")
        app.wait(f"return window.__watch.tops.length === {typed}", 5, "no frame after the key")
        app.wait(lambda: app.js_async(MEASURED, timeout_ms=10000), 10, f"the layout was not measured after {typed} letters")
        now = app.js(SPACER_AND_HEIGHTS)
        expect(now["taller"] == 0, f"after {typed} letters a block is taller than it is shown: {now}")
        if now["spacer"] < start + typed:
            moved = True
            break
    expect(moved, f"24 letters did not push a word over the break at {start}: {now}")
    tops = app.js("return window.__watch.tops")
    expect(all(abs(top) < 0.5 for top in tops), f"the block after the paragraph moved between a key and the measurement: {tops}")
    agreed_breaks(app, "a word pushed over the break")
    # A letter more: the paragraph stays held while the student types, and is let go once they pause.
    typed = len(app.js("return window.__watch.tops"))
    app.send_keys("w")
    app.wait(f"return window.__watch.tops.length === {typed + 1}", 5, "no frame after the key")
    expect(app.js(SPACER_AND_HEIGHTS)["held"] == 1, "the paragraph typed into is not held")
    app.wait(f"return {HEIGHTS}().held === 0", 5, "the paragraph is still held after a pause")
    agreed_breaks(app, "a letter more, then a pause")
    # Held, then a new width: the paragraph is laid out anew.
    app.send_keys("w")
    app.wait(f"return {HEIGHTS}().held === 1", 5, "the paragraph typed into is not held")
    set_window_width(app, 600)
    try:
        agreed_breaks(app, "a narrow window")
        expect(app.js(SPACER_AND_HEIGHTS)["taller"] == 0, "a block is taller than it is shown in a new width")
    finally:
        set_window_width(app, 1400)
    agreed_breaks(app, "the wide window again")
    # Typed after the break, a line more in the paragraph is real: the blocks after it move down.
    before = app.js(NEXT_BLOCK_TOP)
    app.js("window.__inkwarden.extra.selectEditorRange(arguments[0], arguments[0])", app.js(SPACER_AND_HEIGHTS)["spacer"] + 30)
    app.send_keys(" and the river ran on past the hills" * 3)
    agreed_breaks(app, "a line more after the break")
    moved_down = app.js(NEXT_BLOCK_TOP) - before
    expect(moved_down > 20, f"the block after the paragraph did not move down with its new lines: {moved_down}")
    expect(app.js(SPACER_AND_HEIGHTS)["taller"] == 0, "a block is taller than it is shown")


def test_find_and_replace_all_report_their_counts(app: App) -> None:
    open_editor(app, "find")
    app.click("#editor .pm-root")
    app.press(Keys.CONTROL, "f")
    app.wait("return !document.querySelector('#editor-find-replace').classList.contains('is-hidden')", 5,
             "Ctrl+F in the editor did not show the find bar")
    expect(app.js("return document.activeElement.id") == "editor-find-input", "the find field has the focus")
    app.send_keys("the")
    app.press(Keys.ENTER)
    app.wait("return document.querySelector('#save-status').textContent === '1 of 3 matches'", 5,
             f"status after Enter: {app.text('#save-status')!r}")
    app.click("#editor-find-next")
    expect(app.text("#save-status") == "2 of 3 matches", f"next: {app.text('#save-status')!r}")
    app.type("#editor-replace-input", "a")
    app.click("#editor-replace-all")
    expect(app.text("#save-status") == "Replaced 3 matches.", f"replace all: {app.text('#save-status')!r}")
    expect(app.js(MARKDOWN) == "a ame of a day\n\nno more", f"text: {app.js(MARKDOWN)!r}")
    app.type("#editor-find-input", "absent")
    app.click("#editor-find-next")
    expect(app.text("#save-status") == "No matches found.", f"no match: {app.text('#save-status')!r}")
    app.click("#editor-find-close")
    expect(not app.visible("#editor-find-replace"), "the close button hides the bar")


def test_clicking_a_link_opens_the_dialog_and_never_navigates(app: App) -> None:
    before = app.driver.url()
    open_editor(app, "link")
    app.js("window.addEventListener('click', (event) => { window.__lastClick = event; }, true); return true;")
    app.pointer_click("#editor .pm-root a")
    app.wait("return !document.querySelector('#link-modal').classList.contains('is-hidden')", 5,
             "the link dialog did not open")
    expect(app.text("#link-modal-title") == "Edit link", f"title: {app.text('#link-modal-title')!r}")
    expect(app.js("return document.querySelector('#link-href').value") == "https://example.org/guide", "the address")
    expect(app.js("return document.querySelector('#link-text').value") == "the guide", "the link's whole text")
    # The click's own navigation was cancelled (the event keeps that after its dispatch).
    clicked = app.js("const e = window.__lastClick; return e && [e.target.closest('a') !== null, e.defaultPrevented]")
    expect(clicked == [True, True], f"the click on the link (on it, cancelled): {clicked}")
    expect(app.driver.url() == before, f"the page navigated to {app.driver.url()}")
    expect(app.js("return !!window.__inkwarden && !!document.querySelector('#editor .pm-root')"), "the page is still ours")
    app.click("#link-cancel")
    expect(not app.visible("#link-modal"), "Cancel closes the dialog")


def save_answer(app: App, path: str) -> None:
    """What the automation build answers to the next save dialogs: a path, or "" to cancel."""
    (app.harness.root / "save-answer").write_text(path + "\n" if path else "")


def test_export_writes_a_word_document_through_the_core(app: App) -> None:
    target = Path(app.harness.home) / "Documents" / "essay.docx"
    target.parent.mkdir(parents=True, exist_ok=True)
    open_editor(app, "export")
    app.wait("return !document.querySelector('[data-command=\"export-menu\"]').classList.contains('is-hidden')", 5,
             "the Export button is not shown for an assignment that allows export")
    save_answer(app, "")
    app.click('[data-command="export-menu"]')
    app.wait("return document.querySelector('#save-status').textContent === 'Export canceled.'", 10,
             f"cancel: {app.text('#save-status')!r}")
    expect(not target.exists(), "a cancelled export wrote a file")
    save_answer(app, str(target))
    app.click('[data-command="export-menu"]')
    app.wait(f"return document.querySelector('#save-status').textContent === {('Exported to ' + str(target) + '.')!r}",
             10, f"export: {app.text('#save-status')!r}")
    check = ("import docx, sys\n"
             "d = docx.Document(sys.argv[1])\n"
             "print('|'.join(p.text for p in d.paragraphs))\n"
             "print(d.sections[0].header.paragraphs[0].text)\n")
    done = subprocess.run(["/usr/bin/python3", "-c", check, str(target)], capture_output=True, text=True, timeout=30)
    expect(done.returncode == 0, f"the reader refused the file: {done.stderr}")
    paragraphs, header = done.stdout.splitlines()
    expect(paragraphs == "Title|Some bold text and Grüße.|* one|* two", f"paragraphs: {paragraphs!r}")
    expect(header == "Ñúñez 1", f"header: {header!r}")
    save_answer(app, "")


def test_a_blocked_export_is_hidden_and_reported(app: App) -> None:
    open_editor(app, "blocked")
    app.wait("return document.querySelector('[data-command=\"export-menu\"]').classList.contains('is-hidden')", 5,
             "the Export button is shown for an assignment that forbids export")
    app.js("return window.__inkwarden.page.actions.exportDocument('docx')")
    app.wait("return document.querySelector('#save-status').textContent === 'Export is disabled for this assignment.'",
             5, f"status: {app.text('#save-status')!r}")
    kinds = [v.get("kind") for v in app.state("violations")]
    expect("export_blocked" in kinds, f"violations: {kinds}")
