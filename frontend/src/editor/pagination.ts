// Page layout of the editor: a stand-in until the page-break measurement lands. It keeps
// the plugin's place in the editor and answers one page for an open document.
import { Plugin, PluginKey, type EditorState } from "prosemirror-state";

export const paginationKey = new PluginKey("editorPagination");

export function paginationPlugin(): Plugin {
    return new Plugin({ key: paginationKey });
}

/** Pages of the document: at least 1 while an editor exists, 0 without one. */
export function pageCount(state: EditorState | null | undefined): number {
    return state ? 1 : 0;
}

/** Whether a transaction carried new page breaks. */
export function carriesPageBreaks(meta: unknown): boolean {
    return Boolean(meta && typeof meta === "object" && (meta as { setBreaks?: unknown }).setBreaks);
}
