// The writer of the stored form: turns an editor document into CommonMark with pipe
// tables and the bracketed markers of our own, such that the reader gives back the same
// document. No Markdown library writes text that reads back exactly: their escaping
// misses the places where a line, a word or a delimiter run takes another meaning from
// its neighbours, so the writer is our own, written against the reader's rules:
//
// - Text escapes every character that could start inline syntax; at the start of a
//   line also those that could start a block. Blanks at the ends of a line, which the
//   reader trims, and line breaks inside text are written as character references.
// - Emphasis delimiters are placed so that the reader sees them open and close where the
//   marks do: the two kinds of emphasis open at once never share a delimiter character,
//   a closing run is never followed directly by an opening run of the same character,
//   and where a neighbour would keep a run from opening or closing, that neighbouring
//   character is written as a character reference, which the reader counts as
//   punctuation.
// - Hard breaks end a line with a backslash; a break that ends a block, or after which
//   an emphasis closes, is followed by a closing marker of a mark that is not open,
//   which the reader consumes without effect, so that the line is not empty.
// - A heading holds one line: its hard breaks are written as a line-feed reference,
//   which the reader turns back into hard breaks.
import { type Mark, type MarkType, Node as PMNode } from "prosemirror-model";
import { DEFAULT_HIGHLIGHT_COLOR, normalizeFontKey, normalizeFontSize, normalizeHighlightColor } from "./schema";

export const TAB_MARKER = "[inkwarden-tab]";
const ESCAPED_TAB_MARKER = "\\[inkwarden-tab\\]";

// ---------------------------------------------------------------------------
// Characters as the reader classifies them

/** White space as the reader's emphasis rules see it. */
function isReaderSpace(code: number): boolean {
    return (
        code === 0x09 ||
        code === 0x0a ||
        code === 0x0b ||
        code === 0x0c ||
        code === 0x0d ||
        code === 0x20 ||
        code === 0xa0 ||
        code === 0x1680 ||
        (code >= 0x2000 && code <= 0x200a) ||
        code === 0x202f ||
        code === 0x205f ||
        code === 0x3000
    );
}

/** White space that a line's trimming removes (the reader trims with String.prototype.trim). */
const trimmedSpace = /^\s$/u;

/** Tabs and line breaks are written as markers and references, never as white space. */
function writtenAsMarkup(code: number): boolean {
    return code === 0x09 || code === 0x0a || code === 0x0d;
}

function isEdgeSpace(ch: string, code: number): boolean {
    if (writtenAsMarkup(code)) return false;
    return isReaderSpace(code) || trimmedSpace.test(ch);
}

function startsWithEdgeSpace(text: string): boolean {
    const code = text.charCodeAt(0);
    if (code > 0x20 && code < 0x7f) return false;
    const first = firstChar(text);
    return isEdgeSpace(first, first.codePointAt(0)!);
}

function endsWithEdgeSpace(text: string): boolean {
    const code = text.charCodeAt(text.length - 1);
    if (code > 0x20 && code < 0x7f) return false;
    const last = lastChar(text);
    return isEdgeSpace(last, last.codePointAt(0)!);
}

const punctuation = /^[\p{P}\p{S}]$/u;

function isReaderPunct(ch: string, code: number): boolean {
    if (code < 0x80) {
        return (
            (code >= 0x21 && code <= 0x2f) ||
            (code >= 0x3a && code <= 0x40) ||
            (code >= 0x5b && code <= 0x60) ||
            (code >= 0x7b && code <= 0x7e)
        );
    }
    return punctuation.test(ch);
}

/** Whether the reader decodes `&#code;` to the character itself. */
function referable(code: number): boolean {
    if (code >= 0xd800 && code <= 0xdfff) return false;
    if (code >= 0xfdd0 && code <= 0xfdef) return false;
    if ((code & 0xffff) === 0xffff || (code & 0xffff) === 0xfffe) return false;
    if (code <= 0x08 || code === 0x0b || (code >= 0x0e && code <= 0x1f) || (code >= 0x7f && code <= 0x9f)) return false;
    return code <= 0x10ffff;
}

/** The neighbour class of a written character, for the emphasis rules. */
const enum Side {
    Space,
    Punct,
    Other,
}

function sideOf(ch: string): Side {
    return sideOfCode(ch.codePointAt(0)!, ch);
}

/** The neighbour class of the character `ch` with code point `code` (`ch` is looked at only past ASCII). */
function sideOfCode(code: number, ch: string): Side {
    if (writtenAsMarkup(code)) return Side.Punct;
    if (isReaderSpace(code)) return Side.Space;
    return isReaderPunct(ch, code) ? Side.Punct : Side.Other;
}

// ---------------------------------------------------------------------------
// Text

/** Text without any of these is written as it stands (its ends aside). */
const mayNeedEscape = /[\\`*_[\]<~&\t\n\r]/;

/**
 * Whether `text` holds a character that `mayNeedEscape` finds. Texts of a few characters
 * are looked at a character at a time, which costs less than a search; past eight
 * characters the search costs less.
 */
function mayNeedEscapeText(text: string): boolean {
    if (text.length > 8) return mayNeedEscape.test(text);
    for (let i = 0; i < text.length; i += 1) {
        const code = text.charCodeAt(i);
        if (code < 0x5b) {
            // & * < tab LF CR
            if (code === 0x26 || code === 0x2a || code === 0x3c || code === 0x09 || code === 0x0a || code === 0x0d) return true;
        } else if (code <= 0x60) {
            // [ \ ] _ ` (not ^)
            if (code !== 0x5e) return true;
        } else if (code === 0x7e) return true;
    }
    return false;
}

/** Characters escaped wherever they stand in text. */
const inlineSpecial = /[\\`*_[\]<~]|&(?=#?[0-9A-Za-z]+;)|[\t\n\r]/g;

function escapeInlineChar(ch: string): string {
    switch (ch) {
        case "\t":
            return ESCAPED_TAB_MARKER;
        case "\n":
            return "&#10;";
        case "\r":
            return "&#13;";
        default:
            return `\\${ch}`;
    }
}

function escapeInline(text: string): string {
    return text.replace(inlineSpecial, escapeInlineChar);
}

/** Escapes `text` from `from` to `to`, looking past `to` where an entity might go on. */
function escapeRange(text: string, from: number, to: number): string {
    let out = "";
    let pos = from;
    inlineSpecial.lastIndex = from;
    for (let match = inlineSpecial.exec(text); match && match.index < to; match = inlineSpecial.exec(text)) {
        out += text.slice(pos, match.index) + escapeInlineChar(match[0]);
        pos = match.index + match[0].length;
    }
    inlineSpecial.lastIndex = 0;
    return out + text.slice(pos, to);
}

/** Characters that could start a block when they begin a line. */
const lineStartSpecial = new Set(["#", ">", "-", "+", "=", "|", ":"]);
const orderedMarkerLike = /^[0-9]+[.)]/;

function reference(ch: string): string {
    const code = ch.codePointAt(0)!;
    if (writtenAsMarkup(code)) return escapeInline(ch);
    return referable(code) ? `&#${code};` : escapeInline(ch);
}

// How the first and last characters of a run of text must be written, as bits.
/** The first character as a character reference. */
const REF_FIRST = 1;
/** The last character as a character reference. */
const REF_LAST = 2;
/** The text begins a line: characters that begin a block are escaped. */
const LINE_START = 4;
/** The text follows a bracket: `(` and `:` there would make a link or a definition. */
const AFTER_BRACKET = 8;
/** The text precedes a bracket: `!` there would make an image. */
const BEFORE_BRACKET = 16;
/** The text ends a heading's line: a `#` there would be read as a closing sequence. */
const LINE_END_HASH = 32;
/** The text holds a character that may need escaping (looked for once, as the text is laid out). */
const ESCAPES = 64;

function firstChar(text: string): string {
    const code = text.charCodeAt(0);
    return code >= 0xd800 && code <= 0xdbff && text.length > 1 ? text.slice(0, 2) : text.slice(0, 1);
}

function lastChar(text: string): string {
    const code = text.charCodeAt(text.length - 1);
    return code >= 0xdc00 && code <= 0xdfff && text.length > 1 ? text.slice(-2) : text.slice(-1);
}

/** Whether a line beginning with this character could begin a block. */
function startsBlockAt(code: number): boolean {
    // # > - + = | : and digits (which may begin "1." or "1)").
    return code === 0x23 || code === 0x3e || code === 0x2d || code === 0x2b || code === 0x3d || code === 0x7c || code === 0x3a || (code >= 0x30 && code <= 0x39);
}

/** Writes a run of text with the treatment of its ends given by `edges` (bits above). */
function writeText(text: string, edges: number): string {
    if (!text) return "";
    if ((edges & ESCAPES) === 0) {
        if (edges === 0) return text;
        // Nothing inside needs escaping: the text stands as it is unless one of its ends
        // takes another meaning where it stands.
        if ((edges & (REF_FIRST | REF_LAST)) === 0) {
            const head = text.charCodeAt(0);
            const tail = text.charCodeAt(text.length - 1);
            if (
                ((edges & LINE_START) === 0 || !startsBlockAt(head)) &&
                ((edges & AFTER_BRACKET) === 0 || (head !== 0x28 && head !== 0x3a)) &&
                ((edges & BEFORE_BRACKET) === 0 || tail !== 0x21) &&
                ((edges & LINE_END_HASH) === 0 || tail !== 0x23)
            ) {
                return text;
            }
        }
    }
    // Where the text holds nothing to escape, its stretches between the ends are written
    // as they stand, without a search.
    const escapes = (edges & ESCAPES) !== 0;
    let from = 0;
    let head = "";
    if ((edges & LINE_START) !== 0 && (edges & REF_FIRST) === 0) {
        const marker = orderedMarkerLike.exec(text);
        if (marker) {
            // "1) x" and "1. x" begin a list: the delimiter after the digits is escaped.
            const digits = marker[0].length - 1;
            from = digits + 1;
            head = text.slice(0, digits) + (from === text.length && (edges & REF_LAST) !== 0 ? reference(text[digits]!) : `\\${text[digits]}`);
            if (from === text.length) return head;
        }
    }
    const first = from === 0 ? firstChar(text) : "";
    const last = lastChar(text);
    const lastFrom = text.length - last.length;
    if (first && first.length === text.length) {
        // One character: both ends at once.
        if ((edges & (REF_FIRST | REF_LAST)) !== 0) return reference(first);
        if ((edges & LINE_START) !== 0 && lineStartSpecial.has(first)) return `\\${first}`;
        if ((edges & AFTER_BRACKET) !== 0 && (first === "(" || first === ":")) return `\\${first}`;
        if (((edges & BEFORE_BRACKET) !== 0 && first === "!") || ((edges & LINE_END_HASH) !== 0 && first === "#")) return `\\${first}`;
        return escapes ? escapeRange(text, 0, text.length) : text;
    }
    if (first) {
        if ((edges & REF_FIRST) !== 0) head = reference(first);
        else if ((edges & LINE_START) !== 0 && lineStartSpecial.has(first)) head = `\\${first}`;
        else if ((edges & AFTER_BRACKET) !== 0 && (first === "(" || first === ":")) head = `\\${first}`;
        else head = escapes ? escapeRange(text, 0, first.length) : first;
        from = first.length;
    }
    let tail: string;
    if ((edges & REF_LAST) !== 0) tail = reference(last);
    else if (((edges & BEFORE_BRACKET) !== 0 && last === "!") || ((edges & LINE_END_HASH) !== 0 && last === "#")) tail = `\\${last}`;
    else tail = escapes ? escapeRange(text, lastFrom, text.length) : last;
    return head + (escapes ? escapeRange(text, from, lastFrom) : text.slice(from, lastFrom)) + tail;
}

// ---------------------------------------------------------------------------
// Link addresses and titles

const bareDestination = /^[^\s<>()\\&\x00-\x1f\x7f]+$/;

function percentEncodeControls(text: string): string {
    return text.replace(/[\x00-\x1f\x7f]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase().padStart(2, "0")}`);
}

function writeDestination(href: string): string {
    if (bareDestination.test(href)) return href;
    return `<${percentEncodeControls(href).replace(/[\\<>&]/g, "\\$&")}>`;
}

function writeTitle(title: string | null | undefined): string {
    if (!title) return "";
    const escaped = title
        .replace(/[\\"]|&(?=#?[0-9A-Za-z]+;)/g, "\\$&")
        .replace(/[\n\r]/g, (c) => `&#${c.charCodeAt(0)};`);
    return ` "${escaped}"`;
}

// ---------------------------------------------------------------------------
// Inline content

const enum Kind {
    Text,
    Code,
    Break,
    Image,
}

const NO_MARKS: readonly Mark[] = [];

// What `readAtom` found on the inline node it read last, besides its kind.
let readLink: Mark | null = null;
/** The emphasis marks on the node, as EM and STRONG bits. */
let readEmphasis = 0;
/** The marks written as bracketed markers. */
let readMarkers: readonly Mark[] = NO_MARKS;

/** An emphasis mark as a bit, so that a set of them is a number. */
const EM = 1;
const STRONG = 2;
type Emphasis = typeof EM | typeof STRONG;

interface OpenEmphasis {
    mark: Emphasis;
    char: "*" | "_";
    /** The delimiter run written for it. */
    run: string;
}

/** The opening markers written so far, by mark type and attribute value. */
const highlightOpenings = new Map<unknown, string>();
const fontOpenings = new Map<unknown, string>();
const sizeOpenings = new Map<unknown, string>();

function markerOpening(mark: Mark): string {
    let known: Map<unknown, string>;
    let value: unknown;
    switch (mark.type.name) {
        case "underline":
            return "[u]";
        case "highlight":
            known = highlightOpenings;
            value = mark.attrs.color;
            break;
        case "font_family":
            known = fontOpenings;
            value = mark.attrs.family;
            break;
        default:
            known = sizeOpenings;
            value = mark.attrs.size;
    }
    let opening = known.get(value);
    if (opening === undefined) {
        opening = writeOpening(mark);
        known.set(value, opening);
    }
    return opening;
}

function writeOpening(mark: Mark): string {
    switch (mark.type.name) {
        case "underline":
            return "[u]";
        case "highlight": {
            const color = normalizeHighlightColor(mark.attrs.color);
            return color === DEFAULT_HIGHLIGHT_COLOR ? "[highlight]" : `[highlight=${color}]`;
        }
        case "font_family":
            return `[font=${normalizeFontKey(mark.attrs.family)}]`;
        default:
            return `[size=${normalizeFontSize(mark.attrs.size)}]`;
    }
}

function markerClosing(type: MarkType): string {
    switch (type.name) {
        case "underline":
            return "[/u]";
        case "highlight":
            return "[/highlight]";
        case "font_family":
            return "[/font]";
        default:
            return "[/size]";
    }
}

/** Reads an inline node: returns its kind, and sets `readLink`, `readEmphasis` and `readMarkers`. */
function readAtom(node: PMNode): Kind {
    const marks = node.marks;
    if (marks.length === 0) {
        readLink = null;
        readEmphasis = 0;
        readMarkers = NO_MARKS;
        return node.isText ? Kind.Text : node.type.name === "image" ? Kind.Image : Kind.Break;
    }
    let link: Mark | null = null;
    let emphasis = 0;
    let code = false;
    let markerCount = 0;
    for (let i = 0; i < marks.length; i += 1) {
        const mark = marks[i]!;
        switch (mark.type.name) {
            case "link":
                link = mark;
                break;
            case "em":
                emphasis |= EM;
                break;
            case "strong":
                emphasis |= STRONG;
                break;
            case "code":
                code = true;
                break;
            default:
                markerCount += 1;
        }
    }
    readLink = link;
    readEmphasis = emphasis;
    // Where every mark is a marker, the node's own mark list serves.
    readMarkers = markerCount === 0 ? NO_MARKS : markerCount === marks.length ? marks : markersOf(marks);
    return node.isText ? (code ? Kind.Code : Kind.Text) : node.type.name === "image" ? Kind.Image : Kind.Break;
}

/** The marks among `marks` written as bracketed markers. */
function markersOf(marks: readonly Mark[]): Mark[] {
    const markers: Mark[] = [];
    for (let i = 0; i < marks.length; i += 1) {
        const name = marks[i]!.type.name;
        if (name !== "link" && name !== "em" && name !== "strong" && name !== "code") markers.push(marks[i]!);
    }
    return markers;
}

/**
 * Writes inline code. The reader takes one blank off each end of a span's content when
 * both ends are blanks, so such content, and content that begins or ends with a backtick,
 * is written with a blank added at each end. The reader's test for that does not pass line
 * separators (U+2028, U+2029): content holding them is written as several spans, joined by
 * a marker without effect, which the reader reads as one stretch of code.
 */
function writeCode(text: string, markers: readonly Mark[]): string {
    // Code is literal: tabs go in as the marker text, which the reader turns back.
    const content = text.replace(/\t/g, TAB_MARKER).replace(/[\n\r]/g, " ");
    if (/[\u2028\u2029]/.test(content) && codeNeedsPadding(content)) {
        const parts = content.split(/([\u2028\u2029])/).filter((part) => part !== "");
        return parts.map(writeCodeSpan).join(fillerMarker(markers));
    }
    return writeCodeSpan(content);
}

function codeNeedsPadding(content: string): boolean {
    return content.startsWith("`") || content.endsWith("`") || /^ (.+) $/.test(content);
}

function writeCodeSpan(content: string): string {
    let longest = 0;
    let run = 0;
    for (let i = 0; i < content.length; i += 1) {
        if (content.charCodeAt(i) === 0x60) {
            run += 1;
            if (run > longest) longest = run;
        } else run = 0;
    }
    const fence = "`".repeat(longest + 1);
    return codeNeedsPadding(content) ? `${fence} ${content} ${fence}` : `${fence}${content}${fence}`;
}

function writeImage(node: PMNode): string {
    // An image's text is an attribute, not document text: a tab in it is a reference.
    const alt = node.attrs.alt ? (node.attrs.alt as string).replace(inlineSpecial, (ch) => (ch === "\t" ? "&#9;" : escapeInlineChar(ch))) : "";
    return `![${alt}](${writeDestination(node.attrs.src ?? "")}${writeTitle(node.attrs.title)})`;
}

function sameMark(a: Mark | null, b: Mark | null): boolean {
    return a === b || (a !== null && b !== null && a.eq(b));
}

/**
 * Whether, of the two emphases that begin together at `index` within the link `link`, the
 * plain one ends first, so that the strong one lasts longer.
 */
function emEndsFirst(children: readonly PMNode[], index: number, link: Mark | null): boolean {
    for (let i = index + 1; i < children.length; i += 1) {
        readAtom(children[i]!);
        const sameLink = sameMark(readLink, link);
        const em = sameLink && (readEmphasis & EM) !== 0;
        const strong = sameLink && (readEmphasis & STRONG) !== 0;
        if (!em || !strong) return !em && strong;
    }
    return false;
}

function markOfType(marks: readonly Mark[], type: MarkType): Mark | null {
    for (let i = 0; i < marks.length; i += 1) if (marks[i]!.type === type) return marks[i]!;
    return null;
}

function usesAsterisk(open: OpenEmphasis[]): boolean {
    for (let i = 0; i < open.length; i += 1) if (open[i]!.char === "*") return true;
    return false;
}

/** A line-feed reference in a heading stands for a hard break. */
const HEADING_BREAK = "&#10;";

/** A marker the reader consumes without effect where `markers` are open. */
function fillerMarker(markers: readonly Mark[]): string {
    return markers.some((mark) => mark.type.name === "underline") ? "[u]" : "[/u]";
}

// A textblock is first laid out as a row of pieces, in arrays kept from block to block:
// text, markup, and the markup whose ends matter beyond being punctuation (the edges of
// the block, a line break, an emphasis delimiter run). Then the ends of each text are
// decided from its neighbours, and the row is written out.
const enum PieceKind {
    /** Markup whose ends are punctuation: markers, brackets, code, images. */
    Markup,
    /** Document text, written with the treatment of its ends in `pieceEdges`. */
    Text,
    /** The start or end of the block: white space to its neighbour. */
    Edge,
    /** A hard break ending a line: punctuation before it, a line start after it. */
    Break,
    /** An emphasis delimiter run that opens. */
    Open,
    /** An emphasis delimiter run that closes. */
    Close,
}

const pieceText: string[] = [];
const pieceKind: PieceKind[] = [];
const pieceEdges: number[] = [];
/** The indices of the delimiter runs among the pieces, in order. */
const delimiterIndices: number[] = [];
let pieceCount = 0;
/** The emphasis runs open, outermost first. */
const openRuns: OpenEmphasis[] = [];
let delimiterCount = 0;

/** Where the text being laid out stands: a heading's one line, after an alignment marker. */
let layoutOneLine = false;
let layoutAfterBracket = false;

function pushPiece(text: string, kind: PieceKind, edges = 0): void {
    // A text's neighbours are both known once the piece after it comes.
    if (pieceCount > 1 && pieceKind[pieceCount - 1] === PieceKind.Text) settleTextEnds(pieceCount - 1, kind, text);
    pieceText[pieceCount] = text;
    pieceKind[pieceCount] = kind;
    pieceEdges[pieceCount] = edges;
    if (kind === PieceKind.Open || kind === PieceKind.Close) delimiterIndices[delimiterCount++] = pieceCount;
    pieceCount += 1;
}

/**
 * Decides how the ends of the text at `index` are written, from its neighbours (bits
 * above). A bit is set only where the character at that end takes another meaning there,
 * so that most texts are written as they stand.
 */
function settleTextEnds(index: number, after: PieceKind, next: string): void {
    const text = pieceText[index]!;
    const before = pieceKind[index - 1]!;
    const oneLine = layoutOneLine;
    const afterBracket = layoutAfterBracket;
    const head = text.charCodeAt(0);
    const tail = text.charCodeAt(text.length - 1);
    const startsLine = before === PieceKind.Edge ? !afterBracket : before === PieceKind.Break;
    const endsLine = after === PieceKind.Edge || after === PieceKind.Break;
    let edges = pieceEdges[index]!;
    if ((startsLine || before === PieceKind.Edge) && startsWithEdgeSpace(text)) edges |= REF_FIRST;
    if (endsLine && endsWithEdgeSpace(text)) edges |= REF_LAST;
    if (startsLine && !oneLine && startsBlockAt(head)) edges |= LINE_START;
    if ((head === 0x28 || head === 0x3a) && (before === PieceKind.Edge ? afterBracket : before === PieceKind.Markup && endsWithBracket(pieceText[index - 1]!))) {
        edges |= AFTER_BRACKET;
    }
    if (tail === 0x21 && after === PieceKind.Markup && next.charCodeAt(0) === 0x5b) edges |= BEFORE_BRACKET;
    if (tail === 0x23 && oneLine && after === PieceKind.Edge && !afterBracket) edges |= LINE_END_HASH;
    if ((edges & (REF_FIRST | REF_LAST)) !== 0 && singleChar(text)) edges |= REF_FIRST | REF_LAST;
    pieceEdges[index] = edges;
}

const BACKSLASH_BREAK = "\\\n";

/** Whether the text the last call of `writeInline` wrote begins like a link definition. */
let writtenDefinitionLike = false;

const EM_STAR: OpenEmphasis = { mark: EM, char: "*", run: "*" };
const EM_UNDERSCORE: OpenEmphasis = { mark: EM, char: "_", run: "_" };
const STRONG_STAR: OpenEmphasis = { mark: STRONG, char: "*", run: "**" };
const STRONG_UNDERSCORE: OpenEmphasis = { mark: STRONG, char: "_", run: "__" };

function openEmphasis(mark: Emphasis, char: "*" | "_"): OpenEmphasis {
    if (mark === EM) return char === "*" ? EM_STAR : EM_UNDERSCORE;
    return char === "*" ? STRONG_STAR : STRONG_UNDERSCORE;
}

function endsWithBracket(markup: string): boolean {
    return markup.charCodeAt(markup.length - 1) === 0x5d;
}

function singleChar(text: string): boolean {
    return text.length === 1 || (text.length === 2 && text.charCodeAt(0) >= 0xd800 && text.charCodeAt(0) <= 0xdbff);
}

function firstSideAt(index: number): Side {
    switch (pieceKind[index]) {
        case PieceKind.Text: {
            if ((pieceEdges[index]! & REF_FIRST) !== 0) return Side.Punct;
            const text = pieceText[index]!;
            const code = text.charCodeAt(0);
            return code < 0x80 ? sideOfCode(code, "") : sideOf(firstChar(text));
        }
        case PieceKind.Edge:
            return Side.Space;
        default:
            return Side.Punct;
    }
}

function lastSideAt(index: number): Side {
    switch (pieceKind[index]) {
        case PieceKind.Text: {
            if ((pieceEdges[index]! & REF_LAST) !== 0) return Side.Punct;
            const text = pieceText[index]!;
            const code = text.charCodeAt(text.length - 1);
            return code < 0x80 ? sideOfCode(code, "") : sideOf(lastChar(text));
        }
        case PieceKind.Edge:
        case PieceKind.Break:
            return Side.Space;
        default:
            return Side.Punct;
    }
}

/** Makes a neighbouring text's end (`REF_FIRST` or `REF_LAST`) count as punctuation; false when it is no text. */
function referEnd(index: number, end: number): boolean {
    if (pieceKind[index] !== PieceKind.Text) return false;
    const edges = pieceEdges[index]!;
    if ((edges & end) !== 0) return false;
    // A single character is both ends at once.
    pieceEdges[index] = singleChar(pieceText[index]!) ? edges | REF_FIRST | REF_LAST : edges | end;
    return true;
}

/**
 * Sees that every delimiter run opens or closes as meant, turning neighbouring
 * characters into references where needed. A reference can make a neighbour of another
 * run punctuation in turn, so this repeats until nothing changes.
 */
function settleDelimiters(): void {
    for (let pass = 0; pass < pieceCount + 1; pass += 1) {
        let changed = false;
        for (let d = 0; d < delimiterCount; d += 1) {
            const i = delimiterIndices[d]!;
            const underscore = pieceText[i]!.charCodeAt(0) === 0x5f;
            if (pieceKind[i] === PieceKind.Open) {
                // What follows an opening run must not be white space (a reference is punctuation)...
                let after = firstSideAt(i + 1);
                if (after === Side.Space && referEnd(i + 1, REF_FIRST)) {
                    changed = true;
                    after = Side.Punct;
                }
                // ...and before it, white space or punctuation where the run is an underscore
                // or what follows is punctuation.
                if ((underscore || after === Side.Punct) && lastSideAt(i - 1) === Side.Other) {
                    changed = referEnd(i - 1, REF_LAST) || changed;
                }
            } else {
                let before = lastSideAt(i - 1);
                if (before === Side.Space && referEnd(i - 1, REF_LAST)) {
                    changed = true;
                    before = Side.Punct;
                }
                if ((underscore || before === Side.Punct) && firstSideAt(i + 1) === Side.Other) {
                    changed = referEnd(i + 1, REF_FIRST) || changed;
                }
            }
        }
        if (!changed) return;
    }
}

/**
 * Writes a textblock's inline content. In a heading (`oneLine`) a hard break is a
 * line-feed reference; elsewhere it ends the line with a backslash. `afterBracket`: the
 * content follows an alignment marker on its line.
 */
function writeInline(block: PMNode, oneLine: boolean, afterBracket = false): string {
    const children = block.content.content;
    const count = children.length;
    writtenDefinitionLike = false;
    if (count === 0) return "";
    pieceCount = 0;
    delimiterCount = 0;
    layoutOneLine = oneLine;
    layoutAfterBracket = afterBracket;
    pushPiece("", PieceKind.Edge);
    const open = openRuns;
    if (open.length !== 0) open.length = 0;
    /** The emphasis marks open, as bits. */
    let openBits = 0;
    let link: Mark | null = null;
    let markers: readonly Mark[] = NO_MARKS;
    let afterBreak = false;

    for (let index = 0; index <= count; index += 1) {
        const ends = index === count;
        const node = ends ? null : children[index]!;
        const kind = node ? readAtom(node) : Kind.Text;
        const nextLink = node ? readLink : null;
        const emphasis = node ? readEmphasis : 0;
        const nextMarkers = node ? readMarkers : NO_MARKS;
        const linkChanges = !sameMark(link, nextLink);

        // Emphasis closes where its mark ends or the link around it changes; an outer
        // one that ends closes the inner ones too, which open again.
        let keep = open.length;
        for (let i = 0; i < open.length; i += 1) {
            if (ends || linkChanges || (emphasis & open[i]!.mark) === 0) {
                keep = i;
                break;
            }
        }
        let closingChar = "";
        if (keep < open.length) {
            if (afterBreak) pushPiece(fillerMarker(markers), PieceKind.Markup);
            while (open.length > keep) {
                const o = open.pop()!;
                openBits &= ~o.mark;
                pushPiece(o.run, PieceKind.Close);
                closingChar = o.char;
            }
        }
        if (linkChanges && link) {
            pushPiece(`](${writeDestination(link.attrs.href ?? "")}${writeTitle(link.attrs.title)})`, PieceKind.Markup);
            link = null;
            closingChar = "";
        }

        // Bracketed markers: close those that end, open those that begin.
        if (nextMarkers !== markers) {
            for (let m = markers.length - 1; m >= 0; m -= 1) {
                const mark = markers[m]!;
                const stays = markOfType(nextMarkers, mark.type);
                if (!stays || !stays.eq(mark)) {
                    pushPiece(markerClosing(mark.type), PieceKind.Markup);
                    closingChar = "";
                }
            }
            for (let m = 0; m < nextMarkers.length; m += 1) {
                const mark = nextMarkers[m]!;
                const was = markOfType(markers, mark.type);
                if (!was || !was.eq(mark)) {
                    pushPiece(markerOpening(mark), PieceKind.Markup);
                    closingChar = "";
                }
            }
            markers = nextMarkers;
        }

        if (node === null) {
            // A block may not end in a backslash break: the next line holds a marker without effect.
            if (afterBreak && pieceKind[pieceCount - 1] === PieceKind.Break) pushPiece(fillerMarker(markers), PieceKind.Markup);
            break;
        }

        if (linkChanges && nextLink) {
            pushPiece("[", PieceKind.Markup);
            link = nextLink;
            closingChar = "";
        }

        // Emphasis opens where its mark begins, the one that lasts longer outside. Two
        // open at once never share a character, and an opening run never directly
        // follows a closing run of the same character.
        const opens = emphasis & ~openBits;
        if (opens !== 0) {
            const openEm = (opens & EM) !== 0;
            const openStrong = (opens & STRONG) !== 0;
            let first: Emphasis = openEm ? EM : STRONG;
            if (openEm && openStrong && emEndsFirst(children, index, nextLink)) first = STRONG;
            let adjacent = closingChar;
            for (let k = 0; k < 2; k += 1) {
                const mark: Emphasis = k === 0 ? first : first === EM ? STRONG : EM;
                if (k === 1 && !(openEm && openStrong)) break;
                const char: "*" | "_" = adjacent === "*" || usesAsterisk(open) ? "_" : "*";
                const o = openEmphasis(mark, char);
                open.push(o);
                openBits |= mark;
                pushPiece(o.run, PieceKind.Open);
                adjacent = char;
            }
        }

        afterBreak = kind === Kind.Break && !oneLine;
        switch (kind) {
            case Kind.Text: {
                const text = node.text!;
                pushPiece(text, PieceKind.Text, mayNeedEscapeText(text) ? ESCAPES : 0);
                break;
            }
            case Kind.Code:
                pushPiece(writeCode(node.text!, markers), PieceKind.Markup);
                break;
            case Kind.Image:
                pushPiece(writeImage(node), PieceKind.Markup);
                break;
            default:
                if (oneLine) pushPiece(HEADING_BREAK, PieceKind.Markup);
                else pushPiece(BACKSLASH_BREAK, PieceKind.Break);
        }
    }
    pushPiece("", PieceKind.Edge);

    const last = pieceCount - 1;
    if (delimiterCount > 0) settleDelimiters();

    // Text never begins with a bracket (it is escaped), nor is any piece empty. Whether the
    // text reads as a link definition is known from its first pieces: looking at them
    // rather than at the whole text keeps a long text unflattened until the document's text
    // is joined.
    let undecided = pieceKind[1] === PieceKind.Markup && pieceText[1]!.charCodeAt(0) === 0x5b;
    writtenDefinitionLike = false;
    let out = "";
    for (let i = 1; i < last; i += 1) {
        // A text that needs no escape and nothing at its ends stands as it is.
        const edges = pieceEdges[i]!;
        out += edges !== 0 && pieceKind[i] === PieceKind.Text ? writeText(pieceText[i]!, edges) : pieceText[i]!;
        if (undecided) {
            const verdict = definitionLike(out);
            if (verdict !== null) {
                writtenDefinitionLike = verdict;
                undecided = false;
            }
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Blocks

/** A table cell's text on one line: white space made single blanks, `|` escaped. */
function writeCell(cell: PMNode): string {
    const text = cell.textBetween(0, cell.content.size, " ", " ").replace(/\s+/g, " ").trim();
    return escapeInline(text).replace(/\|/g, "\\|");
}

function writeTable(node: PMNode): string {
    const rows: string[][] = [];
    node.forEach((row) => {
        const cells: string[] = [];
        row.forEach((cell) => cells.push(writeCell(cell)));
        rows.push(cells);
    });
    const width = Math.max(1, ...rows.map((cells) => cells.length));
    const line = (cells: string[]) => {
        const padded = [...cells];
        while (padded.length < width) padded.push("");
        return `| ${padded.join(" | ")} |`;
    };
    const lines: string[] = [];
    rows.forEach((cells, index) => {
        lines.push(line(cells));
        if (index === 0) lines.push(line(Array.from({ length: width }, () => "---")));
    });
    return lines.join("\n");
}

const ALIGN_CLOSE = "[/align]";

function writeParagraph(node: PMNode): string {
    const align = node.attrs.align;
    if (align && align !== "left") return `[align=${align}]${writeInline(node, false, true)}${ALIGN_CLOSE}`;
    const text = writeInline(node, false);
    // A paragraph that begins "[label]:" is a link definition to the reader. A link's text
    // can end its label early only through a "]:" in inline code, which is literal there:
    // a marker without effect goes first.
    return writtenDefinitionLike ? `[/u]${text}` : text;
}

/**
 * Whether a text beginning with "[" reads as a link definition: its label ends at the first
 * unescaped "]", and a ":" follows. Null while `head`, the text's beginning, cannot tell.
 */
function definitionLike(head: string): boolean | null {
    for (let i = 1; i < head.length; i += 1) {
        const ch = head[i];
        if (ch === "\\") i += 1;
        else if (ch === "[") return false;
        else if (ch === "]") return i + 1 < head.length ? head[i + 1] === ":" : null;
    }
    return null;
}

function writeHeading(node: PMNode): string {
    const align = node.attrs.align;
    const hashes = "#".repeat(node.attrs.level);
    if (align && align !== "left") return `${hashes} [align=${align}]${writeInline(node, true, true)}${ALIGN_CLOSE}`;
    const content = writeInline(node, true);
    return content ? `${hashes} ${content}` : hashes;
}

/** A document node as JSON. */
export type NodeJson = {
    type: string;
    attrs?: Record<string, unknown>;
    content?: NodeJson[];
    marks?: unknown[];
    text?: string;
};

/**
 * A code block is read back as a left-aligned paragraph; its line breaks become hard
 * breaks, so that the lines survive the next write and read.
 */
export function codeBlockAsParagraph(node: NodeJson): NodeJson {
    const content: NodeJson[] = [];
    const lines = (node.content ?? []).map((child) => child.text ?? "").join("").split("\n");
    lines.forEach((line, index) => {
        if (index > 0) content.push({ type: "hard_break" });
        if (line) content.push({ type: "text", text: line });
    });
    return content.length ? { type: "paragraph", attrs: { align: "left" }, content } : { type: "paragraph", attrs: { align: "left" } };
}

/** A code block is written as the paragraph it is read back as. */
function codeBlockParagraph(node: PMNode): PMNode {
    return PMNode.fromJSON(node.type.schema, codeBlockAsParagraph(node.toJSON() as NodeJson));
}

/** The list markers of two lists in a row differ, or the reader joins them into one. */
type ListVariant = 0 | 1;

function prefixLines(text: string, first: string, rest: string): string {
    const lines = text.split("\n");
    for (let i = 0; i < lines.length; i += 1) {
        const line = lines[i]!;
        if (i === 0) lines[i] = line ? first + line : first.trimEnd();
        else lines[i] = line ? rest + line : "";
    }
    return lines.join("\n");
}

function writeListItem(item: PMNode, marker: string): string {
    const firstText = item.firstChild ? writeBlockNode(item.firstChild, 0) : "";
    const rest = writeBlocks(item, 1);
    let body: string;
    // An item whose first paragraph writes nothing has its marker alone on the line and
    // its other blocks right below, with no blank line: after a blank line the item would end.
    if (!firstText) body = rest ? `\n${rest}` : "";
    else body = rest ? `${firstText}\n\n${rest}` : firstText;
    return prefixLines(body, `${marker} `, " ".repeat(marker.length + 1));
}

/** The reader takes list numbers of at most nine digits. */
const LARGEST_LIST_NUMBER = 999_999_999;

function writeList(node: PMNode, variant: ListVariant): string {
    const items: string[] = [];
    if (node.type.name === "ordered_list") {
        const start = Math.max(0, Math.floor(Number(node.attrs.order ?? 1)));
        const delimiterChar = variant === 0 ? "." : ")";
        const lastNumber = start + node.childCount - 1;
        const numbered = lastNumber <= LARGEST_LIST_NUMBER;
        const width = String(numbered ? lastNumber : start).length;
        node.forEach((item, _offset, index) => {
            const number = String(numbered ? start + index : start);
            const pad = " ".repeat(Math.min(3, width - number.length));
            items.push(writeListItem(item, `${pad}${number}${delimiterChar}`));
        });
    } else {
        const bullet = variant === 0 ? "*" : "-";
        node.forEach((item) => items.push(writeListItem(item, bullet)));
    }
    return items.join("\n\n");
}

function isList(node: PMNode): boolean {
    return node.type.name === "bullet_list" || node.type.name === "ordered_list";
}

/** Writes one block; `variant` chooses a list's markers. */
function writeBlockNode(node: PMNode, variant: ListVariant): string {
    switch (node.type.name) {
        case "paragraph":
            return writeParagraph(node);
        case "heading":
            return writeHeading(node);
        case "horizontal_rule":
            return "---";
        case "code_block":
            return writeParagraph(codeBlockParagraph(node));
        case "table":
            return writeTable(node);
        case "blockquote": {
            const inner = writeBlocks(node, 0);
            if (!inner) return ">";
            return inner.split("\n").map((line) => (line ? `> ${line}` : ">")).join("\n");
        }
        case "bullet_list":
        case "ordered_list":
            return writeList(node, variant);
        default:
            return writeBlocks(node, 0);
    }
}

/**
 * Writes the blocks of `parent` from `from` on, separated by blank lines; blocks that
 * write nothing (empty paragraphs) are left out.
 */
function writeBlocks(parent: PMNode, from: number): string {
    const parts: string[] = [];
    let previous: PMNode | null = null;
    let previousVariant: ListVariant = 0;
    for (let i = from; i < parent.childCount; i += 1) {
        const node = parent.child(i);
        const variant = nextVariant(previous, node, previousVariant);
        const text = writeBlockNode(node, variant);
        if (!text) continue;
        parts.push(text);
        previous = node;
        previousVariant = variant;
    }
    return parts.join("\n\n");
}

/** The markers of a list that follows a list of the same kind differ from that list's. */
export function nextVariant(previous: PMNode | null, node: PMNode, previousVariant: ListVariant): ListVariant {
    if (!isList(node)) return 0;
    if (previous && previous.type === node.type) return previousVariant === 0 ? 1 : 0;
    return 0;
}

/** Writes one top-level block as it stands in the document. */
export function writeTopBlock(node: PMNode, variant: ListVariant): string {
    return writeBlockNode(node, variant);
}

export type { ListVariant };
