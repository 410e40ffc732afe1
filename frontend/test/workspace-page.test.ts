// The workspace wired into the real page as main.ts wires it (editor, spelling, session,
// schedules), over the page's markup in a window without layout, a manual clock and a
// scripted core.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { test } from "node:test";
import { JSDOM } from "jsdom";
import type { EditorView } from "prosemirror-view";
import { createManualClock } from "../src/clock";
import { forgetSpellingAnswers, installSpelling } from "../src/editor/spelling";
import { installEditor } from "../src/editor/view";
import { createPage, type Page } from "../src/page";
import { installWorkspace } from "../src/workspace";

const html = readFileSync(resolve(process.cwd(), "index.html"), "utf8");
const dom = new JSDOM(html, { url: "https://inkwarden.test/", pretendToBeVisual: true });
const g = globalThis as Record<string, unknown>;
for (const name of ["window", "document", "navigator", "Node", "HTMLElement", "localStorage", "getComputedStyle", "MutationObserver", "NodeFilter"]) {
    if (g[name] === undefined) g[name] = (dom.window as unknown as Record<string, unknown>)[name];
}
dom.window.Range.prototype.getClientRects = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
dom.window.Range.prototype.getBoundingClientRect = () =>
    ({ top: 0, left: 0, right: 0, bottom: 0, width: 0, height: 0, x: 0, y: 0, toJSON: () => ({}) }) as DOMRect;
dom.window.alert = () => undefined;

type Handler = (request: Record<string, unknown>) => unknown;

const settle = async () => {
    for (let i = 0; i < 3; i += 1) await new Promise((resolve) => setImmediate(resolve));
};

/** A page with the workspace, the editor and spelling installed, and a core that answers `handlers`. */
function workspacePage(handlers: Record<string, Handler>) {
    document.body.innerHTML = new JSDOM(html).window.document.body.innerHTML;
    forgetSpellingAnswers();
    const clock = createManualClock();
    const calls: Array<{ command: string; request: Record<string, unknown> }> = [];
    const answers: Record<string, Handler> = {
        start_assignment_session: () => null,
        close_assignment_session: () => null,
        refresh_active_assignment: (r) => ({ assignment: { id: r.assignment_id, policy: {} }, schedule_open: true }),
        save_document: () => ({ status: "Encrypted autosave complete.", persisted: true }),
        publish_live_session: () => ({ accepted_history_count: 0, latest_history_t: 0, needs_checkpoint: false }),
        check_spelling: () => [],
        student_frontend_debug_log: () => null,
        ...handlers,
    };
    const page: Page = createPage({
        document,
        clock,
        log: () => undefined,
        invoke: (async (command: string, args?: Record<string, unknown>) => {
            const request = (args?.request ?? {}) as Record<string, unknown>;
            calls.push({ command, request });
            const answer = answers[command];
            if (!answer) throw `unknown command ${command}`;
            return answer(request);
        }) as Page["invoke"],
    });
    page.state.bootstrap = {
        assignments: [
            { id: "a1", classroom_id: "c1" },
            { id: "a2", classroom_id: "c1" },
        ],
        memberships: [{ classroom_id: "c1", student_name: "Ada Lovelace" }],
        app_version: "0.1.1",
        app_release_id: "0.1.1-20260517.025420",
    };
    installEditor(page);
    installSpelling(page, "en-US");
    const workspace = installWorkspace(page, {
        refreshBootstrap: async () => undefined,
        syncBootstrap: async () => undefined,
        renderVersionPill: () => undefined,
    });
    workspace.install();
    /** Lets `ms` of the clock pass in small steps, with the answers settled between them. */
    const pass = async (ms: number) => {
        for (let done = 0; done < ms; done += 10) {
            clock.advance(10);
            await settle();
        }
    };
    const view = () => page.state.editorView as EditorView;
    const count = (command: string) => calls.filter((c) => c.command === command).length;
    return { page, clock, calls, pass, view, count };
}

const loaded = (markdown: string, extra: Record<string, unknown> = {}, id = "a1") => ({
    assignment: { id, title: `Essay ${id}`, classroom_id: "c1", policy: {} },
    markdown,
    doc_history_count: 0,
    doc_history_last_t_ms: 0,
    schedule_open: true,
    ...extra,
});

test("a close cancels the editor's waiting spelling check and snapshot", async () => {
    const w = workspacePage({ load_assignment: (r) => loaded("First text.", {}, String(r.assignment_id)) });
    await w.page.actions.loadAssignment("a1");
    await w.pass(2000);
    w.view().dispatch(w.view().state.tr.insertText(" More.", w.view().state.doc.content.size - 1));
    assert.ok(w.page.state.editorSpellcheckTimer && w.page.state.editorSnapshotTimer, "nothing waits after the change");
    const request = w.page.state.editorSpellcheckRequestId;
    await w.page.actions.closeAssignment();
    assert.equal(w.page.state.editorSpellcheckTimer, 0, "the spelling check outlived the close");
    assert.equal(w.page.state.editorSnapshotTimer, 0, "the snapshot outlived the close");
    assert.ok(w.page.state.editorSpellcheckRequestId > request, "an answer on its way would still count");
});

test("a load over a session still open ends it with its editor's waiting snapshot", async () => {
    const texts = ["First text.", "# Heading\nline"];
    const w = workspacePage({ load_assignment: (r) => loaded(texts.shift()!, {}, String(r.assignment_id)) });
    await w.page.actions.loadAssignment("a1");
    await w.pass(2000);
    w.view().dispatch(w.view().state.tr.insertText(" More.", w.view().state.doc.content.size - 1));
    assert.ok(w.page.state.editorSnapshotTimer, "no snapshot waits after the change");
    await w.page.actions.loadAssignment("a2");
    await w.pass(1800);
    assert.deepEqual(w.page.state.pendingDocHistory, [], "an entry nobody typed");
});

test("a load, refresh or save answer takes only the input status and version members of the right type", async () => {
    const w = workspacePage({
        load_assignment: () =>
            loaded("Text.", { hid_active: false, input_monitoring: "Software input blocking unavailable", app_version: null }),
        refresh_active_assignment: () => ({
            assignment: { id: "a1", title: "Essay", classroom_id: "c1", policy: {} },
            schedule_open: true,
            hid_active: "yes",
            app_release_id: 7,
        }),
    });
    await w.page.actions.loadAssignment("a1");
    await w.pass(400);
    const held = w.page.state.bootstrap!;
    assert.equal(held.app_version, "0.1.1", "a null version blanked the pill");
    assert.equal(held.app_release_id, "0.1.1-20260517.025420");
    assert.equal(held.hid_active, false);
    assert.equal(held.input_monitoring, "Software input blocking unavailable");
    await w.page.actions.closeAssignment();
});
