// Words and characters of a text, as the page counts them everywhere (the editor's count
// line, linked work without a count from the core).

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
