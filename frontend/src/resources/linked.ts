// The student's saved work from a linked earlier assignment, drawn for reading beside the
// editor. The stored text itself is drawn by the editor's reader (`renderMarkdownText`),
// which makes only elements and text nodes of a fixed set of tags.
import type { LinkedReference } from "./model";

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
    /** Draws stored text into `parent` as elements and text nodes only. */
    renderMarkdown(doc: Document, parent: HTMLElement, markdown: string): void;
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
    options.renderMarkdown(doc, body, options.stripMarkers(markdown));
    article.append(body);
    return article;
}
