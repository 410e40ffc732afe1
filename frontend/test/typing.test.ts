// Typed and deleted characters applied as the editor's own transactions, on a real view in
// a DOM without layout.
import assert from "node:assert/strict";
import { test } from "node:test";
import { EditorState, Plugin, TextSelection } from "prosemirror-state";
import { EditorView } from "prosemirror-view";
import { toggleStrong } from "../src/editor/commands";
import { editingGuardPlugin } from "../src/editor/docguards";
import { parseStoredMarkdown, serializeEditorDocument } from "../src/editor/markdown";
import { typedTextPlugin } from "../src/editor/typing";
import { layoutlessWindow } from "./support";

interface Typed {
    /** Where the web view would put the text, as document positions; the selection by default. */
    target?: [number, number] | null;
    inputType?: string;
    composing?: boolean;
    cancelable?: boolean;
}

function setUp(markdown: string, plugins: Plugin[] = []) {
    const window = layoutlessWindow(`<!doctype html><body><div id="editor"></div></body>`);
    const view = new EditorView(window.document.getElementById("editor"), {
        state: EditorState.create({ doc: parseStoredMarkdown(markdown), plugins: [...plugins, typedTextPlugin()] }),
    });
    const select = (from: number, to = from) =>
        view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, from, to)));
    /** Fires the web view's `beforeinput` for `data`; answers whether the editor cancelled it. */
    const type = (data: string, options: Typed = {}) => {
        const event = new window.InputEvent("beforeinput", {
            inputType: options.inputType ?? "insertText",
            data,
            isComposing: options.composing ?? false,
            bubbles: true,
            cancelable: options.cancelable ?? true,
        });
        const { from, to } = view.state.selection;
        const target = options.target === undefined ? [from, to] : options.target;
        const ranges = target
            ? [
                  (() => {
                      const start = view.domAtPos(target[0]);
                      const end = view.domAtPos(target[1]);
                      return {
                          startContainer: start.node,
                          startOffset: start.offset,
                          endContainer: end.node,
                          endOffset: end.offset,
                          collapsed: target[0] === target[1],
                      };
                  })(),
              ]
            : [];
        Object.defineProperty(event, "getTargetRanges", { value: () => ranges });
        view.dom.dispatchEvent(event);
        return event.defaultPrevented;
    };
    const stored = () => serializeEditorDocument(view.state.doc);
    return { view, select, type, stored };
}

test("typed characters become the editor's change where the selection is, with its marks", () => {
    const { view, select, type, stored } = setUp("one **bold** two");
    // Inside plain text, and again at the caret the first character left.
    select(5);
    assert.equal(type("a"), true);
    assert.equal(type(" "), true);
    assert.equal(stored(), "one a **bold** two");
    assert.equal(view.state.selection.from, 7);
    // The end of a bold run continues it.
    select(11);
    type("er");
    assert.equal(stored(), "one a **bolder** two");
    // A selection within the block is replaced.
    select(1, 4);
    type("Z");
    assert.equal(stored(), "Z a **bolder** two");
    // A mark switched on at the caret applies to the next character.
    select(2);
    toggleStrong(view.state, view.dispatch);
    type("b");
    assert.equal(stored(), "Z**b** a **bolder** two");
    // The view shows what the document holds.
    assert.equal(view.dom.textContent, "Zb a bolder two");
});

test("input the editor does not apply itself is left to the web view", () => {
    const cases: Array<[string, string, Typed, (s: ReturnType<typeof setUp>) => void]> = [
        ["composition text", "x", { inputType: "insertCompositionText" }, () => undefined],
        ["text while composing", "x", { composing: true }, () => undefined],
        ["an event that cannot be cancelled", "x", { cancelable: false }, () => undefined],
        ["a line break in the text", "a\nb", {}, () => undefined],
        ["a replacement from the spelling menu", "x", { inputType: "insertReplacementText" }, () => undefined],
        ["text aimed elsewhere than the selection", "x", { target: [1, 1] }, () => undefined],
        ["no target given", "x", { target: null }, () => undefined],
        ["a selection across two blocks", "x", {}, (s) => s.select(2, 7)],
        ["a deletion that joins two blocks", "", { inputType: "deleteContentBackward", target: [4, 6] }, (s) => s.select(6)],
        ["a deletion away from the caret", "", { inputType: "deleteContentBackward", target: [1, 2] }, () => undefined],
        ["a deletion of a selection", "", { inputType: "deleteContentBackward", target: [2, 3] }, (s) => s.select(2, 3)],
        ["a deletion of nothing", "", { inputType: "deleteContentBackward", target: [3, 3] }, () => undefined],
        ["a line's deletion", "", { inputType: "deleteSoftLineBackward", target: [1, 3] }, () => undefined],
    ];
    for (const [name, data, options, prepare] of cases) {
        const s = setUp("one\n\ntwo");
        s.select(3);
        prepare(s);
        assert.equal(s.type(data, options), false, name);
        assert.equal(s.stored(), "one\n\ntwo", name);
    }
});

test("a character or word deleted beside the caret is removed by the editor, whole", () => {
    const { view, select, type, stored } = setUp("one 😀two three");
    const at = (text: string) => stored().indexOf(text) + 1;
    // Backward over a character that takes two code units: the web view names both.
    select(at("two"));
    assert.equal(type("", { inputType: "deleteContentBackward", target: [at("two") - 2, at("two")] }), true);
    assert.equal(stored(), "one two three");
    assert.equal(view.state.selection.head, at("two"));
    // Forward, and a word backward.
    type("", { inputType: "deleteContentForward", target: [at("two"), at("two") + 1] });
    select(at(" three"));
    type("", { inputType: "deleteWordBackward", target: [at("wo"), at(" three")] });
    assert.equal(stored(), "one  three");
    assert.equal(view.dom.textContent, "one  three");
});

test("another handler of typed text may take it, and a refused change leaves the document", () => {
    const seen: Array<[number, number, string]> = [];
    const upper = new Plugin({
        props: {
            handleTextInput: (view, from, to, text) => {
                seen.push([from, to, text]);
                if (text !== "q") return false;
                view.dispatch(view.state.tr.insertText("Q", from, to));
                return true;
            },
        },
    });
    const { select, type, stored } = setUp("abc", [upper]);
    select(2);
    type("q");
    type("x");
    assert.deepEqual(seen, [
        [2, 2, "q"],
        [3, 3, "x"],
    ]);
    assert.equal(stored(), "aQxbc");

    // While editing is not allowed the event is still cancelled: nothing reaches the page.
    let allowed = false;
    const locked = setUp("abc", [editingGuardPlugin(() => allowed)]);
    locked.select(2);
    assert.equal(locked.type("x"), true);
    assert.equal(locked.stored(), "abc");
    assert.equal(locked.view.dom.textContent, "abc");
    allowed = true;
    locked.type("x");
    assert.equal(locked.stored(), "axbc");
});
