import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { JSDOM } from "jsdom";
import { renderMarkdownText } from "../src/editor/markdown";
import { renderLinkedWork, savedText } from "../src/resources/linked";

const dom = new JSDOM("<!doctype html><body></body>", { url: "inkwarden://app/index.html" });
const doc = dom.window.document;

const options = {
    stripMarkers: (text: string) => text.replace(/\[\/?u\]/g, ""),
    countWords: (text: string) => text.split(/\s+/).filter(Boolean).length,
    renderMarkdown: renderMarkdownText,
    locale: "en-US",
    timeZone: "UTC",
};

function render(markdown: string, extra: Record<string, unknown> = {}) {
    const view = renderLinkedWork(
        doc,
        { assignment_id: "l1", title: "Essay one", course: "English", available: true, markdown, word_count: 0, ...extra },
        options,
    );
    doc.body.replaceChildren(view);
    return view;
}

describe("linked work", () => {
    test("stored text with markup in it stays text: no script, no element from the text, no handler", () => {
        const hostile = [
            "<script>window.ran = 1</script>",
            '<img src=x onerror="window.ran = 1">',
            "<b>bold</b> and <a href='https://x.test'>x</a>",
            '[click](javascript:window.ran=1) <iframe src="https://x.test"></iframe>',
            "![pic](https://tracker.test/p.png)",
        ].join("\n\n");
        const view = render(hostile);
        const prose = view.querySelector(".browser-reference-prose") as HTMLElement;
        const tags = [...prose.querySelectorAll("*")].map((e) => e.tagName.toLowerCase());
        assert.deepEqual([...new Set(tags)].sort(), ["p", "span"]);
        for (const element of prose.querySelectorAll("*")) {
            const names = [...element.attributes].map((a) => a.name);
            assert.ok(names.every((n) => n === "class" || n === "title"), names.join(","));
        }
        assert.ok(prose.textContent?.includes("<script>window.ran = 1</script>"));
        assert.ok(prose.textContent?.includes('<img src=x onerror="window.ran = 1">'));
        assert.ok(prose.textContent?.includes("pic"));
        assert.equal((dom.window as unknown as { ran?: number }).ran, undefined);
    });

    test("links, typed or found in the text, are shown as text and a click goes nowhere", () => {
        const view = render("See https://example.test/page and [notes](https://notes.test/a) or <https://auto.test>.");
        const prose = view.querySelector(".browser-reference-prose") as HTMLElement;
        assert.equal(prose.querySelectorAll("a, [href]").length, 0);
        const links = [...prose.querySelectorAll(".browser-reference-link")] as HTMLElement[];
        assert.deepEqual(
            links.map((l) => [l.textContent, l.title]),
            [
                ["https://example.test/page", "https://example.test/page"],
                ["notes", "https://notes.test/a"],
                ["https://auto.test", "https://auto.test"],
            ],
        );
        const before = dom.window.location.href;
        for (const link of links) link.dispatchEvent(new dom.window.MouseEvent("click", { bubbles: true, cancelable: true }));
        assert.equal(dom.window.location.href, before);
    });

    test("the structure of the writing survives: headings, lists, quotes, emphasis, code, breaks", () => {
        const view = render("# Title\n\n- one\n- [u]two[/u]\n\n3. three\n\n> quoted *em* **strong** `code`\n\n```\nx < y\n```\n\nline  \nbreak");
        const prose = view.querySelector(".browser-reference-prose") as HTMLElement;
        const shape = [...prose.children].map((e) => e.tagName.toLowerCase());
        assert.deepEqual(shape, ["h1", "ul", "ol", "blockquote", "pre", "p"]);
        assert.deepEqual([...prose.querySelectorAll("ul > li")].map((li) => li.textContent), ["one", "two"]);
        assert.equal(prose.querySelector("ol")?.getAttribute("start"), "3");
        assert.equal(prose.querySelector("blockquote em")?.textContent, "em");
        assert.equal(prose.querySelector("blockquote strong")?.textContent, "strong");
        assert.equal(prose.querySelector("blockquote code")?.textContent, "code");
        assert.equal(prose.querySelector("pre code")?.textContent, "x < y\n");
        assert.equal(prose.querySelectorAll("p br").length, 1);
    });

    test("the head: label, title, course or class, word count and saved time", () => {
        const cases: Array<[Record<string, unknown>, string]> = [
            [{ word_count: 412, modified_at: "2026-03-04T17:05:00Z" }, "English • 412 words • Saved Mar 4, 5:05 PM"],
            [{ course: "", classroom_name: "Room 7", word_count: 0 }, "Room 7 • 3 words • Saved recently"],
            [{ course: "", classroom_name: null, modified_at: "not a date" }, "3 words • Saved recently"],
        ];
        for (const [extra, meta] of cases) {
            const view = render("three short words", extra);
            assert.equal(view.className, "browser-reference-view");
            assert.equal(view.querySelector(".browser-reference-label")?.textContent, "Linked assignment reference");
            assert.equal(view.querySelector(".browser-reference-title")?.textContent, "Essay one");
            assert.equal(view.querySelector(".browser-reference-meta")?.textContent, meta);
        }
        assert.equal(savedText("2026-12-01T00:07:00Z", "en-US", "UTC"), "Saved Dec 1, 12:07 AM");
    });
});
