// Hooks of the automation build for the editor's end-to-end tests and benchmarks: open the
// editor on a given text and assignment record without the workspace flow (for checks of
// the editor alone: pages, feedback marks, spelling, long documents), read the stored text,
// place the selection, allow or forbid editing, time the reader and the writer. Nothing of
// this is in any other build.
import { TextSelection } from "prosemirror-state";
import { nextBootstrapTicket } from "../bootstrap";
import type { Page } from "../page";
import { addTestHook } from "../testhooks";
import { editorViewOf } from "./context";
import { beginEditHistory } from "./history";
import { documentPlainText, parseStoredMarkdown, renderReferenceMarkdown, serializeEditorDocument } from "./markdown";
import { applyEditorStyle, refreshToolbar } from "./toolbar";
import { createEditor, refreshEditorLock } from "./view";

export function installEditorTestHooks(page: Page): void {
    if (!__INKWARDEN_AUTOMATION__) return;
    addTestHook(page, "openEditor", (markdown, assignment) => {
        const state = page.state;
        // No class lists the record opened here. A bootstrap load or sync sent before this open
        // (the start-up sync, a timer's load) would, on its answer, close it as a removed
        // assignment: those answers are dropped, as after a join. So is the answer of an
        // assignment load still running, which would replace it.
        nextBootstrapTicket(state);
        state.assignmentNavigationToken += 1;
        state.assignment = (assignment as Page["state"]["assignment"]) ?? { id: "editor-test", policy: {}, editor_policy: {} };
        state.scheduleOpen = true;
        state.sessionEndAt = null;
        state.inputAllowed = true;
        state.backendReachable = true;
        page.elements.assignmentLauncher?.classList.add("is-hidden");
        page.elements.workspaceShell?.classList.remove("is-hidden");
        page.document.body.dataset.appView = "workspace";
        beginEditHistory(state, String(markdown ?? ""), 0, page.clock.mono());
        applyEditorStyle(page);
        createEditor(page, String(markdown ?? ""));
        refreshToolbar(page);
        return true;
    });
    addTestHook(page, "editorMarkdown", () => {
        const view = editorViewOf(page);
        return view ? serializeEditorDocument(view.state.doc) : null;
    });
    addTestHook(page, "editorPlainText", () => {
        const view = editorViewOf(page);
        return view ? documentPlainText(view.state.doc) : null;
    });
    // Times the reader and the writer of the stored text on `markdown`, beside markdown-it's
    // own rendering of the same text, `rounds` times each (for the benchmark script).
    addTestHook(page, "benchMarkdown", (markdown, rounds) => {
        const text = String(markdown ?? "");
        const times = { parse: [] as number[], serialize: [] as number[], peer: [] as number[] };
        let written = "";
        for (let i = 0; i < Math.max(1, Number(rounds) || 1); i += 1) {
            let started = performance.now();
            const doc = parseStoredMarkdown(text);
            times.parse.push(performance.now() - started);
            started = performance.now();
            written = serializeEditorDocument(doc);
            times.serialize.push(performance.now() - started);
            started = performance.now();
            renderReferenceMarkdown(text);
            times.peer.push(performance.now() - started);
        }
        const stable = serializeEditorDocument(parseStoredMarkdown(written)) === written;
        return { ...times, stable, storedLength: text.length, writtenLength: written.length };
    });
    addTestHook(page, "selectEditorRange", (from, to) => {
        const view = editorViewOf(page);
        if (!view) return false;
        const size = view.state.doc.content.size;
        const clamp = (value: unknown) => Math.max(0, Math.min(size, Number(value) || 0));
        view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, clamp(from), clamp(to ?? from))));
        return true;
    });
    addTestHook(page, "setEditingAllowed", (allowed) => {
        page.state.inputAllowed = Boolean(allowed);
        refreshEditorLock(page);
        return page.state.inputAllowed;
    });
}
