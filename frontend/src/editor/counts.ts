// Word and character counts of the document.
import type { EditorView } from "prosemirror-view";
import type { Node as PMNode } from "prosemirror-model";
import { countTextBlocks } from "./markdown";
import { pageCount } from "./pagination";
import { setText } from "../ui";
import { countWords } from "./wordcount";

export { countWords };

/** Each top-level block's counts, kept while the block lives. */
const blockCounts = new WeakMap<PMNode, { words: number; chars: number }>();

/**
 * The counts of the document's count text (`countWords(documentCountText(doc))`), added up
 * from its top-level blocks: a word never spans the line break between two blocks, so only
 * the blocks an edit replaced are counted again.
 */
export function documentCounts(doc: PMNode): { words: number; chars: number } {
    const { blocks, separators } = countTextBlocks(doc);
    let words = 0;
    let chars = separators;
    for (const { node, text } of blocks) {
        let counts = blockCounts.get(node);
        if (!counts) {
            counts = countWords(text);
            blockCounts.set(node, counts);
        }
        words += counts.words;
        chars += counts.chars;
    }
    return { words, chars };
}

export function countLine(words: number, chars: number, pages: number): string {
    return `${words} ${words === 1 ? "word" : "words"} · ${chars} chars · ${pages} ${pages === 1 ? "page" : "pages"}`;
}

// ---------------------------------------------------------------------------
// The count line of the editor's footer

export interface CountsPage {
    state: { editorView: unknown; wordCount: number; charCount: number };
    elements: { wordCount: HTMLElement | null };
    actions: { renderWritingState?(): void };
}

function countedView(page: CountsPage): EditorView | null {
    return (page.state.editorView as EditorView | null) ?? null;
}

export function renderCountLine(page: CountsPage): void {
    const view = countedView(page);
    const pages = view ? pageCount(view.state) : 0;
    const line = page.elements.wordCount;
    if (line) setText(line, countLine(page.state.wordCount, page.state.charCount, pages));
}

/** Counts the editor's document (0 without an editor) and shows the count line. */
export function refreshCounts(page: CountsPage): void {
    const view = countedView(page);
    if (!view) {
        page.state.wordCount = 0;
        page.state.charCount = 0;
    } else {
        const { words, chars } = documentCounts(view.state.doc);
        page.state.wordCount = words;
        page.state.charCount = chars;
    }
    renderCountLine(page);
    page.actions.renderWritingState?.();
}
