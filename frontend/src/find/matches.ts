// Finding and replacing text in the editor document, without regard to letter case.
// Matching compares lower-cased text but every position refers to the original text:
// lower-casing can change a text's length ("İ" becomes "i" and a combining dot), so
// a match's end is mapped back rather than computed from the query's length.
import { Fragment, Mark, type Node as PMNode } from "prosemirror-model";
import type { EditorState, Transaction } from "prosemirror-state";
import { ReplaceStretchesStep } from "./replacestep";

export interface Match {
    from: number;
    to: number;
}

/** Lower-cased text and, for each of its code units, the offset it came from in the original. */
interface Folded {
    text: string;
    /** `origin[i]` is the original offset of folded unit i; one more entry for the end. */
    origin: number[] | null;
    /** Whether folded offset i starts a whole original character (or is the end). */
    boundary: boolean[] | null;
}

export function foldCase(text: string): Folded {
    const lower = text.toLowerCase();
    // Almost every text keeps its length; then the offsets are the same.
    if (lower.length === text.length) return { text: lower, origin: null, boundary: null };
    let folded = "";
    const origin: number[] = [];
    const boundary: boolean[] = [];
    let at = 0;
    for (const char of text) {
        const low = char.toLowerCase();
        for (let i = 0; i < low.length; i++) {
            origin.push(at);
            boundary.push(i === 0);
        }
        folded += low;
        at += char.length;
    }
    origin.push(at);
    boundary.push(true);
    return { text: folded, origin, boundary };
}

/** Occurrences of a lower-cased query in a text, as original offsets, not overlapping. */
export function findInText(text: string, query: string): Match[] {
    const needle = query.toLowerCase();
    if (!needle) return [];
    const folded = foldCase(text);
    const found: Match[] = [];
    let index = folded.text.indexOf(needle);
    while (index >= 0) {
        const end = index + needle.length;
        if (!folded.origin || !folded.boundary) {
            found.push({ from: index, to: end });
            index = folded.text.indexOf(needle, end);
        } else if (folded.boundary[index] && folded.boundary[end]) {
            // A match must cover whole characters of the original text.
            found.push({ from: folded.origin[index], to: folded.origin[end] });
            index = folded.text.indexOf(needle, end);
        } else {
            index = folded.text.indexOf(needle, index + 1);
        }
    }
    return found;
}

/** Every match of the query in the document's text nodes, in document order. */
export function findMatches(doc: PMNode | null | undefined, query: string): Match[] {
    if (!doc || !query) return [];
    const matches: Match[] = [];
    doc.descendants((node, pos) => {
        if (!node.isText) return true;
        for (const match of findInText(node.text ?? "", query)) {
            matches.push({ from: pos + match.from, to: pos + match.to });
        }
        return false;
    });
    return matches;
}

/**
 * The match to go to from a position: forward, the first starting after it (else the
 * first); backward, the last ending before it (else the last). With its index from 0.
 */
export function pickMatch(matches: readonly Match[], position: number, forward: boolean): { match: Match; index: number } | null {
    if (matches.length === 0) return null;
    if (forward) {
        const index = matches.findIndex((m) => m.from > position);
        return index >= 0 ? { match: matches[index], index } : { match: matches[0], index: 0 };
    }
    for (let index = matches.length - 1; index >= 0; index--) {
        if (matches[index].to < position) return { match: matches[index], index };
    }
    return { match: matches[matches.length - 1], index: matches.length - 1 };
}

/** Whether two texts are equal without regard to letter case. */
export function sameIgnoringCase(a: string, b: string): boolean {
    return a.toLowerCase() === b.toLowerCase();
}

/**
 * Replaces a range by text that takes the marks of the text it replaces, as typing over
 * a selection does; empty text deletes the range.
 */
export function replaceRange(tr: Transaction, from: number, to: number, replacement: string): Transaction {
    if (!replacement) return tr.delete(from, to);
    const $from = tr.doc.resolve(from);
    const marks = from === to ? $from.marks() : $from.marksAcross(tr.doc.resolve(to)) ?? $from.marks();
    return tr.replaceWith(from, to, tr.doc.type.schema.text(replacement, marks));
}

/**
 * One transaction replacing every match; null when there is none. Only the matched
 * characters are replaced, each by the replacement with the marks of the text node the
 * match lies in, and each match has its own range in the step's map: the text around the
 * matches (a teacher's annotation on the next word, say) maps through unchanged.
 */
export function replaceAllTransaction(state: EditorState, matches: readonly Match[], replacement: string): Transaction | null {
    if (matches.length === 0) return null;
    const schema = state.schema;
    // The marks of the text node each match lies in, found in one walk over the document.
    const marks: (readonly Mark[])[] = [];
    state.doc.descendants((node, pos) => {
        if (marks.length === matches.length || pos >= matches[matches.length - 1].to) return false;
        if (!node.isText) return pos + node.nodeSize > matches[marks.length].from;
        while (marks.length < matches.length && matches[marks.length].from < pos + node.nodeSize) marks.push(node.marks);
        return false;
    });
    let content = Fragment.empty;
    let last: readonly Mark[] | null = null;
    const replacements = matches.map(({ from, to }, i) => {
        if (!replacement) return { from, to, content: Fragment.empty };
        const wanted = marks[i] ?? Mark.none;
        // Matches with the same marks share one replacement node.
        if (!last || !Mark.sameSet(last, wanted)) {
            last = wanted;
            content = Fragment.from(schema.text(replacement, wanted));
        }
        return { from, to, content };
    });
    return state.tr.step(new ReplaceStretchesStep(replacements));
}

/** The status line when the editing guard refused a replacement: nothing changed. */
export const NOTHING_REPLACED = "Nothing was replaced: editing is not allowed right now.";

export function replacedText(count: number): string {
    return count === 1 ? `Replaced ${count} match.` : `Replaced ${count} matches.`;
}
