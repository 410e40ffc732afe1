"""The editor in the real page, on assignments opened through the launcher: typing and its
edit history, Tab, the formatting shortcuts, the page's own clipboard against the system
one, script-made input, the lock, and a font-locked policy."""

from __future__ import annotations

import json
import subprocess

from bed import App, Keys, expect, open_from_launcher

ALL_DAYS = {d: True for d in ("monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday")}
WINDOWS = [{"label": "w", "days": ALL_DAYS, "end_date": None, "start_hour": 0, "start_minute": 0,
            "end_hour": 23, "end_minute": 59}]
CLASS = {"id": "c1", "name": "English", "join_code": "ENG-1234"}
LOCKED_FONT = {"font_family": "georgia", "font_size": 14, "line_height": "one-half", "font_locked": True}
BACKEND_DEFAULT = {"font_family": "arial", "font_size": 12, "line_height": "relaxed", "font_locked": False}

# One assignment per check: the text it starts from, its editor policy and its policy.
STARTS = {
    "typing": ("", {}, {}),
    "tab": ("", {}, {}),
    "marks": ("", {}, {}),
    "range": ("make this bold", {}, {}),
    "outside": ("Mine", {}, {}),
    "inside": ("one two", {}, {}),
    "script": ("Real", {}, {}),
    "lock": ("Locked text", {}, {"allow_offline_editing": False}),
    "filter": ("Filtered text", {}, {}),
    "policy": ("Policy", LOCKED_FONT, {}),
    "free": ("Free", BACKEND_DEFAULT, {}),
    "cell": ("first **line**\n\nsecond line\n\n| a | b |\n| --- | --- |\n| cell | last |", {}, {}),
    "blocks": ("one **bold** two\n\n- an itemz\n\n> a 😀quote\n\n| a | b |\n| --- | --- |\n| cell | last |", {}, {}),
    # A starter code block becomes a paragraph whose lines are joined by hard breaks.
    "fidelity": ("```\nStarter\n- item\n1) x\n# x\n> q\n---\n===\n```", {}, {}),
}

SCENARIO = {
    "classrooms": [CLASS],
    "assignments": [{"id": key, "title": f"Essay {key}", "classroom_id": "c1", "prompt": "Write.",
                     "starter_document": text, "windows": WINDOWS, "policy": policy, "editor_policy": editor_policy}
                    for key, (text, editor_policy, policy) in STARTS.items()],
}

MARKDOWN = "return window.__inkwarden.extra.editorMarkdown()"


def open_editor(app: App, key: str) -> None:
    """Opens the assignment `key` from the launcher with the caret at the end of its first line."""
    open_from_launcher(app, key, "Ada Lovelace")
    app.js("window.__inkwarden.page.state.editorView.focus()")
    app.press(Keys.END)


def select(app: App, start: int, end: int | None = None) -> None:
    """Places the editor's selection by document position (caret keys are not under test)."""
    app.js("window.__inkwarden.page.state.editorView.focus();"
           " window.__inkwarden.extra.selectEditorRange(arguments[0], arguments[1])", start, start if end is None else end)


def markdown(app: App) -> str:
    return app.js(MARKDOWN)


def set_clipboard(app: App, text: str) -> None:
    """Puts text on the test display's clipboard, as another application would."""
    subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=text.encode(), env=app.harness.env,
                   timeout=10, check=True)


def read_clipboard(app: App) -> str:
    done = subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=app.harness.env, capture_output=True,
                          timeout=10)
    return done.stdout.decode()


def test_typing_gives_one_history_entry_after_the_pause(app: App) -> None:
    open_editor(app, "typing")
    app.send_keys("abc")
    expect(markdown(app) == "abc", f"typed text: {markdown(app)!r}")
    # Read as JSON text, which keeps the members in the order the page wrote them.
    entries = json.loads(app.wait("const h = window.__inkwarden.page.state.pendingDocHistory;"
                                  " return h.length ? JSON.stringify(h) : null", 6, "no history entry after the pause"))
    expect(len(entries) == 1, f"one entry for one pause: {entries}")
    entry = entries[0]
    expect(list(entry)[:4] == ["pos", "del", "ins", "t"], f"member order: {list(entry)}")
    expect((entry["pos"], entry["del"], entry["ins"]) == (0, "", "abc"), f"entry: {entry}")
    expect(entry["t"] >= 1600, f"t counts the time since the opening: {entry}")
    expect(entry.get("absolute_wall_ms", 0) > 1_600_000_000_000, f"wall time: {entry}")
    expect(app.state("currentMarkdown") == "abc", "the snapshot became the current text")
    expect(app.state("isDirty") is True, "a change marks the document dirty")
    expect(app.text("#word-count") == "1 word · 3 chars · 1 page", f"count line: {app.text('#word-count')!r}")


def test_tab_is_stored_as_the_tab_marker(app: App) -> None:
    open_editor(app, "tab")
    app.send_keys("a")
    app.press(Keys.TAB)
    app.send_keys("b")
    expect(markdown(app) == "a\\[inkwarden-tab\\]b", f"stored: {markdown(app)!r}")
    expect(app.js("return document.activeElement.classList.contains('pm-root')"), "Tab moved the focus away")


def test_bold_and_underline_shortcuts(app: App) -> None:
    open_editor(app, "marks")
    app.press(Keys.CONTROL, "b")
    app.send_keys("bold")
    app.press(Keys.CONTROL, "b")
    app.send_keys(" ")
    app.press(Keys.CONTROL, "u")
    app.send_keys("under")
    app.press(Keys.CONTROL, "u")
    app.send_keys(" plain")
    expect(markdown(app) == "**bold** [u]under[/u] plain", f"stored: {markdown(app)!r}")
    # A selected range is made bold and plain again.
    open_editor(app, "range")
    app.press(Keys.CONTROL, "a")
    app.press(Keys.CONTROL, "b")
    expect(markdown(app) == "**make this bold**", f"after Ctrl+B on a range: {markdown(app)!r}")
    app.wait("return document.querySelector('[data-command=bold]').classList.contains('is-active')", 3,
             "the bold button does not show the mark")
    app.press(Keys.CONTROL, "b")
    expect(markdown(app) == "make this bold", f"after the second Ctrl+B: {markdown(app)!r}")


AFTER_TEXT = """
const view = window.__inkwarden.page.state.editorView;
let found = null;
view.state.doc.descendants((node, pos) => {
    if (found === null && node.isText && node.text.includes(arguments[0])) found = pos + node.text.indexOf(arguments[0]) + arguments[0].length;
});
return found;"""

# Counts what the web view's own editing command writes into the editor: its `input` events.
COUNT_INPUT = """
const root = document.querySelector('#editor .pm-root');
window.__webViewInput = 0;
if (!window.__countingInput) {
    window.__countingInput = true;
    root.addEventListener('input', () => { window.__webViewInput += 1; });
}"""


def test_typed_and_deleted_text_is_the_editors_own_change_in_every_kind_of_block(app: App) -> None:
    # Characters typed or deleted where the editor's selection is are applied by the editor
    # itself; the web view's editing command never writes them, in plain text, at a bold run's
    # end, in a list, a quote or a table cell, over a selection, and after a click placed the caret.
    open_editor(app, "blocks")
    app.js(COUNT_INPUT)
    # Deleted too: a character backward, one that takes two code units, one forward, a word.
    select(app, app.js(AFTER_TEXT, "itemz"))
    app.press(Keys.BACKSPACE)
    select(app, app.js(AFTER_TEXT, "a 😀"))
    app.press(Keys.BACKSPACE)
    select(app, app.js(AFTER_TEXT, "a ") - 2)
    app.press(Keys.DELETE)
    app.send_keys("a")
    select(app, app.js(AFTER_TEXT, "two"))
    app.press(Keys.CONTROL, Keys.BACKSPACE)
    # The blank that now ends the first paragraph is kept as a character reference.
    expect(markdown(app) == "one **bold**&#32;\n\n* an item\n\n> a quote\n\n| a | b |\n| --- | --- |\n| cell | last |",
           f"after deleting: {markdown(app)!r}")
    app.send_keys("two")
    for after, typed in (("one ", "new "), ("bold", "er"), ("an item", "s"), ("a quote", "d"), ("cell", "s")):
        select(app, app.js(AFTER_TEXT, after))
        app.send_keys(typed)
    start = app.js(AFTER_TEXT, "last") - 4
    select(app, start, start + 4)
    app.send_keys("end")
    typed = "one new **bolder** two\n\n* an items\n\n> a quoted\n\n| a | b |\n| --- | --- |\n| cells | end |"
    expect(markdown(app) == typed, f"stored: {markdown(app)!r}")
    # The caret a click places, read from the web view's selection.
    app.js("window.__inkwarden.extra.selectEditorRange(1, 1)")
    app.pointer_click("#editor .pm-root > p")
    app.wait("return window.__inkwarden.page.state.editorView.state.selection.from > 1", 3, "the click placed no caret")
    app.send_keys("O")
    first, rest = markdown(app).split("\n", 1)
    expect("O" in first and first.replace("O", "", 1) + "\n" + rest == typed, f"typed after a click: {markdown(app)!r}")
    expect(app.js("return window.__webViewInput") == 0,
           f"the web view wrote {app.js('return window.__webViewInput')} of the typed characters itself")
    # Undo takes the typed characters back like any change.
    app.press(Keys.CONTROL, "z")
    expect("O" not in markdown(app).split("\n", 1)[0], f"after undo: {markdown(app)!r}")


def test_paste_from_outside_is_refused_and_recorded(app: App) -> None:
    open_editor(app, "outside")
    set_clipboard(app, "pasted from elsewhere")
    expect(read_clipboard(app) == "pasted from elsewhere", "the test display's clipboard holds no text")
    app.press(Keys.CONTROL, "v")
    violations = app.wait("const v = window.__inkwarden.state('violations'); return v.length ? v : null", 5,
                          "no violation was recorded")
    expect([(v["kind"], v["detail"]) for v in violations] ==
           [("clipboard_blocked", "Only content copied inside Inkwarden can be pasted here.")], f"{violations}")
    expect(markdown(app) == "Mine", f"the document changed: {markdown(app)!r}")
    expect(app.text("#save-status") == "Only content copied inside Inkwarden can be pasted here.",
           f"status line: {app.text('#save-status')!r}")


def test_copy_and_paste_inside_the_editor(app: App) -> None:
    open_editor(app, "inside")
    set_clipboard(app, "outside")
    for _ in range(3):
        app.press(Keys.SHIFT, Keys.LEFT)
    app.press(Keys.CONTROL, "c")
    expect(app.state("internalClipboardText") == "two", f"copied: {app.state('internalClipboardText')!r}")
    select(app, 1)
    app.press(Keys.CONTROL, "v")
    expect(markdown(app) == "twoone two", f"after paste: {markdown(app)!r}")
    # Cut moves text through the same clipboard.
    select(app, 7, 11)
    app.press(Keys.CONTROL, "x")
    expect(markdown(app) == "twoone", f"after cut: {markdown(app)!r}")
    select(app, 1)
    app.press(Keys.CONTROL, "v")
    expect(markdown(app) == "&#32;twotwoone", f"after pasting the cut text: {markdown(app)!r}")
    expect(read_clipboard(app) == "outside", "a copy inside the page reached the system clipboard")
    expect(app.state("violations") == [], f"nothing is recorded: {app.state('violations')}")


def test_lines_pasted_into_a_table_cell_stay_in_the_cell(app: App) -> None:
    # Two paragraphs copied in the editor and pasted into a cell go in as one line: the table
    # stays one table, and the bold word stays bold in the cell.
    open_editor(app, "cell")
    select(app, 1, app.js(AFTER_TEXT, "second line"))
    app.press(Keys.CONTROL, "c")
    expect(app.state("internalClipboardText") == "first line\nsecond line",
           f"copied: {app.state('internalClipboardText')!r}")
    select(app, app.js(AFTER_TEXT, "cell"))
    app.press(Keys.CONTROL, "v")
    stored = "first **line**\n\nsecond line\n\n| a | b |\n| --- | --- |\n| cellfirst line second line | last |"
    expect(markdown(app) == stored, f"after the paste: {markdown(app)!r}")
    tables = app.js("return [...document.querySelectorAll('#editor table')].map((t) => t.rows.length)")
    expect(tables == [2], f"tables and their rows: {tables}")
    expect(app.texts("#editor td strong") == ["line"], f"bold in the cell: {app.texts('#editor td strong')}")


def test_script_dispatched_input_is_ignored(app: App) -> None:
    open_editor(app, "script")
    prevented = app.js("""
        const root = document.querySelector('#editor .pm-root');
        const results = [];
        for (const [type, init] of [
            ['beforeinput', {inputType: 'insertText', data: 'Fake'}],
            ['input', {inputType: 'insertText', data: 'Fake'}],
            ['keydown', {key: 'Enter'}],
        ]) {
            const Kind = type === 'keydown' ? KeyboardEvent : InputEvent;
            const event = new Kind(type, {bubbles: true, cancelable: true, ...init});
            root.dispatchEvent(event);
            results.push(event.defaultPrevented);
        }
        return results;""")
    expect(prevented == [True, True, True], f"script-made events not cancelled: {prevented}")
    expect(markdown(app) == "Real", f"the document changed: {markdown(app)!r}")
    expect(app.state("violations") == [], "a script-made event is not a violation")
    app.send_keys("!")
    expect(markdown(app) == "Real!", "typing still works afterwards")


def test_nothing_is_typed_while_editing_is_not_allowed(app: App) -> None:
    # An assignment that needs a live connection locks once the backend is gone.
    open_editor(app, "lock")
    app.harness.end(app.backend.proc)
    app.clock_speed(5)
    app.wait("return document.getElementById('editor-panel').classList.contains('is-locked')", 20,
             "the editor did not lock")
    expect(app.attribute("#editor .pm-root", "contenteditable") == "false", "the editor stays editable")
    app.js("window.__inkwarden.page.state.editorView.focus()")
    app.send_keys("typed")
    for key in (Keys.ENTER, Keys.BACKSPACE, Keys.TAB):
        app.press(key)
    app.press(Keys.CONTROL, "b")
    expect(markdown(app) == "Locked text", f"the document changed: {markdown(app)!r}")
    expect(app.state("violations") == [], f"blocked keys are no violation: {app.state('violations')}")


def test_the_state_refuses_text_that_passes_the_event_guards(app: App) -> None:
    # Editing is forbidden while the content is still editable, and text arrives as
    # input-method text does, past every event guard: the state refuses it and the editor
    # shows the document again.
    open_editor(app, "filter")
    app.js("""window.__inkwarden.page.state.inputAllowed = false;
        document.querySelector('#editor .pm-root p').firstChild.appendData(' sneaked');""")
    app.wait(lambda: "sneaked" not in app.text("#editor"), 3, "text written into the locked editor stayed")
    expect(markdown(app) == "Filtered text", f"the document changed: {markdown(app)!r}")
    app.js("window.__inkwarden.extra.setEditingAllowed(true)")
    select(app, 14)
    app.send_keys("!")
    expect(markdown(app) == "Filtered text!", f"typing after the lock: {markdown(app)!r}")


def test_font_locked_policy_hides_the_font_controls(app: App) -> None:
    open_editor(app, "policy")
    expect(not app.visible("#editor-font-family"), "the font list is shown under a locked policy")
    expect(not app.visible("#editor-font-size"), "the size list is shown under a locked policy")
    style = app.js("const s = document.getElementById('editor').style; return ["
                   "s.getPropertyValue('--editor-content-font-size'), s.getPropertyValue('--editor-content-line-height')]")
    expect(style == ["14pt", "1.5"], f"style: {style}")
    size_before = markdown(app)
    app.press(Keys.CONTROL, "=")
    expect(markdown(app) == size_before, "the size changed under a locked policy")
    open_editor(app, "free")
    expect(app.visible("#editor-font-family") and app.visible("#editor-font-size"), "the font controls stay hidden")
    app.press(Keys.CONTROL, "a")
    app.click('[data-command="font-larger"]')
    expect(markdown(app) == "[size=13]Free[/size]", f"one step larger: {markdown(app)!r}")


def test_toolbar_buttons_and_the_highlight_menu(app: App) -> None:
    open_editor(app, "range")
    select(app, 6, 10)
    app.click('[data-command="text-color"]')
    expect(app.visible("#editor-highlight-menu"), "the highlight menu did not open")
    app.click("#editor-highlight-peach")
    expect(markdown(app) == "make [highlight=#ffd6a5]this[/highlight] bold", f"after the swatch: {markdown(app)!r}")
    expect(not app.visible("#editor-highlight-menu"), "the menu stayed open")
    select(app, 1, 5)
    app.click('[data-command="align-center"]')
    app.click('[data-command="italic"]')
    expect(markdown(app) == "[align=center]*make* [highlight=#ffd6a5]this[/highlight] bold[/align]",
           f"after the toolbar: {markdown(app)!r}")


DOC_JSON = "return JSON.stringify(window.__inkwarden.page.state.editorView.state.doc.toJSON())"


def test_typed_text_that_looks_like_markup_reads_back_the_same_after_closing(app: App) -> None:
    open_editor(app, "fidelity")
    # Lines after hard breaks that begin like a list, a heading, a quote or a rule.
    app.js("const v = window.__inkwarden.page.state.editorView; v.focus();"
           " window.__inkwarden.extra.selectEditorRange(v.state.doc.content.size - 1, v.state.doc.content.size - 1)")
    app.send_keys(" end")
    # At the start of the line after the last break, the student types what begins a list.
    select(app, app.js(AFTER_TEXT, "---") + 1)
    app.send_keys("- typed ")
    app.js("const v = window.__inkwarden.page.state.editorView;"
           " window.__inkwarden.extra.selectEditorRange(v.state.doc.content.size - 1, v.state.doc.content.size - 1)")
    app.press(Keys.ENTER)
    # A paragraph that begins with a number and a parenthesis.
    app.send_keys("1) First point about the window")
    app.press(Keys.ENTER)
    # Bold, then bold italic, then italic with no blank between; bold ending in a colon.
    app.press(Keys.CONTROL, "b")
    app.send_keys("bold")
    app.press(Keys.CONTROL, "i")
    app.send_keys("both")
    app.press(Keys.CONTROL, "b")
    app.send_keys("ital")
    app.press(Keys.CONTROL, "i")
    app.send_keys(" and ")
    app.press(Keys.CONTROL, "b")
    app.send_keys("Note:")
    app.press(Keys.CONTROL, "b")
    app.send_keys("text")
    before = json.loads(app.js(DOC_JSON))
    blocks = before["content"]
    expect(len(blocks) == 3 and all(b["type"] == "paragraph" for b in blocks), f"typed blocks: {blocks}")
    breaks = [n for n in blocks[0]["content"] if n["type"] == "hard_break"]
    expect(len(breaks) == 6 and blocks[0]["content"][-1]["text"] == "- typed === end", f"the starter's lines: {blocks[0]}")
    marks = [[m["type"] for m in n.get("marks", [])] for n in blocks[2]["content"]]
    expect(marks == [["strong"], ["em", "strong"], ["em"], [], ["strong"], []], f"typed marks: {blocks[2]}")

    app.wait(lambda: app.text("#save-status") == "Encrypted autosave complete.", 20,
             f"no save (now {app.text('#save-status')!r})")
    app.js("for (const e of document.querySelectorAll('*')) if (e.scrollTop) e.scrollTop = 0; window.scrollTo(0, 0)")
    app.click("#close-assignment-button")
    app.wait("return !document.body.dataset.appView.startsWith('workspace')", 15, "the workspace did not close")
    open_from_launcher(app, "fidelity", "Ada Lovelace")
    after = json.loads(app.js(DOC_JSON))
    expect(after == before, f"read back differently:\n{json.dumps(after)}\nwritten from\n{json.dumps(before)}")
    stored = markdown(app)
    expect("1\\) First point about the window" in stored, f"stored: {stored!r}")
