// The record of how the student's text came about: snapshots of the stored Markdown
// taken after each pause in typing, each compared with the previous one and kept as
// one replacement (an edit-history entry) until a save carries it.
import type { Node as PMNode } from "prosemirror-model";
import { serializeEditorDocument } from "./markdown";

/** One change between two snapshots; members in the order the core stores them. */
export interface DocHistoryEntry {
    pos: number;
    del: string;
    ins: string;
    t: number;
    absolute_wall_ms?: number;
}

export interface MarkdownChange {
    pos: number;
    del: string;
    ins: string;
}

export interface HistoryState {
    currentMarkdown: string;
    pendingDocHistory: unknown[];
    lastDocHistoryT: number;
    replaySessionStartedAtMs: number;
    isDirty: boolean;
    editorSnapshotTimer: unknown;
    editorView: unknown;
}

export interface HistoryClock {
    mono(): number;
    wall(): number;
    setTimeout(run: () => void, ms: number): unknown;
    clearTimeout(id: never): void;
}

export const SNAPSHOT_DELAY_MS = 1600;

const isHigh = (unit: number) => unit >= 0xd800 && unit <= 0xdbff;
const isLow = (unit: number) => unit >= 0xdc00 && unit <= 0xdfff;

/** A surrogate pair: the code units of one code point beyond the first 65,536. */
const SURROGATE_PAIR = /[\uD800-\uDBFF][\uDC00-\uDFFF]/g;

/** The number of code points in `text` before the UTF-16 index `end`. */
function codePointsBefore(text: string, end: number): number {
    return end - (text.slice(0, end).match(SURROGATE_PAIR)?.length ?? 0);
}

/**
 * Texts are compared this many code units at a time before the last stretch is compared unit
 * by unit. A snapshot compares a whole document once every second or two: too rarely for a
 * loop over every character to be compiled to fast code, so on a long document that loop took
 * 5 to 25 ms, where comparing slices runs as native code (1 to 3 ms).
 */
const STRETCH = 256;

/** The length of the common start of `a` and `b`. */
function commonStart(a: string, b: string): number {
    const shorter = Math.min(a.length, b.length);
    let i = 0;
    while (i + STRETCH <= shorter && a.slice(i, i + STRETCH) === b.slice(i, i + STRETCH)) i += STRETCH;
    while (i < shorter && a.charCodeAt(i) === b.charCodeAt(i)) i += 1;
    return i;
}

/**
 * The length of the common end of `a` and `b` that starts at `from` or later in both
 * (`from` is the length of their common start).
 */
function commonEnd(a: string, b: string, from: number): number {
    const room = Math.min(a.length, b.length) - from;
    let n = 0;
    while (n + STRETCH <= room && a.slice(a.length - n - STRETCH, a.length - n) === b.slice(b.length - n - STRETCH, b.length - n)) n += STRETCH;
    while (n < room && a.charCodeAt(a.length - n - 1) === b.charCodeAt(b.length - n - 1)) n += 1;
    return n;
}

/**
 * The one replacement that turns `before` into `after`, in Unicode code points: the
 * common prefix is taken first and the common suffix may not reach into it, so an
 * insertion into a run of equal characters lands at the end of the run.
 *
 * The texts are compared unit by unit (a long document is not split into code points)
 * and the common ends are then kept from splitting a surrogate pair, which gives the
 * same ends as comparing code points.
 */
export function diffMarkdown(before: string, after: string): MarkdownChange | null {
    if (before === after) return null;
    const a = before;
    const b = after;
    let i = commonStart(a, b);
    // A prefix that ends between the halves of a pair ends before the pair.
    if (i > 0 && isHigh(a.charCodeAt(i - 1)) && (isLow(a.charCodeAt(i)) || isLow(b.charCodeAt(i)))) i -= 1;
    const common = commonEnd(a, b, i);
    let s = a.length - 1 - common;
    let o = b.length - 1 - common;
    // A suffix that starts between the halves of a pair starts after the pair.
    if (isLow(a.charCodeAt(s + 1)) && (isHigh(a.charCodeAt(s)) || isHigh(b.charCodeAt(o)))) {
        s += 1;
        o += 1;
    }
    const del = a.slice(i, s + 1);
    const ins = b.slice(i, o + 1);
    if (!del && !ins) return null;
    return { pos: codePointsBefore(a, i), del, ins };
}

/**
 * The writing clock: continues from the last entry's `t`, grows by the monotonic time
 * since the previous entry (or the opening), and by at least 1 per entry.
 */
export function nextHistoryT(state: HistoryState, monotonicNowMs: number): number {
    const elapsed = Math.round(Math.max(0, monotonicNowMs - state.replaySessionStartedAtMs));
    const t = Math.max(state.lastDocHistoryT + 1, state.lastDocHistoryT + elapsed);
    state.lastDocHistoryT = t;
    state.replaySessionStartedAtMs = monotonicNowMs;
    return t;
}

/** Compares `markdown` with the last snapshot; a change becomes a pending entry. */
export function recordDocHistoryEntry(
    state: HistoryState,
    markdown: string,
    monotonicNowMs: number,
    wallNowMs: number,
): DocHistoryEntry | null {
    const change = diffMarkdown(state.currentMarkdown, markdown);
    state.currentMarkdown = markdown;
    if (!change) return null;
    const entry: DocHistoryEntry = { pos: change.pos, del: change.del, ins: change.ins, t: nextHistoryT(state, monotonicNowMs) };
    const wall = Math.round(wallNowMs);
    if (wall > 0) entry.absolute_wall_ms = wall;
    state.pendingDocHistory.push(entry);
    return entry;
}

/** Starts the record for a document that opens with `markdown`. */
export function beginEditHistory(state: HistoryState, markdown: string, lastT: number, nowMs: number): void {
    state.currentMarkdown = markdown;
    state.pendingDocHistory = [];
    state.lastDocHistoryT = Number.isFinite(lastT) && lastT > 0 ? lastT : 0;
    state.replaySessionStartedAtMs = nowMs;
}

export function resetEditHistory(state: HistoryState): void {
    state.isDirty = false;
    state.currentMarkdown = "";
    state.pendingDocHistory = [];
    state.lastDocHistoryT = 0;
    state.replaySessionStartedAtMs = 0;
}

function editorDoc(state: HistoryState): PMNode | null {
    const view = state.editorView as { state?: { doc?: PMNode } } | null;
    return view?.state?.doc ?? null;
}

/** Cancels the snapshot waiting for the end of a pause (the editor goes, or a snapshot is taken now). */
export function cancelSnapshot(state: HistoryState, clock: HistoryClock): void {
    if (state.editorSnapshotTimer) clock.clearTimeout(state.editorSnapshotTimer as never);
    state.editorSnapshotTimer = 0;
}

export interface SnapshotHooks {
    /** Refreshes the word, character and page counts after a snapshot. */
    refreshCounts?: () => void;
}

/** Takes a snapshot now: serialises the editor's document and records the change. */
export function snapshotEditor(state: HistoryState, clock: HistoryClock, hooks: SnapshotHooks = {}): DocHistoryEntry | null {
    cancelSnapshot(state, clock);
    const doc = editorDoc(state);
    if (!doc) return null;
    const entry = recordDocHistoryEntry(state, serializeEditorDocument(doc), clock.mono(), clock.wall());
    hooks.refreshCounts?.();
    return entry;
}

/** Restarts the 1.6-second wait for the next snapshot. */
export function scheduleEditorSnapshot(state: HistoryState, clock: HistoryClock, hooks: SnapshotHooks = {}): void {
    if (!editorDoc(state)) return;
    cancelSnapshot(state, clock);
    state.editorSnapshotTimer = clock.setTimeout(() => {
        state.editorSnapshotTimer = 0;
        snapshotEditor(state, clock, hooks);
    }, SNAPSHOT_DELAY_MS);
}
