import assert from "node:assert/strict";
import { test } from "node:test";
import { EditorState, type Transaction } from "prosemirror-state";
import { editorAnnotations, feedbackAnnotationsPlugin, feedbackAnnotationsPluginFor, syncEditorAnnotations } from "../src/editor/annotations";
import { documentPlainText, parseStoredMarkdown } from "../src/editor/markdown";
import { plainOffsetToDocPos } from "../src/editor/offsets";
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
