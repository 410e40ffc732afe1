"""The teacher's feedback in the page, spelling marks in the editor and the support form.
These tests open the editor directly on a text and an assignment record (a hook of the
automation build), so they need no class or stored assignment."""

from __future__ import annotations

import stat

from bed import App, Keys, expect, scenario

TEXT = "The cat sat on the mat.\n\n---\n\nAfter the rule the dog ran far."

ASSIGNMENT = {
    "id": "essay-1",
    "title": "Animals",
    "policy": {},
    "editor_policy": {},
    "student_feedback": {
        "grade_label": "B+",
        "grade_score": "87",
        "teacher_comment": "<b>Good</b> start",
        "inline_annotations": [
            {"id": "n1", "type": "comment", "start": 4, "end": 7, "quote": "cat", "note": "Which cat?"},
            {"id": "n2", "type": "suggestion", "start": 0, "end": 0, "quote": "dog ran",
             "note": "Tense", "replacement": "dog runs", "context_before": "the "},
        ],
    },
}


def open_editor(app: App, text: str, assignment: dict | None = None) -> None:
    app.wait_editor_code()
    app.js("window.__inkwarden.extra.openEditor(arguments[0], arguments[1]);"
           "window.__inkwarden.page.actions.renderFeedbackPanel(); return true;", text, assignment or ASSIGNMENT)
    app.wait("return !!document.querySelector('.ProseMirror')", 10, "the editor did not open")


def test_panel_and_annotations_follow_the_text(app: App) -> None:
    open_editor(app, TEXT)
    expect(app.texts(".assignment-feedback-title") == ["Teacher feedback"], "the panel's title")
    expect(app.texts("[data-feedback-toggle]") == ["Show feedback"], "the collapsed toggle")
    expect(app.texts(".assignment-feedback-text") == ["B+ 87", "<b>Good</b> start"],
           "the mark and the comment, the comment's markup shown as text")
    highlights = app.wait("const h = [...document.querySelectorAll('.ProseMirror .pm-feedback-annotation')]"
                          ".map((e) => e.textContent); return h.length === 2 && h;", 10, "no highlights")
    expect(highlights == ["cat", "dog ran"], f"highlights on the quoted words, after the rule too: {highlights}")
    app.click("[data-feedback-toggle]")
    expect(app.texts("[data-feedback-toggle]") == ["Hide feedback"], "the toggle opens the details")
    expect(app.visible(".assignment-feedback-details"), "the details are shown")
    # Typing before the first highlight moves both highlights with the words.
    app.js("const v = window.__inkwarden.page.state.editorView; v.focus(); return true;")
    app.js("document.querySelector('.ProseMirror p').scrollIntoView(); return true;")
    app.pointer_click(".ProseMirror p", -60, 0)
    app.press(Keys.HOME)
    app.send_keys("So ")
    moved = app.wait("const h = [...document.querySelectorAll('.ProseMirror .pm-feedback-annotation')]"
                     ".map((e) => e.textContent); return h.length === 2 && h;", 10, "highlights lost")
    expect(moved == ["cat", "dog ran"], f"highlights stay on the words: {moved}")


def type_into(app: App, css: str, text: str) -> None:
    """Types into a field as a person does: click it, select what it holds, type."""
    app.click(css)
    app.press(Keys.CONTROL, "a")
    app.send_keys(text)


NOTE_LABELS = "return [...document.querySelectorAll('.assignment-feedback-annotation')].map((e) => " \
    "[e.querySelector('blockquote')?.textContent, e.querySelector('.assignment-feedback-annotation-head span').textContent])"


def test_replace_all_leaves_annotations_on_the_other_words_in_place(app: App) -> None:
    # "cat" is annotated in a paragraph where "the" is replaced on both sides of it: the
    # words between the matches keep their highlight and their exact anchor. While editing
    # is not allowed, nothing is replaced and the status line says so.
    open_editor(app, TEXT)
    app.wait("return document.querySelectorAll('.ProseMirror .pm-feedback-annotation').length === 2", 10,
             "no highlights")
    app.click(".ProseMirror p")
    app.press(Keys.CONTROL, "f")
    app.wait("return document.activeElement.id === 'editor-find-input'", 5, "Ctrl+F did not focus the find field")
    app.send_keys("the")
    type_into(app, "#editor-replace-input", "a")
    app.click("#editor-replace-all")
    expect(app.text("#save-status") == "Replaced 4 matches.", f"status: {app.text('#save-status')!r}")
    text = app.js("return window.__inkwarden.extra.editorMarkdown()")
    expect(text == "a cat sat on a mat.\n\n---\n\nAfter a rule a dog ran far.", f"text: {text!r}")
    highlights = app.texts(".ProseMirror .pm-feedback-annotation")
    expect(highlights == ["cat", "dog ran"], f"highlights after replace all: {highlights}")
    app.js("window.__inkwarden.page.actions.renderFeedbackPanel()")
    labels = app.js(NOTE_LABELS)
    expect(labels == [["cat", "Anchored in draft"], ["dog ran", "Reattached after edits"]], f"panel: {labels}")

    app.js("window.__inkwarden.extra.setEditingAllowed(false)")
    type_into(app, "#editor-find-input", "cat")
    app.click("#editor-replace-all")
    expect(app.text("#save-status") == "Nothing was replaced: editing is not allowed right now.",
           f"status while editing is not allowed: {app.text('#save-status')!r}")
    expect(app.js("return window.__inkwarden.extra.editorMarkdown()") == text, "the text changed")


def test_misspelt_word_is_marked_and_the_toggle_removes_marks(app: App) -> None:
    open_editor(app, "A short text.", {"id": "spell-1", "policy": {}, "editor_policy": {}})
    app.js("window.__inkwarden.page.state.editorView.focus(); return true;")
    app.press(Keys.CONTROL, Keys.END)
    app.send_keys(" Plenty wrdo here")
    marked = app.wait("const m = [...document.querySelectorAll('.ProseMirror .pm-spelling-error')]"
                      ".map((e) => e.textContent); return m.length > 0 && m;", 15, "no spelling mark appeared")
    expect(marked == ["wrdo"], f"only the misspelt word is marked: {marked}")
    drawn = app.js("const s = getComputedStyle(document.querySelector('.ProseMirror .pm-spelling-error'));"
                   " return [s.textDecorationLine, s.textDecorationStyle, s.textDecorationColor];")
    expect(drawn == ["underline", "wavy", "rgb(217, 48, 37)"], f"the mark is not drawn as a red wavy underline: {drawn}")
    expect(app.attribute(".ProseMirror", "spellcheck") == "true", "the editor is spell checked")
    app.click("#spellcheck-toggle")
    app.wait("return document.querySelectorAll('.ProseMirror .pm-spelling-error').length === 0", 5,
             "the marks stayed after the toggle went off")
    expect(app.attribute(".ProseMirror", "spellcheck") == "false", "the web view's own checking is off")
    app.click("#spellcheck-toggle")
    app.wait("return document.querySelectorAll('.ProseMirror .pm-spelling-error').length === 1", 10,
             "turning the toggle on checks at once")


def test_support_form_hands_the_mail_link_to_the_mail_program(app: App) -> None:
    # The desktop's mail handler is a script that writes down the link it receives.
    record = app.home / "mail-link.txt"
    script = app.home / "record-mail.sh"
    script.write_text(f"#!/bin/sh\nprintf '%s' \"$1\" > '{record}'\n")
    script.chmod(script.stat().st_mode | stat.S_IXUSR)
    applications = app.home / ".local/share/applications"
    applications.mkdir(parents=True, exist_ok=True)
    (applications / "record-mail.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Record mail\n"
        f"Exec={script} %u\nMimeType=x-scheme-handler/mailto;\n")
    (app.home / ".config/mimeapps.list").write_text(
        "[Default Applications]\nx-scheme-handler/mailto=record-mail.desktop\n")

    app.click("#feedback-button")
    expect(app.visible("#feedback-modal"), "the support form opens")
    address = app.text("#feedback-modal .support-address")
    expect(address and "@" in address, f"the form names the support address: {address!r}")
    app.type("#feedback-form [name=subject]", "   ")
    app.type("#feedback-form [name=message]", "The editor lost my & text")
    app.click("#feedback-form [type=submit]")
    expect(app.wait_alert() == "Add both a subject and message before sending feedback.", "blank subject refused")
    app.accept_alert()
    expect(app.visible("#feedback-modal"), "the form stays open after the refusal")
    app.type("#feedback-form [name=subject]", "Lost text")
    app.click("#feedback-form [type=submit]")
    app.wait(lambda: record.exists() and record.read_text(), 15, "the mail program received no link")
    link = record.read_text()
    expect(link.startswith(f"mailto:{address}?subject="), f"the link goes to the support address: {link[:80]}")
    expect("%5BInkwarden%20Student%5D%20Bug%20report%3A%20Lost%20text" in link, f"the subject line: {link[:160]}")
    expect("The%20editor%20lost%20my%20%26%20text" in link, f"the body carries the message: {link}")
    expect("View%3A%20launcher" in link and "Class%3A%20None%20selected" in link,
           f"the body names the screen and no class: {link}")
    expect(not app.visible("#feedback-modal"), "the form closes after sending")


# The same assignment through the whole flow: joined, opened from the launcher, stored by the core.
from test_workspace import CLASS, WINDOWS, join, open_assignment  # noqa: E402

FLOW_ASSIGNMENT = {
    "id": "a1", "title": "The harbour", "classroom_id": "c1", "prompt": "Describe the harbour.",
    "starter_document": "The cat sat on the mat.", "windows": WINDOWS, "policy": {},
    "student_feedback": {
        "grade_label": "B+", "grade_score": "87",
        "inline_annotations": [{"id": "n1", "type": "comment", "start": 4, "end": 7, "quote": "cat",
                                "note": "Which cat?"}],
    },
}
FLOW = {"classrooms": [CLASS], "assignments": [FLOW_ASSIGNMENT]}
RESOLVED_KEY = "inkwarden-feedback-resolved:a1:ada lovelace"


@scenario(FLOW)
def test_resolving_a_note_reaches_the_backend_and_stays_resolved_offline(app: App) -> None:
    join(app)
    open_assignment(app)
    app.wait("return document.querySelectorAll('.ProseMirror .pm-feedback-annotation').length === 1", 10,
             "the note is not highlighted")
    expect(app.texts(".assignment-feedback-text") == ["B+ 87"], "the teacher's mark")
    app.click("[data-feedback-toggle]")
    app.click("[data-feedback-resolve='id:n1']")
    app.wait("return document.querySelectorAll('.ProseMirror .pm-feedback-annotation').length === 0", 5,
             "the highlight stayed after resolving")
    expect(not app.find_all("[data-feedback-resolve]"), "the note left the inline notes")
    sent = app.backend.wait_request("/api/edu/student/assignments/a1/feedback-resolutions", "POST")
    expect("id:n1" in sent[0]["body"], f"the backend got the key: {sent[0]['body']}")
    expect(app.local_storage(RESOLVED_KEY) == '["id:n1"]', f"stored: {app.local_storage(RESOLVED_KEY)!r}")
    # Closed, the backend gone, opened again from the cache: the note stays resolved.
    app.click("#close-assignment-button")
    app.wait("return document.body.dataset.appView === 'assignments' || document.body.dataset.appView === 'classes'",
             15, "the workspace did not close")
    app.backend.set_rules([{"path": "*", "status": 500}])
    app.restart()
    if app.js("return document.body.dataset.appView") == "classes":
        app.click("[data-classroom-select='c1']")
    open_assignment(app)
    expect(app.texts(".assignment-feedback-title") == ["Teacher feedback"], "the panel is back")
    expect(app.js("return document.querySelectorAll('.ProseMirror .pm-feedback-annotation').length") == 0,
           "a resolved note came back after reopening")
    expect(not app.find_all("[data-feedback-resolve]"), "a resolved note is listed again")


@scenario(FLOW)
def test_feedback_request_sends_the_note_and_changes_the_button(app: App) -> None:
    join(app)
    open_assignment(app)
    expect(app.text("#request-feedback-button") == "Request feedback", "the button offers a request")
    app.click("#request-feedback-button")
    expect(app.wait_alert() == "Optional: what would you like feedback on?", "the note is asked for")
    app.accept_alert("Is my thesis clear?")
    sent = app.backend.wait_request("/api/edu/assignments/a1/feedback-requests", "POST")
    expect("Is my thesis clear?" in sent[0]["body"], f"the note reached the backend: {sent[0]['body']}")
    app.wait("return document.querySelector('#request-feedback-button').textContent === 'Feedback requested'", 10,
             "the button did not change")
    expect(app.js("return document.querySelector('#request-feedback-button').disabled"), "a second request is refused")
