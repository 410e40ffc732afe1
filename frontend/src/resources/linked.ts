// The student's saved work from a linked earlier assignment, drawn for reading beside the
// editor. The stored Markdown is parsed with markdown-it and the parse is turned into
// elements and text nodes of a fixed set of tags: nothing of the stored text becomes
// markup, and a link is shown as its text only, so that a click on it goes nowhere
// (the page itself must never navigate away from the writing window).
import MarkdownIt from "markdown-it";
import type Token from "markdown-it/lib/token.mjs";
import type { LinkedReference } from "./model";

let parser: MarkdownIt | null = null;

function referenceParser(): MarkdownIt {
    if (!parser) {
        parser = new MarkdownIt("commonmark", { html: false, linkify: true });
        parser.enable(["linkify"]);
    }
    return parser;
}

// Tags an opening token may create; anything else is drawn as a plain span.
const BLOCK_TAGS = new Set(["p", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "ul", "ol", "li", "em", "strong"]);

/** Draws stored Markdown into `parent` as elements and text nodes only. */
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

/** "Saved Dec 16, 4:05 PM" in the reader's locale, or "Saved recently" without a valid time. */
export function savedText(modifiedAt: string | null | undefined, locale?: string, timeZone?: string): string {
    if (!modifiedAt) return "Saved recently";
    const when = new Date(modifiedAt);
    if (Number.isNaN(when.getTime())) return "Saved recently";
    const text = when.toLocaleString(locale, {
        month: "short",
        day: "numeric",
        hour: "numeric",
        minute: "2-digit",
        hour12: true,
        ...(timeZone ? { timeZone } : {}),
    });
    return `Saved ${text}`;
}

export interface LinkedViewOptions {
    /** Removes the editor's own inline markers from stored text. */
    stripMarkers(text: string): string;
    /** Words of a text, for work whose count the core did not give. */
    countWords(text: string): number;
    locale?: string;
    timeZone?: string;
}

/** A reference view's article with its head: a kind label, the title and a meta line. */
export function referenceArticle(
    doc: Document,
    label: string,
    title: string,
    meta: string,
): { article: HTMLElement; head: HTMLElement } {
    const article = doc.createElement("article");
    article.className = "browser-reference-view";
    const head = doc.createElement("header");
    head.className = "browser-reference-head";
    const line = (tag: string, className: string, text: string) => {
        const element = doc.createElement(tag);
        element.className = className;
        element.textContent = text;
        return element;
    };
    head.append(
        line("p", "browser-reference-label", label),
        line("h2", "browser-reference-title", title),
        line("p", "browser-reference-meta", meta),
    );
    article.append(head);
    return { article, head };
}

/** The linked work view: a head with the title and a meta line, then the saved text. */
export function renderLinkedWork(doc: Document, ref: LinkedReference, options: LinkedViewOptions): HTMLElement {
    const markdown = ref.markdown ?? "";
    const words = ref.word_count || options.countWords(markdown);
    const meta = [
        ref.course || ref.classroom_name || "",
        `${words} words`,
        savedText(ref.modified_at, options.locale, options.timeZone),
    ]
        .filter((part) => part)
        .join(" • ");
    const { article } = referenceArticle(doc, "Linked assignment reference", ref.title ?? "", meta);
    const body = doc.createElement("div");
    body.className = "browser-reference-prose";
    renderMarkdownText(doc, body, options.stripMarkers(markdown));
    article.append(body);
    return article;
}
