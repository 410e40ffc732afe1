import assert from "node:assert/strict";
import { test } from "node:test";
import { JSDOM } from "jsdom";
import { drivenTimers } from "./support";
import { AllSelection, EditorState, Plugin, PluginKey, TextSelection, type Transaction } from "prosemirror-state";
import type { Node as PMNode } from "prosemirror-model";
import { parseStoredMarkdown } from "../src/editor/markdown";
import { editorSchema } from "../src/editor/schema";
import { Decoration, DecorationSet, EditorView } from "prosemirror-view";
import { keepQuietMs, keptSpacesClass, plainSpacesFor, plainSpacesKey, plainSpacesPlugin, spacesCollapseAlike } from "../src/editor/spaces";
import { surfaceHeightProperty } from "../src/editor/surface";

const nodes = editorSchema.nodes;
const text = (value: string) => editorSchema.text(value);

test("a block's spaces lay out the same collapsed as kept only in these cases", () => {
    const cases: Array<[string, PMNode, boolean]> = [
        ["single spaces between words", nodes.paragraph!.create(null, text("one two three")), true],
        ["an empty paragraph", nodes.paragraph!.create(), true],
        ["a heading", nodes.heading!.create({ level: 2 }, text("A title here")), true],
        ["spaces across marks", nodes.paragraph!.create(null, [text("one "), editorSchema.text("two", [editorSchema.marks.em!.create()]), text(" three")]), true],
        ["two spaces", nodes.paragraph!.create(null, text("one  two")), false],
        ["two spaces across marks", nodes.paragraph!.create(null, [text("one "), editorSchema.text(" two", [editorSchema.marks.em!.create()])]), false],
        ["a leading space", nodes.paragraph!.create(null, text(" one")), false],
        ["a trailing space", nodes.paragraph!.create(null, text("one ")), false],
        ["a tab", nodes.paragraph!.create(null, text("one\ttwo")), false],
        ["a line feed", nodes.paragraph!.create(null, text("one\ntwo")), false],
        ["a space before a line break", nodes.paragraph!.create(null, [text("one "), nodes.hard_break!.create(), text("two")]), false],
        ["a space after a line break", nodes.paragraph!.create(null, [text("one"), nodes.hard_break!.create(), text(" two")]), false],
        ["a line break between words", nodes.paragraph!.create(null, [text("one"), nodes.hard_break!.create(), text("two")]), true],
        ["centred", nodes.paragraph!.create({ align: "center" }, text("one two")), false],
        ["justified", nodes.paragraph!.create({ align: "justify" }, text("one two")), false],
        ["a list", nodes.bullet_list!.create(null, nodes.list_item!.create(null, nodes.paragraph!.create(null, text("one two")))), false],
        ["a rule", nodes.horizontal_rule!.create(), false],
    ];
    for (const [name, node, expected] of cases) assert.equal(spacesCollapseAlike(node), expected, name);
});

function marked(state: EditorState): number[] {
    return plainSpacesKey
        .getState(state)!
        .find()
        .map((d) => d.from)
        .sort((a, b) => a - b);
}

function fresh(state: EditorState): number[] {
    return plainSpacesFor(state)
        .find()
        .map((d) => d.from)
        .sort((a, b) => a - b);
}

/** The start of top-level block `index`. */
function blockPos(doc: PMNode, index: number): number {
    let pos = 0;
    for (let i = 0; i < index; i += 1) pos += doc.child(i).nodeSize;
    return pos;
}

/** Where the textblock inside top-level block `index` whose text is `text` starts. */
function nestedAt(doc: PMNode, index: number, text: string): number {
    const start = blockPos(doc, index);
    let found = -1;
    doc.child(index).descendants((node, pos) => {
        if (found < 0 && node.isTextblock && node.textContent === text) found = start + 1 + pos;
        return found < 0;
    });
    assert.ok(found >= 0, `no block "${text}"`);
    return found;
}

/** Where the textblock holding `$pos` starts, when the style sheet collapses its spaces. */
function collapsingBlockAt($pos: EditorState["selection"]["$from"]): number | null {
    if ($pos.depth < 1 || !["paragraph", "heading", "table_cell"].includes($pos.parent.type.name)) return null;
    return $pos.before();
}

test("the marks follow every change as a fresh look at the document gives them, always on a paragraph, heading or cell with an end of the selection", () => {
    const markdown = [
        "First paragraph of plain words.",
        "Second one with  two spaces.",
        "# A heading",
        "- a list item\n- a second  item",
        "Third paragraph here.",
        "---",
        "Fourth paragraph, the last.",
        "> a quoted line",
        "| Term | Meaning |\n| --- | --- |\n| tide | the  sea |",
    ].join("\n\n");
    let state = EditorState.create({ doc: parseStoredMarkdown(markdown), plugins: [plainSpacesPlugin()] });
    const at = (index: number, offset = 1) => blockPos(state.doc, index) + offset;
    const steps: Array<[string, (s: EditorState) => Transaction]> = [
        ["caret into the first paragraph", (s) => s.tr.setSelection(TextSelection.create(s.doc, at(0, 3)))],
        ["caret moves to the third paragraph", (s) => s.tr.setSelection(TextSelection.create(s.doc, at(4, 2)))],
        ["typing a word", (s) => s.tr.insertText("word ")],
        ["typing two spaces", (s) => s.tr.insertText("  ")],
        ["caret leaves it", (s) => s.tr.setSelection(TextSelection.create(s.doc, at(6, 2)))],
        ["caret into the first list item", (s) => s.tr.setSelection(TextSelection.create(s.doc, at(3, 4)))],
        ["two spaces typed there", (s) => s.tr.insertText("  ")],
        ["caret into the quote", (s) => s.tr.setSelection(TextSelection.create(s.doc, at(7, 4)))],
        ["caret into the table's first cell", (s) => s.tr.setSelection(TextSelection.create(s.doc, at(8, 4)))],
        ["the second list item's two spaces made one", (s) => {
            const at = nestedAt(s.doc, 3, "a second  item") + 1 + "a second".length;
            return s.tr.delete(at, at + 1);
        }],
        ["a step that replaces the first list item's edge with the same content", (s) => {
            const end = nestedAt(s.doc, 3, "a   list item") + "a   list item".length + 1;
            return s.tr.replace(end - 1, end + 1, s.doc.slice(end - 1, end + 1));
        }],
        ["a change elsewhere removes the double space", (s) => s.tr.delete(at(1, 16), at(1, 17))],
        ["a range from the heading to the last paragraph", (s) => s.tr.setSelection(TextSelection.create(s.doc, at(2, 2), at(6, 3)))],
        ["the range deleted", (s) => s.tr.deleteSelection()],
        ["a paragraph split", (s) => s.tr.split(s.selection.from)],
        ["centred", (s) => s.tr.setNodeMarkup(blockPos(s.doc, 0), undefined, { align: "center" })],
        ["everything selected", (s) => s.tr.setSelection(new AllSelection(s.doc))],
        ["everything replaced", (s) => s.tr.replaceSelectionWith(editorSchema.nodes.paragraph!.create(null, text("New text.")))],
        ["caret into it", (s) => s.tr.setSelection(TextSelection.create(s.doc, 3))],
        ["a new paragraph after it", (s) => s.tr.insert(s.doc.content.size, editorSchema.nodes.paragraph!.create(null, text("More words.")))],
    ];
    assert.deepEqual(marked(state), fresh(state), "when made");
    // Marked: the caret's block, and the paragraph, the list item and the cell with two spaces.
    assert.deepEqual(
        marked(state),
        [blockPos(state.doc, 0), blockPos(state.doc, 1), nestedAt(state.doc, 3, "a second  item"), nestedAt(state.doc, 8, "the  sea")],
        "only the caret's block and those with two spaces are marked",
    );
    for (const [name, step] of steps) {
        state = state.apply(step(state));
        assert.deepEqual(marked(state), fresh(state), name);
        const { $from, $to } = state.selection;
        for (const pos of [$from, $to].map(collapsingBlockAt)) {
            if (pos !== null) assert.ok(marked(state).includes(pos), `${name}: the block with the selection collapses its spaces`);
        }
    }
    // The plain paragraph typed into last collapses its spaces again once the caret left it.
    state = state.apply(state.tr.setSelection(TextSelection.create(state.doc, blockPos(state.doc, 1) + 2)));
    assert.deepEqual(marked(state), [blockPos(state.doc, 1)], "only the caret's block keeps its spaces");
});

/**
 * An editor in jsdom whose timers and clock the test drives; laying out (reading a height)
 * costs `layoutMs` of that clock per block moved since the last layout.
 */
function keptSpacesEditor(markdown: string, layoutMs = 0) {
    const dom = new JSDOM("<!doctype html><div id='editor' style='--editor-zoom: 1'></div>");
    const globals = globalThis as unknown as Record<string, unknown>;
    globals.window = dom.window;
    globals.document = dom.window.document;
    globals.navigator = dom.window.navigator;
    const { clock, nextDue } = drivenTimers(dom.window as unknown as Window);
    const laidOut = new WeakSet<Element>();
    Object.defineProperty(dom.window.HTMLElement.prototype, "offsetHeight", {
        configurable: true,
        get() {
            for (const e of dom.window.document.querySelectorAll(`.${keptSpacesClass}`)) {
                if (laidOut.has(e)) continue;
                laidOut.add(e);
                clock.now += layoutMs;
            }
            return 0;
        },
    });
    const mount = dom.window.document.getElementById("editor")!;
    // A page break's spacer at the position a transaction's "spacer" meta gives (none at -1).
    const spacerKey = new PluginKey<number>("spacer");
    const spacers = new Plugin<number>({
        key: spacerKey,
        state: { init: () => -1, apply: (tr, at) => (tr.getMeta(spacerKey) as number | undefined) ?? (at < 0 ? at : tr.mapping.map(at)) },
        props: {
            decorations: (state) => {
                const at = spacerKey.getState(state)!;
                if (at < 0) return DecorationSet.empty;
                const widget = () => Object.assign(dom.window.document.createElement("div"), { className: "pm-page-break" });
                return DecorationSet.create(state.doc, [Decoration.widget(at, widget, { side: -1 })]);
            },
        },
    });
    const view = new EditorView(mount, {
        state: EditorState.create({ doc: parseStoredMarkdown(markdown), plugins: [plainSpacesPlugin(), spacers] }),
    });
    const breakAt = (pos: number) => view.dispatch(view.state.tr.setMeta(spacerKey, pos));
    const blocks = () => [...view.dom.children].filter((e) => ["P", "H2"].includes(e.tagName));
    const kept = () => blocks().filter((e) => e.classList.contains(keptSpacesClass)).length;
    // What each timer callback moved, and the time it took.
    const slices: { moved: number; ms: number }[] = [];
    // Runs the timers due within `ms`, then lets the mutation observers run.
    const advance = async (ms: number) => {
        const end = clock.now + ms;
        for (let run = nextDue(end); run; run = nextDue(end)) {
            const [before, started] = [kept(), clock.now];
            run();
            if (kept() > before) slices.push({ moved: kept() - before, ms: clock.now - started });
            await new Promise((resolve) => setImmediate(resolve));
        }
        clock.now = end;
        await new Promise((resolve) => setImmediate(resolve));
    };
    const key = () => dom.window.document.dispatchEvent(new dom.window.KeyboardEvent("keydown", { key: "a" }));
    return { view, mount, advance, blocks, kept, key, slices, breakAt };
}

test("after a pause every paragraph, heading and cell keeps its spaces, moved over a few at a time", async () => {
    const markdown = [
        "## A heading",
        ...Array.from({ length: 80 }, (_, i) => `paragraph ${i}`),
        "- a list item",
        "| a | b |\n| --- | --- |\n| c | d |",
    ].join("\n\n");
    const { view, mount, advance, blocks, kept, key, slices, breakAt } = keptSpacesEditor(markdown, 3);
    const total = blocks().length;
    // While keys come at least every 900 ms, nothing moves.
    for (let i = 0; i < 5; i++) {
        key();
        await advance(keepQuietMs - 100);
    }
    assert.equal(kept(), 0, "blocks moved while the student types");
    // A pause (the last key was 900 ms ago): the move begins.
    await advance(150);
    const early = kept();
    assert.ok(early > 0 && early < total, `after the first slices ${early} of ${total} moved`);
    // A key stops it until the next pause.
    key();
    await advance(keepQuietMs - 100);
    assert.equal(kept(), early, "blocks moved right after a key");
    await advance(keepQuietMs * 5);
    assert.equal(kept(), total, "not every paragraph and heading moved");
    // In slices of about 16 ms (a block costs 3 ms to lay out here).
    assert.ok(slices.length > 10, `${slices.length} slices`);
    for (const slice of slices) assert.ok(slice.ms <= 18, `a slice of ${JSON.stringify(slice)}`);
    assert.equal(view.dom.querySelector(`ul.${keptSpacesClass}`), null, "a list was moved");
    // The paragraphs of lists and the cells of tables move too.
    assert.ok(view.dom.querySelector(`li > p.${keptSpacesClass}`), "the list item's paragraph did not move");
    assert.equal(view.dom.querySelectorAll(`td:not(.${keptSpacesClass})`).length, 0, "a cell did not move");
    // The moves are not taken for editing: the document and its history are unchanged.
    assert.equal(view.state.doc.childCount, total + 2);

    // A new paragraph is moved at the next pause.
    view.dispatch(view.state.tr.insert(0, nodes.paragraph!.create(null, text("new first"))));
    await advance(keepQuietMs + 500);
    assert.equal(kept(), total + 1, "the new paragraph did not move");

    // A page break inside a paragraph collapses its spaces again at once (the break moves as
    // the lines above change); the paragraph it left keeps its spaces again at the next pause.
    const inside = (n: number) => {
        let pos = 0;
        for (let i = 0; i < n; i++) pos += view.state.doc.child(i).nodeSize;
        return pos + 3;
    };
    breakAt(inside(10));
    const split = () => view.dom.querySelector(".pm-page-break")!.parentElement!;
    assert.equal(split(), view.dom.children[10]);
    assert.ok(!split().classList.contains(keptSpacesClass), "the paragraph with a break inside still keeps its spaces");
    await advance(keepQuietMs * 5);
    assert.equal(kept(), total, "the paragraph with a break inside was moved, or another one was not");
    breakAt(inside(20));
    assert.ok(!split().classList.contains(keptSpacesClass), "the paragraph the break moved into still keeps its spaces");
    await advance(keepQuietMs * 5);
    assert.ok(view.dom.children[10].classList.contains(keptSpacesClass), "the paragraph the break left did not move again");
    breakAt(-1);
    await advance(keepQuietMs * 5);
    assert.equal(kept(), total + 1);

    // A new size on the editor's container moves them all back at once; the move starts again at the next pause.
    mount.style.setProperty("--editor-zoom", "1.5");
    await advance(1);
    assert.equal(kept(), 0, "blocks still keep their spaces after a new size");
    await advance(keepQuietMs * 5);
    assert.equal(kept(), total + 1, "the move did not start again");
    // Writing the same style again moves nothing back.
    mount.setAttribute("style", mount.getAttribute("style") ?? "");
    await advance(1);
    assert.equal(kept(), total + 1, "an unchanged style moved blocks back");
    // Nor does the surface's height, which follows the document.
    mount.style.setProperty(surfaceHeightProperty, "9000px");
    mount.style.setProperty(surfaceHeightProperty, "10056px");
    await advance(1);
    assert.equal(kept(), total + 1, "the surface's height moved blocks back");

    // A change that rewrites many blocks (a replace-all) lays them out with collapsible spaces
    // at once; the blocks it left alone keep theirs, and so does a block typed into.
    const typed = view.state.tr.insertText("x", 3);
    view.dispatch(typed);
    assert.equal(kept(), total + 1, "typing moved a block back");
    const rewrite = view.state.tr;
    view.state.doc.forEach((node, pos) => {
        if (node.textContent.startsWith("paragraph")) rewrite.insertText("x", rewrite.mapping.map(pos + 1));
    });
    view.dispatch(rewrite);
    assert.equal(kept(), total + 1 - 80, "the rewritten paragraphs still keep their spaces, or others lost them");
    await advance(keepQuietMs * 5);
    assert.equal(kept(), total + 1, "the rewritten paragraphs did not move back at the pause");
    view.destroy();
});
