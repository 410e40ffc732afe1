import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { test } from "node:test";
import { Node as PMNode, type Mark } from "prosemirror-model";
import {
    currentPlainText,
    documentCountText,
    documentPlainText,
    documentWriter,
    normalizeParsedDocument,
    parseStoredMarkdown,
    renderReferenceMarkdown,
    serializeEditorDocument,
    serializeWholeDocument,
    stripStoredMarkers,
} from "../src/editor/markdown";
import { countWords, documentCounts } from "../src/editor/counts";
import {
    editorFontSizes,
    editorSchema as s,
    normalizeFontKey,
    normalizeFontSize,
    normalizeHighlightColor,
} from "../src/editor/schema";

// Small document builders.
type Child = PMNode | string;
const kids = (children: Child[]) => children.map((c) => (typeof c === "string" ? s.text(c) : c));
const doc = (...c: Child[]) => s.node("doc", null, kids(c));
const p = (...c: Child[]) => s.node("paragraph", null, kids(c));
const pAlign = (align: string, ...c: Child[]) => s.node("paragraph", { align }, kids(c));
const h = (level: number, align: string, ...c: Child[]) => s.node("heading", { level, align }, kids(c));
const marked = (text: string, ...marks: Mark[]) => s.text(text, marks);
const br = () => s.node("hard_break");
const ul = (...items: PMNode[]) => s.node("bullet_list", null, items);
const li = (...c: PMNode[]) => s.node("list_item", null, c);
const table = (...rows: Child[][]) =>
    s.node(
        "table",
        null,
        rows.map((cells) => s.node("table_row", null, cells.map((c) => s.node("table_cell", null, c === "" ? [] : kids([c]))))),
    );
const strong = s.marks.strong.create();
const u = s.marks.underline.create();
const hl = (color: string) => s.marks.highlight.create({ color });
const size = (n: number) => s.marks.font_size.create({ size: n });
const font = (family: string) => s.marks.font_family.create({ family });

function roundTrip(text: string): string {
    return serializeEditorDocument(parseStoredMarkdown(text));
}

test("stored text reads into the expected document and writes back in the writer's form", () => {
    // [stored text, the document it reads as, the text written from that document]
    const cases: Array<[string, PMNode, string]> = [
        ["", doc(p()), ""],
        [" \n\t\n", doc(p()), ""],
        ["Plain *em* **strong**", doc(p("Plain ", marked("em", s.marks.em.create()), " ", marked("strong", strong))), "Plain *em* **strong**"],
        ["\\[inkwarden-tab\\]x", doc(p("\tx")), "\\[inkwarden-tab\\]x"],
        ["[inkwarden-tab]typed", doc(p("\ttyped")), "\\[inkwarden-tab\\]typed"],
        ["[align=center]Title[/align]", doc(pAlign("center", "Title")), "[align=center]Title[/align]"],
        ["[align=center]**Bold** end[/align]", doc(pAlign("center", marked("Bold", strong), " end")), "[align=center]**Bold** end[/align]"],
        ["[align=center]half", doc(p("[align=center]half")), "\\[align=center\\]half"],
        ["[align=justify][/align]", doc(pAlign("justify")), "[align=justify][/align]"],
        ["## [align=right]Text[/align]", doc(h(2, "right", "Text")), "## [align=right]Text[/align]"],
        ["[u]a[/u] [highlight]b[/highlight]", doc(p(marked("a", u), " ", marked("b", hl("#fff2a8")))), "[u]a[/u] [highlight]b[/highlight]"],
        ["[highlight=#FFD6A5]peach[/highlight]", doc(p(marked("peach", hl("#ffd6a5")))), "[highlight=#ffd6a5]peach[/highlight]"],
        ["[highlight=#123456]odd[/highlight]", doc(p(marked("odd", hl("#fff2a8")))), "[highlight]odd[/highlight]"],
        ["[size=14]a[/size]", doc(p(marked("a", size(14)))), "[size=14]a[/size]"],
        ["[size=5]a[/size]", doc(p(marked("a", size(12)))), "[size=12]a[/size]"],
        ["[size=101]a[/size]", doc(p("[size=101]a")), "\\[size=101\\]a"],
        ["[size=05]a", doc(p("[size=05]a")), "\\[size=05\\]a"],
        ["[font=georgia]g[/font] [font=Georgia]G", doc(p(marked("g", font("georgia")), " [font=Georgia]G")), "[font=georgia]g[/font] \\[font=Georgia\\]G"],
        ["[font=comic-sans][size=20]x[/size][/font]", doc(p(marked("x", font("comic-sans"), size(20)))), "[font=comic-sans][size=20]x[/size][/font]"],
        // An opening marker without a closing one marks the rest of the block only.
        ["[u]open\n\nnext", doc(p(marked("open", u)), p("next")), "[u]open[/u]\n\nnext"],
        // A closing marker with nothing open has no effect, also inside link text.
        ["a[/u] b", doc(p("a b")), "a b"],
        ["[x[/size]](http://a.example)", doc(p(marked("x", s.marks.link.create({ href: "http://a.example" })))), "[x](http://a.example)"],
        // Marked link text keeps its link.
        ["[[u]x[/u]](http://a.example)", doc(p(marked("x", s.marks.link.create({ href: "http://a.example" }), u))), "[u][x](http://a.example)[/u]"],
        ["\\[u\\] typed", doc(p("[u] typed")), "\\[u\\] typed"],
        ["<b>not html</b>", doc(p("<b>not html</b>")), "\\<b>not html\\</b>"],
        // Strikethrough is not part of the dialect: literal text.
        ["~~gone~~ stays", doc(p("~~gone~~ stays")), "\\~\\~gone\\~\\~ stays"],
        ["- one\n- two", doc(ul(li(p("one")), li(p("two")))), "* one\n\n* two"],
        ["3. c\n4. d", doc(s.node("ordered_list", { order: 3 }, [li(p("c")), li(p("d"))])), "3. c\n\n4. d"],
        // Code blocks become paragraphs whose lines stay lines.
        ["```js\nline1\n\nline3\n```", doc(p("line1", br(), br(), "line3")), "line1\\\n\\\nline3"],
        ["    indented\n    code", doc(p("indented", br(), "code")), "indented\\\ncode"],
        ["a  \nb", doc(p("a", br(), "b")), "a\\\nb"],
        ["a\nb", doc(p("a b")), "a b"],
        ["---", doc(s.node("horizontal_rule")), "---"],
        ["> quoted", doc(s.node("blockquote", null, [p("quoted")])), "> quoted"],
        // A bare address is the student's text, not a link.
        ["www.example.com", doc(p("www.example.com")), "www.example.com"],
        ["![alt](pic.png \"t\")", doc(p(s.node("image", { src: "pic.png", alt: "alt", title: "t" }))), '![alt](pic.png "t")'],
        [
            "| a | b |\n| --- | --- |\n| x \\| y | z \\\\ w |",
            doc(table(["a", "b"], ["x | y", "z \\ w"])),
            "| a | b |\n| --- | --- |\n| x \\| y | z \\\\ w |",
        ],
    ];
    for (const [stored, expected, written] of cases) {
        const read = parseStoredMarkdown(stored);
        assert.deepEqual(read.toJSON(), expected.toJSON(), `reading ${JSON.stringify(stored)}`);
        const out = serializeEditorDocument(read);
        assert.equal(out, written, `writing ${JSON.stringify(stored)}`);
        assert.equal(roundTrip(out), out, `re-reading ${JSON.stringify(out)}`);
    }
});

test("documents made in the editor are written in the dialect and read back unchanged", () => {
    const cases: Array<[string, PMNode, string]> = [
        ["a typed tab", doc(p("a\tb")), "a\\[inkwarden-tab\\]b"],
        ["literal marker text", doc(p("[u]x[/u] [align=left]")), "\\[u\\]x\\[/u\\] \\[align=left\\]"],
        ["a centred paragraph between others", doc(p("one"), pAlign("center", "Title"), p("two")), "one\n\n[align=center]Title[/align]\n\ntwo"],
        ["a centred paragraph that starts like a list", doc(pAlign("center", "- x")), "[align=center]- x[/align]"],
        ["a paragraph that starts like a heading", doc(p("# not")), "\\# not"],
        ["marks around and across", doc(p(marked("a", strong), marked("b", strong, u), marked("c", u))), "**a[u]b**c[/u]"],
        ["hard break inside a mark", doc(p(marked("x", strong), s.node("hard_break", null, [], [strong]), marked("y", strong))), "**x\\\ny**"],
        ["a text of characters the writer escapes", doc(p("a*b_c `d` \\ e~")), "a\\*b\\_c \\`d\\` \\\\ e\\~"],
        ["astral and combining characters", doc(p("café 😀 naïve")), "café 😀 naïve"],
        ["a nested list", doc(ul(li(p("one"), ul(li(p("inner")))))), "* one\n\n  * inner"],
        [
            "a ragged table, marks dropped in cells",
            doc(table(["h1", "h2"], [marked("bold", strong), "b", "c"])),
            "| h1 | h2 |  |\n| --- | --- | --- |\n| bold | b | c |",
        ],
        ["cells with pipes, backslashes and markup characters", doc(table(["a|b", "c\\"], ["*x*", "[u]"])), "| a\\|b | c\\\\ |\n| --- | --- |\n| \\*x\\* | \\[u\\] |"],
        ["cell white space collapsed", doc(table(["  a \t b  "])), "| a b |\n| --- |"],
        ["an empty table cell", doc(table([""], ["x"])), "|  |\n| --- |\n| x |"],
    ];
    for (const [name, document, written] of cases) {
        const out = serializeEditorDocument(document);
        assert.equal(out, written, name);
        assert.equal(roundTrip(out), out, `${name}: stable`);
    }
    // Documents that read back to the same document, not only the same text.
    for (const [name, document] of cases.slice(0, 6)) {
        assert.deepEqual(parseStoredMarkdown(serializeEditorDocument(document)).toJSON(), document.toJSON(), name);
    }
    const pipes = parseStoredMarkdown(serializeEditorDocument(doc(table(["a|b", "c\\"]))));
    assert.equal(documentPlainText(pipes), "a|b\n\nc\\");
});

test("texts that a reader would take for other syntax read back as written", () => {
    const em = s.marks.em.create();
    const code = s.marks.code.create();
    const link = (href: string, title: string | null = null) => s.marks.link.create({ href, title });
    const ol = (order: number, ...items: PMNode[]) => s.node("ordered_list", { order }, items);
    const img = (src: string, alt: string | null, ...marks: Mark[]) => s.node("image", { src, alt, title: null }, undefined, marks);
    // [what it shows, the document, the stored text where its form matters]
    const cases: Array<[string, PMNode, string?]> = [
        ["a paragraph starting with a number and a parenthesis", doc(p("1) First point about the window")), "1\\) First point about the window"],
        ["a paragraph starting with a number and a full stop", doc(p("2. Second")), "2\\. Second"],
        ["a number and a parenthesis alone", doc(p("2)"))],
        ["lines after hard breaks that begin like blocks", doc(p("a", br(), "- item", br(), "1. x", br(), "1) x", br(), "# x", br(), "> x", br(), "---", br(), "==="))],
        ["a heading with a hard break", doc(h(2, "left", "Line one", br(), "- two")), "## Line one&#10;- two"],
        ["a heading ending in a hash", doc(h(1, "left", "Item #")), "# Item \\#"],
        ["bold, bold italic and italic in a row", doc(p(marked("bold", strong), marked("both", strong, em), marked("ital", em)))],
        ["bold ending in punctuation before a letter", doc(p(marked("Note:", strong), "text"))],
        ["emphasis inside a word and around punctuation", doc(p("a", marked(".b", em), "c", marked("d.", strong), "e"))],
        ["entity-like text", doc(p("&amp; &copy; &#65; &#x41;")), "\\&amp; \\&copy; \\&#65; \\&#x41;"],
        ["autolink-like text", doc(p("<http://x.com> and <a@b.co>"))],
        ["an address with a space and a title", doc(p(marked("here", link("https://a b/c(1)", 'say "hi"'))))],
        ["inline code with other marks", doc(p(marked("x*y", code, u), marked("z", code, hl("#caffbf"), size(20), font("mono"))))],
        ["two bullet lists side by side", doc(ul(li(p("a"))), ul(li(p("b")))), "* a\n\n- b"],
        ["two numbered lists side by side", doc(ol(1, li(p("a"))), ol(1, li(p("b")))), "1. a\n\n1) b"],
        ["an empty first paragraph before a heading and a rule", doc(ul(li(p(), h(1, "left", "H"), s.node("horizontal_rule"))))],
        ["a list from 0", doc(ol(0, li(p("zero")), li(p("one")))), "0. zero\n\n1. one"],
        ["blanks at the ends of a paragraph, and blanks alone", doc(p(" a "), p("  "), p("\u00a0")), "&#32;a&#32;\n\n&#32;&#32;\n\n&#160;"],
        ["a trailing hard break and breaks alone", doc(p("a", br()), p(br(), br()))],
        ["an address-like word", doc(p("a.ao www.x.com http://x.com"))],
        ["a tab at the edge of bold", doc(p(marked("\tb\t", strong)))],
        ["a marked colon that starts a paragraph", doc(p(marked(":", u), "x"))],
        ["paragraphs that look like a list, a quote or a rule", doc(p("+"), p(" >"), p(" ---"), p("1."))],
        ["a list numbered past nine digits", doc(ol(999_999_999, li(p("a")), li(p("b"))))],
        ["an image with markup in its text, inside bold", doc(p("x", img("a b\\.png", "*not* [em]", strong), "y"))],
        ["an underscore pair after a combining accent", doc(p("e\u0301__a__"))],
    ];
    for (const [name, document, written] of cases) {
        document.check();
        const out = serializeEditorDocument(document);
        if (written !== undefined) assert.equal(out, written, name);
        assert.deepEqual(parseStoredMarkdown(out).toJSON(), document.toJSON(), `${name}: ${JSON.stringify(out)}`);
    }
});

test("a document stored by the core reads, writes and reads back to the same text", () => {
    // The document vectors lie beside the repository (or beside the work tree's folder).
    const stored = "# Naïve café 😀\n\nLine one\tand \"quoted\" \\ text\u0001 end";
    for (const up of ["../..", "../../.."]) {
        try {
            const file = resolve(process.cwd(), up, "shared/testdata/documents/canonical-payload.json");
            const payload = JSON.parse(readFileSync(file, "utf8")) as { document: { markdown: string } };
            assert.equal(payload.document.markdown, stored);
        } catch (error) {
            if ((error as NodeJS.ErrnoException).code !== "ENOENT") throw error;
        }
    }
    const markdown = stored;
    const read = parseStoredMarkdown(markdown);
    assert.deepEqual(read.toJSON(), doc(h(1, "left", "Naïve café 😀"), p('Line one\tand "quoted" \\ text\u0001 end')).toJSON());
    const written = serializeEditorDocument(read);
    assert.equal(written, '# Naïve café 😀\n\nLine one\\[inkwarden-tab\\]and "quoted" \\\\ text\u0001 end');
    assert.deepEqual(parseStoredMarkdown(written).toJSON(), read.toJSON());
});

test("a stored text read without the normalising pass is the document the pass gives", () => {
    const texts = [
        "Plain words, *marks*, **more**, a [link](https://example.org) and a bare https://example.org/x.",
        "# Heading\n\n- one\n- two\n\n1. first\n\n> quoted\n\n| a | b |\n| --- | --- |\n| c | d |\n\n---\n\nafter",
        "line one  \n[align=center]after a break[/align]",
        "![a](https://example.org/a.png)[align=center]after an image[/align]",
        "*[inkwarden-tab]* inside a mark, and [inkwarden-tab] alone",
        "- item\n\n      code in a list",
        "## [align=right]Text[/align]\n\n[align=center]half",
        "Two  spaces and [u]underline[/u] and [highlight=#fff2a8]marked[/highlight]",
    ];
    for (const text of texts) {
        const read = parseStoredMarkdown(text);
        const again = PMNode.fromJSON(s, normalizeParsedDocument(read.toJSON() as never));
        assert.ok(read.eq(again), text);
        assert.deepEqual(read.toJSON(), again.toJSON(), text);
    }
});

test("plain text has blank lines between blocks and a line break per leaf", () => {
    assert.equal(documentPlainText(doc(p("a"), p("b"))), "a\n\nb");
    assert.equal(documentPlainText(doc(p("a"), s.node("horizontal_rule"), p("b"))), "a\n\n\n\n\nb");
    assert.equal(documentPlainText(doc(p("a", br(), "b😀"))), "a\nb😀");
    assert.equal(documentPlainText(doc(table(["x", "y"]))), "x\n\ny");
    assert.equal(documentPlainText(doc(p())), "");
    const state = { editorView: null, currentMarkdown: "[u]a[/u] [highlight=#ffd6a5]b[/highlight]" };
    assert.equal(currentPlainText(state), "a b");
    assert.equal(currentPlainText({ ...state, editorView: { state: { doc: doc(p("live")) } } }), "live");
});

test("stripStoredMarkers removes the mark markers in any case and leaves the rest", () => {
    const cases: Array<[string, string]> = [
        ["[U]a[/u] [Highlight]b[/HIGHLIGHT] [highlight=#AbCdEf]c[/highlight]", "a b c"],
        ["[font=Georgia]g[/font][font=comic-sans]c[/Font]", "gc"],
        ["[size=0]a[/size][size=100]b[/size][size=101]c", "ab[size=101]c"],
        ["[highlight=#12345]x [font=nope]y", "[highlight=#12345]x [font=nope]y"],
        ["[align=center]t[/align] [inkwarden-tab]", "[align=center]t[/align] [inkwarden-tab]"],
    ];
    for (const [text, stripped] of cases) assert.equal(stripStoredMarkers(text), stripped, text);
});

test("the reference renderer keeps HTML literal, refuses script links and links bare addresses", () => {
    const html = renderReferenceMarkdown("# T\n\n<script>alert(1)</script> [u]x[/u] [a](javascript:alert(1)) www.example.com");
    assert.match(html, /<h1>T<\/h1>/);
    assert.match(html, /&lt;script&gt;alert\(1\)&lt;\/script&gt;/);
    assert.ok(!html.includes("[u]"));
    assert.ok(!/href="javascript:/i.test(html));
    assert.match(html, /<a href="http:\/\/www\.example\.com">www\.example\.com<\/a>/);
});

test("value normalisers fall back to the defaults", () => {
    assert.equal(editorFontSizes.length, 91);
    assert.equal(editorFontSizes[0], 10);
    assert.equal(editorFontSizes[90], 100);
    const fonts: Array<[unknown, string]> = [["georgia", "georgia"], ["Georgia", "times"], ["", "times"], [null, "times"]];
    for (const [key, expected] of fonts) assert.equal(normalizeFontKey(key), expected, String(key));
    const sizes: Array<[unknown, number]> = [["14", 14], [14, 14], ["10", 10], ["100", 100], ["9", 12], ["101", 12], ["x", 12], [null, 12], ["14pt", 14]];
    for (const [value, expected] of sizes) assert.equal(normalizeFontSize(value), expected, String(value));
    assert.equal(normalizeHighlightColor(" #CAFFBF "), "#caffbf");
    assert.equal(normalizeHighlightColor("#123456"), "#fff2a8");
    assert.equal(normalizeHighlightColor("red", "#bde0fe"), "#bde0fe");
});

test("a long document written in runs of blocks is the text the writer gives for the whole", () => {
    // Blocks of every kind, including ones that write nothing and neighbours the writer
    // separates differently (two lists of one kind, a table before a paragraph).
    const kinds: Array<() => PMNode> = [
        () => p("plain ", marked("bold", strong)),
        () => p(),
        () => p(br()),
        () => pAlign("center", "centred"),
        () => h(2, "left", "Heading"),
        () => s.node("heading", { level: 3 }),
        () => ul(li(p("one")), li(p("two"))),
        () => s.node("ordered_list", { order: 7 }, [li(p("seven"))]),
        () => table(["a", "b"], ["c"]),
        () => s.node("horizontal_rule"),
        () => s.node("blockquote", null, [p("quoted"), ul(li(p("in quote")))]),
        () => s.node("code_block", null, [s.text("code\nlines")]),
        () => p(s.node("image", { src: "x.png", alt: "x" })),
        () => p("\t- looks like a list"),
    ];
    let seed = 7;
    const random = () => {
        seed = (seed * 1103515245 + 12345) % 2147483648;
        return seed / 2147483648;
    };
    const pick = () => kinds[Math.floor(random() * kinds.length)]!();
    for (let round = 0; round < 20; round += 1) {
        const blocks = Array.from({ length: 40 + Math.floor(random() * 160) }, pick);
        let document = doc(...blocks);
        assert.equal(serializeEditorDocument(document), serializeWholeDocument(document), `round ${round}`);
        // Edits keep the other blocks as they were, whose texts are then reused.
        for (let step = 0; step < 12; step += 1) {
            const at = Math.floor(random() * blocks.length);
            const kind = Math.floor(random() * 3);
            if (kind === 0) blocks.splice(at, 1, pick());
            else if (kind === 1) blocks.splice(at, 0, pick(), pick());
            else if (blocks.length > 1) blocks.splice(at, 1);
            document = doc(...blocks);
            const label = `round ${round}, step ${step}`;
            assert.equal(serializeEditorDocument(document), serializeWholeDocument(document), label);
            // Written a run at a time (a budget that is spent at once) it is the same text.
            let clock = 0;
            const writer = documentWriter(doc(...blocks), () => clock++);
            let written: string | null = null;
            for (let steps = 0; written === null; steps += 1) {
                written = writer.step(0);
                assert.ok(steps < blocks.length + 1, label);
            }
            assert.equal(written, serializeWholeDocument(document), label);
            const size = document.content.size;
            assert.equal(documentPlainText(document), document.textBetween(0, size, "\n\n", "\n"), label);
            assert.equal(documentCountText(document), document.textBetween(0, size, "\n", "\n"), label);
            assert.deepEqual(documentCounts(document), countWords(document.textBetween(0, size, "\n", "\n")), label);
        }
    }
});
