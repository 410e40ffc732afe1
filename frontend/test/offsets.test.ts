import assert from "node:assert/strict";
import { test } from "node:test";
import { schema } from "prosemirror-schema-basic";
import type { Node as PMNode } from "prosemirror-model";
import { docPosToPlainOffset, plainOffsetToDocPos, plainTextLength } from "../src/editor/offsets";

const p = (...content: Array<string | PMNode>) =>
    schema.node("paragraph", null, content.map((c) => (typeof c === "string" ? schema.text(c) : c)));
const hr = () => schema.node("horizontal_rule");
const br = () => schema.node("hard_break");
const doc = (...blocks: PMNode[]) => schema.node("doc", null, blocks);

/** The plain text as the page writes it: blocks joined by a blank line, "\n" for leaves. */
function plain(d: PMNode): string {
    const parts: string[] = [];
    d.descendants((node) => {
        if (node.isTextblock) {
            parts.push(node.textBetween(0, node.content.size, "", "\n"));
            return false;
        }
        if (node.isBlock && node.isLeaf) {
            parts.push("\n");
            return false;
        }
        return true;
    });
    return parts.join("\n\n");
}

test("every character of every textblock maps to its own position and back, across rules and breaks", () => {
    const d = doc(p("Hello 😀"), hr(), p("one", br(), "two"), schema.node("blockquote", null, [p("quoted")]), p("end"));
    const text = plain(d);
    assert.equal(plainTextLength(d), text.length);
    for (const word of ["Hello", "😀", "two", "quoted", "end"]) {
        const start = text.indexOf(word);
        const from = plainOffsetToDocPos(d, start, 1);
        const to = plainOffsetToDocPos(d, start + word.length, -1);
        assert.equal(d.textBetween(from, to), word, word);
        assert.equal(docPosToPlainOffset(d, from), start, word);
        assert.equal(docPosToPlainOffset(d, to), start + word.length, word);
    }
});

test("separators, the bias at a block's start, offsets past the end, empty documents", () => {
    const d = doc(p("ab"), p("cd"));
    // "ab\n\ncd": positions 1..3 for "ab", 5..7 for "cd".
    const cases: Array<[number, number, number]> = [
        [0, 1, 1],
        [2, 1, 3],
        [3, 1, 3], // first separator character: end of "ab"
        [4, 1, 5], // at the next block's start with a positive bias
        [4, -1, 3], // ... and with a negative one
        [6, -1, 7],
        [60, 1, 7], // past the end: end of the last textblock
        [-4, 1, 1],
    ];
    for (const [offset, bias, pos] of cases) assert.equal(plainOffsetToDocPos(d, offset, bias), pos, `${offset}/${bias}`);
    assert.equal(docPosToPlainOffset(d, 4), 4, "between blocks counts as the next block's start");
    assert.equal(docPosToPlainOffset(d, 99), 6);
    assert.equal(plainOffsetToDocPos(doc(hr()), 0, 1), 0, "no textblock: everything maps to 0");
});
