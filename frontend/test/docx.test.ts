import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import {
    buildDocx,
    buildDocxBytes,
    base64OfBytes,
    bytesToBase64,
    docxBodyXml,
    docxHeaderXml,
    docxRunProperties,
    exportFileName,
    xmlEscape,
    type DocNode,
} from "../src/export/docx";
import { docxFixtures } from "./docx-fixtures";

const root = process.cwd().endsWith("frontend") ? process.cwd() : path.join(process.cwd(), "frontend");
const doc = (...content: DocNode[]): DocNode => ({ type: "doc", content });
const text = (value: string, ...marks: DocNode["marks"] & object): DocNode => ({ type: "text", text: value, marks });
const p = (...content: DocNode[]): DocNode => ({ type: "paragraph", attrs: { align: "left" }, content });
const li = (...content: DocNode[]): DocNode => ({ type: "list_item", content });
const props = (...types: string[]) => docxRunProperties(types.map((type) => ({ type })));

test("the file name is the title in lower-case words joined by hyphens", () => {
    const cases: [string, string][] = [
        ["Essay #1: My Summer!", "essay-1-my-summer.docx"],
        ["?!...", "inkwarden-document.docx"],
        ["", "inkwarden-document.docx"],
        ["a".repeat(100), "a".repeat(70) + ".docx"],
        ["Über Straße", "ber-stra-e.docx"],
    ];
    for (const [title, name] of cases) assert.equal(exportFileName(title, "docx"), name, title);
});

test("blocks map to paragraphs with their properties", () => {
    const cases: [string, DocNode, string[]][] = [
        [
            "a centred heading keeps with the next paragraph",
            doc({ type: "heading", attrs: { level: 2, align: "center" }, content: [text("T")] }),
            ['<w:pPr><w:keepNext/><w:spacing w:before="0" w:after="0" w:line="480" w:lineRule="auto"/><w:jc w:val="center"/></w:pPr>'],
        ],
        ["justified text", doc({ type: "paragraph", attrs: { align: "justify" }, content: [text("x")] }), ['<w:jc w:val="both"/>']],
        [
            "a bullet list indents one level and prefixes its items",
            doc({ type: "bullet_list", content: [li(p(text("a"))), li(p(text("b")))] }),
            ['<w:ind w:left="720"/>', `<w:r>${props()}<w:t xml:space="preserve">* </w:t></w:r><w:r>${props()}<w:t xml:space="preserve">a</w:t></w:r>`, '<w:t xml:space="preserve">* </w:t></w:r><w:r>' + props() + '<w:t xml:space="preserve">b</w:t>'],
        ],
        [
            "a numbered list counts from its start",
            doc({ type: "ordered_list", attrs: { order: 3 }, content: [li(p(text("a"))), li(p(text("b")))] }),
            ['<w:t xml:space="preserve">3. </w:t>', '<w:t xml:space="preserve">4. </w:t>'],
        ],
        [
            "a nested item is two levels in",
            doc({ type: "bullet_list", content: [li(p(text("a")), { type: "bullet_list", content: [li(p(text("b")))] })] }),
            ['<w:ind w:left="1440"/>'],
        ],
        ["a rule is a page break", doc({ type: "horizontal_rule" }), [`<w:p><w:r>${props()}<w:br w:type="page"/></w:r></w:p>`]],
        [
            "a table row is one paragraph of tab-separated cells",
            doc({
                type: "table",
                content: [{ type: "table_row", content: [{ type: "table_cell", content: [text("a")] }, { type: "table_cell", content: [text("b")] }] }],
            }),
            [`<w:t xml:space="preserve">a</w:t></w:r><w:r>${props()}<w:tab/></w:r><w:r>${props()}<w:t xml:space="preserve">b</w:t>`],
        ],
        [
            "an empty heading's run is bold",
            doc({ type: "heading", attrs: { level: 1, align: "left" } }),
            [`<w:r>${props("strong")}<w:t xml:space="preserve"></w:t></w:r>`],
        ],
        ["an empty document is one empty paragraph", doc(), [`<w:r>${props()}<w:t xml:space="preserve"></w:t></w:r></w:p>`]],
    ];
    for (const [name, document, fragments] of cases) {
        const xml = docxBodyXml(document);
        for (const fragment of fragments) assert.ok(xml.includes(fragment), `${name}: ${fragment}\nin ${xml}`);
    }
});

test("a leading tab is the first-line indent only, not also a tab run", () => {
    const xml = docxBodyXml(doc(p(text("\t\tHello\tthere"))));
    assert.ok(xml.includes('<w:ind w:firstLine="1440"/>'), xml);
    assert.equal(xml.match(/<w:tab\/>/g)?.length, 1, xml);
    assert.ok(xml.includes('<w:t xml:space="preserve">Hello</w:t>'));
    // In a list the indentation has both members, left first.
    const item = docxBodyXml(doc({ type: "bullet_list", content: [li(p(text("\tx")))] }));
    assert.ok(item.includes('<w:ind w:left="720" w:firstLine="720"/>'), item);
});

test("run properties follow the schema's order and write one underline", () => {
    const highlight = { type: "highlight", attrs: { color: "#CAFFBF" } };
    const link = { type: "link", attrs: { href: "https://x" } };
    const all = docxRunProperties([link, { type: "em" }, { type: "strong" }, { type: "underline" }, highlight]);
    assert.equal(
        all,
        '<w:rPr><w:rFonts w:ascii="Times New Roman" w:hAnsi="Times New Roman" w:cs="Times New Roman"/>' +
            '<w:b/><w:i/><w:color w:val="0563C1"/><w:sz w:val="24"/><w:u w:val="single"/>' +
            '<w:shd w:val="clear" w:color="auto" w:fill="CAFFBF"/></w:rPr>',
    );
    // Code, font and size marks change nothing; an unknown colour is the default yellow.
    assert.equal(
        docxRunProperties([{ type: "code" }, { type: "font_size", attrs: { size: 40 } }, { type: "font_family", attrs: { family: "arial" } }]),
        props(),
    );
    assert.ok(docxRunProperties([{ type: "highlight", attrs: { color: "#123456" } }]).includes('w:fill="FFF2A8"'));
});

test("text that XML cannot carry is dropped and the rest escaped", () => {
    assert.equal(xmlEscape(`a&b<c>d"e'f`), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
    assert.equal(xmlEscape("x\u0000\u0001\u0008\u000b\u000c\u001f\ufffe\uffffy"), "xy");
    assert.equal(xmlEscape("tab\tline\ncr\r"), "tab\tline\ncr\r");
    assert.equal(xmlEscape("lone \ud800 and \udc00, pair 😀"), "lone  and , pair 😀");
    assert.ok(docxHeaderXml("A&B\u0001").includes('<w:t xml:space="preserve">A&amp;B </w:t>'));
});

test("the package is a stored archive of the five parts in order", async () => {
    const blob = buildDocx(doc(p(text("hi"))), "Doe");
    assert.equal(blob.type, "application/zip");
    const bytes = new Uint8Array(await blob.arrayBuffer());
    const names: string[] = [];
    for (let at = 0; at < bytes.length - 4; ) {
        const view = new DataView(bytes.buffer, at);
        if (view.getUint32(0, true) !== 0x04034b50) break;
        const size = view.getUint32(18, true);
        const nameLength = view.getUint16(26, true);
        names.push(new TextDecoder().decode(bytes.subarray(at + 30, at + 30 + nameLength)));
        at += 30 + nameLength + size;
    }
    assert.deepEqual(names, [
        "[Content_Types].xml",
        "_rels/.rels",
        "word/_rels/document.xml.rels",
        "word/header1.xml",
        "word/document.xml",
    ]);
});

test("base64 matches node's encoder at every padding and across slices", () => {
    // Lengths around the encoder's slice of 3 x 65536 bytes and each remainder of 3.
    for (const length of [0, 1, 2, 3, 4, 5, 196_607, 196_608, 196_609, 200_001, 393_218]) {
        const bytes = new Uint8Array(length);
        for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7919 + (i >> 8)) & 0xff;
        const expected = Buffer.from(bytes).toString("base64");
        assert.equal(base64OfBytes(bytes), expected, `length ${length}`);
        assert.equal(bytesToBase64(bytes), expected, `length ${length}`);
    }
    assert.equal(base64OfBytes(new Uint8Array([0xff])), "/w==");
});

test("every exported document opens in a WordprocessingML reader with the expected text", () => {
    const dir = mkdtempSync(path.join(os.tmpdir(), "inkwarden-docx-"));
    try {
        const expectations: Record<string, unknown> = {};
        for (const fixture of docxFixtures) {
            writeFileSync(path.join(dir, `${fixture.name}.docx`), buildDocxBytes(fixture.doc, fixture.lastName));
            expectations[fixture.name] = { paragraphs: fixture.paragraphs, runs: fixture.runs ?? [], header: fixture.header };
        }
        writeFileSync(path.join(dir, "expected.json"), JSON.stringify(expectations));
        // Debian's interpreter, where the packaged reader is installed.
        const python = existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
        const result = spawnSync(python, [path.join(root, "test/check_docx.py"), dir], { encoding: "utf8" });
        assert.equal(result.status, 0, result.stdout + result.stderr);
        assert.match(result.stdout, new RegExp(`checked ${docxFixtures.length} documents`));
    } finally {
        rmSync(dir, { recursive: true, force: true });
    }
});
