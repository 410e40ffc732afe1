// Random documents of the editor's schema and random stored texts, for the property tests
// of the stored form and for comparing two versions of the writer
// (scripts/compare-writer.mjs).
import fc from "fast-check";
import { Fragment, type Mark, Node as PMNode } from "prosemirror-model";
import { TAB_MARKER } from "../src/editor/markdown";
import { editorFonts, editorFontSizes, editorSchema as s, highlightColors } from "../src/editor/schema";
import { normalizeLinkHref } from "../src/find/links";

// ---------------------------------------------------------------------------
// What the stored form cannot hold, applied to a document: the reader gives this back.
// - Empty left-aligned paragraphs are written as nothing (a list item, a quote and the
//   document then get the empty paragraph their content needs).
// - A table cell is written as its plain text on one line.
// - A code block is written as the paragraph it is read back as.
// - Inline code holds text only: a hard break or an image in code keeps its other marks.

function canonicalCell(cell: PMNode): PMNode {
    const text = cell.textBetween(0, cell.content.size, " ", " ").replace(/\s+/g, " ").trim();
    return s.nodes.table_cell.create(null, text ? [s.text(text)] : []);
}

export function canonical(node: PMNode): PMNode {
    if (node.isInline) return node.isText ? node : node.mark(s.marks.code.removeFromSet(node.marks));
    if (node.type.name === "table") {
        const width = Math.max(...Array.from({ length: node.childCount }, (_, i) => node.child(i).childCount));
        const rows: PMNode[] = [];
        node.forEach((row) => {
            const cells: PMNode[] = [];
            row.forEach((cell) => cells.push(canonicalCell(cell)));
            while (cells.length < width) cells.push(s.nodes.table_cell.create());
            rows.push(s.nodes.table_row.create(null, cells));
        });
        return s.nodes.table.create(null, rows);
    }
    if (node.type.name === "code_block") {
        const content: PMNode[] = [];
        node.textContent.split("\n").forEach((line, index) => {
            if (index > 0) content.push(s.nodes.hard_break.create());
            if (line) content.push(s.text(line));
        });
        return s.nodes.paragraph.create({ align: "left" }, content);
    }
    if (node.isTextblock) {
        const content: PMNode[] = [];
        node.forEach((child) => content.push(canonical(child)));
        return node.copy(Fragment.fromArray(content));
    }
    const children: PMNode[] = [];
    node.forEach((child) => {
        const kept = canonical(child);
        if (kept.type.name === "paragraph" && kept.content.size === 0 && kept.attrs.align === "left") return;
        children.push(kept);
    });
    return node.type.createAndFill(node.attrs, Fragment.fromArray(children), node.marks)!;
}

// ---------------------------------------------------------------------------
// Documents from the schema

/** Pieces of text rich in what Markdown and the stored dialect give meaning to. */
const textPieces = [
    "a", "b", "Z", "word", "é", "e\u0301", "1", "0", "42", "😀", "𝔸", "中",
    " ", "  ", "\u00a0", "\u2003", "\u3000", "\u2028", "\t",
    "*", "**", "_", "__", "`", "``", "~", "~~", "\\", "[", "]", "(", ")", "<", ">", "!", "#", "##",
    "&", ";", ":", ".", ",", "-", "+", "=", "|", "'", '"', "/", "?", "@", "^", "$", "%", "{", "}",
    "1.", "2)", "10.", "1) First point", "- item", "+ x", "* y", "> q", "# h", "---", "===", "***", "___",
    "```", "~~~", "| a | b |", "|-|-|", ":--", "    code",
    "&amp;", "&copy;", "&#65;", "&#x41;", "&nbsp", "<http://x.com>", "<a@b.co>", "<b>", "a.ao", "www.x.com",
    "http://x.com", "[u]", "[/u]", "[highlight]", "[highlight=#ffd6a5]", "[/highlight]", "[font=times]",
    "[/font]", "[size=12]", "[/size]", "[align=center]", "[/align]", "[x](y)", "![i](j)", "[a]:",
];

const textArb = fc
    .array(fc.constantFrom(...textPieces), { minLength: 1, maxLength: 5 })
    .map((parts) => parts.join(""))
    // A literal tab marker reads back as a tab: the dialect's own, kept.
    .filter((text) => !text.includes(TAB_MARKER));

const hrefPieces = ["http://x.com", "www.a.org/p", "mailto:a@b.c", "#top", "tel:123", "a b", "x(1)", "y)", "\\", "ü", "&amp;", "<", ">", '"', "'", "?q=1&r=2", " "];
const hrefArb = fc
    .array(fc.constantFrom(...hrefPieces), { minLength: 1, maxLength: 3 })
    .map((parts) => normalizeLinkHref(parts.join("")))
    .filter((href) => href.length > 0);
const titleArb = fc.option(textArb.filter((t) => t.length > 0), { nil: null });

const markArb: fc.Arbitrary<Mark> = fc.oneof(
    fc.constant(s.marks.em.create()),
    fc.constant(s.marks.strong.create()),
    fc.constant(s.marks.code.create()),
    fc.constant(s.marks.underline.create()),
    fc.constantFrom(...highlightColors.map((c) => s.marks.highlight.create({ color: c.value }))),
    fc.constantFrom(...editorFonts.map((f) => s.marks.font_family.create({ family: f.key }))),
    fc.constantFrom(...editorFontSizes.map((n) => s.marks.font_size.create({ size: n }))),
    fc.record({ href: hrefArb, title: titleArb }).map((attrs) => s.marks.link.create(attrs)),
);

const marksArb = fc.array(markArb, { maxLength: 4 }).map((marks) => {
    let set: readonly Mark[] = [];
    for (const mark of marks) set = mark.addToSet(set);
    return set;
});

const imageArb = fc
    .record({ src: hrefArb, alt: fc.option(textArb, { nil: null }), title: titleArb, marks: marksArb })
    .map(({ marks, ...attrs }) => s.nodes.image.create(attrs, null, marks.filter((m) => m.type.name !== "code")));

const inlineArb: fc.Arbitrary<PMNode> = fc.oneof(
    { weight: 8, arbitrary: fc.tuple(textArb, marksArb).map(([text, marks]) => s.text(text, marks)) },
    { weight: 2, arbitrary: marksArb.map((marks) => s.nodes.hard_break.create(null, null, marks)) },
    { weight: 1, arbitrary: imageArb },
);

const inlinesArb = fc.array(inlineArb, { maxLength: 8 });
const alignArb = fc.constantFrom("left", "left", "center", "right", "justify");

const paragraphArb = fc.tuple(alignArb, inlinesArb).map(([align, content]) => s.nodes.paragraph.create({ align }, content));
const headingArb = fc
    .tuple(fc.integer({ min: 1, max: 6 }), alignArb, inlinesArb)
    .map(([level, align, content]) => s.nodes.heading.create({ level, align }, content));
const codeArb = fc
    .array(fc.oneof(textArb, fc.constant("\n")), { maxLength: 4 })
    .map((parts) => s.nodes.code_block.create(null, parts.join("") ? [s.text(parts.join(""))] : []));
const tableArb = fc
    .array(fc.array(inlinesArb, { minLength: 1, maxLength: 3 }), { minLength: 1, maxLength: 3 })
    .map((rows) =>
        s.nodes.table.create(
            null,
            rows.map((cells) => s.nodes.table_row.create(null, cells.map((content) => s.nodes.table_cell.create(null, content)))),
        ),
    );

const { block: blockArb } = fc.letrec((tie) => ({
    block: fc.oneof(
        { depthSize: "small", withCrossShrink: true },
        { weight: 6, arbitrary: paragraphArb },
        { weight: 2, arbitrary: headingArb },
        { weight: 1, arbitrary: fc.constant(s.nodes.horizontal_rule.create()) },
        { weight: 1, arbitrary: codeArb },
        { weight: 1, arbitrary: tableArb },
        { weight: 1, arbitrary: fc.array(tie("block"), { minLength: 1, maxLength: 3 }).map((c) => s.nodes.blockquote.create(null, c as PMNode[])) },
        { weight: 2, arbitrary: fc.array(tie("item"), { minLength: 1, maxLength: 3 }).map((c) => s.nodes.bullet_list.create(null, c as PMNode[])) },
        {
            weight: 2,
            arbitrary: fc
                .tuple(fc.oneof(fc.integer({ min: 0, max: 12 }), fc.integer({ min: 0, max: 999_999_999 })), fc.array(tie("item"), { minLength: 1, maxLength: 3 }))
                .map(([order, c]) => s.nodes.ordered_list.create({ order }, c as PMNode[])),
        },
    ),
    item: fc
        .tuple(paragraphArb, fc.array(tie("block"), { maxLength: 2 }))
        .map(([first, rest]) => s.nodes.list_item.create(null, [first, ...(rest as PMNode[])])),
}));

/**
 * Literal alignment markers that enclose a block's text (its first text node begins with
 * one, its last ends with the closing one) read back as alignment: the dialect's own.
 */
function literalAlignment(doc: PMNode): boolean {
    let found = false;
    canonical(doc).descendants((node) => {
        if (!node.isTextblock) return !found;
        const texts: string[] = [];
        node.forEach((child) => {
            if (child.isText) texts.push(child.text!);
        });
        if (texts.length && /^\[align=(left|center|right|justify)\]/.test(texts[0]!) && texts[texts.length - 1]!.endsWith("[/align]")) {
            found = true;
        }
        return !found;
    });
    return found;
}

export const documentArb = fc
    .array(blockArb as fc.Arbitrary<PMNode>, { minLength: 1, maxLength: 6 })
    .map((blocks) => s.nodes.doc.create(null, blocks))
    .filter((doc) => !literalAlignment(doc));

/** JSON with every character outside printable ASCII escaped, so that no blank hides. */
export function shown(value: unknown): string {
    return JSON.stringify(value).replace(/[^\x20-\x7e]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, "0")}`);
}

// ---------------------------------------------------------------------------
// Stored texts

const storedPieces = [
    ...textPieces.filter((p) => !p.includes("\t")),
    "\n", "\n", "\n\n", "\n\n", "  \n", "\\\n", "# ", "### ", "> ", "* ", "- ", "+ ", "1. ", "0) ", "   ",
    "\t", "```js\n", "~~~\n", "***", "| x | y |\n| --- | --- |\n", "| 1 | 2 |\n", "[inkwarden-tab]",
    "\\[inkwarden-tab\\]", "[align=right]", "[/align]", "[size=101]", "[size=5]", "[highlight=#123456]",
    "[font=Georgia]", "[link](http://a.example \"t\")", "[l](<a b>)", "![img](p.png \"t\")", "<http://a.b>",
    "&#10;", "&#0;", "**", "*", "_", "`", "<p>", "[ref]: http://r.example\n", "[ref]", "Setext\n===\n", "x\n---\n",
];

export const storedArb = fc.array(fc.constantFrom(...storedPieces), { maxLength: 14 }).map((parts) => parts.join(""));
