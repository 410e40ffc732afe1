import assert from "node:assert/strict";
import { test } from "node:test";
import { EditorState, type Transaction } from "prosemirror-state";
import { editorAnnotations, feedbackAnnotationsPlugin, feedbackAnnotationsPluginFor, syncEditorAnnotations } from "../src/editor/annotations";
import { documentPlainText, parseStoredMarkdown } from "../src/editor/markdown";
import { docPosToPlainOffset, plainOffsetToDocPos } from "../src/editor/offsets";
import { anchorAnnotations, buildFeedbackModel } from "../src/feedback/model";

/** A minimal view: holds a state and applies what it is given. */
function fakeView(state: EditorState) {
    const view = { state, dispatch: (tr: Transaction) => void (view.state = view.state.apply(tr)) };
    return view;
}

function stateWith(markdown: string, raw: Array<Record<string, unknown>>) {
    const doc = parseStoredMarkdown(markdown);
    const model = buildFeedbackModel({ student_feedback: { inline_annotations: raw } });
    const anchored = anchorAnnotations(model.annotations, documentPlainText(doc));
    return EditorState.create({ doc, plugins: [feedbackAnnotationsPlugin(anchored)] });
}

function highlighted(state: EditorState): string[] {
    const plugin = state.plugins[0];
    const set = plugin.props.decorations!.call(plugin, state) as unknown as { find(): Array<{ from: number; to: number }> };
    return set.find().map((d) => state.doc.textBetween(d.from, d.to));
}

test("annotations follow edits: an insertion before moves the highlight, the status is kept", () => {
    const text = "First paragraph.\n\n---\n\nThe cat sat on the mat.";
    const state = stateWith(text, [
        { id: "n1", start: 25, end: 28, quote: "cat", note: "Which?" },
        { id: "n2", start: 90, end: 95, original_start: 90, quote: "mat", note: "Moved", context_before: "the " },
    ]);
    assert.deepEqual(highlighted(state), ["cat", "mat"], "the highlights after the rule sit on the quoted words");
    assert.deepEqual(editorAnnotations(state).map((a) => a.anchorStatus), ["exact", "quote"]);
    const at = plainOffsetToDocPos(state.doc, 0, 1);
    const next = state.apply(state.tr.insertText("Well. ", at));
    assert.deepEqual(highlighted(next), ["cat", "mat"]);
    assert.deepEqual(
        editorAnnotations(next).map((a) => [a.anchorStatus, a.start, a.quote]),
        [
            ["exact", 31, "cat"],
            ["quote", 46, "mat"],
        ],
    );
});

test("deleting the whole highlighted stretch collapses the annotation to orphaned and removes its highlight", () => {
    const state = stateWith("The cat sat.", [{ id: "n1", start: 4, end: 7, quote: "cat", note: "x" }]);
    const from = plainOffsetToDocPos(state.doc, 4, 1);
    const to = plainOffsetToDocPos(state.doc, 8, -1);
    const next = state.apply(state.tr.delete(from, to));
    const [a] = editorAnnotations(next);
    assert.deepEqual([a.anchorStatus, a.stale, a.start, a.end], ["orphaned", true, 4, 4]);
    assert.deepEqual(highlighted(next), []);
    // An annotation that was already collapsed keeps its status through later edits.
    const later = next.apply(next.tr.insertText("!", 1));
    assert.equal(editorAnnotations(later)[0].anchorStatus, "orphaned");
});

test("the panel's sync replaces the list only when the teacher's annotations changed", () => {
    const doc = parseStoredMarkdown("The cat sat. The dog ran.");
    const pageState = {
        assignment: { student_feedback: { inline_annotations: [{ id: "n1", start: 4, end: 7, quote: "cat", note: "x" }] } },
        resolvedFeedbackAnnotationKeys: new Set<string>(),
        feedbackAnnotationFingerprint: "",
        editorView: null as unknown,
    };
    const view = fakeView(EditorState.create({ doc, plugins: [feedbackAnnotationsPluginFor(pageState, doc)] }));
    pageState.editorView = view;
    const plain = () => documentPlainText(view.state.doc);
    const open = buildFeedbackModel(pageState.assignment).annotations;
    view.dispatch(view.state.tr.insertText("So ", 1));
    // Unchanged fingerprint: the editor's tracked stretch, not a fresh anchoring.
    assert.equal(syncEditorAnnotations(pageState, open, plain)[0].start, 7);
    const changed = buildFeedbackModel({
        student_feedback: { inline_annotations: [{ id: "n2", start: 0, end: 0, quote: "dog", note: "y" }] },
    }).annotations;
    const synced = syncEditorAnnotations(pageState, changed, plain);
    assert.deepEqual(
        synced.map((a) => [a.id, a.anchorStatus, a.quote]),
        [["n2", "quote", "dog"]],
    );
    assert.deepEqual(highlighted(view.state), ["dog"]);
    assert.deepEqual(syncEditorAnnotations(pageState, [], plain), []);
    assert.deepEqual(highlighted(view.state), []);
});

test("offsets past the end and overlapping annotations draw without an exception", () => {
    const state = stateWith("Short text.", [
        { id: "a", start: 0, end: 5, quote: "Short", note: "1" },
        { id: "b", start: 2, end: 9, quote: "ort tex", note: "2" },
        { id: "c", start: 5000, end: 9000, original_start: 5000, note: "far" },
    ]);
    assert.deepEqual(highlighted(state).sort(), ["Short", "ort tex"].sort());
    const next = state.apply(state.tr.insertText("x", 3));
    assert.equal(editorAnnotations(next).length, 3);
});

// The reference: every edit converts each stretch to positions of the old document, maps
// them and converts them back to plain-text offsets of the new one.
type Ref = ReturnType<typeof editorAnnotations>[number];
function referenceMap(list: Ref[], tr: Transaction, before: EditorState["doc"], after: EditorState["doc"]): Ref[] {
    return list.map((a) => {
        const newFrom = tr.mapping.map(plainOffsetToDocPos(before, a.start, 1), 1);
        const newTo = tr.mapping.map(plainOffsetToDocPos(before, a.end, -1), -1);
        const start = docPosToPlainOffset(after, newFrom);
        const end = docPosToPlainOffset(after, newTo);
        if (end <= start) {
            const emptied = a.end > a.start;
            return { ...a, start, end: start, stale: emptied ? true : a.stale, anchorStatus: emptied ? "orphaned" : a.anchorStatus };
        }
        return { ...a, start, end, quote: after.textBetween(newFrom, newTo, "\n", "\n") || a.quote };
    });
}

function referenceHighlights(doc: EditorState["doc"], list: Ref[]): string[] {
    return list
        .map((a) => [plainOffsetToDocPos(doc, a.start, 1), plainOffsetToDocPos(doc, a.end, -1), a.id] as const)
        .filter(([from, to]) => to > from)
        .map(([from, to, id]) => `${id}:${from}-${to}`)
        .sort();
}

/** The drawn stretches as "id:from-to" (with their classes after them when asked). */
function drawn(state: EditorState, withClasses = false): string[] {
    const plugin = state.plugins[0];
    const set = plugin.props.decorations!.call(plugin, state) as unknown as {
        find(): Array<{ from: number; to: number; type: { attrs: Record<string, string> } }>;
    };
    return set
        .find()
        .map((d) => `${d.type.attrs["data-feedback-annotation-id"]}:${d.from}-${d.to}${withClasses ? `:${d.type.attrs.class}` : ""}`)
        .sort();
}

const HARBOUR = [
    "# The harbour at dawn",
    "Boats rest on the water and the gulls cry over the quay.",
    "- nets on the wall\n- ropes in coils\n  - a nested item",
    "> The old man said: the sea gives and takes.",
    "---",
    "| Term | Meaning |\n| --- | --- |\n| tide | the sea rising |",
    "---",
    "After the rules the fishermen walk home.",
].join("\n\n");

test("text typed at the end of a highlighted paragraph stays outside a stretch that ran to the next block", () => {
    const plain = documentPlainText(parseStoredMarkdown(HARBOUR));
    const paragraph = plain.indexOf("Boats");
    const list = plain.indexOf("nets");
    const after = plain.indexOf("After");
    let state = stateWith(HARBOUR, [
        { id: "p", start: paragraph + 6, end: list, quote: "", note: "x" },
        { id: "r", start: after - 6, end: after, quote: "", note: "x" },
    ]);
    let reference = editorAnnotations(state);
    const steps: Array<(s: EditorState) => Transaction> = [
        (s) => s.tr.insertText("Now. ", plainOffsetToDocPos(s.doc, 0, 1)), // before both stretches
        (s) => s.tr.insertText(" Still.", plainOffsetToDocPos(s.doc, documentPlainText(s.doc).indexOf("quay.") + 5, -1)),
        (s) => s.tr.insertText(" End.", plainOffsetToDocPos(s.doc, documentPlainText(s.doc).indexOf("rising") + 6, -1)),
    ];
    for (const step of steps) {
        const tr = step(state);
        const next = state.apply(tr);
        reference = referenceMap(reference, tr, state.doc, next.doc);
        state = next;
        assert.deepEqual(editorAnnotations(state), reference);
        assert.deepEqual(drawn(state), referenceHighlights(state.doc, reference));
    }
    // Text typed at the end of the paragraph stays outside the stretch that ended at the list.
    assert.equal(editorAnnotations(state)[0].quote, "rest on the water and the gulls cry over the quay.");
});

test("stretches followed through many random edits agree with converting every stretch through the plain text", () => {
    let seed = 7;
    const random = (n: number) => {
        seed = (seed * 1103515245 + 12345) % 2147483648;
        return seed % n;
    };
    for (let round = 0; round < 12; round += 1) {
        const plain = documentPlainText(parseStoredMarkdown(HARBOUR));
        const raw = Array.from({ length: 8 }, (_, i) => {
            const start = random(plain.length);
            const end = Math.min(plain.length, start + random(12));
            return { id: `n${i}`, start, end, quote: plain.slice(start, end), note: "x" };
        });
        // Stretches that end where a block starts, and empty ones there (every other round: without
        // them, most edits move every stretch by its positions alone).
        for (let at = plain.indexOf("\n\n"); round % 2 === 0 && at !== -1; at = plain.indexOf("\n\n", at + 1)) {
            const end = at + 2;
            raw.push({ id: `b${end}`, start: Math.max(0, end - 1 - random(8)), end, quote: "", note: "x" });
            raw.push({ id: `e${end}`, start: end, end, quote: "", note: "x" });
        }
        let state = stateWith(HARBOUR, raw);
        let reference = editorAnnotations(state);
        for (let step = 0; step < 60; step += 1) {
            const size = state.doc.content.size;
            const at = random(size + 1);
            let tr = state.tr;
            try {
                const kind = random(4);
                if (kind === 0) tr = tr.insertText("ab".slice(0, 1 + random(2)), at);
                else if (kind === 1) tr = tr.delete(at, Math.min(size, at + 1 + random(6)));
                else if (kind === 2) tr = tr.split(at);
                else tr = tr.join(at);
            } catch {
                continue; // not a valid edit at this place
            }
            if (!tr.docChanged) continue;
            const next = state.apply(tr);
            reference = referenceMap(reference, tr, state.doc, next.doc);
            state = next;
            assert.deepEqual(editorAnnotations(state), reference, `round ${round}, step ${step}`);
            assert.deepEqual(drawn(state), referenceHighlights(state.doc, reference), `round ${round}, step ${step}`);
            // What was carried through the edits is what a set drawn afresh shows.
            const fresh = EditorState.create({ doc: state.doc, plugins: [feedbackAnnotationsPlugin(editorAnnotations(state))] });
            assert.deepEqual(drawn(state, true), drawn(fresh, true), `round ${round}, step ${step}`);
        }
    }
});
