// The guards that work on the document itself: what a paste of the page's own clipboard
// puts in place of the selection, and the plugin that keeps the document unchanged while
// editing is not allowed.
import { Plugin, PluginKey, type EditorState, type Transaction } from "prosemirror-state";
import { Slice, Fragment, type Node as PMNode, type Schema } from "prosemirror-model";
import type { EditorView } from "prosemirror-view";
import { ALLOW_WHILE_LOCKED } from "./permissions";

/** A slice of paragraphs, one per line of `text`. */
export function textSlice(schema: Schema, text: string): Slice {
    const lines = text.replace(/\r\n?/g, "\n").split("\n");
    if (lines.length === 1) return new Slice(Fragment.from(schema.text(lines[0]!)), 0, 0);
    const paragraphs = lines.map((line) => schema.nodes.paragraph!.create(null, line ? schema.text(line) : null));
    return new Slice(Fragment.from(paragraphs), 1, 1);
}

/** Text of several lines as one: each line trimmed, the blank ones left out, joined by blanks. */
function oneLine(text: string): string {
    const lines = text.split(/\r\n?|\n/);
    return lines.length === 1 ? text : lines.map((line) => line.trim()).filter(Boolean).join(" ");
}

/**
 * A slice as one line of inline content: the inline content of its textblocks (in lists,
 * quotes and tables too) with its marks, a blank between two blocks and in place of a line
 * break.
 */
function inlineSlice(schema: Schema, slice: Slice): Slice {
    const nodes: PMNode[] = [];
    const push = (node: PMNode) => {
        const last = nodes[nodes.length - 1];
        if (!last?.isText || !node.isText || !last.sameMarkup(node)) nodes.push(node);
        else nodes[nodes.length - 1] = schema.text(last.text! + node.text!, node.marks);
    };
    const inline = (node: PMNode) => push(node.type === schema.nodes.hard_break ? schema.text(" ") : node);
    if (slice.content.firstChild?.isInline) slice.content.forEach(inline);
    slice.content.descendants((node) => {
        if (node.isInline) return false;
        if (!node.isTextblock) return true;
        if (node.childCount === 0) return false;
        if (nodes.length > 0) push(schema.text(" "));
        node.content.forEach(inline);
        return false;
    });
    return new Slice(Fragment.fromArray(nodes), 0, 0);
}

/**
 * What a paste puts in place of the selection. A table cell holds one line of inline
 * content, never paragraphs: pasted into one cell, several lines or blocks would close the
 * cell and split the table there, so they become one line, their breaks blanks, as the
 * stored table writes a cell's white space.
 */
export function pastedSlice(state: EditorState, slice: Slice | null, text: string): Slice {
    const { $from, $to } = state.selection;
    if ($from.parent.type !== state.schema.nodes.table_cell || !$from.sameParent($to)) return slice ?? textSlice(state.schema, text);
    if (slice) return inlineSlice(state.schema, slice);
    const line = oneLine(text);
    return line ? textSlice(state.schema, line) : Slice.empty;
}

/**
 * Puts the page's own clipboard (a slice copied in the editor, or else its text) in place
 * of the editor's selection; false when the clipboard is empty.
 */
export function pasteIntoEditor(view: EditorView, clipboardSlice: unknown, clipboardText: string): boolean {
    const slice = clipboardSlice instanceof Slice ? clipboardSlice : null;
    if (!slice && !clipboardText) return false;
    const tr = view.state.tr.replaceSelection(pastedSlice(view.state, slice, clipboardText));
    view.dispatch(tr.scrollIntoView());
    view.focus();
    return true;
}

/**
 * Keeps the document unchanged while editing is not allowed, whatever the input path:
 * the view is not editable then, and document changes are refused at the state.
 */
export function editingGuardPlugin(canEdit: () => boolean): Plugin {
    return new Plugin({
        key: new PluginKey("inkwarden-editing-guard"),
        filterTransaction: (tr: Transaction) => !tr.docChanged || tr.getMeta(ALLOW_WHILE_LOCKED) === true || canEdit(),
        props: {
            editable: () => canEdit(),
        },
    });
}
