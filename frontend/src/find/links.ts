// Link rules of the editor: the scheme a typed address gets, which stretch of text a link
// covers, and the transactions that apply and remove links.
import type { Mark, Node as PMNode } from "prosemirror-model";
import type { EditorState, Transaction } from "prosemirror-state";

export interface LinkInfo {
    from: number;
    to: number;
    href: string;
    text: string;
    existing: boolean;
}

/** A typed address with a scheme the page keeps, else with "https://" in front. */
export function normalizeLinkHref(text: string): string {
    const value = text.trim();
    if (!value) return "";
    return /^(https?:\/\/|mailto:|tel:|#)/i.test(value) ? value : `https://${value}`;
}

/** Whether a text reads as a web address, so the link dialog can propose it. */
export function looksLikeWebAddress(text: string): boolean {
    const value = text.trim();
    return /^(https?:\/\/|www\.)/i.test(value) || /^[A-Za-z0-9_.-]+\.[A-Za-z]{2,}/.test(value);
}

/** The text between two positions, blocks separated by blanks, white space collapsed. */
export function stretchText(doc: PMNode, from: number, to: number): string {
    if (to <= from) return "";
    return doc.textBetween(from, to, " ", " ").replace(/\s+/g, " ").trim();
}

function linkOf(node: PMNode | null | undefined, href?: string): Mark | undefined {
    if (!node?.isText) return undefined;
    return node.marks.find((mark) => mark.type.name === "link" && (href === undefined || mark.attrs.href === href));
}

/**
 * The run of neighbouring children of a block, around child `index`, that carry a link
 * with `href`, as document positions with its text.
 */
function linkRun(doc: PMNode, blockStart: number, block: PMNode, index: number, href: string): LinkInfo {
    let first = index;
    while (first > 0 && linkOf(block.child(first - 1), href)) first--;
    let last = index;
    while (last < block.childCount - 1 && linkOf(block.child(last + 1), href)) last++;
    let from = blockStart;
    for (let i = 0; i < first; i++) from += block.child(i).nodeSize;
    let to = from;
    for (let i = first; i <= last; i++) to += block.child(i).nodeSize;
    return { from, to, href, text: stretchText(doc, from, to), existing: true };
}

/** The children of a block containing an offset (touching it at either end), with their index and start. */
function childrenAround(block: PMNode, offset: number): { index: number; start: number }[] {
    const found: { index: number; start: number }[] = [];
    let start = 0;
    for (let index = 0; index < block.childCount; index++) {
        const end = start + block.child(index).nodeSize;
        if (offset >= start && offset <= end) found.push({ index, start });
        start = end;
    }
    return found;
}

/** The link at the selection: the link under a cursor, or the selection with its first link. */
export function linkAtSelection(state: EditorState): LinkInfo {
    const { from, to, empty, $from } = state.selection;
    const doc = state.doc;
    if (!empty) {
        let href = "";
        doc.nodesBetween(from, to, (node) => {
            if (href) return false;
            const link = linkOf(node);
            if (link) href = String(link.attrs.href ?? "");
            return true;
        });
        return { from, to, href, text: stretchText(doc, from, to), existing: href !== "" };
    }
    const marks = state.storedMarks ?? $from.marks();
    const link = marks.find((mark) => mark.type.name === "link");
    if (!link) return { from, to, href: "", text: "", existing: false };
    const href = String(link.attrs.href ?? "");
    const block = $from.parent;
    const blockStart = $from.start();
    for (const { index } of childrenAround(block, $from.parentOffset)) {
        if (linkOf(block.child(index), href)) return linkRun(doc, blockStart, block, index, href);
    }
    return { from, to, href, text: "", existing: true };
}

/** The link run at a document position, optionally only a link with the given address. */
export function linkAtPosition(state: EditorState, pos: number, href?: string): LinkInfo | null {
    const doc = state.doc;
    const $pos = doc.resolve(Math.max(0, Math.min(pos, doc.content.size)));
    const block = $pos.parent;
    for (const { index } of childrenAround(block, $pos.parentOffset)) {
        const link = linkOf(block.child(index), href);
        if (link) return linkRun(doc, $pos.start(), block, index, String(link.attrs.href ?? ""));
    }
    return null;
}

/** The address the link dialog proposes for a selection: its link, or its text when that reads as an address. */
export function proposedHref(info: LinkInfo): string {
    if (info.href) return info.href;
    return looksLikeWebAddress(info.text) ? normalizeLinkHref(info.text) : "";
}

/**
 * Links the range. When the dialog's text is the range's own text, only the link mark
 * changes and the text keeps its other marks; otherwise the range becomes the new text,
 * carrying only the link.
 */
export function applyLinkTransaction(state: EditorState, range: { from: number; to: number }, hrefInput: string, textInput: string): Transaction | null {
    const href = normalizeLinkHref(hrefInput);
    if (!href) return null;
    const linkType = state.schema.marks.link;
    const size = state.doc.content.size;
    const from = Math.max(0, Math.min(range.from, size));
    const to = Math.max(from, Math.min(range.to, size));
    const text = textInput.replace(/\s+/g, " ").trim() || href;
    const mark = linkType.create({ href, title: null });
    const tr = state.tr;
    if (from < to && text === stretchText(state.doc, from, to)) {
        tr.removeMark(from, to, linkType).addMark(from, to, mark);
    } else {
        tr.replaceWith(from, to, state.schema.text(text, [mark]));
    }
    return tr;
}

/** Removes the link mark over a range (clamped to the document); null for an empty range. */
export function removeLinkTransaction(state: EditorState, range: { from: number; to: number }): Transaction | null {
    const size = state.doc.content.size;
    const from = Math.max(0, Math.min(range.from, size));
    const to = Math.max(0, Math.min(range.to, size));
    if (from >= to) return null;
    return state.tr.removeMark(from, to, state.schema.marks.link);
}
