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
    annotations: EditorAnnotation[];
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

function buildDecorations(doc: PMNode, annotations: readonly EditorAnnotation[]): DecorationSet {
    const decorations: Decoration[] = [];
    for (const a of annotations) {
        const from = plainOffsetToDocPos(doc, a.start, 1);
        const to = plainOffsetToDocPos(doc, a.end, -1);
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

/**
 * Follows one annotation through a change of the document. A stretch keeps how it was
 * anchored; one that the change collapsed (its words deleted) becomes orphaned.
 */
function mapAnnotation(a: EditorAnnotation, tr: Transaction, before: PMNode, after: PMNode): EditorAnnotation {
    const oldFrom = plainOffsetToDocPos(before, a.start, 1);
    const oldTo = plainOffsetToDocPos(before, a.end, -1);
    const newFrom = tr.mapping.map(oldFrom, 1);
    const newTo = tr.mapping.map(oldTo, -1);
    const start = docPosToPlainOffset(after, newFrom);
    const end = docPosToPlainOffset(after, newTo);
    if (end <= start) {
        const collapsed = a.end > a.start;
        return { ...a, start, end: start, stale: collapsed ? true : a.stale, anchorStatus: collapsed ? "orphaned" : a.anchorStatus };
    }
    const quote = after.textBetween(newFrom, newTo, "\n", "\n") || a.quote;
    return { ...a, start, end, quote };
}

export function feedbackAnnotationsPlugin(initial: readonly EditorAnnotation[] = []): Plugin<FeedbackAnnotationsState> {
    return new Plugin<FeedbackAnnotationsState>({
        key: feedbackAnnotationsKey,
        state: {
            init(_, state) {
                const annotations = initial.map((a) => normalizeAnnotation(a as never));
                return { annotations, decorations: buildDecorations(state.doc, annotations) };
            },
            apply(tr, value, oldState, newState) {
                const meta = tr.getMeta(feedbackAnnotationsKey) as { annotations?: unknown } | undefined;
                if (meta && Array.isArray(meta.annotations)) {
                    const annotations = meta.annotations.map((a) => normalizeAnnotation(a));
                    return { annotations, decorations: buildDecorations(newState.doc, annotations) };
                }
                if (!tr.docChanged || value.annotations.length === 0) return value;
                const annotations = value.annotations.map((a) => mapAnnotation(a, tr, oldState.doc, newState.doc));
                return { annotations, decorations: buildDecorations(newState.doc, annotations) };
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
