// Word and character counts of the document.
import type { EditorView } from "prosemirror-view";
import type { Node as PMNode } from "prosemirror-model";
import { countTextBlocks } from "./markdown";
import { pageCount } from "./pagination";
import { setText } from "../ui";

// A word: letters or digits, joined by single apostrophes or hyphens to more of them
// (/[\p{L}\p{N}]+(?:['\u2019-][\p{L}\p{N}]+)*/gu). The count walks the text once, with
// ASCII decided by its code and any other code point by the pattern's character class:
// opening a long document counts every block.
const LETTER_OR_DIGIT = /^[\p{L}\p{N}]$/u;

/** Whether a surrogate pair (one code point in two code units) starts at `i`. */
function pairAt(text: string, i: number): boolean {
    const c = text.charCodeAt(i);
    return c >= 0xd800 && c <= 0xdbff && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00;
}

/** The length (1 or 2) of the letter or digit at `i`, or 0 when none starts there. */
function wordCharAt(text: string, i: number): number {
    const c = text.charCodeAt(i);
    if (c < 0x80) return (c >= 0x30 && c <= 0x39) || ((c | 0x20) >= 0x61 && (c | 0x20) <= 0x7a) ? 1 : 0;
    const length = pairAt(text, i) ? 2 : 1;
    return LETTER_OR_DIGIT.test(text.slice(i, i + length)) ? length : 0;
}

const isJoiner = (c: number) => c === 0x27 || c === 0x2019 || c === 0x2d;

export function countWords(text: string): { words: number; chars: number } {
    const value = text ?? "";
    const n = value.length;
    let words = 0;
    let pairs = 0;
    for (let i = 0; i < n; ) {
        let w = wordCharAt(value, i);
        if (w === 0) {
            const pair = pairAt(value, i);
            if (pair) pairs += 1;
            i += pair ? 2 : 1;
            continue;
        }
        words += 1;
        for (;;) {
            if (w === 2) pairs += 1;
            i += w;
            w = i < n ? wordCharAt(value, i) : 0;
            if (w > 0) continue;
            if (i + 1 < n && isJoiner(value.charCodeAt(i))) {
                const next = wordCharAt(value, i + 1);
                if (next > 0) {
                    i += 1;
                    w = next;
                    continue;
                }
            }
            break;
        }
    }
    // Characters are code points: a surrogate pair counts once.
    return { words, chars: n - pairs };
}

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
