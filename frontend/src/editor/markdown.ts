// The stored form of the student's document: CommonMark with pipe tables, plus
// bracketed markers of our own for underline, highlight, font, size, alignment and
// tab characters. The reader and the writer here are a file format: the core stores
// and signs this text, and the teacher's side reads it.
import MarkdownIt from "markdown-it";
import type StateInline from "markdown-it/lib/rules_inline/state_inline.mjs";
import type Token from "markdown-it/lib/token.mjs";
import { MarkdownParser } from "prosemirror-markdown";
import { Node as PMNode } from "prosemirror-model";
import {
    DEFAULT_HIGHLIGHT_COLOR,
    editorFonts,
    editorSchema,
    emptyDocument,
    normalizeFontKey,
    normalizeFontSize,
    normalizeHighlightColor,
} from "./schema";

import { codeBlockAsParagraph, type ListVariant, type NodeJson, nextVariant, TAB_MARKER, writeTopBlock } from "./writer";

export { TAB_MARKER };

// ---------------------------------------------------------------------------
// Reading

interface MarkerRule {
    name: string;
    mark: string;
    /** Matches an opening marker at the start of the text; gives its length and attributes. */
    open: (src: string) => { length: number; attrs: Record<string, string> } | null;
    close: string;
}

const fontKeyPattern = editorFonts.map((font) => font.key.replace(/[-]/g, "\\-")).join("|");

function prefixMatcher(pattern: RegExp, attrs: (match: RegExpExecArray) => Record<string, string>) {
    return (src: string) => {
        const match = pattern.exec(src);
        return match ? { length: match[0].length, attrs: attrs(match) } : null;
    };
}

const markerRules: MarkerRule[] = [
    {
        name: "inkwarden_underline",
        mark: "underline",
        open: prefixMatcher(/^\[u\]/, () => ({})),
        close: "[/u]",
    },
    {
        name: "inkwarden_highlight",
        mark: "highlight",
        open: prefixMatcher(/^\[highlight(?:=(#[0-9a-fA-F]{6}))?\]/, (m) => ({
            color: normalizeHighlightColor(m[1] ?? DEFAULT_HIGHLIGHT_COLOR),
        })),
        close: "[/highlight]",
    },
    {
        name: "inkwarden_font_family",
        mark: "font_family",
        open: prefixMatcher(new RegExp(`^\\[font=(${fontKeyPattern})\\]`), (m) => ({ family: m[1]! })),
        close: "[/font]",
    },
    {
        name: "inkwarden_font_size",
        mark: "font_size",
        open: prefixMatcher(/^\[size=(100|[1-9][0-9]|[0-9])\]/, (m) => ({
            size: String(normalizeFontSize(m[1])),
        })),
        close: "[/size]",
    },
];

// The marker tokens are pushed flat (nesting 0): openings and closings need not pair,
// and a closing marker with nothing open must not unwind the inline parser's
// delimiter stack, which link and emphasis parsing rely on.
function markerRule(rule: MarkerRule) {
    return (state: StateInline, silent: boolean): boolean => {
        // Validation mode only serves the scan for a link's text, where a marker must
        // count as a plain pair of brackets: a token there would read as a nested link
        // and underlined link text would lose its link.
        if (silent) return false;
        if (state.src.charCodeAt(state.pos) !== 0x5b /* [ */) return false;
        const rest = state.src.slice(state.pos, Math.min(state.posMax, state.pos + 32));
        const opening = rule.open(rest);
        if (opening) {
            const token = state.push(`${rule.mark}_open`, "", 0);
            token.attrs = Object.entries(opening.attrs);
            state.pos += opening.length;
            return true;
        }
        if (rest.startsWith(rule.close)) {
            state.push(`${rule.mark}_close`, "", 0);
            state.pos += rule.close.length;
            return true;
        }
        return false;
    };
}

function createDocumentTokenizer(): MarkdownIt {
    // Bare addresses in the text stay text: a word the student wrote is not a link.
    const md = new MarkdownIt("default", { html: false, linkify: false, typographer: false });
    // Strikethrough has no mark in the document; "~~a~~" stays literal text.
    md.disable("strikethrough");
    // A link keeps its address as written (the editor never follows it); only control
    // characters, which a browser would drop from an address, are percent-encoded.
    // Script addresses are still refused by the tokenizer's link check.
    md.normalizeLink = (url: string) =>
        url.replace(/[\x00-\x1f\x7f]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase().padStart(2, "0")}`);
    md.normalizeLinkText = (text: string) => text;
    for (const rule of markerRules) md.inline.ruler.before("emphasis", rule.name, markerRule(rule));
    return md;
}

/** A list's first number; the tokenizer leaves it out when it is 1. */
function listStart(start: string | null): number {
    if (start === null) return 1;
    const value = Number(start);
    return Number.isFinite(value) && value >= 0 ? value : 1;
}

function tokenAttr(token: Token, name: string): string | null {
    return token.attrGet(name);
}

const documentParser = new MarkdownParser(editorSchema, createDocumentTokenizer(), {
    blockquote: { block: "blockquote" },
    paragraph: { block: "paragraph" },
    list_item: { block: "list_item" },
    bullet_list: { block: "bullet_list" },
    ordered_list: { block: "ordered_list", getAttrs: (tok) => ({ order: listStart(tok.attrGet("start")) }) },
    heading: { block: "heading", getAttrs: (tok) => ({ level: Number(tok.tag.slice(1)) }) },
    code_block: { block: "code_block", noCloseToken: true },
    fence: { block: "code_block", noCloseToken: true },
    hr: { node: "horizontal_rule" },
    image: {
        node: "image",
        getAttrs: (tok) => ({
            src: tok.attrGet("src"),
            title: tok.attrGet("title") || null,
            alt: (tok.children ?? []).map((child) => child.content).join("") || null,
        }),
    },
    hardbreak: { node: "hard_break" },
    em: { mark: "em" },
    strong: { mark: "strong" },
    link: { mark: "link", getAttrs: (tok) => ({ href: tok.attrGet("href"), title: tok.attrGet("title") || null }) },
    code_inline: { mark: "code", noCloseToken: true },
    underline: { mark: "underline" },
    highlight: { mark: "highlight", getAttrs: (tok) => ({ color: normalizeHighlightColor(tokenAttr(tok, "color")) }) },
    font_family: { mark: "font_family", getAttrs: (tok) => ({ family: normalizeFontKey(tokenAttr(tok, "family")) }) },
    font_size: { mark: "font_size", getAttrs: (tok) => ({ size: normalizeFontSize(tokenAttr(tok, "size")) }) },
    table: { block: "table" },
    thead: { ignore: true },
    tbody: { ignore: true },
    tr: { block: "table_row" },
    th: { block: "table_cell" },
    td: { block: "table_cell" },
});


const ALIGN_OPEN = /^\[align=(left|center|right|justify)\]/;
const ALIGN_CLOSE = "[/align]";

function replaceTabMarkers(text: string): string {
    return text.split(TAB_MARKER).join("\t");
}

/** Cuts `[align=x]` ... `[/align]` that enclose a block's whole text and gives the alignment. */
function liftAlignment(node: NodeJson): void {
    const content = node.content ?? [];
    const texts = content.filter((child) => child.type === "text");
    const first = texts[0];
    const last = texts[texts.length - 1];
    if (!first || !last) return;
    const match = ALIGN_OPEN.exec(first.text ?? "");
    if (!match || !(last.text ?? "").endsWith(ALIGN_CLOSE)) return;
    if (first === last && first.text!.length < match[0].length + ALIGN_CLOSE.length) return;
    first.text = first.text!.slice(match[0].length);
    last.text = last.text!.slice(0, last.text!.length - ALIGN_CLOSE.length);
    node.content = content.filter((child) => child.type !== "text" || child.text !== "");
    if (node.content.length === 0) delete node.content;
    node.attrs = { ...(node.attrs ?? {}), align: match[1] };
}

/** A heading holds one line: a line feed in its text stands for a hard break. */
function headingBreaks(node: NodeJson): void {
    const content = node.content ?? [];
    if (!content.some((child) => child.type === "text" && child.text!.includes("\n"))) return;
    const split: NodeJson[] = [];
    for (const child of content) {
        if (child.type !== "text" || !child.text!.includes("\n")) {
            split.push(child);
            continue;
        }
        child.text!.split("\n").forEach((part, index) => {
            if (index > 0) split.push(child.marks ? { type: "hard_break", marks: child.marks } : { type: "hard_break" });
            if (part) split.push({ ...child, text: part });
        });
    }
    node.content = split;
}

/** Normalises a freshly read document: tab markers, code blocks and alignment markers. */
export function normalizeParsedDocument(json: NodeJson): NodeJson {
    if (json.type === "text") {
        return json.text !== undefined ? { ...json, text: replaceTabMarkers(json.text) } : json;
    }
    let node: NodeJson = { ...json };
    if (node.content) node.content = node.content.map(normalizeParsedDocument);
    if (node.type === "code_block") node = codeBlockAsParagraph(node);
    if (node.type === "heading") headingBreaks(node);
    if (node.type === "paragraph" || node.type === "heading") liftAlignment(node);
    return node;
}

/** Reads stored Markdown into an editor document. Blank text gives one empty paragraph. */
export function parseStoredMarkdown(text: string): PMNode {
    if (!/\S/.test(text ?? "")) return emptyDocument();
    const parsed = documentParser.parse(text);
    // Most stored texts hold nothing to normalise: the document read is the document.
    if (!needsNormalizing(parsed)) return parsed;
    const json = normalizeParsedDocument(parsed.toJSON() as NodeJson);
    return PMNode.fromJSON(editorSchema, json);
}

/** Whether `normalizeParsedDocument` would change a freshly read document. */
function needsNormalizing(doc: PMNode): boolean {
    let found = false;
    doc.descendants((node) => {
        if (found) return false;
        if (node.type.name === "code_block") found = true;
        else if (node.isText) found = (node.text ?? "").includes(TAB_MARKER);
        else if (node.type.name === "heading" && node.textContent.includes("\n")) found = true;
        else if (node.type.name === "paragraph" || node.type.name === "heading") {
            let first: PMNode | null = null;
            node.forEach((child) => {
                if (!first && child.isText) first = child;
            });
            found = first !== null && ALIGN_OPEN.test((first as PMNode).text ?? "");
        }
        return !found;
    });
    return found;
}

// ---------------------------------------------------------------------------
// Writing

// A block's written text depends on the block alone (and, for a list, on whether a list
// of the same kind stands right before it), so each top-level block's text is kept with
// the block while it lives: blocks are immutable and an edit replaces only the blocks it
// touches, so writing the document after a keystroke writes one block.
const blockTexts = new WeakMap<PMNode, [string | undefined, string | undefined]>();

function cachedBlock(node: PMNode, variant: ListVariant): string {
    let known = blockTexts.get(node);
    if (!known) {
        known = [undefined, undefined];
        blockTexts.set(node, known);
    }
    let text = known[variant];
    if (text === undefined) {
        text = writeTopBlock(node, variant);
        known[variant] = text;
    } else {
        // A block's text is joined from its pieces, and the engine keeps it as a tree of
        // them until it is read through. A text asked for again is kept while the student
        // works elsewhere: a search reads it through once, which stores it in one piece, so
        // that the joins of the document's text that follow copy it at once instead of
        // walking its pieces, spread over memory, each time. (A text written for one join
        // only, such as the block being typed in, is left as it is.)
        ONE_PIECE.test(text);
    }
    return text;
}

/** A search that reads its subject through (see `cachedBlock`). */
const ONE_PIECE = /^/;

/** The last document written, which a snapshot with no change in between asks for again. */
let lastWritten: { doc: PMNode; text: string } | null = null;

/** Joins a document's top-level blocks as written by `write`, a block at a time. */
function blockJoiner(doc: PMNode, write: (node: PMNode, variant: ListVariant) => string) {
    const count = doc.childCount;
    const parts: string[] = [];
    let index = 0;
    let previous: PMNode | null = null;
    let previousVariant: ListVariant = 0;
    return {
        /** Writes blocks until all are written (true) or `stop` says to pause (false). */
        run(stop: () => boolean): boolean {
            while (index < count) {
                const node = doc.child(index);
                index += 1;
                const variant = nextVariant(previous, node, previousVariant);
                const written = write(node, variant);
                if (written) {
                    parts.push(written);
                    previous = node;
                    previousVariant = variant;
                }
                if (index < count && stop()) return false;
            }
            return true;
        },
        text: () => parts.join("\n\n"),
    };
}

/**
 * Writes `doc` block by block; `step` writes until the time budget is spent and gives the
 * text once the last block is written. Writing a long document the first time can thus be
 * spread over idle moments, so that the first snapshot finds the blocks already written.
 */
export function documentWriter(doc: PMNode, now: () => number = () => performance.now()) {
    const joiner = blockJoiner(doc, cachedBlock);
    let text: string | null = lastWritten?.doc === doc ? lastWritten.text : null;
    return {
        step(budgetMs = Infinity): string | null {
            if (text !== null) return text;
            const until = budgetMs === Infinity ? Infinity : now() + budgetMs;
            if (!joiner.run(() => until !== Infinity && now() >= until)) return null;
            text = joiner.text();
            lastWritten = { doc, text };
            return text;
        },
    };
}

/** Writes an editor document as stored Markdown. */
export function serializeEditorDocument(doc: PMNode): string {
    return documentWriter(doc).step() as string;
}

/** The writer applied to the whole document with nothing kept from earlier writes. */
export function serializeWholeDocument(doc: PMNode): string {
    const joiner = blockJoiner(doc, writeTopBlock);
    joiner.run(() => false);
    return joiner.text();
}

// ---------------------------------------------------------------------------
// Plain text

/** A top-level block's share of a text with a separator between blocks. */
interface BlockText {
    text: string;
    /** It holds a block that a separator goes before (a textblock, or a leaf block with text). */
    separated: boolean;
}

function blockText(node: PMNode, blockSeparator: string, cache: WeakMap<PMNode, BlockText>): BlockText {
    let known = cache.get(node);
    if (known) return known;
    if (node.isTextblock) {
        known = { text: node.textBetween(0, node.content.size, blockSeparator, "\n"), separated: true };
    } else if (node.isLeaf) {
        known = { text: "\n", separated: true };
    } else {
        let separated = false;
        node.descendants((child) => {
            if (child.isTextblock || (child.isBlock && child.isLeaf)) separated = true;
            return !separated;
        });
        known = { text: node.textBetween(0, node.content.size, blockSeparator, "\n"), separated };
    }
    cache.set(node, known);
    return known;
}

/**
 * `doc.textBetween(0, doc.content.size, blockSeparator, "\n")`, put together from each
 * top-level block's share, which is kept with the block while it lives.
 */
function joinedBlockTexts(doc: PMNode, blockSeparator: string, cache: WeakMap<PMNode, BlockText>): string {
    const parts: string[] = [];
    let first = true;
    for (let i = 0; i < doc.childCount; i += 1) {
        const { text, separated } = blockText(doc.child(i), blockSeparator, cache);
        if (separated) {
            if (first) first = false;
            else parts.push(blockSeparator);
        }
        parts.push(text);
    }
    return parts.join("");
}

const plainBlockTexts = new WeakMap<PMNode, BlockText>();
const plainTexts = new WeakMap<PMNode, string>();
const countBlockTexts = new WeakMap<PMNode, BlockText>();

/**
 * The document's text with a blank line between blocks and a line break for each
 * hard break, image and horizontal rule; offsets into it count UTF-16 code units.
 */
export function documentPlainText(doc: PMNode): string {
    let text = plainTexts.get(doc);
    if (text === undefined) {
        text = joinedBlockTexts(doc, "\n\n", plainBlockTexts);
        plainTexts.set(doc, text);
    }
    return text;
}

/** The document's text with one line break between blocks and for each leaf node. */
export function documentCountText(doc: PMNode): string {
    return joinedBlockTexts(doc, "\n", countBlockTexts);
}

/**
 * The document's top-level blocks with their shares of the count text, and the number of
 * line breaks put between them: the count text is the shares joined with those breaks.
 */
export function countTextBlocks(doc: PMNode): { blocks: Array<{ node: PMNode; text: string }>; separators: number } {
    const blocks: Array<{ node: PMNode; text: string }> = [];
    let separators = 0;
    let first = true;
    for (let i = 0; i < doc.childCount; i += 1) {
        const node = doc.child(i);
        const { text, separated } = blockText(node, "\n", countBlockTexts);
        if (separated) {
            if (first) first = false;
            else separators += 1;
        }
        blocks.push({ node, text });
    }
    return { blocks, separators };
}

export interface PlainTextSource {
    editorView: { state: { doc: PMNode } } | null | unknown;
    currentMarkdown: string;
}

/** The plain text of the open document: the editor's while one exists, else the stored text's. */
export function currentPlainText(source: PlainTextSource): string {
    const view = source.editorView as { state?: { doc?: PMNode } } | null;
    const doc = view?.state?.doc;
    return doc ? documentPlainText(doc) : stripStoredMarkers(source.currentMarkdown);
}

const storedMarkerPattern = new RegExp(
    [
        "\\[u\\]",
        "\\[/u\\]",
        "\\[highlight\\]",
        "\\[highlight=#[0-9a-f]{6}\\]",
        "\\[/highlight\\]",
        `\\[font=(?:${fontKeyPattern})\\]`,
        "\\[/font\\]",
        "\\[size=(?:100|[1-9][0-9]|[0-9])\\]",
        "\\[/size\\]",
    ].join("|"),
    "gi",
);

/** Removes the underline, highlight, font and size markers from stored text. */
export function stripStoredMarkers(text: string): string {
    return (text ?? "").replace(storedMarkerPattern, "");
}

// ---------------------------------------------------------------------------
// Showing a linked reference

let referenceRenderer: MarkdownIt | null = null;

/** CommonMark with addresses found in the text as links; HTML in the text stays literal. */
function referenceParser(): MarkdownIt {
    if (!referenceRenderer) {
        referenceRenderer = new MarkdownIt("commonmark", { html: false, linkify: true });
        referenceRenderer.enable(["linkify"]);
    }
    return referenceRenderer;
}

/**
 * Turns stored Markdown of an earlier assignment into HTML for reading. HTML in the
 * text stays literal; markdown-it refuses script addresses in links.
 */
export function renderReferenceMarkdown(text: string): string {
    return referenceParser().render(stripStoredMarkers(text));
}

// Tags an opening token may create; anything else is drawn as a plain span.
const BLOCK_TAGS = new Set(["p", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "ul", "ol", "li", "em", "strong"]);

/**
 * Draws stored Markdown into `parent` as elements and text nodes of a fixed set of tags:
 * nothing of the text becomes markup, and a link is shown as its text only, so that a
 * click on it goes nowhere (the page itself must never navigate away from the writing
 * window).
 */
export function renderMarkdownText(doc: Document, parent: HTMLElement, markdown: string): void {
    const tokens = referenceParser().parse(markdown, {});
    appendTokens(doc, parent, tokens);
}

function appendTokens(doc: Document, root: HTMLElement, tokens: Token[]): void {
    const stack: HTMLElement[] = [root];
    const top = () => stack[stack.length - 1];
    for (const token of tokens) {
        if (token.nesting === 1) {
            if (token.hidden) continue; // the paragraphs of tight lists
            const element = openElement(doc, token);
            top().appendChild(element);
            stack.push(element);
            continue;
        }
        if (token.nesting === -1) {
            if (token.hidden) continue;
            if (stack.length > 1) stack.pop();
            continue;
        }
        appendLeaf(doc, top(), token);
    }
}

function openElement(doc: Document, token: Token): HTMLElement {
    if (token.type === "link_open") {
        const link = doc.createElement("span");
        link.className = "browser-reference-link";
        const href = token.attrGet("href");
        if (href) link.title = href;
        return link;
    }
    const tag = BLOCK_TAGS.has(token.tag) ? token.tag : "span";
    const element = doc.createElement(tag);
    if (tag === "ol") {
        const start = Number(token.attrGet("start"));
        if (Number.isInteger(start) && start !== 1) element.setAttribute("start", String(start));
    }
    return element;
}

function appendLeaf(doc: Document, parent: HTMLElement, token: Token): void {
    switch (token.type) {
        case "inline":
            appendTokens(doc, parent, token.children ?? []);
            return;
        case "softbreak":
            parent.appendChild(doc.createTextNode("\n"));
            return;
        case "hardbreak":
            parent.appendChild(doc.createElement("br"));
            return;
        case "hr":
            parent.appendChild(doc.createElement("hr"));
            return;
        case "code_inline": {
            const code = doc.createElement("code");
            code.textContent = token.content;
            parent.appendChild(code);
            return;
        }
        case "code_block":
        case "fence": {
            const pre = doc.createElement("pre");
            const code = doc.createElement("code");
            code.textContent = token.content;
            pre.appendChild(code);
            parent.appendChild(pre);
            return;
        }
        case "image":
            // No image is fetched: its description stands in its place.
            if (token.content) parent.appendChild(doc.createTextNode(token.content));
            return;
        default:
            if (token.content) parent.appendChild(doc.createTextNode(token.content));
    }
}

