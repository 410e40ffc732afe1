import assert from "node:assert/strict";
import { test } from "node:test";
import type { Mark, Node as PMNode } from "prosemirror-model";
import { EditorState, TextSelection, type Command } from "prosemirror-state";
import {
    applyFontMark,
    applyHighlight,
    blockStyleAtSelection,
    indentSelection,
    isMarkActive,
    markAttrAtSelection,
    outdentSelection,
    removeHighlight,
    setAlignment,
    setBlockStyle,
    steppedFontSize,
    toggleBlockquote,
    toggleList,
    toggleStrong,
} from "../src/editor/commands";
import {
    ALLOW_WHILE_LOCKED,
    canEditNow,
    computeInputAllowed,
    dictationAllowed,
    isEditorLocked,
    isInputBlocked,
    recordViolation,
} from "../src/editor/guards";
import { editingGuardPlugin } from "../src/editor/docguards";
import { serializeEditorDocument } from "../src/editor/markdown";
import { editorSchema as s } from "../src/editor/schema";

type Child = PMNode | string;
const kids = (c: Child[]) => c.map((x) => (typeof x === "string" ? s.text(x) : x));
const doc = (...c: Child[]) => s.node("doc", null, kids(c));
const p = (...c: Child[]) => s.node("paragraph", null, kids(c));
const marked = (text: string, ...m: Mark[]) => s.text(text, m);
const ul = (...items: PMNode[]) => s.node("bullet_list", null, items);
const li = (...c: PMNode[]) => s.node("list_item", null, c);

/** A state over `d` with the selection from `from` to `to` (document positions). */
function at(d: PMNode, from: number, to = from): EditorState {
    const state = EditorState.create({ doc: d });
    return state.apply(state.tr.setSelection(TextSelection.create(state.doc, from, to)));
}

function run(state: EditorState, command: Command): { handled: boolean; state: EditorState; dispatched: boolean } {
    let next = state;
    let dispatched = false;
    const handled = command(state, (tr) => {
        dispatched = true;
        next = state.apply(tr);
    });
    return { handled, state: next, dispatched };
}

const md = (state: EditorState) => serializeEditorDocument(state.doc);

test("Tab inserts tabs or nests list items, and is always consumed", () => {
    // Cursor inside "ab" after "a".
    let r = run(at(doc(p("ab")), 2), indentSelection);
    assert.equal(r.state.doc.textContent, "a\tb");
    // A range over two paragraphs gets a tab at the start of each.
    r = run(at(doc(p("one"), p("two")), 2, 7), indentSelection);
    assert.deepEqual(r.state.doc.content.content.map((n) => n.textContent), ["\tone", "\ttwo"]);
    // The first item of a list cannot be nested: nothing changes, the key is still taken.
    r = run(at(doc(ul(li(p("first")), li(p("second")))), 4), indentSelection);
    assert.equal(r.handled, true);
    assert.equal(r.dispatched, false);
    // The second item nests into the first.
    r = run(at(doc(ul(li(p("first")), li(p("second")))), 14), indentSelection);
    assert.equal(md(r.state), "* first\n\n  * second");
});

test("Shift-Tab removes one character of indentation or lifts a list item", () => {
    const cases: Array<[string, EditorState, string[]]> = [
        ["blank before the cursor", at(doc(p("x y")), 3), ["xy"]],
        ["no-break space before the cursor", at(doc(p("x\u00a0y")), 3), ["xy"]],
        ["leading tab of the cursor's block", at(doc(p("\tword")), 4), ["word"]],
        ["nothing to remove", at(doc(p("word")), 3), ["word"]],
        ["leading tabs of a range", at(doc(p("\ta"), p("b"), p(" c")), 2, 9), ["a", "b", "c"]],
    ];
    for (const [name, state, texts] of cases) {
        const r = run(state, outdentSelection);
        assert.equal(r.handled, true, name);
        assert.deepEqual(r.state.doc.content.content.map((n) => n.textContent), texts, name);
    }
    const r = run(at(doc(ul(li(p("one")), li(p("two")))), 12), outdentSelection);
    assert.equal(md(r.state), "* one\n\ntwo");
});

test("Bold toggles on a range and off again", () => {
    const start = at(doc(p("make bold")), 1, 5);
    const once = run(start, toggleStrong).state;
    assert.equal(md(once), "**make** bold");
    assert.equal(isMarkActive(once, s.marks.strong!), true);
    const twice = run(once, toggleStrong).state;
    assert.equal(md(twice), "make bold");
});

test("font and size marks: defaults clear the mark, steps stay within the size list", () => {
    const georgia = at(doc(p(marked("serif", s.marks.font_family!.create({ family: "georgia" })))), 1, 6);
    assert.equal(markAttrAtSelection(georgia, s.marks.font_family!, "family", "times"), "georgia");
    assert.equal(md(run(georgia, applyFontMark("font_family", "times")).state), "serif");
    assert.equal(md(run(georgia, applyFontMark("font_family", "nonsense")).state), "serif");
    assert.equal(md(run(georgia, applyFontMark("font_family", "verdana")).state), "[font=verdana]serif[/font]");

    const big = at(doc(p(marked("big", s.marks.font_size!.create({ size: 100 })))), 2);
    assert.equal(steppedFontSize(big, 1), 100);
    assert.equal(steppedFontSize(big, -1), 99);
    const plain = at(doc(p("plain")), 2);
    assert.equal(steppedFontSize(plain, 1), 13);
    const small = at(doc(p(marked("s", s.marks.font_size!.create({ size: 10 })))), 1, 2);
    assert.equal(steppedFontSize(small, -1), 10);

    // An empty selection changes the stored marks, so the next typed text carries the size.
    const typed = run(plain, applyFontMark("font_size", "14")).state;
    const withText = typed.apply(typed.tr.insertText("X"));
    assert.equal(md(withText), "p[size=14]X[/size]lain");
    assert.equal(md(run(at(doc(p("ab")), 1, 3), applyFontMark("font_size", 12)).state), "ab");
});

test("highlight colours replace each other and can be removed", () => {
    const state = at(doc(p("colour me")), 1, 7);
    const peach = run(state, applyHighlight("#FFD6A5")).state;
    assert.equal(md(peach), "[highlight=#ffd6a5]colour[/highlight] me");
    const odd = run(peach, applyHighlight("#123456")).state;
    assert.equal(md(odd), "[highlight]colour[/highlight] me");
    assert.equal(md(run(odd, removeHighlight).state), "colour me");
});

test("alignment applies to paragraphs and headings only and reports no change", () => {
    const start = at(doc(p("a"), s.node("heading", { level: 2 }, [s.text("h")]), ul(li(p("i")))), 1, 11);
    const centred = run(start, setAlignment("center"));
    assert.equal(md(centred.state), "[align=center]a[/align]\n\n## [align=center]h[/align]\n\n* [align=center]i[/align]");
    assert.equal(run(centred.state, setAlignment("center")).handled, false);
});

test("block style, lists and block quotes switch on and off", () => {
    const state = at(doc(p("title")), 2);
    const heading = run(state, setBlockStyle("heading-2")).state;
    assert.equal(blockStyleAtSelection(heading), "heading-2");
    assert.equal(md(run(heading, setBlockStyle("paragraph")).state), "title");
    const listed = run(state, toggleList("bullet_list")).state;
    assert.equal(md(listed), "* title");
    assert.equal(md(run(listed, toggleList("bullet_list")).state), "title");
    assert.equal(md(run(state, toggleList("ordered_list")).state), "1. title");
    const quoted = run(state, toggleBlockquote).state;
    assert.equal(md(quoted), "> title");
    assert.equal(md(run(quoted, toggleBlockquote).state), "title");
});

test("while editing is not allowed the state refuses document changes but not selections", () => {
    let allowed = false;
    const plugin = editingGuardPlugin(() => allowed);
    let state = EditorState.create({ doc: doc(p("locked")), plugins: [plugin] });
    assert.equal(state.apply(state.tr.insertText("typed ", 1)).doc.textContent, "locked");
    const moved = state.apply(state.tr.setSelection(TextSelection.create(state.doc, 3)));
    assert.equal(moved.selection.from, 3);
    assert.equal(state.apply(state.tr.insertText("x", 1).setMeta(ALLOW_WHILE_LOCKED, true)).doc.textContent, "xlocked");
    allowed = true;
    state = state.apply(state.tr.insertText("now ", 1));
    assert.equal(state.doc.textContent, "now locked");
});

test("input is blocked when made by script, while editing is not allowed, or as forbidden dictation", () => {
    const event = (isTrusted: boolean, inputType = "insertText") => ({ isTrusted, inputType }) as unknown as Event;
    const cases: Array<[Event, boolean, boolean, boolean]> = [
        [event(true), true, false, false],
        [event(false), true, true, true],
        [event(true), false, true, true],
        [event(true, "insertFromDictation"), true, false, true],
        [event(true, "insertFromDictation"), true, true, false],
    ];
    for (const [e, canEdit, dictation, blocked] of cases) assert.equal(isInputBlocked(e, canEdit, dictation), blocked);
});

test("editing permission follows the schedule, the session end, input, reachability and focus", () => {
    const now = Date.UTC(2026, 0, 1, 12);
    const base = {
        assignment: { id: "a", policy: { allow_offline_editing: false, require_lockdown: true } },
        scheduleOpen: true,
        sessionEndAt: new Date(now + 60_000),
        inputAllowed: true,
        backendReachable: true,
        windowFocused: true,
    };
    assert.equal(canEditNow(base, now), true);
    assert.equal(canEditNow({ ...base, sessionEndAt: new Date(now) }, now), false);
    assert.equal(canEditNow({ ...base, inputAllowed: false }, now), false);
    assert.equal(computeInputAllowed(base, false, now), true);
    assert.equal(computeInputAllowed({ ...base, backendReachable: false }, false, now), false);
    assert.equal(computeInputAllowed({ ...base, backendReachable: false, assignment: { id: "a", policy: {} } }, false, now), true);
    assert.equal(computeInputAllowed({ ...base, windowFocused: false }, false, now), false);
    assert.equal(computeInputAllowed(base, true, now), false);
    // Locked: offline editing forbidden and the backend unreachable, with the window active.
    const offline = { ...base, backendReachable: false, inputAllowed: false };
    assert.equal(isEditorLocked(offline, false, now), true);
    assert.equal(isEditorLocked({ ...offline, windowFocused: false }, false, now), false);
    assert.equal(isEditorLocked({ ...offline, assignment: null }, false, now), false);
    assert.equal(dictationAllowed({ assignment: null }), true);
    assert.equal(dictationAllowed({ assignment: { id: "a", policy: { allow_dictation: "yes" } } }), false);
});

test("a violation is recorded once in a row, in Unix nanoseconds, and needs a kind and a detail", () => {
    const state = { violations: [] as unknown[] };
    assert.equal(recordViolation(state, "clipboard_blocked", "detail", 1_767_225_600_123.4), true);
    assert.equal(recordViolation(state, "clipboard_blocked", "detail", 1_767_225_600_500), false);
    assert.equal(recordViolation(state, "drop_blocked", "other", 1_767_225_601_000), true);
    assert.equal(recordViolation(state, "", "x", 1), false);
    assert.equal(recordViolation(state, "clipboard_blocked", "detail", 1_767_225_602_000), true);
    assert.deepEqual(
        state.violations.map((v) => (v as { kind: string }).kind),
        ["clipboard_blocked", "drop_blocked", "clipboard_blocked"],
    );
    assert.equal(JSON.stringify((state.violations[0] as { t: number }).t), "1767225600123000000");
});
