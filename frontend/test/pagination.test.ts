// The pagination plugin's state, widgets and running headers; the measuring itself needs
// a real layout and is covered by the end-to-end tests.
import assert from "node:assert/strict";
import { test } from "node:test";
import { JSDOM } from "jsdom";
import { EditorState } from "prosemirror-state";
import { EditorView } from "prosemirror-view";
import { parseStoredMarkdown } from "../src/editor/markdown";
import { carriesPageBreaks, pageCount, paginationKey, paginationPlugin, refreshRunningHeaders } from "../src/editor/pagination";

function setUp(markdown: string) {
    const dom = new JSDOM("<!doctype html><div id='editor'></div>");
    const globals = globalThis as unknown as Record<string, unknown>;
    globals.window = dom.window;
    globals.document = dom.window.document;
    globals.navigator = dom.window.navigator;
    // Without layout nothing is measured: no frames run here.
    dom.window.requestAnimationFrame = () => 0;
    dom.window.cancelAnimationFrame = () => undefined;
    const view = new EditorView(dom.window.document.getElementById("editor"), {
        state: EditorState.create({ doc: parseStoredMarkdown(markdown), plugins: [paginationPlugin()] }),
    });
    return { view, dom };
}

const breakAt = (pos: number, page: number) => ({ pos, page, beforeGap: 120, gap: 34, spacer: 250 });

test("new breaks become spacer widgets with their page's header; edits carry them along", () => {
    const { view } = setUp("first paragraph\n\nsecond paragraph\n\nthird");
    assert.equal(pageCount(view.state), 1);
    assert.equal(pageCount(null), 0);
    refreshRunningHeaders(view, "Ana María Ñúñez");
    assert.equal(view.dom.getAttribute("data-mla-header"), "Ñúñez 1");

    const tr = view.state.tr.setMeta(paginationKey, { setBreaks: true, breaks: [breakAt(18, 2), breakAt(37, 3)] });
    assert.ok(carriesPageBreaks(tr.getMeta(paginationKey)));
    view.dispatch(tr);
    assert.equal(pageCount(view.state), 3);
    const widgets = [...view.dom.querySelectorAll<HTMLElement>(".pm-page-break")];
    assert.deepEqual(widgets.map((w) => w.dataset.page), ["2", "3"]);
    assert.equal(widgets[0].getAttribute("contenteditable"), "false");
    assert.equal(widgets[0].getAttribute("aria-hidden"), "true");
    assert.equal(widgets[0].style.getPropertyValue("--pm-page-break-spacer"), "250px");
    assert.deepEqual(
        [...view.dom.querySelectorAll(".pm-page-running-header")].map((s) => s.textContent),
        ["Ñúñez 2", "Ñúñez 3"],
    );
    // The spacer stands before the second paragraph's text.
    assert.equal(widgets[0].parentElement?.textContent, "Ñúñez 2second paragraph");

    // Typing before a break moves it with the text; the widgets stay.
    view.dispatch(view.state.tr.insertText("xx", 1));
    assert.deepEqual(paginationKey.getState(view.state)?.breaks.map((b) => b.pos), [20, 39]);
    assert.equal(view.dom.querySelectorAll(".pm-page-break").length, 2);

    refreshRunningHeaders(view, "  .  ");
    assert.deepEqual(
        [view.dom.getAttribute("data-mla-header"), ...[...view.dom.querySelectorAll(".pm-page-running-header")].map((s) => s.textContent)],
        ["Student 1", "Student 2", "Student 3"],
    );
    view.dispatch(view.state.tr.setMeta(paginationKey, { setBreaks: true, breaks: "bad" }));
    assert.equal(pageCount(view.state), 1);
    assert.equal(view.dom.querySelectorAll(".pm-page-break").length, 0);
    view.destroy();
});

test("a break that keeps its place but changes its height gets a widget of the new height", () => {
    const { view } = setUp("first paragraph\n\nsecond paragraph");
    const set = (spacer: number) =>
        view.dispatch(view.state.tr.setMeta(paginationKey, { setBreaks: true, breaks: [{ pos: 18, page: 2, beforeGap: spacer - 130, gap: 34, spacer }] }));
    const height = () => view.dom.querySelector<HTMLElement>(".pm-page-break")!.style.getPropertyValue("--pm-page-break-spacer");
    set(250);
    assert.equal(height(), "250px");
    set(300);
    assert.equal(height(), "300px");
    view.destroy();
});
