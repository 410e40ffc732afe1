// The Word document of the student's text: a minimal WordprocessingML package (Letter
// paper, Times New Roman 12 pt, double spaced, a running header of the last name and the
// page number) in a stored ZIP archive. It works on the editor document's JSON, so it
// needs no view and no layout.
import { buildStoredZip } from "./zip";

/** A node of the editor document's JSON form (`doc.toJSON()`). */
export interface DocNode {
    type: string;
    attrs?: Record<string, unknown>;
    content?: DocNode[];
    text?: string;
    marks?: DocMark[];
}

export interface DocMark {
    type: string;
    attrs?: Record<string, unknown>;
}

export const docxMimeType = "application/zip";

const xmlDeclaration = '<?xml version="1.0" encoding="UTF-8"?>';
const wordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const relationshipNamespace = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const packageRelationships = "http://schemas.openxmlformats.org/package/2006/relationships";

// Characters XML cannot carry even as references: C0 controls other than tab, line feed
// and carriage return, lone surrogates, U+FFFE and U+FFFF.
const forbiddenInXml = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\ufffe\uffff]|[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;

const escapes: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&apos;" };

/** Any character that escaping changes or drops (every surrogate, to look at pairs closely). */
const escapedInXml = /[&<>"'\u0000-\u0008\u000b\u000c\u000e-\u001f\ud800-\udfff\ufffe\uffff]/;

/** Escapes text for XML content and attributes; characters XML cannot carry are dropped. */
export function xmlEscape(text: string): string {
    if (!escapedInXml.test(text)) return text;
    return text.replace(forbiddenInXml, "").replace(/[&<>"']/g, (char) => escapes[char]);
}

const highlightColors = ["#fff2a8", "#ffd6a5", "#caffbf", "#bde0fe", "#e0c3fc"];

function highlightFill(color: unknown): string {
    const value = typeof color === "string" ? color.trim().toLowerCase() : "";
    const normal = highlightColors.includes(value) ? value : highlightColors[0];
    return normal.slice(1).toUpperCase();
}

/**
 * Run properties for the marks of a text. Every run is Times New Roman 12 pt; bold,
 * italic, underline, highlight and links add their properties, written in the order
 * the WordprocessingML schema requires (fonts, b, i, color, sz, u, shd), with one
 * underline for text that is both underlined and a link.
 */
export function docxRunProperties(marks: readonly DocMark[] = []): string {
    // Runs repeat a handful of mark sets, so each set's properties are written once.
    let key = "";
    for (const mark of marks) key += mark.type === "highlight" ? `highlight=${String(mark.attrs?.color)};` : `${mark.type};`;
    let xml = runPropertiesBySet.get(key);
    if (xml === undefined) {
        xml = writeRunProperties(marks);
        if (runPropertiesBySet.size < 256) runPropertiesBySet.set(key, xml);
    }
    return xml;
}

const runPropertiesBySet = new Map<string, string>();

function writeRunProperties(marks: readonly DocMark[]): string {
    const has = (type: string) => marks.some((mark) => mark.type === type);
    const highlight = marks.find((mark) => mark.type === "highlight");
    const link = has("link");
    let xml =
        '<w:rPr><w:rFonts w:ascii="Times New Roman" w:hAnsi="Times New Roman" w:cs="Times New Roman"/>';
    if (has("strong")) xml += "<w:b/>";
    if (has("em")) xml += "<w:i/>";
    if (link) xml += '<w:color w:val="0563C1"/>';
    xml += '<w:sz w:val="24"/>';
    if (link || has("underline")) xml += '<w:u w:val="single"/>';
    if (highlight) {
        xml += `<w:shd w:val="clear" w:color="auto" w:fill="${highlightFill(highlight.attrs?.color)}"/>`;
    }
    return xml + "</w:rPr>";
}

const boldRunProperties = () => docxRunProperties([{ type: "strong" }]);

/** The number of tab characters at the start of a text. */
function leadingTabs(text: string): number {
    let count = 0;
    while (count < text.length && text[count] === "\t") count++;
    return count;
}

/** The block's first text node, where a leading tab run becomes the first-line indent. */
function firstTextNode(node: DocNode): DocNode | undefined {
    return (node.content ?? []).find((child) => child.type === "text");
}

/**
 * Paragraph properties: double spacing, the alignment, the indentation of a list level
 * and of leading tabs, and keep-with-next for a heading, in the schema's order
 * (keepNext, spacing, ind, jc).
 */
export function docxParagraphProperties(node: DocNode, listLevel: number, heading: boolean): string {
    let xml = "<w:pPr>";
    if (heading) xml += "<w:keepNext/>";
    xml += '<w:spacing w:before="0" w:after="0" w:line="480" w:lineRule="auto"/>';
    const tabs = leadingTabs(firstTextNode(node)?.text ?? "");
    if (listLevel > 0 || tabs > 0) {
        xml += "<w:ind";
        if (listLevel > 0) xml += ` w:left="${720 * listLevel}"`;
        if (tabs > 0) xml += ` w:firstLine="${720 * tabs}"`;
        xml += "/>";
    }
    const align = node.attrs?.align;
    if (align === "center" || align === "right") xml += `<w:jc w:val="${align}"/>`;
    else if (align === "justify") xml += '<w:jc w:val="both"/>';
    return xml + "</w:pPr>";
}

/** The runs of a text: tabs and line breaks as their own runs, the rest as text runs. */
export function docxTextRuns(text: string, runProperties: string): string {
    const out: string[] = [];
    writeTextRuns(text, runProperties, out);
    return out.join("");
}

const tabOrLineBreak = /[\t\n]/g;

function writeTextRuns(text: string, runProperties: string, out: string[]): void {
    if (text === "") {
        out.push("<w:r>", runProperties, '<w:t xml:space="preserve"></w:t></w:r>');
        return;
    }
    let start = 0;
    const flush = (end: number) => {
        if (end > start) out.push("<w:r>", runProperties, '<w:t xml:space="preserve">', xmlEscape(text.slice(start, end)), "</w:t></w:r>");
    };
    tabOrLineBreak.lastIndex = 0;
    for (let found = tabOrLineBreak.exec(text); found; found = tabOrLineBreak.exec(text)) {
        const i = found.index;
        flush(i);
        out.push("<w:r>", runProperties, text[i] === "\t" ? "<w:tab/>" : "<w:br/>", "</w:r>");
        start = i + 1;
    }
    flush(text.length);
}

interface BlockOptions {
    listLevel: number;
    prefix: string;
}

/** Writes the runs of a block's inline content; false when it has none. */
function writeInlineRuns(node: DocNode, out: string[]): boolean {
    const first = firstTextNode(node);
    const before = out.length;
    for (const child of node.content ?? []) {
        if (child.type === "text") {
            let text = child.text ?? "";
            // Leading tabs are already the paragraph's first-line indent.
            if (child === first) text = text.slice(leadingTabs(text));
            if (text !== "") writeTextRuns(text, docxRunProperties(child.marks), out);
        } else if (child.type === "hard_break") {
            out.push("<w:r>", docxRunProperties(child.marks), "<w:br/></w:r>");
        }
    }
    return out.length > before;
}

/** One paragraph of a paragraph or heading, with its list prefix. */
export function docxParagraphXml(node: DocNode, options: BlockOptions): string {
    const out: string[] = [];
    writeParagraph(node, options, out);
    return out.join("");
}

function writeParagraph(node: DocNode, options: BlockOptions, out: string[]): void {
    const heading = node.type === "heading";
    const prefixProperties = heading ? boldRunProperties() : docxRunProperties();
    out.push("<w:p>", docxParagraphProperties(node, options.listLevel, heading));
    if (options.prefix) writeTextRuns(options.prefix, prefixProperties, out);
    if (!writeInlineRuns(node, out)) writeTextRuns("", prefixProperties, out);
    out.push("</w:p>");
}

function cellText(node: DocNode): string {
    if (node.type === "text") return node.text ?? "";
    return (node.content ?? []).map(cellText).join("");
}

/** The paragraphs of one block of the document. */
export function docxBlockXml(node: DocNode, options: BlockOptions): string {
    const out: string[] = [];
    writeBlock(node, options, out);
    return out.join("");
}

function writeBlock(node: DocNode, options: BlockOptions, out: string[]): void {
    const children = node.content ?? [];
    switch (node.type) {
        case "paragraph":
        case "heading":
            writeParagraph(node, options, out);
            return;
        case "horizontal_rule":
            out.push("<w:p><w:r>", docxRunProperties(), '<w:br w:type="page"/></w:r></w:p>');
            return;
        case "blockquote":
            for (const child of children) writeBlock(child, { listLevel: options.listLevel + 1, prefix: "" }, out);
            return;
        case "bullet_list":
            for (const item of children) writeItem(item, options.listLevel + 1, "* ", out);
            return;
        case "ordered_list": {
            const order = Number(node.attrs?.order);
            const start = Number.isFinite(order) ? order : 1;
            children.forEach((item, index) => writeItem(item, options.listLevel + 1, `${start + index}. `, out));
            return;
        }
        case "table":
            for (const row of children) {
                const text = (row.content ?? []).map(cellText).join("\t");
                const paragraph: DocNode = { type: "paragraph", content: text ? [{ type: "text", text }] : [] };
                writeParagraph(paragraph, { listLevel: options.listLevel, prefix: "" }, out);
            }
            return;
        default:
            for (const child of children) writeBlock(child, options, out);
    }
}

function writeItem(item: DocNode, listLevel: number, prefix: string, out: string[]): void {
    (item.content ?? []).forEach((child, index) =>
        writeBlock(child, { listLevel, prefix: index === 0 && child.type === "paragraph" ? prefix : "" }, out),
    );
}

/** Writes the body's paragraphs; an empty document gives one empty paragraph. */
function writeBody(doc: DocNode, out: string[]): void {
    const before = out.length;
    for (const block of doc.content ?? []) writeBlock(block, { listLevel: 0, prefix: "" }, out);
    if (out.length === before) writeParagraph({ type: "paragraph" }, { listLevel: 0, prefix: "" }, out);
}

/** The body's paragraphs; an empty document gives one empty paragraph. */
export function docxBodyXml(doc: DocNode): string {
    const out: string[] = [];
    writeBody(doc, out);
    return out.join("");
}

export function docxDocumentXml(doc: DocNode): string {
    // Written as a list of pieces joined once: a long document is thousands of runs.
    const out: string[] = [xmlDeclaration, `<w:document xmlns:w="${wordNamespace}" xmlns:r="${relationshipNamespace}"><w:body>`];
    writeBody(doc, out);
    out.push(
        '<w:sectPr><w:headerReference w:type="default" r:id="rId1"/><w:pgSz w:w="12240" w:h="15840"/>' +
            '<w:pgMar w:top="1080" w:right="1080" w:bottom="1080" w:left="1080" w:header="360" w:footer="720" w:gutter="0"/>' +
            "</w:sectPr></w:body></w:document>",
    );
    return out.join("");
}

/** The running header: the last name, a blank and the page number field, on the right. */
export function docxHeaderXml(lastName: string): string {
    const properties = docxRunProperties();
    const run = (inner: string) => `<w:r>${properties}${inner}</w:r>`;
    return (
        xmlDeclaration +
        `<w:hdr xmlns:w="${wordNamespace}"><w:p><w:pPr><w:jc w:val="right"/></w:pPr>` +
        run(`<w:t xml:space="preserve">${xmlEscape(lastName)} </w:t>`) +
        run('<w:fldChar w:fldCharType="begin"/>') +
        run('<w:instrText xml:space="preserve">PAGE</w:instrText>') +
        run('<w:fldChar w:fldCharType="separate"/>') +
        run("<w:t>1</w:t>") +
        run('<w:fldChar w:fldCharType="end"/>') +
        "</w:p></w:hdr>"
    );
}

const contentTypesXml =
    xmlDeclaration +
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
    '<Default Extension="xml" ContentType="application/xml"/>' +
    '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>' +
    '<Override PartName="/word/header1.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml"/>' +
    "</Types>";

const packageRelsXml =
    xmlDeclaration +
    `<Relationships xmlns="${packageRelationships}">` +
    `<Relationship Id="rId1" Type="${relationshipNamespace}/officeDocument" Target="word/document.xml"/>` +
    "</Relationships>";

const documentRelsXml =
    xmlDeclaration +
    `<Relationships xmlns="${packageRelationships}">` +
    `<Relationship Id="rId1" Type="${relationshipNamespace}/header" Target="header1.xml"/>` +
    "</Relationships>";

/** The package's bytes: the five parts, in their fixed order, in a stored ZIP archive. */
export function buildDocxBytes(doc: DocNode, lastName: string): Uint8Array {
    return buildStoredZip([
        { name: "[Content_Types].xml", content: contentTypesXml },
        { name: "_rels/.rels", content: packageRelsXml },
        { name: "word/_rels/document.xml.rels", content: documentRelsXml },
        { name: "word/header1.xml", content: docxHeaderXml(lastName) },
        { name: "word/document.xml", content: docxDocumentXml(doc) },
    ]);
}

/** The package as a file of type "application/zip". */
export function buildDocx(doc: DocNode, lastName: string): Blob {
    return new Blob([buildDocxBytes(doc, lastName) as BlobPart], { type: docxMimeType });
}

/**
 * The export's file name: the title lower-cased, every run of characters other than a-z
 * and 0-9 made one "-", without a leading or trailing "-", at most 70 characters;
 * "inkwarden-document" when nothing is left.
 */
export function exportFileName(title: string, extension: string): string {
    const base =
        (title || "inkwarden-document")
            .toLowerCase()
            .replace(/[^a-z0-9]+/g, "-")
            .replace(/^-/, "")
            .replace(/-$/, "")
            .slice(0, 70) || "inkwarden-document";
    return `${base}.${extension}`;
}

const base64Alphabet = new TextEncoder().encode("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
const base64Pad = 61; // "="

/**
 * Standard base64 with padding. The characters are written as bytes and read as text
 * a slice at a time, so no call gets too many arguments and no string grows by pieces.
 */
export function bytesToBase64(bytes: Uint8Array): string {
    const native = (bytes as Uint8Array & { toBase64?: () => string }).toBase64;
    if (typeof native === "function") return native.call(bytes);
    return base64OfBytes(bytes);
}

/** Base64 written by this module (where the web view has no `toBase64` of its own). */
export function base64OfBytes(bytes: Uint8Array): string {
    const decoder = new TextDecoder();
    // 3 bytes in, 4 characters out; each slice a whole number of 3-byte groups.
    const sliceBytes = 3 * 65536;
    const out = new Uint8Array(4 * (sliceBytes / 3));
    const parts: string[] = [];
    for (let at = 0; at < bytes.length; at += sliceBytes) {
        const end = Math.min(bytes.length, at + sliceBytes);
        let o = 0;
        let i = at;
        for (; i + 2 < end; i += 3) {
            const n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
            out[o++] = base64Alphabet[n >>> 18];
            out[o++] = base64Alphabet[(n >>> 12) & 63];
            out[o++] = base64Alphabet[(n >>> 6) & 63];
            out[o++] = base64Alphabet[n & 63];
        }
        if (i < end) {
            const two = i + 1 < end;
            const n = (bytes[i] << 16) | (two ? bytes[i + 1] << 8 : 0);
            out[o++] = base64Alphabet[n >>> 18];
            out[o++] = base64Alphabet[(n >>> 12) & 63];
            out[o++] = two ? base64Alphabet[(n >>> 6) & 63] : base64Pad;
            out[o++] = base64Pad;
        }
        parts.push(decoder.decode(out.subarray(0, o)));
    }
    return parts.join("");
}
