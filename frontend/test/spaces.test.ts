import assert from "node:assert/strict";
import { test } from "node:test";
import { AllSelection, EditorState, TextSelection, type Transaction } from "prosemirror-state";
import type { Node as PMNode } from "prosemirror-model";
import { parseStoredMarkdown } from "../src/editor/markdown";
import { editorSchema } from "../src/editor/schema";
import { plainSpacesFor, plainSpacesKey, plainSpacesPlugin, spacesCollapseAlike } from "../src/editor/spaces";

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

test("the marks follow every change as a fresh look at the document gives them, always on a paragraph or heading with an end of the selection", () => {
    const markdown = [
        "First paragraph of plain words.",
        "Second one with  two spaces.",
        "# A heading",
        "- a list item",
        "Third paragraph here.",
        "---",
        "Fourth paragraph, the last.",
    ].join("\n\n");
    let state = EditorState.create({ doc: parseStoredMarkdown(markdown), plugins: [plainSpacesPlugin()] });
    const at = (index: number, offset = 1) => blockPos(state.doc, index) + offset;
    const steps: Array<[string, (s: EditorState) => Transaction]> = [
        ["caret into the first paragraph", (s) => s.tr.setSelection(TextSelection.create(s.doc, at(0, 3)))],
        ["caret moves to the third paragraph", (s) => s.tr.setSelection(TextSelection.create(s.doc, at(4, 2)))],
        ["typing a word", (s) => s.tr.insertText("word ")],
        ["typing two spaces", (s) => s.tr.insertText("  ")],
        ["caret leaves it", (s) => s.tr.setSelection(TextSelection.create(s.doc, at(6, 2)))],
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
    assert.deepEqual(marked(state), [blockPos(state.doc, 0), blockPos(state.doc, 1)], "only the caret's block and the one with two spaces are marked");
    for (const [name, step] of steps) {
        state = state.apply(step(state));
        assert.deepEqual(marked(state), fresh(state), name);
        const { $from, $to } = state.selection;
        for (const pos of [$from, $to].filter(($p) => $p.depth >= 1).map(($p) => $p.before(1))) {
            const block = state.doc.nodeAt(pos)!;
            if (block.type.name !== "paragraph" && block.type.name !== "heading") continue;
            assert.ok(marked(state).includes(pos), `${name}: the block with the selection collapses its spaces`);
        }
    }
    // The plain paragraph typed into last collapses its spaces again once the caret left it.
    state = state.apply(state.tr.setSelection(TextSelection.create(state.doc, blockPos(state.doc, 1) + 2)));
    assert.deepEqual(marked(state), [blockPos(state.doc, 1)], "only the caret's block keeps its spaces");
});
