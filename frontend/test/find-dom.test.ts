// The find bar and the link dialog on a real editor view in a DOM without layout.
import assert from "node:assert/strict";
import { test } from "node:test";
import { EditorState, TextSelection } from "prosemirror-state";
import { EditorView } from "prosemirror-view";
import { editingGuardPlugin } from "../src/editor/docguards";
import { parseStoredMarkdown, serializeEditorDocument } from "../src/editor/markdown";
import { installEditorFind } from "../src/find/findbar";
import { installLinkEditor } from "../src/find/linkeditor";
import { layoutlessWindow } from "./support";

const html = `<!doctype html><body>
<span id="save-status"></span>
<div id="editor-find-replace" class="is-hidden"><input id="editor-find-input"><input id="editor-replace-input">
<button id="editor-find-prev"></button><button id="editor-find-next"></button><button id="editor-replace-one"></button>
<button id="editor-replace-all"></button><button id="editor-find-close"></button></div>
<div id="editor"></div>
<div id="link-modal" class="is-hidden"><h2 id="link-modal-title">Insert link</h2><button id="link-close"></button>
<form id="link-form"><input id="link-text"><input id="link-href"><button type="submit">Apply link</button>
<button id="link-remove" type="button">Remove link</button><button id="link-cancel" type="button">Cancel</button></form></div>
</body>`;

function setUp(markdown: string, canEdit = () => true) {
    const window = layoutlessWindow(html);
    const document = window.document;
    const view = new EditorView(document.getElementById("editor"), {
        state: EditorState.create({ doc: parseStoredMarkdown(markdown), plugins: [editingGuardPlugin(canEdit)] }),
    });
    view.posAtCoords = () => null;
    const page = { state: { editorView: view as unknown, linkEditor: null as unknown }, document, window, defer: (run: () => void) => run() };
    const el = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;
    return { window, document, view, page, el, status: () => el("save-status").textContent };
}

test("finding steps through the matches and wraps, with the status line's counts", () => {
    const { view, page, el, status } = setUp("The theme\n\nno more");
    const find = installEditorFind(page);
    find.openFindReplace();
    assert.equal(el("editor-find-replace").classList.contains("is-hidden"), false);
    const selected = () => view.state.doc.textBetween(view.state.selection.from, view.state.selection.to);
    el<HTMLInputElement>("editor-find-input").value = "the";
    // From the end, forward wraps to the first match.
    view.dispatch(view.state.tr.setSelection(TextSelection.atEnd(view.state.doc)));
    find.findInEditor(true);
    assert.deepEqual([status(), selected()], ["1 of 2 matches", "The"]);
    find.findInEditor(true);
    assert.deepEqual([status(), selected()], ["2 of 2 matches", "the"]);
    find.findInEditor(true);
    assert.deepEqual([status(), selected()], ["1 of 2 matches", "The"]);
    find.findInEditor(false);
    assert.equal(status(), "2 of 2 matches");
    el<HTMLInputElement>("editor-find-input").value = "absent";
    find.findInEditor(true);
    assert.equal(status(), "No matches found.");
    el<HTMLInputElement>("editor-find-input").value = "";
    find.findInEditor(true);
    assert.equal(status(), "Find is empty.");
});

test("replace moves to a match first, then replaces it; replace all reports the count", () => {
    const { view, page, el, status } = setUp("The theme and **the** end");
    const find = installEditorFind(page);
    el<HTMLInputElement>("editor-find-input").value = "the";
    el<HTMLInputElement>("editor-replace-input").value = "a";
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 1, 3)));
    find.replaceInEditor({ all: false });
    assert.equal(view.state.doc.textContent, "The theme and the end");
    assert.equal(status(), "2 of 3 matches");
    find.replaceInEditor({ all: false });
    assert.equal(view.state.doc.textContent, "The ame and the end");
    find.replaceInEditor({ all: true });
    assert.equal(status(), "Replaced 2 matches.");
    assert.equal(serializeEditorDocument(view.state.doc).trim(), "a ame and **a** end");
    el<HTMLInputElement>("editor-find-input").value = "zzz";
    find.replaceInEditor({ all: true });
    assert.equal(status(), "Replaced 0 matches.");
});

test("replace and replace all report only a change that was applied", () => {
    let allowed = false;
    const { view, page, el, status } = setUp("The theme", () => allowed);
    const find = installEditorFind(page);
    el<HTMLInputElement>("editor-find-input").value = "the";
    el<HTMLInputElement>("editor-replace-input").value = "a";
    find.replaceInEditor({ all: true });
    assert.deepEqual([view.state.doc.textContent, status()], ["The theme", "Nothing was replaced: editing is not allowed right now."]);
    // "Replace" on the selected match neither replaces it nor moves on.
    find.findInEditor(true);
    const selected = view.state.selection;
    find.replaceInEditor({ all: false });
    assert.deepEqual([view.state.doc.textContent, status()], ["The theme", "Nothing was replaced: editing is not allowed right now."]);
    assert.ok(view.state.selection.eq(selected));
    allowed = true;
    el<HTMLInputElement>("editor-find-input").value = "theme";
    find.replaceInEditor({ all: true });
    assert.deepEqual([view.state.doc.textContent, status()], ["The a", "Replaced 1 match."]);
});

test("the link dialog edits the link under the cursor and removes the whole run", () => {
    const { view, page, el } = setUp("Read [the **site**](https://example.org) now");
    const links = installLinkEditor(page);
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 8)));
    links.openLinkEditor();
    assert.equal(el("link-modal").classList.contains("is-hidden"), false);
    assert.equal(el("link-modal-title").textContent, "Edit link");
    assert.equal(el<HTMLInputElement>("link-text").value, "the site");
    assert.equal(el<HTMLInputElement>("link-href").value, "https://example.org");
    assert.equal(el("link-remove").classList.contains("is-hidden"), false);
    links.removeLink();
    assert.equal(serializeEditorDocument(view.state.doc).trim(), "Read the **site** now");
    assert.equal(el("link-modal").classList.contains("is-hidden"), true);
    assert.equal(page.state.linkEditor, null);
    assert.equal(links.closeLinkEditor(), false);
});

test("applying a proposed address links the selection and keeps its marks", () => {
    const { view, page, el, document } = setUp("visit **notes.draft** today");
    const links = installLinkEditor(page);
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 7, 18)));
    links.openLinkEditor();
    assert.equal(el("link-modal-title").textContent, "Insert link");
    assert.equal(el<HTMLInputElement>("link-href").value, "https://notes.draft");
    assert.equal(el("link-remove").classList.contains("is-hidden"), true);
    assert.equal(document.activeElement, el("link-text"));
    el<HTMLFormElement>("link-form").dispatchEvent(new document.defaultView!.Event("submit", { cancelable: true }));
    assert.equal(serializeEditorDocument(view.state.doc).trim(), "visit [**notes.draft**](https://notes.draft) today");
});

test("a click on a link in the editor is stopped, selects the link and opens the dialog", () => {
    const { view, page, el, window } = setUp("go [there](https://example.org) now");
    installLinkEditor(page);
    const anchor = view.dom.querySelector("a[href]")!;
    const click = new window.MouseEvent("click", { bubbles: true, cancelable: true });
    anchor.dispatchEvent(click);
    assert.equal(click.defaultPrevented, true);
    assert.equal(view.state.doc.textBetween(view.state.selection.from, view.state.selection.to), "there");
    assert.equal(el("link-modal-title").textContent, "Edit link");
    // A click elsewhere in the editor is left alone.
    const plain = new window.MouseEvent("click", { bubbles: true, cancelable: true });
    view.dom.querySelector("p")!.dispatchEvent(plain);
    assert.equal(plain.defaultPrevented, false);
});
