import assert from "node:assert/strict";
import { test } from "node:test";
import { EditorState } from "prosemirror-state";
import {
    beginEditHistory,
    diffMarkdown,
    recordDocHistoryEntry,
    resetEditHistory,
    scheduleEditorSnapshot,
    snapshotEditor,
    type HistoryState,
} from "../src/editor/history";
import { parseStoredMarkdown } from "../src/editor/markdown";
import { emptyDocument } from "../src/editor/schema";

function historyState(): HistoryState {
    return {
        currentMarkdown: "",
        pendingDocHistory: [],
        lastDocHistoryT: 0,
        replaySessionStartedAtMs: 0,
        isDirty: false,
        editorSnapshotTimer: 0,
        editorView: null,
    };
}

/** A clock whose timers run only when the test moves it on. */
function manualClock(start = 1000, wall = 1_767_225_600_000) {
    let now = start;
    let nextId = 1;
    const timers = new Map<number, { due: number; run: () => void }>();
    return {
        mono: () => now,
        wall: () => wall + now,
        setTimeout(run: () => void, ms: number) {
            const id = nextId++;
            timers.set(id, { due: now + ms, run });
            return id;
        },
        clearTimeout(id: never) {
            timers.delete(id as unknown as number);
        },
        advance(ms: number) {
            const until = now + ms;
            for (;;) {
                const due = [...timers.entries()].filter(([, t]) => t.due <= until).sort((a, b) => a[1].due - b[1].due)[0];
                if (!due) break;
                timers.delete(due[0]);
                now = due[1].due;
                due[1].run();
            }
            now = until;
        },
        pending: () => timers.size,
    };
}

test("diffMarkdown gives the one replacement between two texts, in code points", () => {
    const cases: Array<[string, string, ReturnType<typeof diffMarkdown>]> = [
        ["", "abc", { pos: 0, del: "", ins: "abc" }],
        ["the cat", "the hat", { pos: 4, del: "c", ins: "h" }],
        ["aa", "aaa", { pos: 2, del: "", ins: "a" }],
        ["abcabc", "abc", { pos: 3, del: "abc", ins: "" }],
        ["😀 x", "😀 y", { pos: 2, del: "x", ins: "y" }],
        ["a😀b", "a😃b", { pos: 1, del: "😀", ins: "😃" }],
        ["same", "same", null],
        ["xay", "xby", { pos: 1, del: "a", ins: "b" }],
    ];
    for (const [before, after, change] of cases) assert.deepEqual(diffMarkdown(before, after), change, `${before} → ${after}`);
});

test("diffMarkdown agrees with comparing code points, surrogate pairs and lone halves included", () => {
    // The reference: split into code points, common prefix first, then the suffix up to it.
    const reference = (before: string, after: string) => {
        const a = Array.from(before);
        const b = Array.from(after);
        let i = 0;
        while (i < a.length && i < b.length && a[i] === b[i]) i += 1;
        let s = a.length - 1;
        let o = b.length - 1;
        while (s >= i && o >= i && a[s] === b[o]) {
            s -= 1;
            o -= 1;
        }
        const del = a.slice(i, s + 1).join("");
        const ins = b.slice(i, o + 1).join("");
        return del || ins ? { pos: i, del, ins } : null;
    };
    const units = ["a", "b", "\uD83D", "\uDE00", "\uDE01", "\uD83D\uDE00", "\uD83D\uDE01"];
    let seed = 11;
    const random = (n: number) => {
        seed = (seed * 1103515245 + 12345) % 2147483648;
        return seed % n;
    };
    const text = () => Array.from({ length: random(7) }, () => units[random(units.length)]).join("");
    for (let round = 0; round < 20000; round += 1) {
        const before = text();
        // Often a small edit of the same text, so that long common ends occur.
        const after =
            random(2) === 0 ? text() : before.slice(0, random(before.length + 1)) + text() + before.slice(random(before.length + 1));
        assert.deepEqual(diffMarkdown(before, after), reference(before, after), JSON.stringify([before, after]));
    }
    // Long texts, compared a stretch at a time: an edit between long common ends, which
    // may split a pair or fall at either side of a stretch's edge.
    const long = (n: number) => Array.from({ length: n }, () => units[random(units.length)]).join("");
    for (let round = 0; round < 3000; round += 1) {
        const start = long(random(400));
        const end = long(random(400));
        const before = start + text() + end;
        const after = start + text() + end;
        assert.deepEqual(diffMarkdown(before, after), reference(before, after), JSON.stringify([before, after]));
    }
});

test("entries carry member order, a strictly increasing t and the wall time", () => {
    const state = historyState();
    beginEditHistory(state, "", 5000, 100);
    const first = recordDocHistoryEntry(state, "abc", 2100, 1_767_225_600_123.4);
    assert.deepEqual(first, { pos: 0, del: "", ins: "abc", t: 7000, absolute_wall_ms: 1_767_225_600_123 });
    assert.deepEqual(Object.keys(first!), ["pos", "del", "ins", "t", "absolute_wall_ms"]);
    // Two entries in the same millisecond are one apart.
    const second = recordDocHistoryEntry(state, "abcd", 2100, 0);
    assert.deepEqual(second, { pos: 3, del: "", ins: "d", t: 7001 });
    // A snapshot with no change leaves the clock alone: the next entry counts from the last entry.
    assert.equal(recordDocHistoryEntry(state, "abcd", 3000, 1), null);
    const third = recordDocHistoryEntry(state, "abcde", 4100.6, 1);
    assert.equal(third!.t, 7001 + 2001);
    assert.equal(state.pendingDocHistory.length, 3);
    // A monotonic clock that went back still moves t on by one.
    assert.equal(recordDocHistoryEntry(state, "x", 10, 1)!.t, 9003);

    resetEditHistory(state);
    assert.deepEqual(
        [state.currentMarkdown, state.pendingDocHistory, state.lastDocHistoryT, state.replaySessionStartedAtMs, state.isDirty],
        ["", [], 0, 0, false],
    );
});

test("a snapshot 1.6 s after the last change records the whole pause as one entry", () => {
    const clock = manualClock();
    const state = historyState();
    let counts = 0;
    const hooks = { refreshCounts: () => (counts += 1) };
    let editor = EditorState.create({ doc: emptyDocument() });
    state.editorView = { state: editor };
    beginEditHistory(state, "", 0, clock.mono());

    for (const ch of "abc") {
        editor = editor.apply(editor.tr.insertText(ch));
        state.editorView = { state: editor };
        scheduleEditorSnapshot(state, clock, hooks);
        clock.advance(500);
    }
    assert.equal(state.pendingDocHistory.length, 0, "no entry while typing");
    assert.equal(clock.pending(), 1);
    clock.advance(1100);
    assert.deepEqual(state.pendingDocHistory, [{ pos: 0, del: "", ins: "abc", t: 2600, absolute_wall_ms: 1_767_225_600_000 + 3600 }]);
    assert.equal(counts, 1);
    assert.equal(state.editorSnapshotTimer, 0);

    // A snapshot taken at once (a save beginning) cancels the pending one.
    editor = editor.apply(editor.tr.insertText("d"));
    state.editorView = { state: editor };
    scheduleEditorSnapshot(state, clock, hooks);
    assert.equal(snapshotEditor(state, clock, hooks)!.ins, "d");
    assert.equal(clock.pending(), 0);
    // Without an editor nothing is recorded.
    state.editorView = null;
    assert.equal(snapshotEditor(state, clock, hooks), null);
});

test("a stored text not in the writer's form is rewritten with the first recorded change", () => {
    const clock = manualClock();
    const state = historyState();
    const stored = "- one\n- two";
    let editor = EditorState.create({ doc: parseStoredMarkdown(stored) });
    beginEditHistory(state, stored, 0, clock.mono());
    editor = editor.apply(editor.tr.insertText("!", editor.doc.content.size - 3));
    state.editorView = { state: editor };
    const entry = snapshotEditor(state, clock);
    assert.deepEqual([entry!.pos, entry!.del, entry!.ins], [0, "- one\n- two", "* one\n\n* two!"]);
});
