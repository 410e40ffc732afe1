// The teacher's inline annotations in the editor: highlighted stretches that follow the
// student's edits. The list comes from the feedback panel's sync; every change of the
// document maps each stretch through the change.
import type { Node as PMNode } from "prosemirror-model";
import { Plugin, PluginKey, type EditorState, type Transaction } from "prosemirror-state";
import { Decoration, DecorationSet } from "prosemirror-view";
import {
    anchorAnnotations,
    annotationFingerprint,
    buildFeedbackModel,
    openAnnotations,
    type AnchoredAnnotation,
    type FeedbackAnnotation,
} from "../feedback/model";
import { documentPlainText } from "./markdown";
import { docPosToPlainOffset, plainOffsetToDocPos } from "./offsets";

/** An annotation as the editor holds it: a stretch of plain-text offsets and how it is anchored. */
export type EditorAnnotation = Pick<
    FeedbackAnnotation,
    | "id"
    | "type"
    | "start"
    | "end"
    | "originalStart"
    | "originalEnd"
    | "quote"
    | "note"
    | "replacement"
    | "contextBefore"
    | "contextAfter"
> & {
    stale: boolean;
    anchorStatus: string;
    resolveKey?: string;
};

export interface FeedbackAnnotationsState {
    readonly annotations: EditorAnnotation[];
    decorations: DecorationSet;
}

export const feedbackAnnotationsKey = new PluginKey<FeedbackAnnotationsState>("feedbackAnnotations");

const numberAtLeast = (value: unknown, min: number, fallback: number) =>
    Math.max(min, typeof value === "number" && Number.isFinite(value) ? value : fallback);
const text = (value: unknown) => (typeof value === "string" ? value : value == null ? "" : String(value));

export function normalizeAnnotation(raw: Partial<AnchoredAnnotation> & Record<string, unknown>): EditorAnnotation {
    const start = numberAtLeast(raw.start, 0, 0);
    const end = numberAtLeast(raw.end, start, start);
    const originalStart = numberAtLeast(raw.originalStart, 0, start);
    const originalEnd = numberAtLeast(raw.originalEnd, originalStart, typeof raw.end === "number" ? raw.end : start);
    const stale = raw.stale === true;
    const normalized: EditorAnnotation = {
        id: text(raw.id),
        type: raw.type === "suggestion" ? "suggestion" : "comment",
        start,
        end,
        originalStart,
        originalEnd,
        quote: text(raw.quote),
        note: text(raw.note),
        replacement: text(raw.replacement),
        contextBefore: text(raw.contextBefore),
        contextAfter: text(raw.contextAfter),
        stale,
        anchorStatus: typeof raw.anchorStatus === "string" && raw.anchorStatus ? raw.anchorStatus : stale ? "context" : "exact",
    };
    if (typeof raw.resolveKey === "string") normalized.resolveKey = raw.resolveKey;
    return normalized;
}

/**
 * One annotation as the plugin follows it. Its stretch is kept as editor positions, so an
 * edit maps a few numbers instead of converting every stretch through the plain text of
 * the whole document; the plain-text offsets and the quote are worked out only when the
 * list is read.
 */
interface Tracked {
    /** The annotation as last worked out in full (its offsets and quote may be behind). */
    base: EditorAnnotation;
    /**
     * Where its start and end stand for the next edit: the positions its offsets name (an
     * empty stretch has only a start).
     */
    from: number;
    to: number;
    /** Where the last edit put them; its offsets and quote are read from these. */
    mappedFrom: number;
    mappedTo: number;
    /** Moved by an edit since `base` was worked out. */
    moved: boolean;
}

function track(doc: PMNode, a: EditorAnnotation): Tracked {
    const from = plainOffsetToDocPos(doc, a.start, 1);
    const to = plainOffsetToDocPos(doc, a.end, -1);
    return { base: a, from, to, mappedFrom: from, mappedTo: to, moved: false };
}

function isCollapsed(a: EditorAnnotation): boolean {
    return !(a.end > a.start);
}

/** The annotation in full, with the offsets and the quote of where it stands in `doc`. */
function current(doc: PMNode, t: Tracked): EditorAnnotation {
    if (!t.moved) return t.base;
    const start = docPosToPlainOffset(doc, t.mappedFrom);
    if (isCollapsed(t.base)) return { ...t.base, start, end: start };
    const end = docPosToPlainOffset(doc, t.mappedTo);
    const quote = doc.textBetween(t.mappedFrom, t.mappedTo, "\n", "\n") || t.base.quote;
    return { ...t.base, start, end, quote };
}

/** Where each top-level block of a document starts, for finding the block at a position. */
const blockStarts = new WeakMap<PMNode, number[]>();

function topLevelStarts(doc: PMNode): number[] {
    let starts = blockStarts.get(doc);
    if (!starts) {
        starts = [];
        let pos = 0;
        for (let i = 0; i < doc.childCount; i += 1) {
            starts.push(pos);
            pos += doc.child(i).nodeSize;
        }
        blockStarts.set(doc, starts);
    }
    return starts;
}

/** Inside a textblock, and (`afterStart`) not at its very start. */
function insideTextblock(doc: PMNode, pos: number, afterStart = false): boolean {
    if (pos <= 0 || pos >= doc.content.size) return false;
    // The top-level block around the position, found by halving; the walk below it is short.
    const starts = topLevelStarts(doc);
    let low = 0;
    let high = starts.length - 1;
    while (low < high) {
        const middle = (low + high + 1) >> 1;
        if (starts[middle] < pos) low = middle;
        else high = middle - 1;
    }
    const block = doc.child(low);
    const offset = pos - starts[low] - 1;
    if (offset < 0 || offset > block.content.size) return false;
    const $pos = block.resolve(offset);
    return $pos.parent.isTextblock && (!afterStart || $pos.parentOffset > 0);
}

/**
 * Follows one annotation through a change of the document. A stretch keeps how it was
 * anchored; one that the change collapsed (its words deleted) becomes orphaned.
 */
function mapTracked(t: Tracked, tr: Transaction, before: PMNode, after: PMNode): Tracked {
    const collapsed = isCollapsed(t.base);
    const newFrom = tr.mapping.map(t.from, 1);
    const newTo = tr.mapping.map(t.to, -1);
    // The common case: both ends inside textblocks, where positions and plain-text offsets
    // keep their order and name each other, so the positions themselves can be followed.
    // (An end at a textblock's very start names the end of the block before it instead.)
    if (collapsed && insideTextblock(after, newFrom)) {
        return { ...t, from: newFrom, to: newFrom, mappedFrom: newFrom, mappedTo: newFrom, moved: true };
    }
    if (!collapsed && newTo > newFrom && insideTextblock(after, newFrom) && insideTextblock(after, newTo, true)) {
        return { ...t, from: newFrom, to: newTo, mappedFrom: newFrom, mappedTo: newTo, moved: true };
    }
    // Anything else is worked out through the plain text.
    const a = current(before, t);
    const start = docPosToPlainOffset(after, newFrom);
    const end = docPosToPlainOffset(after, newTo);
    let base: EditorAnnotation;
    if (end <= start) {
        const emptied = a.end > a.start;
        base = { ...a, start, end: start, stale: emptied ? true : a.stale, anchorStatus: emptied ? "orphaned" : a.anchorStatus };
    } else {
        base = { ...a, start, end, quote: after.textBetween(newFrom, newTo, "\n", "\n") || a.quote };
    }
    return track(after, base);
}

function buildDecorations(doc: PMNode, tracked: readonly Tracked[]): DecorationSet {
    const decorations: Decoration[] = [];
    for (const { base: a, from, to } of tracked) {
        if (to <= from) continue;
        const classes = ["pm-feedback-annotation", `pm-feedback-annotation-${a.type}`];
        if (a.stale) classes.push("pm-feedback-annotation-stale");
        decorations.push(
            Decoration.inline(
                from,
                to,
                { class: classes.join(" "), "data-feedback-annotation-id": a.id },
                { inclusiveStart: false, inclusiveEnd: false },
            ),
        );
    }
    return DecorationSet.create(doc, decorations);
}

/** The plugin's state: the list is worked out when first read. */
class AnnotationsValue implements FeedbackAnnotationsState {
    private list: EditorAnnotation[] | null = null;

    constructor(
        readonly doc: PMNode,
        readonly tracked: readonly Tracked[],
        readonly decorations: DecorationSet,
    ) {}

    get annotations(): EditorAnnotation[] {
        if (!this.list) this.list = this.tracked.map((t) => current(this.doc, t));
        return this.list;
    }
}

function valueFor(doc: PMNode, annotations: readonly EditorAnnotation[]): AnnotationsValue {
    const tracked = annotations.map((a) => track(doc, a));
    return new AnnotationsValue(doc, tracked, buildDecorations(doc, tracked));
}

export function feedbackAnnotationsPlugin(initial: readonly EditorAnnotation[] = []): Plugin<FeedbackAnnotationsState> {
    return new Plugin<FeedbackAnnotationsState>({
        key: feedbackAnnotationsKey,
        state: {
            init(_, state) {
                return valueFor(state.doc, initial.map((a) => normalizeAnnotation(a as never)));
            },
            apply(tr, value, oldState, newState) {
                const meta = tr.getMeta(feedbackAnnotationsKey) as { annotations?: unknown } | undefined;
                if (meta && Array.isArray(meta.annotations)) {
                    return valueFor(newState.doc, meta.annotations.map((a) => normalizeAnnotation(a)));
                }
                const held = value as AnnotationsValue;
                if (!tr.docChanged || held.tracked.length === 0) return value;
                const tracked = held.tracked.map((t) => mapTracked(t, tr, oldState.doc, newState.doc));
                // A keystroke inside a paragraph moves every stretch by its positions alone, just
                // as the drawn stretches map: those are then mapped rather than built again,
                // which on a long document would walk every block at every keystroke. A stretch
                // worked out anew through the plain text has a new base, and the set is rebuilt.
                const followed = tracked.every((t, i) => t.base === held.tracked[i].base);
                const decorations = followed
                    ? held.decorations.map(tr.mapping, newState.doc)
                    : buildDecorations(newState.doc, tracked);
                return new AnnotationsValue(newState.doc, tracked, decorations);
            },
        },
        props: {
            decorations(state) {
                return feedbackAnnotationsKey.getState(state)?.decorations ?? DecorationSet.empty;
            },
        },
    });
}

/** The annotations the editor holds now. */
export function editorAnnotations(state: EditorState): EditorAnnotation[] {
    return feedbackAnnotationsKey.getState(state)?.annotations ?? [];
}

interface AnnotationView {
    state: EditorState;
    dispatch(tr: Transaction): void;
}

export interface AnnotationSyncState {
    feedbackAnnotationFingerprint: string;
    editorView: AnnotationView | null | unknown;
}

/**
 * Brings the editor's annotations in line with the teacher's open annotations and gives
 * the anchored list the panel shows. Unchanged annotations keep the stretches the editor
 * has followed through the student's edits; changed ones are anchored afresh.
 */
export function syncEditorAnnotations(
    state: AnnotationSyncState,
    open: readonly FeedbackAnnotation[],
    plainText: () => string,
): Array<EditorAnnotation & { resolveKey?: string }> {
    const fingerprint = annotationFingerprint(open);
    const view = state.editorView as AnnotationView | null;
    if (fingerprint === state.feedbackAnnotationFingerprint) {
        return view ? editorAnnotations(view.state) : anchorAnnotations(open, plainText()).map(withKey);
    }
    const anchored = anchorAnnotations(open, plainText()).map(withKey);
    state.feedbackAnnotationFingerprint = fingerprint;
    if (!view) return anchored;
    view.dispatch(view.state.tr.setMeta(feedbackAnnotationsKey, { annotations: anchored }));
    return editorAnnotations(view.state);
}

function withKey(a: AnchoredAnnotation): EditorAnnotation {
    return normalizeAnnotation({ ...a });
}

export interface NewEditorAnnotationState {
    assignment: unknown;
    resolvedFeedbackAnnotationKeys: ReadonlySet<string>;
    feedbackAnnotationFingerprint: string;
}

/**
 * The plugin for a new editor: the assignment's open annotations anchored in the new
 * document, with their fingerprint stored so the panel's next sync keeps them.
 */
export function feedbackAnnotationsPluginFor(state: NewEditorAnnotationState, doc: PMNode): Plugin<FeedbackAnnotationsState> {
    const open = openAnnotations(buildFeedbackModel(state.assignment).annotations, state.resolvedFeedbackAnnotationKeys);
    state.feedbackAnnotationFingerprint = annotationFingerprint(open);
    return feedbackAnnotationsPlugin(anchorAnnotations(open, documentPlainText(doc)).map(withKey));
}
