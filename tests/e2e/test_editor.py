"""The editor in the real page: typing and its edit history, Tab, the formatting shortcuts,
the page's own clipboard against the system one, script-made input, the lock, and a
font-locked policy. The editor is opened on a given text and assignment record through
the automation build's test hook; the checks share one application and each opens the
editor afresh."""

from __future__ import annotations

import json
import subprocess

from bed import App, Keys, expect

SHARE_APP = True

OPEN = "return window.__inkwarden.extra.openEditor(arguments[0], arguments[1])"
MARKDOWN = "return window.__inkwarden.extra.editorMarkdown()"


def open_editor(app: App, markdown: str = "", editor_policy: dict | None = None, policy: dict | None = None) -> None:
    assignment = {"id": "a1", "title": "Essay", "policy": policy or {}, "editor_policy": editor_policy or {}}
    app.js("window.__inkwarden.page.state.violations = []")
    expect(app.js(OPEN, markdown, assignment) is True, "the editor did not open")
    app.wait("return !!document.querySelector('#editor .pm-root')", 5, "no editor in #editor")
    app.click("#editor .pm-root")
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
    # xclip hands the selection to a process of its own that claims it a moment later; on a
    # busy machine the paste could come first.
    app.wait(lambda: read_clipboard(app) == text, 10, "the test display's clipboard did not take the text")


def read_clipboard(app: App) -> str:
    done = subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=app.harness.env, capture_output=True,
                          timeout=10)
    return done.stdout.decode()


def test_typing_gives_one_history_entry_after_the_pause(app: App) -> None:
    open_editor(app)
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
    open_editor(app)
    app.send_keys("a")
    app.press(Keys.TAB)
    app.send_keys("b")
    expect(markdown(app) == "a\\[inkwarden-tab\\]b", f"stored: {markdown(app)!r}")
    expect(app.js("return document.activeElement.classList.contains('pm-root')"), "Tab moved the focus away")


def test_bold_and_underline_shortcuts(app: App) -> None:
    open_editor(app)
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
    open_editor(app, "make this bold")
    app.press(Keys.CONTROL, "a")
    app.press(Keys.CONTROL, "b")
    expect(markdown(app) == "**make this bold**", f"after Ctrl+B on a range: {markdown(app)!r}")
    app.wait("return document.querySelector('[data-command=bold]').classList.contains('is-active')", 3,
             "the bold button does not show the mark")
    app.press(Keys.CONTROL, "b")
    expect(markdown(app) == "make this bold", f"after the second Ctrl+B: {markdown(app)!r}")


def test_paste_from_outside_is_refused_and_recorded(app: App) -> None:
    open_editor(app, "Mine")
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
    open_editor(app, "one two")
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
    expect(markdown(app) == " twotwoone", f"after pasting the cut text: {markdown(app)!r}")
    expect(read_clipboard(app) == "outside", "a copy inside the page reached the system clipboard")
    expect(app.state("violations") == [], f"nothing is recorded: {app.state('violations')}")


def test_script_dispatched_input_is_ignored(app: App) -> None:
    open_editor(app, "Real")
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
    open_editor(app, "Locked text")
    app.js("window.__inkwarden.extra.setEditingAllowed(false)")
    expect(app.attribute("#editor .pm-root", "contenteditable") == "false", "the editor stays editable")
    app.send_keys("typed")
    app.press(Keys.ENTER)
    app.press(Keys.BACKSPACE)
    app.press(Keys.CONTROL, "b")
    expect(markdown(app) == "Locked text", f"the document changed: {markdown(app)!r}")
    expect(app.state("violations") == [], "blocked keys are no violation")
    # Editing becomes forbidden while the content is still editable, and text arrives as
    # input-method text does, past every event guard: the state refuses it and the
    # editor shows the document again.
    app.js("window.__inkwarden.extra.setEditingAllowed(true)")
    app.js("window.__inkwarden.page.state.inputAllowed = false")
    expect(app.attribute("#editor .pm-root", "contenteditable") == "true", "the content should still be editable")
    app.js("""const root = document.querySelector('#editor .pm-root');
        root.querySelector('p').firstChild.appendData(' sneaked');""")
    app.wait(lambda: "sneaked" not in app.text("#editor"), 3, "text written into the locked editor stayed")
    expect(markdown(app) == "Locked text", f"the document changed: {markdown(app)!r}")
    app.js("window.__inkwarden.extra.setEditingAllowed(true)")
    app.click("#editor .pm-root")
    app.press(Keys.END)
    app.send_keys("!")
    expect(markdown(app) == "Locked text!", f"typing after the lock: {markdown(app)!r}")


def test_font_locked_policy_hides_the_font_controls(app: App) -> None:
    open_editor(app, "Policy", {"font_family": "georgia", "font_size": 14, "line_height": "one-half", "font_locked": True})
    expect(not app.visible("#editor-font-family"), "the font list is shown under a locked policy")
    expect(not app.visible("#editor-font-size"), "the size list is shown under a locked policy")
    style = app.js("const s = document.getElementById('editor').style; return ["
                   "s.getPropertyValue('--editor-content-font-size'), s.getPropertyValue('--editor-content-line-height')]")
    expect(style == ["14pt", "1.5"], f"style: {style}")
    size_before = markdown(app)
    app.press(Keys.CONTROL, "=")
    expect(markdown(app) == size_before, "the size changed under a locked policy")
    open_editor(app, "Free", {"font_family": "arial", "font_size": 12, "line_height": "relaxed", "font_locked": False})
    expect(app.visible("#editor-font-family") and app.visible("#editor-font-size"), "the font controls stay hidden")
    app.press(Keys.CONTROL, "a")
    app.click('[data-command="font-larger"]')
    expect(markdown(app) == "[size=13]Free[/size]", f"one step larger: {markdown(app)!r}")
