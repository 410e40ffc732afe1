// The pagination plugin's state, widgets and running headers; the measuring itself needs
// a real layout and is covered by the end-to-end tests.
import assert from "node:assert/strict";
import { test } from "node:test";
import { JSDOM } from "jsdom";
import { drivenTimers } from "./support";
import { EditorState, TextSelection } from "prosemirror-state";
import { EditorView } from "prosemirror-view";
import { parseStoredMarkdown } from "../src/editor/markdown";
import type { PageBreak } from "../src/editor/pagebreaks";
import {
    carriesPageBreaks,
    fillPageLines,
    fillQuietMs,
    nearBreaks,
    pageCount,
    pageLayoutReads,
    paginationKey,
    paginationPlugin,
    refreshRunningHeaders,
} from "../src/editor/pagination";

function setUp(markdown: string, prepare?: (dom: JSDOM) => void) {
    const dom = new JSDOM("<!doctype html><div id='editor'></div>");
    const globals = globalThis as unknown as Record<string, unknown>;
    globals.window = dom.window;
    globals.document = dom.window.document;
    globals.navigator = dom.window.navigator;
    // Without layout nothing is measured: no frames run here.
    dom.window.requestAnimationFrame = () => 0;
    dom.window.cancelAnimationFrame = () => undefined;
    prepare?.(dom);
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

test("a break that keeps its place but changes its height gets a widget of the new height; unchanged breaks keep theirs", () => {
    const { view } = setUp("first paragraph\n\nsecond paragraph\n\nthird paragraph\n\nfourth");
    const set = (breaks: PageBreak[]) => view.dispatch(view.state.tr.setMeta(paginationKey, { setBreaks: true, breaks }));
    const widgets = () => [...view.dom.querySelectorAll<HTMLElement>(".pm-page-break")];
    const height = (i: number) => widgets()[i].style.getPropertyValue("--pm-page-break-spacer");
    set([breakAt(18, 2), breakAt(37, 3), breakAt(53, 4)]);
    assert.equal(height(0), "250px");
    set([{ ...breakAt(18, 2), spacer: 300 }, breakAt(37, 3), breakAt(53, 4)]);
    assert.equal(height(0), "300px");
    // Text typed before the breaks moves them; new breaks that move only the first (a
    // measurement after the typing) leave the others' widgets as they are: redrawing every
    // spacer below the caret would lay out every paragraph a break stands in again.
    const [, second, third] = widgets();
    view.dispatch(view.state.tr.insertText("xyz", 3));
    set([breakAt(19, 2), breakAt(40, 3), breakAt(56, 4)]);
    assert.equal(widgets()[0].style.getPropertyValue("--pm-page-break-spacer"), "250px");
    assert.ok(widgets()[1] === second && widgets()[2] === third, "the unchanged breaks' widgets were drawn again");
    view.destroy();
});

test("the spacers always match the breaks, whatever happened to the widgets in place", () => {
    const paragraphs = Array.from({ length: 12 }, (_, i) => `paragraph ${i} of the essay`);
    const { view } = setUp(`${paragraphs.join("\n\n")}\n\n| a | b | c |\n|---|---|---|\n| one | two | three |\n\nthe end`);
    const set = (breaks: PageBreak[]) => view.dispatch(view.state.tr.setMeta(paginationKey, { setBreaks: true, breaks }));
    const current = () => paginationKey.getState(view.state)?.breaks ?? [];
    // Where the paragraphs' text starts, and the table's cells' text, row by row.
    const starts: number[] = [];
    const rows: number[][] = [];
    view.state.doc.descendants((node, pos) => {
        if (node.type.name === "paragraph") starts.push(pos + 1);
        if (node.type.name === "table_row") rows.push([]);
        if (node.type.name === "table_cell") rows[rows.length - 1].push(pos + 1);
        return true;
    });
    // A break a few characters into each paragraph from `first` on, the pages counted from `page`.
    const breaksFrom = (first: number, page: number, into = 3) =>
        starts.slice(first, 12).map((at, i) => breakAt(at + into, page + i));
    // Each spacer stands where its break is and shows its page; a break at the start of a
    // table cell also leaves room in the row's other cells.
    const check = (what: string) => {
        const breaks = current();
        const spacers = [...view.dom.querySelectorAll<HTMLElement>(".pm-page-break")];
        assert.deepEqual(
            spacers.map((w) => [view.posAtDOM(w, 0), w.dataset.page]),
            breaks.map((b) => [b.pos, String(b.page)]),
            what,
        );
        const rowSpacers = [...view.dom.querySelectorAll<HTMLElement>(".pm-page-break-row")].map((w) => view.posAtDOM(w, 0));
        const row = rows.find((cells) => breaks.some((b) => cells.includes(b.pos))) ?? [];
        assert.deepEqual(rowSpacers, row.filter((at) => !breaks.some((b) => b.pos === at)), what);
    };
    const steps: [string, () => void][] = [
        ["first breaks", () => set(breaksFrom(1, 2))],
        ["one break moves", () => set(current().map((b, i) => (i === 4 ? { ...b, pos: b.pos + 2 } : b)))],
        ["one break goes to a table cell", () => set([...current(), breakAt(rows[1][1], 13)])],
        ["it moves to the next cell", () => set([...current().slice(0, -1), breakAt(rows[1][2], 13)])],
        ["it goes", () => set(current().slice(0, -1))],
        ["text typed before them", () => view.dispatch(view.state.tr.insertText("xy", 2))],
        ["the breaks after the typing", () => set(current().map((b, i) => (i === 0 ? { ...b, pos: b.pos + 1 } : b)))],
        // Deleting the text around a break takes its widget away while the break is mapped;
        // the same breaks set again bring it back.
        ["text around a break deleted", () => view.dispatch(view.state.tr.delete(current()[5].pos - 1, current()[5].pos + 1))],
        ["the same breaks again", () => set(current().slice())],
        ["a page more above", () => set([breakAt(3, 2), ...current().map((b) => ({ ...b, page: b.page + 1 }))])],
        // A kept spacer drawn again (its block drawn anew) shows its break's page now.
        ["a block with a break turned into a heading", () => {
            const at = current()[3].pos;
            view.dispatch(view.state.tr.setBlockType(at, at, view.state.schema.nodes.heading, { level: 2 }));
        }],
        ["a block with a break split before it", () => view.dispatch(view.state.tr.split(current()[6].pos - 1))],
        ["a block with a break joined to the one before", () => view.dispatch(view.state.tr.join(current()[8].pos - 4))],
        ["every break moves", () => set(current().map((b) => ({ ...b, pos: b.pos + 1 })))],
        ["none", () => set([])],
    ];
    for (const [what, step] of steps) {
        step();
        if (what !== "text around a break deleted") check(what);
    }
    view.destroy();
});

test("a page more above keeps the spacers below, which show their new pages", () => {
    const { view } = setUp("first paragraph\n\nsecond paragraph\n\nthird paragraph\n\nfourth");
    refreshRunningHeaders(view, "Ada Lovelace");
    const set = (breaks: PageBreak[]) => view.dispatch(view.state.tr.setMeta(paginationKey, { setBreaks: true, breaks }));
    const widgets = () => [...view.dom.querySelectorAll<HTMLElement>(".pm-page-break")];
    const pages = () => widgets().map((w) => [w.dataset.page, w.querySelector<HTMLElement>(".pm-page-running-header")?.dataset.page, w.textContent]);
    set([breakAt(18, 2), breakAt(37, 3), breakAt(53, 4)]);
    const kept = widgets();
    set([breakAt(10, 2), breakAt(18, 3), breakAt(37, 4), breakAt(53, 5)]);
    assert.deepEqual(widgets().slice(1), kept, "the spacers below were drawn again");
    assert.deepEqual(pages(), [2, 3, 4, 5].map((n) => [`${n}`, `${n}`, `Lovelace ${n}`]));
    // Back to three pages: the same spacers, numbered down again.
    set([breakAt(18, 2), breakAt(37, 3), breakAt(53, 4)]);
    assert.deepEqual(pages(), [2, 3, 4].map((n) => [`${n}`, `${n}`, `Lovelace ${n}`]));
    view.destroy();
});

test("a new editor leaves its one page to the style sheet until breaks come; then the stack follows the page count", () => {
    const { view } = setUp("first paragraph\n\nsecond paragraph\n\nthird");
    const stack = () => [view.dom.style.getPropertyValue("--editor-page-count"), view.dom.style.getPropertyValue("--editor-page-stack-height")];
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 3)));
    view.setProps({});
    view.dispatch(view.state.tr.insertText("x", 1));
    assert.deepEqual(stack(), ["", ""], "a page stack was written before any break");
    view.dispatch(view.state.tr.setMeta(paginationKey, { setBreaks: true, breaks: [breakAt(18, 2), breakAt(37, 3)] }));
    assert.equal(stack()[0], "3");
    assert.match(stack()[1], /^\d+(\.\d+)?px$/);
    view.dispatch(view.state.tr.setMeta(paginationKey, { setBreaks: true, breaks: [] }));
    assert.equal(stack()[0], "1");
    view.destroy();
});

test("every running header carries the student's last name through edits, new breaks and new names", () => {
    const { view } = setUp(Array.from({ length: 6 }, (_, i) => `paragraph ${i}`).join("\n\n"));
    const starts: number[] = [];
    view.state.doc.forEach((_, offset) => starts.push(offset + 1));
    const setBreaks = (...pages: number[]) =>
        view.dispatch(view.state.tr.setMeta(paginationKey, { setBreaks: true, breaks: pages.map((page) => breakAt(starts[page - 1], page)) }));
    const headers = () => [
        view.dom.getAttribute("data-mla-header"),
        ...[...view.dom.querySelectorAll<HTMLElement>(".pm-page-running-header")].map((s) => s.textContent),
    ];
    // Each step is what the page does, then the refresh it makes after a change; the headers must then read so.
    const steps: [string, () => void, string | null, (string | null)[]][] = [
        ["breaks drawn before any name", () => setBreaks(2, 3), "Ana María Ñúñez", ["Ñúñez 1", "Ñúñez 2", "Ñúñez 3"]],
        ["typing moves nothing", () => view.dispatch(view.state.tr.insertText("abc", 2)), "Ana María Ñúñez", ["Ñúñez 1", "Ñúñez 2", "Ñúñez 3"]],
        ["a new page", () => setBreaks(2, 3, 4), "Ana María Ñúñez", ["Ñúñez 1", "Ñúñez 2", "Ñúñez 3", "Ñúñez 4"]],
        ["a new name", () => undefined, "Bo Li", ["Li 1", "Li 2", "Li 3", "Li 4"]],
        ["breaks move after the new name", () => setBreaks(3, 4, 5, 6), "Bo Li", ["Li 1", "Li 3", "Li 4", "Li 5", "Li 6"]],
        ["a block split redraws its spacer", () => view.dispatch(view.state.tr.split(starts[2] + 4)), "Bo Li", ["Li 1", "Li 3", "Li 4", "Li 5", "Li 6"]],
        ["no name", () => setBreaks(2), "  .  ", ["Student 1", "Student 2"]],
        ["the name back, then a page", () => undefined, "Ana María Ñúñez", ["Ñúñez 1", "Ñúñez 2"]],
        ["then a page", () => setBreaks(2, 5), "Ana María Ñúñez", ["Ñúñez 1", "Ñúñez 2", "Ñúñez 5"]],
    ];
    for (const [what, step, name, expected] of steps) {
        step();
        refreshRunningHeaders(view, name);
        assert.deepEqual(headers(), expected, what);
    }
    view.destroy();
});

/**
 * An editor of `blocks` paragraphs whose timers and clock the test drives, where reading a
 * text's line boxes takes `lineReadMs` of that clock and reading the computed style `styleReadMs`.
 */
function setUpTimed(blocks: number, lineReadMs: number, styleReadMs: number) {
    let driven: ReturnType<typeof drivenTimers> | null = null;
    const { view, dom } = setUp(Array.from({ length: blocks }, (_, i) => `paragraph ${i}`).join("\n\n"), (dom) => {
        const win = dom.window as unknown as Record<string, unknown>;
        (globalThis as unknown as Record<string, unknown>).NodeFilter = dom.window.NodeFilter;
        driven = drivenTimers(dom.window as unknown as Window);
        const clock = driven.clock;
        (dom.window.Range.prototype as unknown as Record<string, unknown>).getClientRects = () => {
            clock.now += lineReadMs;
            return [];
        };
        const style = dom.window.getComputedStyle.bind(dom.window);
        win.getComputedStyle = (element: Element) => {
            clock.now += styleReadMs;
            return style(element);
        };
    });
    const { clock, nextDue } = driven!;
    // What each timer callback measured: lines read and the time it took.
    const slices: { lines: number; ms: number }[] = [];
    const lines = () => pageLayoutReads(view).lines;
    const advance = (ms: number) => {
        const end = clock.now + ms;
        for (let run = nextDue(end); run; run = nextDue(end)) {
            const [before, started] = [lines(), clock.now];
            run();
            if (lines() > before) slices.push({ lines: lines() - before, ms: clock.now - started });
        }
        clock.now = end;
    };
    return { view, dom, advance, slices, lines };
}

test("lines are measured only in a quiet spell, in short slices that input stops", () => {
    const inputs: [string, (view: EditorView, dom: JSDOM) => void][] = [
        ["a typed letter", (view) => view.dispatch(view.state.tr.insertText("x", 3))],
        ["a key that changes nothing", (view, dom) => view.dom.dispatchEvent(new dom.window.KeyboardEvent("keydown", { key: "Shift" }))],
        ["a key in another field", (_, dom) => dom.window.document.body.dispatchEvent(new dom.window.KeyboardEvent("keydown", { key: "a" }))],
        ["a click", (view, dom) => view.dom.dispatchEvent(new dom.window.Event("pointerdown"))],
        ["a caret moved", (view) => view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, view.state.selection.from === 5 ? 6 : 5)))],
    ];
    // Reading the page's style costs nothing, or more than a slice may take: each slice still measures a block.
    for (const [styleReadMs, mostLines] of [
        [0, 5],
        [3, 1],
    ]) {
        for (const [what, input] of inputs) {
            const { view, dom, advance, slices, lines } = setUpTimed(60, 1, styleReadMs);
            const name = `${what} (style read ${styleReadMs} ms)`;
            advance(200); // the first measurement, with nothing to break
            // Input every 1.2 s: never a quiet spell, never a line read.
            for (let i = 0; i < 8; i++) {
                input(view, dom);
                advance(fillQuietMs - 300);
            }
            assert.equal(lines(), 0, `${name}: lines read while the student works`);
            advance(400);
            const first = lines();
            assert.ok(first > 0, `${name}: nothing measured after a quiet spell`);
            // Input stops it: nothing more is read until the next quiet spell.
            input(view, dom);
            advance(fillQuietMs - 100);
            assert.equal(lines(), first, `${name}: lines read right after input`);
            advance(fillQuietMs + 5000);
            const filled = lines();
            assert.ok(filled >= 60 && fillPageLines(view, () => false) && lines() === filled, `${name}: the filling did not finish (${filled} read)`);
            // A slice ends once its budget is spent: at most one block over it.
            assert.ok(slices.length > 10, `${name}: ${slices.length} slices`);
            for (const slice of slices) assert.ok(slice.lines <= mostLines && slice.ms <= 2 * styleReadMs + 5, `${name}: a slice of ${JSON.stringify(slice)}`);
            view.destroy();
        }
    }
});

test("while the student types, breaks below the window wait and the near ones are put in place", () => {
    // A manual page break (a rule) stands at 242, on page 3 of the breaks below.
    const blocks = Array.from({ length: 60 }, (_, i) => `paragraph ${i}`);
    blocks.splice(18, 0, "---");
    const { view } = setUp(blocks.join("\n\n"));
    assert.equal(view.state.doc.resolve(242).nodeAfter?.type.name, "horizontal_rule");
    const metrics = { contentHeight: 864, marginY: 96, gap: 34, stride: 1090 };
    const at = (positions: number[], spacer = 250) => positions.map((pos, i) => ({ ...breakAt(pos, i + 2), spacer }));
    const current = at([100, 200, 300, 400, 500]);
    view.dispatch(view.state.tr.setMeta(paginationKey, { setBreaks: true, breaks: current }));
    const moved = at([98, 198, 298, 398, 498], 282);
    // The window is 768 px tall (jsdom's); the root's top is where the page is scrolled to.
    const farMoved = [current[0], ...moved.slice(1)];
    const cases: [string, number, ReturnType<typeof at>, number, ReturnType<typeof at> | "fresh" | null][] = [
        ["at the top: the first break now, the rest later", 0, moved, 0, [moved[0], ...current.slice(1)]],
        ["on page 3: down to page 4's break", -(2 * 1090 + 100), moved, 0, [...moved.slice(0, 3), ...current.slice(3)]],
        ["at the end: every break", -5000, moved, 0, "fresh"],
        ["only far breaks moved: nothing now", 0, farMoved, 0, null],
        ["a far break would stand before a near one", 0, [{ ...moved[0], pos: 250 }, ...moved.slice(1)], 0, "fresh"],
        ["a pause: two pages from the first that moves", 0, farMoved, 2, [...farMoved.slice(0, 3), ...current.slice(3)]],
        ["a pause near the end: the rest", 0, [...current.slice(0, 3), ...moved.slice(3)], 2, "fresh"],
    ];
    const check = (table: typeof cases) => {
        for (const [what, top, fresh, pastFirstChange, expected] of table) {
            view.dom.getBoundingClientRect = () => ({ top, bottom: top + 6000, left: 0, right: 800, width: 800, height: 6000, x: 0, y: top, toJSON: () => ({}) });
            const breaks = nearBreaks(view, fresh, metrics, pastFirstChange);
            if (expected === "fresh") assert.equal(breaks, fresh, what);
            else assert.deepEqual(breaks, expected, what);
        }
    };
    check(cases);

    // A page more or less. A line typed near the top moves every break of its run of pages
    // (up to the rule at 242) and adds or takes away the run's last page; the breaks after
    // the rule stay, a page on. In place: pages 2 and 3, the rule's own break (at the next
    // paragraph's text, holding what page 3 left empty), pages 5 and 6.
    const inPlace = at([100, 200, 244, 300, 400]);
    view.dispatch(view.state.tr.setMeta(paginationKey, { setBreaks: true, breaks: inPlace }));
    const onAfterRule = (from: number, by: number) => inPlace.slice(from).map((b) => ({ ...b, page: b.page + by }));
    const more = [...at([98, 198, 230, 244], 282), ...onAfterRule(3, 1)];
    const fewer = [...at([98, 244], 282), ...onAfterRule(3, -1)];
    const farOther = (breaks: typeof more, near: number) => breaks.map((b, i) => (i < near ? b : { ...b, spacer: 200 }));
    check([
        ["a page more below the window: the far breaks as they are", 0, more, 0, [more[0], ...inPlace.slice(1)]],
        ["a page fewer below the window", 0, fewer, 0, [fewer[0], ...inPlace.slice(1)]],
        ["the page more among the near ones, the rule below them", -(2 * 1090 + 100), more, 0, "fresh"],
        // (The breaks past the near ones measured otherwise here, to tell them from those kept.)
        ["the rule among the near pages: the breaks after it renumbered", -(3 * 1090 + 100), farOther(more, 4), 0, [...more.slice(0, 4), ...onAfterRule(3, 1)]],
        ["a page fewer, the rule among the near pages", -(2 * 1090 + 100), farOther(fewer, 3), 0, [...fewer.slice(0, 3), ...onAfterRule(4, -1)]],
        ["the rule among the near pages, the page in place after it measured anew", -(2 * 1090 + 100), [...fewer.slice(0, 2), { ...fewer[2], spacer: 200 }, fewer[3]], 0, "fresh"],
        ["a near break after the rule that is not the one in place a page on", -(4 * 1090 + 100), [...more.slice(0, 4), { ...more[4], pos: 310 }, more[5]], 0, "fresh"],
        ["two pages more", 0, at([98, 150, 198, 230, 244, 300, 400], 282), 0, "fresh"],
        ["a pause: two pages from the first that moves, the page more still below", 0, more, 2, [...more.slice(0, 2), ...inPlace.slice(2)]],
    ]);
    view.destroy();
});

/**
 * Lays the editor's top-level blocks out one under the other, 20 px tall (all on the first
 * page) but for the heights `heights` gives by index; a block with a `max-height` is shown
 * no taller.
 */
function stackBlocks(dom: JSDOM, heights: Map<number, number>): void {
    (globalThis as unknown as Record<string, unknown>).NodeFilter = dom.window.NodeFilter;
    (dom.window.Range.prototype as unknown as Record<string, unknown>).getClientRects = () => [];
    const blocksBeside = (element: Element) => {
        const parent = element.parentElement;
        return [...(parent?.classList.contains("ProseMirror") ? parent.children : element.classList.contains("ProseMirror") ? element.children : [])];
    };
    const own = (element: Element) => heights.get(blocksBeside(element).indexOf(element)) ?? 20;
    const shown = (element: Element) => Math.min(own(element), parseFloat((element as HTMLElement).style?.maxHeight) || Infinity);
    dom.window.Element.prototype.getBoundingClientRect = function (this: Element) {
        const blocks = blocksBeside(this);
        const index = this.classList.contains("ProseMirror") ? -1 : blocks.indexOf(this);
        const top = index < 0 ? 0 : blocks.slice(0, index).reduce((sum, b) => sum + shown(b), 0);
        const tall = index < 0 ? blocks.reduce((sum, b) => sum + shown(b), 0) : shown(this);
        return { top, bottom: top + tall, left: 0, right: 800, width: 800, height: tall, x: 0, y: top, toJSON: () => ({}) };
    };
}

/** The position at the end of the text of the document's block number `index`. */
function blockEndIn(view: EditorView, index: number): number {
    let pos = 0;
    for (let i = 0; i < index; i++) pos += view.state.doc.child(i).nodeSize;
    return pos + view.state.doc.child(index).nodeSize - 1;
}

test("a keystroke that leaves its block's height reads that block only; anything else walks the flow", () => {
    const heights = new Map<number, number>();
    const { view } = setUp(Array.from({ length: 12 }, (_, i) => `paragraph ${i}`).join("\n\n"), (dom) => stackBlocks(dom, heights));
    const pagination = (view as unknown as { pluginViews: { measure(): void }[] }).pluginViews[0]!;
    const boxes = () => pageLayoutReads(view).boxes;
    const blockEnd = (index: number) => blockEndIn(view, index);
    const type = (index: number) => view.dispatch(view.state.tr.insertText("x", blockEnd(index)));
    const steps: [string, () => void, boolean][] = [
        ["a letter in a block that keeps its height", () => type(3), true],
        ["two letters in it before a frame", () => (type(3), type(3)), true],
        ["a letter that adds a line", () => (heights.set(3, 40), type(3)), false],
        ["letters in two blocks", () => (type(3), type(5)), false],
        ["a new paragraph", () => view.dispatch(view.state.tr.split(blockEnd(3))), false],
        [
            "a letter in a block a break stands in",
            () => {
                view.dispatch(view.state.tr.setMeta(paginationKey, { setBreaks: true, breaks: [breakAt(blockEnd(6) - 3, 2)] }));
                type(6);
            },
            false,
        ],
    ];
    pagination.measure();
    for (const [what, step, alone] of steps) {
        pagination.measure();
        const before = boxes();
        step();
        pagination.measure();
        assert.equal(boxes() - before === 1, alone, `${what}: ${boxes() - before} blocks read`);
    }
    view.destroy();
});

test("text typed where a break stands holds that paragraph's height; typing elsewhere, or the editor's end, lets it go", () => {
    const { view, dom } = setUp(Array.from({ length: 12 }, (_, i) => `paragraph ${i}`).join("\n\n"), (dom) => stackBlocks(dom, new Map()));
    const held = () => [...view.dom.children].flatMap((e, i) => ((e as HTMLElement).style.maxHeight ? [i] : []));
    view.dispatch(view.state.tr.setMeta(paginationKey, { setBreaks: true, breaks: [breakAt(blockEndIn(view, 6) - 3, 2)] }));
    (view.dom.children[6] as HTMLElement).style.textAlign = "center";
    const input = (index: number, inputType: string) => {
        view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, blockEndIn(view, index))));
        view.dom.dispatchEvent(new dom.window.InputEvent("beforeinput", { inputType, data: "x" }));
    };
    const steps: [string, number, string, number[]][] = [
        ["a letter in a paragraph a break stands in", 6, "insertText", [6]],
        ["another letter there", 6, "insertText", [6]],
        ["a letter in a paragraph without a break", 3, "insertText", []],
        ["a deletion where the break stands", 6, "deleteContentBackward", []],
        ["a letter there again", 6, "insertText", [6]],
    ];
    for (const [what, index, type, expected] of steps) {
        input(index, type);
        assert.deepEqual(held(), expected, `${what}: held ${held()}`);
    }
    // Let go, the paragraph keeps the style it had and no more.
    const element = view.dom.children[6] as HTMLElement;
    input(3, "insertText");
    assert.equal(element.getAttribute("style"), "text-align: center;");
    element.removeAttribute("style");
    input(6, "insertText");
    assert.equal(element.style.maxHeight, "20px");
    view.destroy();
    assert.equal(element.getAttribute("style"), null);
});
