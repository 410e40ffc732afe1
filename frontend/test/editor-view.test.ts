import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { test } from "node:test";
import { JSDOM } from "jsdom";
import { TextSelection } from "prosemirror-state";
import type { EditorView } from "prosemirror-view";
import { createManualClock } from "../src/clock";
import { countLine, countWords } from "../src/editor/counts";
import { pasteFromInternalClipboard, copyToInternalClipboard } from "../src/editor/guards";
import { parseStoredMarkdown, serializeEditorDocument } from "../src/editor/markdown";
import {
    EDITOR_PREFERENCES_KEY,
    effectiveEditorStyle,
    normalizeEditorPreferences,
    readEditorPreferences,
} from "../src/editor/preferences";
import { setEditorPreference } from "../src/editor/toolbar";
import { paginationKey } from "../src/editor/pagination";
import { createEditor, installEditor } from "../src/editor/view";
import { addWheelZoom, applyEditorZoom, clampZoom } from "../src/editor/zoom";
import { createPage, type Page } from "../src/page";

const html = readFileSync(resolve(process.cwd(), "index.html"), "utf8");
const dom = new JSDOM(html, { url: "https://inkwarden.test/" });
const g = globalThis as Record<string, unknown>;
for (const name of ["window", "document", "navigator", "Node", "HTMLElement", "localStorage", "getComputedStyle", "MutationObserver"]) {
    if (g[name] === undefined) g[name] = (dom.window as unknown as Record<string, unknown>)[name];
}
// Layout is not computed here; scrolling the selection into view measures nothing.
const emptyRects = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
const zeroRect = () => ({ top: 0, left: 0, right: 0, bottom: 0, width: 0, height: 0, x: 0, y: 0, toJSON: () => ({}) });
dom.window.Range.prototype.getClientRects = emptyRects;
dom.window.Range.prototype.getBoundingClientRect = zeroRect;

test("countWords counts words joined by apostrophes and hyphens once and code points as characters", () => {
    const cases: Array<[string, number, number]> = [
        ["", 0, 0],
        ["can't well-being it’s", 3, 21],
        ["a - b", 2, 5],
        ["one—two", 2, 7],
        ["x--y 'quoted'", 3, 13],
        ["3.14 año 😀", 3, 10],
        ["𝐀𝐁 c’d can' 'em", 4, 15],
        ["e\u0301t\u00e9 x\ud800y z\udc00", 5, 11],
        ["漢字かな 12-34 a''b", 4, 15],
    ];
    for (const [text, words, chars] of cases) assert.deepEqual(countWords(text), { words, chars }, text);
    // Random texts over letters, digits, joiners, marks, other scripts and lone surrogates
    // count as the word pattern and the code points do.
    const pattern = /[\p{L}\p{N}]+(?:['\u2019-][\p{L}\p{N}]+)*/gu;
    const pieces = ["a", "Z", "7", "é", "\u0301", "'", "\u2019", "-", " ", ".", "—", "漢", "٣", "𝐀", "😀", "\ud800", "\udc00", "\n"];
    let seed = 7;
    const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
    for (let round = 0; round < 2000; round += 1) {
        const text = Array.from({ length: Math.floor(random() * 12) }, () => pieces[Math.floor(random() * pieces.length)]).join("");
        assert.deepEqual(countWords(text), { words: [...text.matchAll(pattern)].length, chars: [...text].length }, JSON.stringify(text));
    }
    assert.equal(countLine(1, 3, 1), "1 word · 3 chars · 1 page");
    assert.equal(countLine(0, 0, 0), "0 words · 0 chars · 0 pages");
});

test("preferences fall back to the defaults on unreadable storage and unknown values", () => {
    localStorage.setItem(EDITOR_PREFERENCES_KEY, "{not json");
    assert.deepEqual(readEditorPreferences(), { fontFamily: "times", fontSize: 12, lineHeight: "double" });
    localStorage.setItem(EDITOR_PREFERENCES_KEY, JSON.stringify({ fontFamily: "georgia", fontSize: "14", lineHeight: "compact" }));
    assert.deepEqual(readEditorPreferences(), { fontFamily: "georgia", fontSize: 14, lineHeight: "single" });
    localStorage.setItem(EDITOR_PREFERENCES_KEY, "[1,2]");
    assert.deepEqual(readEditorPreferences(), normalizeEditorPreferences(null));
    localStorage.removeItem(EDITOR_PREFERENCES_KEY);
});

test("the editor policy sets the style where it is more than the backend's default", () => {
    const prefs = { fontFamily: "verdana", fontSize: 16, lineHeight: "single" };
    const cases: Array<[unknown, object]> = [
        [null, { fontFamily: "verdana", fontSize: 16, lineHeight: "single", fontLocked: false }],
        [{ font_family: "arial", font_size: 12, line_height: "relaxed", font_locked: false }, { fontFamily: "verdana", fontSize: 16, lineHeight: "double", fontLocked: false }],
        [{ font_family: "georgia", font_size: 14, line_height: "one-half", font_locked: true }, { fontFamily: "georgia", fontSize: 14, lineHeight: "one-half", fontLocked: true }],
        [{ font_family: "arial", line_height: "single", font_locked: false }, { fontFamily: "verdana", fontSize: 16, lineHeight: "single", fontLocked: false }],
        [{ font_family: "Nope", font_size: 300, line_height: "huge", font_locked: true }, { fontFamily: "times", fontSize: 12, lineHeight: "double", fontLocked: true }],
        [{}, { fontFamily: "verdana", fontSize: 16, lineHeight: "single", fontLocked: false }],
    ];
    for (const [policy, style] of cases) {
        const assignment = policy === null ? null : { id: "a", editor_policy: policy };
        assert.deepEqual(effectiveEditorStyle(assignment, prefs), style, JSON.stringify(policy));
    }
});

test("zoom moves in steps once the wheel passes its threshold and stays within its limits", () => {
    const state = { editorZoom: 1, editorZoomApplied: 1, editorZoomWheelDelta: 0, gestureZoomBaseline: 1, editorZoomMetrics: null };
    assert.equal(addWheelZoom(state, -79), false);
    assert.equal(addWheelZoom(state, -1), true);
    assert.equal(state.editorZoom, 1.08);
    for (let i = 0; i < 20; i += 1) addWheelZoom(state, 200);
    assert.equal(state.editorZoom, 0.8);
    assert.equal(clampZoom(9), 1.6);
    const el = dom.window.document.createElement("div");
    el.style.setProperty("--editor-page-width", "816px");
    el.style.setProperty("--editor-content-font-size", "12pt");
    applyEditorZoom(state, el);
    assert.equal(el.style.getPropertyValue("--editor-page-width"), `${816 * 0.8}px`);
    assert.equal(el.style.getPropertyValue("--editor-zoom-content-font-size"), `${12 * 0.8}px`);
    state.editorZoom = 1.6;
    applyEditorZoom(state, el);
    assert.equal(el.style.getPropertyValue("--editor-page-width"), `${816 * 1.6}px`);
});

function openPage(policy: Record<string, string | number | boolean> = {}, markdown = "Hello **world**"): { page: Page; view: EditorView } {
    document.body.innerHTML = new JSDOM(html).window.document.body.innerHTML;
    const page = createPage({ document, clock: createManualClock(), log: () => undefined });
    page.state.assignment = { id: "asg", policy: {}, editor_policy: policy };
    page.state.scheduleOpen = true;
    page.state.inputAllowed = true;
    installEditor(page);
    const view = createEditor(page, markdown)!;
    return { page, view };
}

test("the mounted editor refuses script-made input and, while locked, every change", () => {
    const { page, view } = openPage();
    assert.equal(view.dom.getAttribute("contenteditable"), "true");
    for (const type of ["keydown", "beforeinput", "input"]) {
        const event = new dom.window.Event(type, { bubbles: true, cancelable: true });
        view.dom.dispatchEvent(event);
        assert.equal(event.defaultPrevented, true, type);
    }
    page.state.inputAllowed = false;
    view.dispatch(view.state.tr.insertText("typed ", 1));
    assert.equal(serializeEditorDocument(view.state.doc), "Hello **world**");
    assert.equal(view.dom.getAttribute("contenteditable"), "false");
    assert.equal(page.state.isDirty, false);
});

test("new page breaks rewrite the footer's count line only when the page count changes", () => {
    const { page, view } = openPage();
    const line = page.elements.wordCount!;
    const watcher = new dom.window.MutationObserver(() => undefined);
    watcher.observe(line, { childList: true, characterData: true, subtree: true });
    const setBreaks = (breaks: Array<{ pos: number; page: number }>) =>
        view.dispatch(view.state.tr.setMeta(paginationKey, { setBreaks: true, breaks: breaks.map((b) => ({ ...b, beforeGap: 10, gap: 34, spacer: 140 })) }));
    const shown = line.textContent;
    // The breaks of a keystroke that moved a break inside its paragraph: the same pages.
    setBreaks([]);
    setBreaks([]);
    assert.deepEqual([watcher.takeRecords().length, line.textContent], [0, shown]);
    setBreaks([{ pos: 3, page: 2 }]);
    assert.ok(watcher.takeRecords().length > 0);
    assert.match(line.textContent ?? "", / 2 pages$/);
    watcher.disconnect();
});

test("copy and paste inside the editor use the page's own clipboard", () => {
    const { page, view } = openPage();
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 7, 12)));
    assert.equal(copyToInternalClipboard(page, view.dom), true);
    assert.equal(page.state.internalClipboardText, "world");
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 1)));
    assert.equal(pasteFromInternalClipboard(page, view.dom), true);
    assert.equal(serializeEditorDocument(view.state.doc), "**world**Hello **world**");
    assert.equal(page.state.isDirty, true);
    // A text copied elsewhere in the page arrives as plain paragraphs.
    page.state.internalClipboardSlice = null;
    page.state.internalClipboardText = "one\ntwo";
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, view.state.doc.content.size - 1)));
    pasteFromInternalClipboard(page, view.dom);
    assert.equal(serializeEditorDocument(view.state.doc), "**world**Hello **world**one\n\ntwo");
    // Nothing is pasted while editing is not allowed.
    page.state.inputAllowed = false;
    assert.equal(pasteFromInternalClipboard(page, view.dom), false);
});

test("what is pasted into a table cell stays in the cell as one line", () => {
    const { page, view } = openPage({}, "| a | b |\n| --- | --- |\n| c | d |");
    const cells = () => {
        const rows: string[][] = [];
        view.state.doc.forEach((block) => block.forEach((row) => rows.push(row.content.content.map((cell) => cell.textContent))));
        return { blocks: view.state.doc.childCount, rows };
    };
    const after = (text: string) => {
        let found = -1;
        view.state.doc.descendants((node, pos) => {
            if (found < 0 && node.isText && node.text === text) found = pos + text.length;
        });
        return found;
    };
    // Text copied elsewhere in the page: its lines joined by blanks.
    page.state.internalClipboardSlice = null;
    page.state.internalClipboardText = "one\r\ntwo \n\n  three\n";
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, after("c"))));
    assert.equal(pasteFromInternalClipboard(page, view.dom), true);
    assert.deepEqual(cells(), { blocks: 1, rows: [["a", "b"], ["cone two three", "d"]] });
    page.state.internalClipboardText = " \n\n";
    assert.equal(pasteFromInternalClipboard(page, view.dom), true);
    assert.deepEqual(cells(), { blocks: 1, rows: [["a", "b"], ["cone two three", "d"]] });
    // Blocks copied in the editor (a paragraph with a line break, a list) keep their marks.
    const source = parseStoredMarkdown("x **bold**\\\ny\n\n* item");
    page.state.internalClipboardSlice = source.slice(1, source.content.size - 1);
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, after("d"))));
    assert.equal(pasteFromInternalClipboard(page, view.dom), true);
    assert.deepEqual(cells(), { blocks: 1, rows: [["a", "b"], ["cone two three", "dx bold y item"]] });
    const last = view.state.doc.firstChild!.lastChild!.lastChild!;
    assert.deepEqual(
        last.content.content.map((n) => [n.text, n.marks.map((m) => m.type.name)]),
        [["dx ", []], ["bold", ["strong"]], [" y item", []]],
    );
});

test("a font-locked policy hides the font controls and keeps the line spacing of the policy", () => {
    const { page } = openPage({ font_family: "georgia", font_size: 14, line_height: "one-half", font_locked: true });
    const controls = [...document.querySelectorAll<HTMLElement>("[data-font-policy-control]")];
    assert.ok(controls.length >= 2);
    assert.ok(controls.every((c) => c.classList.contains("is-hidden")));
    assert.equal(document.querySelector<HTMLButtonElement>('[data-command="font-larger"]')!.disabled, true);
    const editor = page.elements.editor!;
    assert.equal(editor.style.getPropertyValue("--editor-content-font-size"), "14pt");
    assert.equal(editor.style.getPropertyValue("--editor-content-line-height"), "1.5");
    setEditorPreference(page, "lineHeight", "double");
    assert.equal(page.elements.editorLineHeight!.value, "one-half");
    assert.equal(JSON.parse(localStorage.getItem(EDITOR_PREFERENCES_KEY)!).lineHeight, "double");
    localStorage.removeItem(EDITOR_PREFERENCES_KEY);

    const open = openPage({ font_family: "arial", font_size: 12, line_height: "relaxed", font_locked: false });
    const shown = [...document.querySelectorAll<HTMLElement>("[data-font-policy-control]")];
    assert.ok(shown.every((c) => !c.classList.contains("is-hidden")));
    assert.equal(open.page.elements.editor!.style.getPropertyValue("--editor-content-line-height"), "2");
});
