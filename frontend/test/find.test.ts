import assert from "node:assert/strict";
import { test } from "node:test";
import { Fragment, Schema, type Node as PMNode } from "prosemirror-model";
import { history, undo } from "prosemirror-history";
import { Step } from "prosemirror-transform";
import { schema as basic } from "prosemirror-schema-basic";
import { EditorState, TextSelection } from "prosemirror-state";
import {
    applyLinkTransaction,
    linkAtPosition,
    linkAtSelection,
    normalizeLinkHref,
    proposedHref,
    removeLinkTransaction,
} from "../src/find/links";
import { findInText, findMatches, pickMatch, replaceAllTransaction, replacedText } from "../src/find/matches";
import { parseStoredMarkdown } from "../src/editor/markdown";
import { editorSchema } from "../src/editor/schema";
import { ReplaceStretchesStep } from "../src/find/replacestep";
import { editorAnnotations, feedbackAnnotationsPlugin, normalizeAnnotation } from "../src/editor/annotations";

const schema = new Schema({ nodes: basic.spec.nodes, marks: basic.spec.marks });
const { paragraph: paragraphType, doc: docType } = schema.nodes;
const t = (text: string, ...marks: string[]) => schema.text(text, marks.map((m) => schema.marks[m].create()));
const link = (text: string, href: string, ...marks: string[]) =>
    schema.text(text, [schema.marks.link.create({ href }), ...marks.map((m) => schema.marks[m].create())]);
const p = (...content: PMNode[]) => paragraphType.create(null, content);
const doc = (...content: PMNode[]) => docType.create(null, content);
const stateOf = (d: PMNode, from?: number, to?: number) => {
    const state = EditorState.create({ doc: d });
    return from === undefined ? state : state.apply(state.tr.setSelection(TextSelection.create(d, from, to ?? from)));
};
const texts = (d: PMNode, matches: { from: number; to: number }[]) => matches.map((m) => d.textBetween(m.from, m.to));

test("matches ignore letter case, do not overlap and stay inside one text node", () => {
    const cases: [PMNode, string, string[]][] = [
        [doc(p(t("The theme"))), "the", ["The", "the"]],
        [doc(p(t("aaaa"))), "aa", ["aa", "aa"]],
        [doc(p(t("bo"), t("ld", "strong"))), "bold", []],
        [doc(p(t("one")), p(t("ONE two"))), "one", ["one", "ONE"]],
        [doc(p(t("x"))), "", []],
        // Lower-casing "İ" gives two code units; the match still ends where the original word does.
        [doc(p(t("İstanbul and istanbul"))), "i̇stanbul", ["İstanbul"]],
        [doc(p(t("İİ cat CAT"))), "cat", ["cat", "CAT"]],
    ];
    for (const [d, query, expected] of cases) assert.deepEqual(texts(d, findMatches(d, query)), expected, query);
    assert.deepEqual(findInText("İİ cat", "cat"), [{ from: 3, to: 6 }]);
    assert.deepEqual(findMatches(null, "x"), []);
});

test("the next and previous match wrap around", () => {
    const matches = [
        { from: 1, to: 4 },
        { from: 5, to: 8 },
    ];
    const cases: [number, boolean, number][] = [
        [0, true, 0],
        [1, true, 1],
        [5, true, 0],
        [9, false, 1],
        [5, false, 0],
        [1, false, 1],
    ];
    for (const [position, forward, index] of cases) assert.equal(pickMatch(matches, position, forward)?.index, index, `${position} ${forward}`);
    assert.equal(pickMatch([], 0, true), null);
});

test("replace all edits exactly the matched characters and keeps their marks", () => {
    const cases: [PMNode, string, string, string][] = [
        [doc(p(t("The theme"))), "the", "a", "a ame"],
        [doc(p(t("İstanbul, istanbul!"))), "i̇stanbul", "X", "X, istanbul!"],
        [doc(p(t("İİ cat and cat."))), "cat", "dog", "İİ dog and dog."],
        [doc(p(t("aXbX"))), "x", "", "ab"],
    ];
    for (const [d, query, replacement, expected] of cases) {
        const state = stateOf(d);
        const tr = replaceAllTransaction(state, findMatches(d, query), replacement);
        assert.equal(tr?.doc.textContent, expected, query);
    }
    const bold = doc(p(t("say "), t("Hello", "strong"), t(" hello")));
    const state = stateOf(bold);
    // A stored mark from the toolbar does not leak into the replaced text.
    const withStored = state.apply(state.tr.setStoredMarks([schema.marks.em.create()]));
    const replaced = replaceAllTransaction(withStored, findMatches(bold, "hello"), "bye")!.doc;
    assert.deepEqual(
        replaced.firstChild!.content.content.map((n) => [n.text, n.marks.map((m) => m.type.name)]),
        [["say ", []], ["bye", ["strong"]], [" bye", []]],
    );
    assert.equal(replaceAllTransaction(state, [], "x"), null);
    assert.deepEqual([0, 1, 2].map(replacedText), ["Replaced 0 matches.", "Replaced 1 match.", "Replaced 2 matches."]);
});

test("replace all leaves the words around the matches in place: annotations on them stay exact", () => {
    // Plain text: "The cat sat on the mat, then left.\n\nNo change here.\n\nthe end"
    const d = doc(p(t("The cat sat on "), t("the", "strong"), t(" mat, then left.")), p(t("No change here.")), p(t("the end")));
    const plain = (n: PMNode) => n.textBetween(0, n.content.size, "\n\n", "\n");
    const at = (quote: string, from = 0) => {
        const start = plain(d).indexOf(quote, from);
        return normalizeAnnotation({ id: quote, start, end: start + quote.length, quote, note: "n" });
    };
    // Words beside matches, a whole block without one, and a stretch ending where a match starts.
    const notes = [at("cat"), at("mat,"), at("left."), at("No change"), at("end"), at("sat on ")];
    const state = EditorState.create({ doc: d, plugins: [feedbackAnnotationsPlugin(notes)] });
    assert.deepEqual(editorAnnotations(state).map((a) => a.anchorStatus), notes.map(() => "exact"));
    const matches = findMatches(d, "the");
    const tr = replaceAllTransaction(state, matches, "a")!;
    const after = state.apply(tr);
    assert.equal(plain(after.doc), "a cat sat on a mat, an left.\n\nNo change here.\n\na end");
    for (const a of editorAnnotations(after)) {
        assert.deepEqual([a.anchorStatus, a.stale, a.quote, plain(after.doc).slice(a.start, a.end)], ["exact", false, a.id, a.id], a.id);
    }
    assert.deepEqual(after.doc.firstChild!.child(1).marks.map((m) => m.type.name), ["strong"]);
    // Each match is a range of its own in the change: only its characters are replaced.
    const ranges: number[][] = [];
    tr.mapping.maps.forEach((map) => map.forEach((from, to, newFrom, newTo) => ranges.push([from, to, newTo - newFrom])));
    assert.deepEqual(ranges, matches.map((m) => [m.from, m.to, 1]));
});

test("the replace-all step undoes, follows other changes and refuses stretches outside one textblock", () => {
    const d = parseStoredMarkdown("The *theme* of the day\n\n* the list, the end\n\n> quoted the\n\n| the | b |\n| --- | --- |\n| x the | y |");
    const text = (n: PMNode) => n.textBetween(0, n.content.size, "|", "/");
    const cases: [string, string][] = [
        ["a", "a ame of a day|a list, a end|quoted a|a|b|x a|y"],
        ["", " me of  day| list,  end|quoted ||b|x |y"],
    ];
    for (const [replacement, expected] of cases) {
        const state = EditorState.create({ doc: d, plugins: [history()] });
        const tr = replaceAllTransaction(state, findMatches(d, "the"), replacement)!;
        const after = state.apply(tr);
        // The replacement takes the marks of the text it replaces: "the" of "theme" stays italic.
        const italic: string[] = [];
        after.doc.descendants((n) => void (n.isText && n.marks.some((m) => m.type.name === "em") && italic.push(n.text!)));
        assert.equal(text(after.doc), expected);
        assert.deepEqual(italic, [`${replacement}me`]);
        let undone: EditorState | null = null;
        undo(after, (t) => (undone = after.apply(t)));
        assert.ok(undone!.doc.eq(d), `undo after replacing by ${JSON.stringify(replacement)}`);
        const step = tr.steps[0];
        assert.ok(Step.fromJSON(editorSchema, JSON.parse(JSON.stringify(step.toJSON()))).apply(d).doc!.eq(after.doc));
    }
    // Mapped over text typed before it, the step still replaces the same words; a stretch
    // whose text was deleted is left out.
    const state = EditorState.create({ doc: d });
    const step = replaceAllTransaction(state, findMatches(d, "the"), "a")!.steps[0];
    // ("So " typed at the start, " the " deleted.)
    const typed = state.tr.insertText("So ", 1).delete(16, 21);
    const moved = step.map(typed.mapping)!.apply(typed.doc).doc!;
    assert.equal(text(moved).split("|")[0], "So a ame ofday");
    // A stretch across two blocks is refused.
    const across = new ReplaceStretchesStep([{ from: 20, to: 26, content: Fragment.from(editorSchema.text("x")) }]);
    assert.equal(across.apply(d).failed, "A replaced stretch is not inside one textblock");
});

test("link addresses get a scheme unless they have one the page keeps", () => {
    const cases: [string, string][] = [
        ["  example.org ", "https://example.org"],
        ["HTTP://Example.org", "HTTP://Example.org"],
        ["mailto:a@b.c", "mailto:a@b.c"],
        ["tel:+123", "tel:+123"],
        ["#part", "#part"],
        ["   ", ""],
        ["ftp://x", "https://ftp://x"],
    ];
    for (const [input, href] of cases) assert.equal(normalizeLinkHref(input), href, input);
});

test("the dialog proposes an address only for text that reads as one", () => {
    const cases: [string, string][] = [
        ["www.example.org", "https://www.example.org"],
        ["my-site.example.com/page", "https://my-site.example.com/page"],
        ["https://x.org", "https://x.org"],
        ["just words", ""],
        ["v1.2", ""],
    ];
    for (const [text, href] of cases) {
        assert.equal(proposedHref({ from: 0, to: 0, href: "", text, existing: false }), href, text);
    }
    assert.equal(proposedHref({ from: 0, to: 0, href: "https://kept", text: "www.other.org", existing: true }), "https://kept");
});

test("the link under the cursor is its whole run of neighbours with the same address", () => {
    // "go <link: to the <bold>site</bold>> now"
    const d = doc(p(t("go "), link("to the ", "https://s"), link("site", "https://s", "strong"), link("x", "https://other"), t(" now")));
    const inside = linkAtSelection(stateOf(d, 6));
    assert.deepEqual(inside, { from: 4, to: 15, href: "https://s", text: "to the site", existing: true });
    // A link does not extend past its end: typing there is plain text.
    assert.equal(linkAtSelection(stateOf(d, 16)).href, "");
    assert.deepEqual(linkAtSelection(stateOf(d, 2)), { from: 2, to: 2, href: "", text: "", existing: false });
    const range = linkAtSelection(stateOf(d, 1, 8));
    assert.deepEqual(range, { from: 1, to: 8, href: "https://s", text: "go to t", existing: true });
    assert.deepEqual(linkAtPosition(stateOf(d), 12, "https://s"), inside);
    assert.equal(linkAtPosition(stateOf(d), 12, "https://nope"), null);
    assert.equal(linkAtPosition(stateOf(d), 999)?.href, undefined);
});

test("applying a link keeps the text's marks unless the text was changed; removing unlinks the run", () => {
    const d = doc(p(t("see "), t("bold", "strong", "em"), t(" end")));
    const state = stateOf(d, 5, 9);
    const same = applyLinkTransaction(state, { from: 5, to: 9 }, "example.org", "  bold ")!.doc;
    assert.deepEqual(
        same.firstChild!.child(1).marks.map((m) => [m.type.name, m.attrs.href ?? null]),
        [["link", "https://example.org"], ["em", null], ["strong", null]],
    );
    const changed = applyLinkTransaction(state, { from: 5, to: 9 }, "mailto:a@b.c", "write")!.doc;
    assert.equal(changed.textContent, "see write end");
    assert.deepEqual(changed.firstChild!.child(1).marks.map((m) => m.type.name), ["link"]);
    assert.equal(changed.firstChild!.child(1).marks[0].attrs.href, "mailto:a@b.c");
    // An empty text takes the address; an empty address applies nothing.
    const inserted = applyLinkTransaction(stateOf(d, 1), { from: 1, to: 1 }, "x.org", " ")!.doc;
    assert.equal(inserted.textContent, "https://x.orgsee bold end");
    assert.equal(applyLinkTransaction(state, { from: 5, to: 9 }, "  ", "bold"), null);

    const linked = doc(p(t("a "), link("one ", "https://s"), link("two", "https://s", "strong"), t(" b")));
    const info = linkAtSelection(stateOf(linked, 6));
    const unlinked = removeLinkTransaction(stateOf(linked), info)!.doc;
    unlinked.descendants((node) => {
        assert.ok(!node.marks.some((m) => m.type.name === "link"));
    });
    assert.equal(removeLinkTransaction(stateOf(linked), { from: 3, to: 3 }), null);
});
