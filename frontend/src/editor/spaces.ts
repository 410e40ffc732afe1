// How the editor lays out the spaces of its top-level paragraphs and headings. The editor
// keeps every space as typed (`white-space: pre-wrap`), and the web view lays such text out
// without its cache of word widths: the first layout of a long document costs several times
// what it costs with collapsible spaces. So top-level paragraphs and headings collapse their
// spaces by default (the style sheet), and this plugin marks the few that must keep them: a
// block whose spaces would lay out differently collapsed (two spaces in a row, a space at
// either end or beside a line break, a tab, an alignment other than left), and the blocks
// that hold an end of the selection, so the web view's own editing never turns a space into
// a no-break space where the student types. Marking the few rather than the many keeps the
// marks cheap to follow on every keystroke of a long document.
import type { Node as PMNode } from "prosemirror-model";
import { Plugin, PluginKey, type EditorState, type Selection, type Transaction } from "prosemirror-state";
import { Decoration, DecorationSet } from "prosemirror-view";

export const keepSpacesClass = "pm-keep-spaces";

export const plainSpacesKey = new PluginKey<DecorationSet>("plainSpaces");

const known = new WeakMap<PMNode, boolean>();

/** Characters that collapse or break differently when spaces are collapsible. */
const unsafe = /[\t\n\r\f]| {2}/;

/**
 * Whether a block lays out the same with collapsible spaces as with spaces kept: a
 * left-aligned paragraph or heading whose text has no tab, line feed or run of spaces, no
 * space at its start or end, and none beside an inline node such as a line break.
 */
export function spacesCollapseAlike(node: PMNode): boolean {
    let alike = known.get(node);
    if (alike !== undefined) return alike;
    alike = collapsedByDefault(node) && (!node.attrs.align || node.attrs.align === "left");
    let previous: "start" | "space" | "other" = "start";
    for (let i = 0; alike && i < node.childCount; i += 1) {
        const child = node.child(i);
        if (!child.isText) {
            if (previous === "space") alike = false;
            previous = "start";
            continue;
        }
        const text = child.text ?? "";
        if (text === "") continue;
        if (unsafe.test(text) || (text.startsWith(" ") && previous !== "other")) alike = false;
        previous = text.endsWith(" ") ? "space" : "other";
    }
    if (previous === "space") alike = false;
    known.set(node, alike);
    return alike;
}

/** The top-level block at `pos` as [start, end], or null past the last one. */
function blockAt(doc: PMNode, pos: number): [number, number] | null {
    const $pos = doc.resolve(Math.max(0, Math.min(pos, doc.content.size)));
    if ($pos.depth >= 1) return [$pos.before(1), $pos.after(1)];
    const node = doc.maybeChild($pos.index(0));
    return node ? [$pos.pos, $pos.pos + node.nodeSize] : null;
}

/** The top-level blocks holding either end of the selection. */
function selectedBlocks(doc: PMNode, selection: Selection): Array<[number, number]> {
    const out: Array<[number, number]> = [];
    for (const pos of [selection.from, selection.to]) {
        const block = blockAt(doc, pos);
        if (block) out.push(block);
    }
    return out;
}

/** Whether the style sheet collapses the spaces of a top-level block of this kind. */
function collapsedByDefault(node: PMNode): boolean {
    return node.type.name === "paragraph" || node.type.name === "heading";
}

/** The marks of the top-level blocks that start in [from, to] (all when not given). */
function marksWithin(doc: PMNode, selection: Selection, from = 0, to = doc.content.size): Decoration[] {
    const selected = selectedBlocks(doc, selection).map(([start]) => start);
    const decorations: Decoration[] = [];
    let offset = 0;
    for (let i = 0; i < doc.childCount && offset <= to; i += 1) {
        const node = doc.child(i);
        if (offset >= from && collapsedByDefault(node) && (selected.includes(offset) || !spacesCollapseAlike(node))) {
            decorations.push(Decoration.node(offset, offset + node.nodeSize, { class: keepSpacesClass }));
        }
        offset += node.nodeSize;
    }
    return decorations;
}

/** The marks for a whole document. */
export function plainSpacesFor(state: Pick<EditorState, "doc" | "selection">): DecorationSet {
    return DecorationSet.create(state.doc, marksWithin(state.doc, state.selection));
}

/**
 * Follows a transaction: the marks move with the text, and the blocks the change replaced
 * and those that held or now hold an end of the selection are looked at again.
 */
export function applyPlainSpaces(tr: Transaction, set: DecorationSet, previous: EditorState, next: EditorState): DecorationSet {
    if (!tr.docChanged && previous.selection.eq(next.selection)) return set;
    const doc = next.doc;
    const stretches: Array<[number, number]> = [];
    if (tr.docChanged) {
        const start = previous.doc.content.findDiffStart(doc.content);
        const end = previous.doc.content.findDiffEnd(doc.content);
        if (start !== null && end) stretches.push([Math.min(start, end.b), Math.max(start, end.b)]);
    }
    for (const [from, to] of selectedBlocks(previous.doc, previous.selection)) {
        stretches.push([tr.mapping.map(from, 1), tr.mapping.map(to, -1)]);
    }
    stretches.push(...selectedBlocks(doc, next.selection));
    let marks = tr.docChanged ? set.map(tr.mapping, doc) : set;
    // The stretches as whole blocks, in order and merged where they meet.
    const ranges = stretches
        .map(([a, b]): [number, number] => {
            const from = blockAt(doc, a)?.[0] ?? Math.min(a, doc.content.size);
            return [from, Math.max(from, Math.min(b, doc.content.size))];
        })
        .sort((x, y) => x[0] - y[0]);
    const merged: Array<[number, number]> = [];
    for (const range of ranges) {
        const last = merged[merged.length - 1];
        if (last && range[0] <= last[1]) last[1] = Math.max(last[1], range[1]);
        else merged.push(range);
    }
    for (const [from, to] of merged) {
        const old = marks.find(from, to).filter((d) => d.from >= from && d.from <= to);
        const fresh = marksWithin(doc, next.selection, from, to);
        // Typing inside the selection's block mostly leaves every mark as it was.
        if (sameStretches(old, fresh)) continue;
        marks = marks.remove(old).add(doc, fresh);
    }
    return marks;
}

function sameStretches(a: Decoration[], b: Decoration[]): boolean {
    if (a.length !== b.length) return false;
    const order = (x: Decoration, y: Decoration) => x.from - y.from;
    const left = [...a].sort(order);
    const right = [...b].sort(order);
    return left.every((d, i) => d.from === right[i].from && d.to === right[i].to);
}

export function plainSpacesPlugin(): Plugin<DecorationSet> {
    return new Plugin<DecorationSet>({
        key: plainSpacesKey,
        state: {
            init: (_, state) => plainSpacesFor(state),
            apply: (tr, set, previous, next) => applyPlainSpaces(tr, set, previous, next),
        },
        props: {
            decorations: (state) => plainSpacesKey.getState(state),
        },
    });
}
