// Editing commands of the toolbar and the keyboard, each `(state, dispatch) => boolean`
// as ProseMirror's own commands are, so that they run and are tested without a view.
import { lift, setBlockType, toggleMark, wrapIn } from "prosemirror-commands";
import type { Attrs, MarkType, Node as PMNode, NodeType } from "prosemirror-model";
import { liftListItem, sinkListItem, wrapInList } from "prosemirror-schema-list";
import type { Command, EditorState, Transaction } from "prosemirror-state";
import {
    DEFAULT_FONT_KEY,
    DEFAULT_FONT_SIZE,
    editorFontSizes,
    editorSchema,
    normalizeFontKey,
    normalizeFontSize,
    normalizeHighlightColor,
    type Alignment,
} from "./schema";

const nodes = editorSchema.nodes;
const marks = editorSchema.marks;

function insideNode(state: EditorState, type: NodeType): boolean {
    const { $from } = state.selection;
    for (let depth = $from.depth; depth > 0; depth -= 1) if ($from.node(depth).type === type) return true;
    return false;
}

/** Start positions of the textblocks the selection touches, or of the one holding its start. */
function touchedTextblocks(state: EditorState): number[] {
    const { from, to, $from } = state.selection;
    const starts: number[] = [];
    state.doc.nodesBetween(from, to, (node, pos) => {
        if (node.isTextblock) {
            starts.push(pos + 1);
            return false;
        }
        return true;
    });
    if (starts.length === 0 && $from.parent.isTextblock) starts.push($from.start());
    return starts;
}

/** Tab: nests a list item, or inserts tab characters. */
export const indentSelection: Command = (state, dispatch) => {
    if (insideNode(state, nodes.list_item!)) {
        sinkListItem(nodes.list_item!)(state, dispatch);
        return true;
    }
    if (state.selection.empty) {
        dispatch?.(state.tr.insertText("\t").scrollIntoView());
        return true;
    }
    const tr = state.tr;
    for (const start of touchedTextblocks(state).reverse()) tr.insertText("\t", start);
    dispatch?.(tr.scrollIntoView());
    return true;
};

const OUTDENT_CHARS = new Set(["\t", " ", "\u00a0"]);

function charAt(block: PMNode, offset: number): string {
    if (offset < 0 || offset >= block.content.size) return "";
    return block.textBetween(offset, offset + 1, undefined, "\ufffc");
}

/** Shift-Tab: lifts a list item, or removes one tab or blank of indentation. */
export const outdentSelection: Command = (state, dispatch) => {
    if (insideNode(state, nodes.list_item!)) {
        liftListItem(nodes.list_item!)(state, dispatch);
        return true;
    }
    const { selection } = state;
    const { $from } = selection;
    if (selection.empty && $from.parent.isTextblock && OUTDENT_CHARS.has(charAt($from.parent, $from.parentOffset - 1))) {
        dispatch?.(state.tr.delete($from.pos - 1, $from.pos).scrollIntoView());
        return true;
    }
    const tr = state.tr;
    const starts = selection.empty ? ($from.parent.isTextblock ? [$from.start()] : []) : touchedTextblocks(state);
    for (const start of starts.reverse()) {
        const block = state.doc.resolve(start).parent;
        if (OUTDENT_CHARS.has(charAt(block, 0))) tr.delete(start, start + 1);
    }
    if (tr.docChanged) dispatch?.(tr.scrollIntoView());
    return true;
};

function alignable(node: PMNode): boolean {
    return node.type === nodes.paragraph || node.type === nodes.heading;
}

export function setAlignment(align: Alignment): Command {
    return (state, dispatch) => {
        const tr = state.tr;
        const change = (node: PMNode, pos: number) => {
            if (alignable(node) && node.attrs.align !== align) tr.setNodeMarkup(pos, undefined, { ...node.attrs, align });
        };
        const { selection } = state;
        if (selection.empty) {
            const { $from } = selection;
            if ($from.depth > 0) change($from.parent, $from.before());
        } else {
            state.doc.nodesBetween(selection.from, selection.to, (node, pos) => {
                change(node, pos);
                return !node.isTextblock;
            });
        }
        if (!tr.docChanged) return false;
        dispatch?.(tr);
        return true;
    };
}

/** The alignment of the block holding the selection's start. */
export function alignmentAtSelection(state: EditorState): string {
    const parent = state.selection.$from.parent;
    return alignable(parent) ? String(parent.attrs.align ?? "left") : "left";
}

export function isMarkActive(state: EditorState, type: MarkType): boolean {
    const { selection } = state;
    if (selection.empty) return Boolean(type.isInSet(state.storedMarks ?? selection.$from.marks()));
    return selection.ranges.some((range) => state.doc.rangeHasMark(range.$from.pos, range.$to.pos, type));
}

export function markAttrAtSelection<T>(state: EditorState, type: MarkType, attr: string, fallback: T): T | unknown {
    const { selection } = state;
    if (selection.empty) {
        const mark = type.isInSet(state.storedMarks ?? selection.$from.marks());
        return mark ? mark.attrs[attr] : fallback;
    }
    let found: unknown = undefined;
    state.doc.nodesBetween(selection.from, selection.to, (node) => {
        if (found !== undefined) return false;
        if (node.isText) {
            const mark = type.isInSet(node.marks);
            if (mark && mark.attrs[attr] !== undefined) found = mark.attrs[attr];
        }
        return true;
    });
    return found === undefined ? fallback : found;
}

/** Replaces the mark of `type` on the selection (or its stored marks) by one with `attrs`, or removes it. */
function replaceMark(state: EditorState, type: MarkType, attrs: Attrs | null): Transaction {
    const tr = state.tr;
    const { selection } = state;
    if (selection.empty) {
        tr.removeStoredMark(type);
        if (attrs) tr.addStoredMark(type.create(attrs));
        return tr;
    }
    for (const range of selection.ranges) {
        tr.removeMark(range.$from.pos, range.$to.pos, type);
        if (attrs) tr.addMark(range.$from.pos, range.$to.pos, type.create(attrs));
    }
    return tr.scrollIntoView();
}

/** Sets the font or size of the selection; Times New Roman and 12 clear the mark. */
export function applyFontMark(name: "font_family" | "font_size", value: unknown): Command {
    return (state, dispatch) => {
        let attrs: Attrs | null;
        if (name === "font_family") {
            const key = normalizeFontKey(value);
            attrs = key === DEFAULT_FONT_KEY ? null : { family: key };
        } else {
            const size = normalizeFontSize(value);
            attrs = size === DEFAULT_FONT_SIZE ? null : { size };
        }
        dispatch?.(replaceMark(state, marks[name]!, attrs));
        return true;
    };
}

/** The size one step from the selection's, clamped to the size list. */
export function steppedFontSize(state: EditorState, delta: number): number {
    const current = Number(markAttrAtSelection(state, marks.font_size!, "size", DEFAULT_FONT_SIZE));
    let index = editorFontSizes.indexOf(current);
    if (index < 0) index = editorFontSizes.indexOf(DEFAULT_FONT_SIZE);
    const next = Math.min(editorFontSizes.length - 1, Math.max(0, index + delta));
    return editorFontSizes[next]!;
}

export function applyHighlight(color: unknown): Command {
    return (state, dispatch) => {
        dispatch?.(replaceMark(state, marks.highlight!, { color: normalizeHighlightColor(color) }));
        return true;
    };
}

export const removeHighlight: Command = (state, dispatch) => {
    dispatch?.(replaceMark(state, marks.highlight!, null));
    return true;
};

export function highlightAtSelection(state: EditorState, fallback: string): string {
    if (!isMarkActive(state, marks.highlight!)) return normalizeHighlightColor(fallback);
    return normalizeHighlightColor(markAttrAtSelection(state, marks.highlight!, "color", fallback), fallback);
}

export const toggleStrong = toggleMark(marks.strong!);
export const toggleEm = toggleMark(marks.em!);
export const toggleUnderline = toggleMark(marks.underline!);

/** "paragraph" or "heading-1" to "heading-3". */
export function setBlockStyle(style: string): Command {
    const heading = /^heading-([1-6])$/.exec(style);
    if (heading) return setBlockType(nodes.heading!, { level: Number(heading[1]) });
    return setBlockType(nodes.paragraph!);
}

export function blockStyleAtSelection(state: EditorState): string {
    const parent = state.selection.$from.parent;
    return parent.type === nodes.heading ? `heading-${parent.attrs.level}` : "paragraph";
}

export function isInside(state: EditorState, name: "bullet_list" | "ordered_list" | "blockquote"): boolean {
    return insideNode(state, nodes[name]!);
}

/** Lifts the item out of a list of this kind, or wraps the selection in one. */
export function toggleList(name: "bullet_list" | "ordered_list"): Command {
    return (state, dispatch) =>
        insideNode(state, nodes[name]!) ? liftListItem(nodes.list_item!)(state, dispatch) : wrapInList(nodes[name]!)(state, dispatch);
}

export const toggleBlockquote: Command = (state, dispatch) =>
    insideNode(state, nodes.blockquote!) ? lift(state, dispatch) : wrapIn(nodes.blockquote!)(state, dispatch);
