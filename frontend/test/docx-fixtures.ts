// Small documents for the Word export, each with what a reader should find in it:
// the paragraphs' texts (tabs as "\t", line and page breaks as "\n") and some run
// properties by the text of the run.
import type { DocNode } from "../src/export/docx";

const text = (value: string, ...marks: (string | { type: string; attrs: Record<string, unknown> })[]): DocNode => ({
    type: "text",
    text: value,
    ...(marks.length ? { marks: marks.map((m) => (typeof m === "string" ? { type: m } : m)) } : {}),
});
const p = (...content: DocNode[]): DocNode => ({ type: "paragraph", attrs: { align: "left" }, content });
const aligned = (align: string, ...content: DocNode[]): DocNode => ({ type: "paragraph", attrs: { align }, content });
const h = (level: number, align: string, ...content: DocNode[]): DocNode => ({
    type: "heading",
    attrs: { level, align },
    content,
});
const li = (...content: DocNode[]): DocNode => ({ type: "list_item", content });
const doc = (...content: DocNode[]): DocNode => ({ type: "doc", content });

export interface RunExpectation {
    text: string;
    bold?: boolean;
    italic?: boolean;
    underline?: boolean;
    color?: string;
}

export interface DocxFixture {
    name: string;
    lastName: string;
    doc: DocNode;
    paragraphs: string[];
    runs?: RunExpectation[];
    header: string;
}

export const docxFixtures: DocxFixture[] = [
    {
        name: "empty",
        lastName: "Student",
        doc: doc(p()),
        paragraphs: [""],
        header: "Student 1",
    },
    {
        name: "headings-and-alignment",
        lastName: "Núñez",
        doc: doc(
            h(1, "left", text("Title")),
            h(2, "center", text("Centred")),
            h(6, "right", text("Small ", "em"), text("print")),
            aligned("justify", text("Justified body.")),
        ),
        paragraphs: ["Title", "Centred", "Small print", "Justified body."],
        runs: [{ text: "Small ", italic: true, bold: false }],
        header: "Núñez 1",
    },
    {
        name: "lists",
        lastName: "Lee",
        doc: doc(
            { type: "bullet_list", content: [li(p(text("one"))), li(p(text("two")), { type: "bullet_list", content: [li(p(text("deep")))] })] },
            { type: "ordered_list", attrs: { order: 3 }, content: [li(p(text("three"))), li(p(text("four")))] },
            { type: "blockquote", content: [p(text("quoted"))] },
        ),
        paragraphs: ["* one", "* two", "* deep", "3. three", "4. four", "quoted"],
        header: "Lee 1",
    },
    {
        name: "marks-fonts-sizes",
        lastName: "O'Neil",
        doc: doc(
            p(
                text("bold", "strong"),
                text(" and "),
                text("green", "strong", { type: "highlight", attrs: { color: "#caffbf" } }),
                text(" "),
                text("linked", { type: "link", attrs: { href: "https://example.org", title: null } }, "underline"),
                text(" big", { type: "font_size", attrs: { size: 40 } }, { type: "font_family", attrs: { family: "arial" } }),
                text(" code", "code"),
            ),
        ),
        paragraphs: ["bold and green linked big code"],
        runs: [
            { text: "bold", bold: true },
            { text: "green", bold: true },
            { text: "linked", underline: true, color: "0563C1" },
            { text: " big", bold: false, underline: false },
        ],
        header: "O'Neil 1",
    },
    {
        name: "tables-breaks-tabs",
        lastName: "Kim",
        doc: doc(
            {
                type: "table",
                content: [
                    { type: "table_row", content: [{ type: "table_cell", content: [text("a")] }, { type: "table_cell", content: [text("b", "strong")] }] },
                    { type: "table_row", content: [{ type: "table_cell" }, { type: "table_cell", content: [text("d")] }] },
                ],
            },
            p(text("\tIndented\tonce")),
            { type: "horizontal_rule" },
            p(text("line"), { type: "hard_break" }, text("next")),
        ),
        paragraphs: ["a\tb", "d", "Indented\tonce", "\n", "line\nnext"],
        header: "Kim 1",
    },
    {
        name: "non-ascii-and-controls",
        lastName: "王小明",
        doc: doc(
            p(text("Grüße 😀 <tag> & \"quotes\" 'apostrophes'")),
            p(text("bell\u0007 vertical\u000b formfeed\u000c nul\u0000 end\ud800")),
            p(text("İstanbul ΣΊΣΥΦΟΣ")),
        ),
        paragraphs: ["Grüße 😀 <tag> & \"quotes\" 'apostrophes'", "bell vertical formfeed nul end", "İstanbul ΣΊΣΥΦΟΣ"],
        header: "王小明 1",
    },
];
