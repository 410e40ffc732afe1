// The document model of the editor: one fixed schema, and the value tables of the
// formatting marks that the toolbar and the Word export share.
import { Schema, type DOMOutputSpec, type MarkSpec, type NodeSpec } from "prosemirror-model";
import { schema as basicSchema } from "prosemirror-schema-basic";
import { addListNodes } from "prosemirror-schema-list";

export interface EditorFont {
    key: string;
    cssValue: string;
    label: string;
}

export const editorFonts: readonly EditorFont[] = [
    { key: "arial", cssValue: "Arial, Helvetica, sans-serif", label: "Arial" },
    { key: "serif", cssValue: "var(--font-display)", label: "Serif" },
    { key: "sans", cssValue: "var(--font-body)", label: "Sans" },
    { key: "mono", cssValue: "var(--font-mono)", label: "Mono" },
    { key: "georgia", cssValue: "Georgia, serif", label: "Georgia" },
    { key: "times", cssValue: '"Times New Roman", Times, serif', label: "Times New Roman" },
    { key: "garamond", cssValue: 'Garamond, "Times New Roman", serif', label: "Garamond" },
    { key: "palatino", cssValue: 'Palatino, "Palatino Linotype", serif', label: "Palatino" },
    { key: "baskerville", cssValue: "Baskerville, Georgia, serif", label: "Baskerville" },
    { key: "verdana", cssValue: "Verdana, Geneva, sans-serif", label: "Verdana" },
    { key: "trebuchet", cssValue: '"Trebuchet MS", sans-serif', label: "Trebuchet" },
    { key: "tahoma", cssValue: "Tahoma, Geneva, sans-serif", label: "Tahoma" },
    { key: "helvetica", cssValue: "Helvetica, Arial, sans-serif", label: "Helvetica" },
    { key: "courier", cssValue: '"Courier New", Courier, monospace', label: "Courier New" },
    { key: "comic-sans", cssValue: '"Comic Sans MS", "Comic Sans", cursive', label: "Comic Sans" },
    { key: "lucida", cssValue: '"Lucida Sans Unicode", "Lucida Grande", sans-serif', label: "Lucida Sans" },
];

export const DEFAULT_FONT_KEY = "times";
export const DEFAULT_FONT_SIZE = 12;

/** Font sizes in points, 10 to 100. */
export const editorFontSizes: readonly number[] = Array.from({ length: 91 }, (_, i) => i + 10);

export interface HighlightColor {
    value: string;
    label: string;
}

/** The first colour is the default. */
export const highlightColors: readonly HighlightColor[] = [
    { value: "#fff2a8", label: "Yellow" },
    { value: "#ffd6a5", label: "Peach" },
    { value: "#caffbf", label: "Green" },
    { value: "#bde0fe", label: "Blue" },
    { value: "#e0c3fc", label: "Purple" },
];

export const DEFAULT_HIGHLIGHT_COLOR = "#fff2a8";

const fontByKey = new Map(editorFonts.map((font) => [font.key, font]));

export function normalizeFontKey(key: unknown): string {
    return typeof key === "string" && fontByKey.has(key) ? key : DEFAULT_FONT_KEY;
}

export function fontCssValue(key: unknown): string {
    return fontByKey.get(normalizeFontKey(key))!.cssValue;
}

export function normalizeFontSize(value: unknown): number {
    const text = typeof value === "number" ? String(value) : typeof value === "string" ? value.trim() : "";
    // A base-10 integer, read as parseInt reads it ("14pt" is 14, "1e2" is 1).
    const size = Number.parseInt(text, 10);
    return Number.isInteger(size) && size >= 10 && size <= 100 ? size : DEFAULT_FONT_SIZE;
}

export function normalizeHighlightColor(color: unknown, fallback: string = DEFAULT_HIGHLIGHT_COLOR): string {
    const value = typeof color === "string" ? color.trim().toLowerCase() : "";
    return highlightColors.some((entry) => entry.value === value) ? value : fallback;
}

export type Alignment = "left" | "center" | "right" | "justify";
export const alignments: readonly Alignment[] = ["left", "center", "right", "justify"];

function readAlign(dom: HTMLElement): string {
    return dom.style?.textAlign || "left";
}

function alignStyle(align: unknown): Record<string, string> {
    return align && align !== "left" ? { style: `text-align: ${align};` } : {};
}

const basicNodes = basicSchema.spec.nodes;
const basicMarks = basicSchema.spec.marks;

const paragraph: NodeSpec = {
    content: "inline*",
    group: "block",
    attrs: { align: { default: "left" } },
    parseDOM: [{ tag: "p", getAttrs: (dom) => ({ align: readAlign(dom as HTMLElement) }) }],
    toDOM: (node): DOMOutputSpec => ["p", alignStyle(node.attrs.align), 0],
};

const heading: NodeSpec = {
    ...basicNodes.get("heading")!,
    attrs: { level: { default: 1 }, align: { default: "left" } },
    parseDOM: [1, 2, 3, 4, 5, 6].map((level) => ({
        tag: `h${level}`,
        getAttrs: (dom: HTMLElement) => ({ level, align: readAlign(dom) }),
    })),
    toDOM: (node): DOMOutputSpec => [`h${node.attrs.level}`, alignStyle(node.attrs.align), 0],
};

const table: NodeSpec = {
    content: "table_row+",
    group: "block",
    isolating: true,
    parseDOM: [{ tag: "table" }],
    toDOM: (): DOMOutputSpec => ["table", ["tbody", 0]],
};

const tableRow: NodeSpec = {
    content: "table_cell+",
    parseDOM: [{ tag: "tr" }],
    toDOM: (): DOMOutputSpec => ["tr", 0],
};

const tableCell: NodeSpec = {
    content: "inline*",
    isolating: true,
    parseDOM: [{ tag: "td" }, { tag: "th" }],
    toDOM: (): DOMOutputSpec => ["td", 0],
};

const nodes = addListNodes(
    basicNodes.update("paragraph", paragraph).update("heading", heading),
    "paragraph block*",
    "block",
).append({ table, table_row: tableRow, table_cell: tableCell });

const underline: MarkSpec = {
    parseDOM: [{ tag: "u" }, { style: "text-decoration=underline" }],
    toDOM: (): DOMOutputSpec => ["u", 0],
};

function highlightDOM(color: unknown): DOMOutputSpec {
    const value = normalizeHighlightColor(color);
    return [
        "mark",
        {
            "data-highlight": "true",
            "data-highlight-color": value,
            style: `background-color: ${value};`,
        },
        0,
    ];
}

const highlight: MarkSpec = {
    attrs: { color: { default: DEFAULT_HIGHLIGHT_COLOR } },
    parseDOM: [
        {
            tag: "mark",
            getAttrs: (dom) => ({ color: elementHighlight(dom as HTMLElement) }),
        },
        {
            tag: "span[data-highlight]",
            getAttrs: (dom) => ({ color: elementHighlight(dom as HTMLElement) }),
        },
        {
            style: "background-color",
            getAttrs: (value) =>
                typeof value === "string" && value.trim() !== "transparent"
                    ? { color: normalizeHighlightColor(value) }
                    : false,
        },
    ],
    toDOM: (mark) => highlightDOM(mark.attrs.color),
};

function elementHighlight(dom: HTMLElement): string {
    return normalizeHighlightColor(dom.getAttribute("data-highlight-color") ?? dom.style?.backgroundColor ?? "");
}

const fontFamily: MarkSpec = {
    attrs: { family: { default: DEFAULT_FONT_KEY } },
    parseDOM: [
        {
            tag: "span[data-font-family]",
            getAttrs: (dom) => ({ family: normalizeFontKey((dom as HTMLElement).getAttribute("data-font-family")) }),
        },
    ],
    toDOM: (mark): DOMOutputSpec => {
        const key = normalizeFontKey(mark.attrs.family);
        return ["span", { "data-font-family": key, style: `font-family: ${fontCssValue(key)};` }, 0];
    },
};

const fontSize: MarkSpec = {
    attrs: { size: { default: DEFAULT_FONT_SIZE } },
    parseDOM: [
        {
            tag: "span[data-font-size]",
            getAttrs: (dom) => ({ size: normalizeFontSize((dom as HTMLElement).getAttribute("data-font-size")) }),
        },
    ],
    toDOM: (mark): DOMOutputSpec => {
        const size = normalizeFontSize(mark.attrs.size);
        return ["span", { "data-font-size": String(size), style: `font-size: ${size}pt;` }, 0];
    },
};

const marks = basicMarks.append({
    underline,
    highlight,
    font_family: fontFamily,
    font_size: fontSize,
});

export const editorSchema = new Schema({ nodes, marks });

/** The document of an empty editor: one empty paragraph. */
export function emptyDocument() {
    return editorSchema.topNodeType.createAndFill()!;
}
