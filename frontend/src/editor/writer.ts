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
    const code = ch.codePointAt(0)!;
    if (writtenAsMarkup(code)) return Side.Punct;
    if (isReaderSpace(code)) return Side.Space;
    return isReaderPunct(ch, code) ? Side.Punct : Side.Other;
}

// ---------------------------------------------------------------------------
// Text

/** Text without any of these is written as it stands (its ends aside). */
const mayNeedEscape = /[\\`*_[\]<~&\t\n\r]/;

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

/** How the first and last characters of a run of text must be written. */
interface TextEdges {
    /** The first character as a character reference. */
    refFirst: boolean;
    /** The last character as a character reference. */
    refLast: boolean;
    /** The text begins a line: characters that begin a block are escaped. */
    lineStart: boolean;
    /** The text follows a bracket: `(` and `:` there would make a link or a definition. */
    afterBracket: boolean;
    /** The text precedes a bracket: `!` there would make an image. */
    beforeBracket: boolean;
    /** The text ends a heading's line: a `#` there would be read as a closing sequence. */
    lineEndHash: boolean;
}


function firstChar(text: string): string {
    const code = text.charCodeAt(0);
    return code >= 0xd800 && code <= 0xdbff && text.length > 1 ? text.slice(0, 2) : text.slice(0, 1);
}

function lastChar(text: string): string {
    const code = text.charCodeAt(text.length - 1);
    return code >= 0xdc00 && code <= 0xdfff && text.length > 1 ? text.slice(-2) : text.slice(-1);
}

/** Writes a run of text with the given treatment of its ends. */
function writeText(text: string, edges: TextEdges): string {
    if (!text) return "";
    if (
        !edges.refFirst &&
        !edges.refLast &&
        !edges.lineStart &&
        !edges.afterBracket &&
        !edges.beforeBracket &&
        !edges.lineEndHash &&
        !mayNeedEscape.test(text)
    ) {
        return text;
    }
    let from = 0;
    let head = "";
    if (edges.lineStart && !edges.refFirst) {
        const marker = orderedMarkerLike.exec(text);
        if (marker) {
            // "1) x" and "1. x" begin a list: the delimiter after the digits is escaped.
            const digits = marker[0].length - 1;
            from = digits + 1;
            head = text.slice(0, digits) + (from === text.length && edges.refLast ? reference(text[digits]!) : `\\${text[digits]}`);
            if (from === text.length) return head;
        }
    }
    const first = from === 0 ? firstChar(text) : "";
    const last = lastChar(text);
    const lastFrom = text.length - last.length;
    if (first && first.length === text.length) {
        // One character: both ends at once.
        if (edges.refFirst || edges.refLast) return reference(first);
        if (edges.lineStart && lineStartSpecial.has(first)) return `\\${first}`;
        if (edges.afterBracket && (first === "(" || first === ":")) return `\\${first}`;
        if ((edges.beforeBracket && first === "!") || (edges.lineEndHash && first === "#")) return `\\${first}`;
        return escapeRange(text, 0, text.length);
    }
    if (first) {
        if (edges.refFirst) head = reference(first);
        else if (edges.lineStart && lineStartSpecial.has(first)) head = `\\${first}`;
        else if (edges.afterBracket && (first === "(" || first === ":")) head = `\\${first}`;
        else head = escapeRange(text, 0, first.length);
        from = first.length;
    }
    let tail: string;
    if (edges.refLast) tail = reference(last);
    else if ((edges.beforeBracket && last === "!") || (edges.lineEndHash && last === "#")) tail = `\\${last}`;
    else tail = escapeRange(text, lastFrom, text.length);
    return head + escapeRange(text, from, lastFrom) + tail;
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

interface Atom {
    kind: Kind;
    node: PMNode;
    link: Mark | null;
    em: boolean;
    strong: boolean;
    /** The marks written as bracketed markers. */
    markers: readonly Mark[];
}

type Emphasis = "em" | "strong";

interface OpenEmphasis {
    mark: Emphasis;
    char: "*" | "_";
}

function delimiter(open: OpenEmphasis): string {
    return open.mark === "em" ? open.char : open.char + open.char;
}

/** The opening markers written so far, by mark type and attribute value. */
const openings = new Map<MarkType, Map<unknown, string>>();

function markerOpening(mark: Mark): string {
    const value = mark.type.name === "highlight" ? mark.attrs.color : mark.type.name === "font_family" ? mark.attrs.family : mark.attrs.size;
    let known = openings.get(mark.type);
    if (!known) {
        known = new Map();
        openings.set(mark.type, known);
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

const markerClosings: Record<string, string> = {
    underline: "[/u]",
    highlight: "[/highlight]",
    font_family: "[/font]",
    font_size: "[/size]",
};

function markerClosing(type: MarkType): string {
    return markerClosings[type.name]!;
}

function atomsOf(block: PMNode): Atom[] {
    const atoms: Atom[] = [];
    block.forEach((node) => {
        let link: Mark | null = null;
        let em = false;
        let strong = false;
        let code = false;
        let markers: Mark[] | null = null;
        for (const mark of node.marks) {
            switch (mark.type.name) {
                case "link":
                    link = mark;
                    break;
                case "em":
                    em = true;
                    break;
                case "strong":
                    strong = true;
                    break;
                case "code":
                    code = true;
                    break;
                default:
                    (markers ??= []).push(mark);
            }
        }
        const kind = node.isText ? (code ? Kind.Code : Kind.Text) : node.type.name === "image" ? Kind.Image : Kind.Break;
        atoms.push({ kind, node, link, em, strong, markers: markers ?? [] });
    });
    return atoms;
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

/** The number of atoms from `index` on that carry the emphasis `mark`, within one link. */
function emphasisExtent(atoms: Atom[], index: number, mark: Emphasis): number {
    const link = atoms[index]!.link;
    let end = index;
    while (end < atoms.length && atoms[end]![mark] && sameMark(atoms[end]!.link, link)) end += 1;
    return end - index;
}

function markOfType(marks: readonly Mark[], type: MarkType): Mark | null {
    for (let i = 0; i < marks.length; i += 1) if (marks[i]!.type === type) return marks[i]!;
    return null;
}

function isOpen(open: OpenEmphasis[], mark: Emphasis): boolean {
    for (let i = 0; i < open.length; i += 1) if (open[i]!.mark === mark) return true;
    return false;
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

/** A run of text in a textblock, with the treatment of its ends decided around it. */
class TextPiece implements TextEdges {
    refFirst = false;
    refLast = false;
    lineStart = false;
    afterBracket = false;
    beforeBracket = false;
    lineEndHash = false;
    constructor(readonly s: string) {}
}

/**
 * Written markup whose ends matter beyond being punctuation: the edges of the block, a
 * line break, an emphasis delimiter run. Every other piece of markup is a plain string,
 * whose ends are punctuation. These are shared constants, so a long block allocates
 * nothing for them.
 */
class Special {
    constructor(
        readonly s: string,
        readonly first: Side,
        readonly last: Side,
        readonly lineBreak: boolean,
        /** 0: no delimiter run; 1: an opening run; 2: a closing run. */
        readonly delim: 0 | 1 | 2,
        readonly char: string,
    ) {}
}

type Piece = string | TextPiece | Special;

const BLOCK_EDGE = new Special("", Side.Space, Side.Space, false, 0, "");
const LINE_BREAK = new Special("\\\n", Side.Punct, Side.Space, true, 0, "");

const delimiterRuns = new Map<string, Special>();

function delimPiece(run: string, opens: boolean, char: string): Special {
    const key = `${opens ? "+" : "-"}${run}`;
    let piece = delimiterRuns.get(key);
    if (!piece) {
        piece = new Special(run, Side.Punct, Side.Punct, false, opens ? 1 : 2, char);
        delimiterRuns.set(key, piece);
    }
    return piece;
}

function firstSide(piece: Piece): Side {
    if (typeof piece === "string") return Side.Punct;
    if (piece instanceof TextPiece) return piece.refFirst ? Side.Punct : sideOf(firstChar(piece.s));
    return piece.first;
}

function lastSide(piece: Piece): Side {
    if (typeof piece === "string") return Side.Punct;
    if (piece instanceof TextPiece) return piece.refLast ? Side.Punct : sideOf(lastChar(piece.s));
    return piece.last;
}

/** Makes a neighbouring text's end count as punctuation; false when it is no text. */
function referEnd(piece: Piece, end: "first" | "last"): boolean {
    if (!(piece instanceof TextPiece)) return false;
    if (end === "first") {
        if (piece.refFirst) return false;
        piece.refFirst = true;
    } else {
        if (piece.refLast) return false;
        piece.refLast = true;
    }
    // A single character is both ends at once.
    if (firstChar(piece.s).length === piece.s.length) piece.refFirst = piece.refLast = true;
    return true;
}

/**
 * Sees that every delimiter run opens or closes as meant, turning neighbouring
 * characters into references where needed. A reference can make a neighbour of another
 * run punctuation in turn, so this repeats until nothing changes.
 */
function settleDelimiters(pieces: Piece[]): void {
    for (let pass = 0; pass < pieces.length + 1; pass += 1) {
        let changed = false;
        for (let i = 1; i < pieces.length - 1; i += 1) {
            const run = pieces[i]!;
            if (!(run instanceof Special) || run.delim === 0) continue;
            const before = pieces[i - 1]!;
            const after = pieces[i + 1]!;
            if (run.delim === 1) {
                // What follows an opening run must not be white space...
                if (firstSide(after) === Side.Space) changed = referEnd(after, "first") || changed;
                // ...and before it, white space or punctuation where the run is an underscore
                // or what follows is punctuation.
                if ((run.char === "_" || firstSide(after) === Side.Punct) && lastSide(before) === Side.Other) {
                    changed = referEnd(before, "last") || changed;
                }
            } else {
                if (lastSide(before) === Side.Space) changed = referEnd(before, "last") || changed;
                if ((run.char === "_" || lastSide(before) === Side.Punct) && firstSide(after) === Side.Other) {
                    changed = referEnd(after, "first") || changed;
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
    const atoms = atomsOf(block);
    if (atoms.length === 0) return "";
    const pieces: Piece[] = [BLOCK_EDGE];
    const open: OpenEmphasis[] = [];
    let link: Mark | null = null;
    let markers: readonly Mark[] = [];

    for (let index = 0; index <= atoms.length; index += 1) {
        const next = index < atoms.length ? atoms[index]! : null;
        const prev = index > 0 ? atoms[index - 1]! : null;
        const nextLink = next ? next.link : null;
        const linkChanges = !sameMark(link, nextLink);

        // Emphasis closes where its mark ends or the link around it changes; an outer
        // one that ends closes the inner ones too, which open again.
        let keep = open.length;
        for (let i = 0; i < open.length; i += 1) {
            if (next === null || linkChanges || !next[open[i]!.mark]) {
                keep = i;
                break;
            }
        }
        let closingChar = "";
        if (keep < open.length) {
            if (prev?.kind === Kind.Break && !oneLine) pieces.push(fillerMarker(markers));
            for (let i = open.length - 1; i >= keep; i -= 1) {
                const o = open[i]!;
                pieces.push(delimPiece(delimiter(o), false, o.char));
                closingChar = o.char;
            }
            open.length = keep;
        }
        if (linkChanges && link) {
            pieces.push(`](${writeDestination(link.attrs.href ?? "")}${writeTitle(link.attrs.title)})`);
            link = null;
            closingChar = "";
        }

        // Bracketed markers: close those that end, open those that begin.
        const nextMarkers = next ? next.markers : [];
        for (let m = markers.length - 1; m >= 0; m -= 1) {
            const mark = markers[m]!;
            const stays = markOfType(nextMarkers, mark.type);
            if (!stays || !stays.eq(mark)) {
                pieces.push(markerClosing(mark.type));
                closingChar = "";
            }
        }
        for (const mark of nextMarkers) {
            const was = markOfType(markers, mark.type);
            if (!was || !was.eq(mark)) {
                pieces.push(markerOpening(mark));
                closingChar = "";
            }
        }
        markers = nextMarkers;

        if (next === null) {
            // A block may not end in a backslash break: the next line holds a marker without effect.
            if (prev?.kind === Kind.Break && !oneLine && pieces[pieces.length - 1] === LINE_BREAK) {
                pieces.push(fillerMarker(markers));
            }
            break;
        }

        if (linkChanges && nextLink) {
            pieces.push("[");
            link = nextLink;
            closingChar = "";
        }

        // Emphasis opens where its mark begins, the one that lasts longer outside. Two
        // open at once never share a character, and an opening run never directly
        // follows a closing run of the same character.
        const toOpen: Emphasis[] = [];
        if (next.em && !isOpen(open, "em")) toOpen.push("em");
        if (next.strong && !isOpen(open, "strong")) toOpen.push("strong");
        if (toOpen.length === 2 && emphasisExtent(atoms, index, "em") < emphasisExtent(atoms, index, "strong")) {
            toOpen.reverse();
        }
        let adjacent = closingChar;
        for (const mark of toOpen) {
            const taken = adjacent === "*" || usesAsterisk(open);
            const char: "*" | "_" = taken ? "_" : "*";
            const o = { mark, char } as OpenEmphasis;
            open.push(o);
            pieces.push(delimPiece(delimiter(o), true, char));
            adjacent = char;
        }

        switch (next.kind) {
            case Kind.Text:
                pieces.push(new TextPiece(next.node.text!));
                break;
            case Kind.Code:
                pieces.push(writeCode(next.node.text!, markers));
                break;
            case Kind.Image:
                pieces.push(writeImage(next.node));
                break;
            default:
                pieces.push(oneLine ? HEADING_BREAK : LINE_BREAK);
        }
    }
    pieces.push(BLOCK_EDGE);

    // The ends of each text: line starts and ends, brackets around it.
    for (let i = 1; i < pieces.length - 1; i += 1) {
        const piece = pieces[i]!;
        if (!(piece instanceof TextPiece)) continue;
        const before = pieces[i - 1]!;
        const after = pieces[i + 1]!;
        const edges = piece;
        const startsLine = before === BLOCK_EDGE ? !afterBracket : before === LINE_BREAK;
        const endsLine = after === BLOCK_EDGE || after === LINE_BREAK;
        if ((startsLine || before === BLOCK_EDGE) && startsWithEdgeSpace(piece.s)) edges.refFirst = true;
        if (endsLine && endsWithEdgeSpace(piece.s)) edges.refLast = true;
        edges.lineStart = startsLine && !oneLine;
        edges.afterBracket = before === BLOCK_EDGE ? afterBracket : typeof before === "string" && before.endsWith("]");
        edges.beforeBracket = typeof after === "string" && after.startsWith("[");
        edges.lineEndHash = oneLine && after === BLOCK_EDGE && !afterBracket;
        if ((edges.refFirst || edges.refLast) && firstChar(piece.s).length === piece.s.length) {
            edges.refFirst = edges.refLast = true;
        }
    }
    settleDelimiters(pieces);

    let out = "";
    for (let i = 1; i < pieces.length - 1; i += 1) {
        const piece = pieces[i]!;
        out += typeof piece === "string" ? piece : piece instanceof TextPiece ? writeText(piece.s, piece) : piece.s;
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
    return text.startsWith("[") && definitionLike(text) ? `[/u]${text}` : text;
}

/** Whether a link definition's label would end at the first unescaped "]" before a ":". */
function definitionLike(text: string): boolean {
    for (let i = 1; i < text.length; i += 1) {
        const ch = text[i];
        if (ch === "\\") i += 1;
        else if (ch === "[") return false;
        else if (ch === "]") return text[i + 1] === ":";
    }
    return false;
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
