import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { JSDOM } from "jsdom";
import { createManualClock } from "../src/clock";
import { renderMarkdownText } from "../src/editor/markdown";
import { lookUpElements } from "../src/elements";
import { createPage, type Page } from "../src/page";
import { hasResources } from "../src/resources/model";
import { createResourcesPane } from "../src/resources/pane";

const root = process.cwd().endsWith("frontend") ? process.cwd() : path.join(process.cwd(), "frontend");
const markup = readFileSync(path.join(root, "index.html"), "utf8").replace(/<script[\s\S]*?<\/script>/g, "");

interface Setup {
    page: Page;
    pane: ReturnType<typeof createResourcesPane>;
    calls: Array<{ command: string; args?: Record<string, unknown> }>;
    logs: Array<{ event: string; details: Record<string, unknown> }>;
    clock: ReturnType<typeof createManualClock>;
    box: { left: number; top: number; width: number; height: number };
    saves: number;
    settle(): Promise<void>;
}

function setup(answers: Record<string, (args?: Record<string, unknown>) => unknown> = {}): Setup {
    const dom = new JSDOM(markup, { url: "inkwarden://app/index.html" });
    const doc = dom.window.document;
    const clock = createManualClock();
    const calls: Setup["calls"] = [];
    const logs: Setup["logs"] = [];
    const box = { left: 700, top: 100, width: 500, height: 400 };
    const answer: Record<string, (args?: Record<string, unknown>) => unknown> = {
        sync_browser_view: () => ({ status: "Browser ready." }),
        hide_browser_view: () => null,
        navigate_browser: (args) => ({ status: `Loading ${(args?.request as { url: string }).url}` }),
        ...answers,
    };
    const page = createPage({
        document: doc,
        window: dom.window as unknown as Window & typeof globalThis,
        elements: lookUpElements(doc),
        clock,
        log: (event, details = {}) => void logs.push({ event, details }),
        invoke: (async (command: string, args?: Record<string, unknown>) => {
            calls.push({ command, args });
            const run = answer[command];
            if (!run) throw `unknown command ${command}`;
            return run(args);
        }) as Page["invoke"],
    });
    const content = page.elements.browserContent as HTMLElement;
    content.getBoundingClientRect = () => ({ ...box, right: box.left + box.width, bottom: box.top + box.height, x: box.left, y: box.top, toJSON: () => box }) as DOMRect;
    const setupState: Setup = {
        page,
        pane: null as unknown as Setup["pane"],
        calls,
        logs,
        clock,
        box,
        saves: 0,
        settle: async () => {
            for (let i = 0; i < 5; i++) await new Promise((resolve) => setImmediate(resolve));
        },
    };
    setupState.pane = createResourcesPane(page, {
        markDirtyAndSave: () => void (setupState.saves += 1),
        setSaveStatus: (text) => {
            if (page.elements.saveStatus) page.elements.saveStatus.textContent = text;
        },
        stripMarkers: (text) => text,
        countWords: (text) => text.split(/\s+/).filter(Boolean).length,
        renderMarkdown: renderMarkdownText,
        drawPdf: async (frame) => {
            frame.appendChild(frame.ownerDocument.createElement("canvas"));
            return 1;
        },
    });
    // The launcher's part of the views: the pane and its divider follow `browserOpen`.
    page.actions.renderViews = () => {
        const open = page.state.browserOpen && hasResources(page.state.assignment as never);
        page.elements.browserShell?.classList.toggle("is-hidden", !open);
        page.elements.browserDivider?.classList.toggle("is-hidden", !open);
        page.elements.toggleBrowserButton?.classList.toggle("is-hidden", !hasResources(page.state.assignment as never));
    };
    setupState.pane.install();
    return setupState;
}

const pdf = (id: string, title: string) => ({
    id,
    title,
    mime_type: "application/pdf",
    data_url: "data:application/pdf;base64,JVBERi0xLjQK",
});

function open(s: Setup, assignment: Record<string, unknown>, linked: unknown[] = []) {
    const state = s.page.state as unknown as Record<string, unknown>;
    state.assignment = { id: "a1", linked_assignment_ids: [], reference_documents: [], ...assignment };
    state.linkedReferences = linked;
    s.pane.afterLoad({ current_url: (assignment.browser_policy as { home_url?: string })?.home_url || null });
}

const web = { browser_policy: { browser_enabled: true, home_url: "https://home.test/" } };
const count = (s: Setup, event: string) => s.logs.filter((l) => l.event === event).length;

describe("resources pane", () => {
    test("a drag moves the native view every frame but logs its placement state once", async () => {
        const s = setup();
        open(s, web);
        (s.page.elements.toggleBrowserButton as HTMLButtonElement).click();
        s.clock.advance(20);
        await s.settle();
        const syncs = () => s.calls.filter((c) => c.command === "sync_browser_view");
        assert.equal(syncs().length, 1);
        assert.deepEqual(syncs()[0].args?.request, {
            assignment_id: "a1",
            url: "https://home.test/",
            x: 708,
            y: 108,
            width: 484,
            height: 384,
            zoom_factor: 0.746,
            visible: true,
        });
        for (let width = 510; width <= 600; width += 10) {
            s.box.width = width;
            s.box.left = 1200 - width;
            s.pane.scheduleBrowserViewportSync();
            s.pane.scheduleBrowserViewportSync(); // coalesced into one placement per frame
            s.clock.advance(20);
            await s.settle();
        }
        assert.equal(syncs().length, 11);
        assert.equal(count(s, "browser.sync.visibility"), 1);
        assert.equal(count(s, "browser.sync.invokeVisible"), 1);
        // Nothing moved: nothing is sent.
        s.pane.scheduleBrowserViewportSync();
        s.clock.advance(20);
        await s.settle();
        assert.equal(syncs().length, 11);
        assert.equal(s.page.state.browserNativeVisible, true);
    });

    test("hide reasons: a modal dialog, a selected PDF and the closed pane hide the native view", async () => {
        const s = setup();
        open(s, { ...web, reference_documents: [pdf("p1", "Notes")] });
        (s.page.elements.toggleBrowserButton as HTMLButtonElement).click();
        s.clock.advance(20);
        await s.settle();
        const hides = () => s.logs.filter((l) => l.event === "browser.hide.done").map((l) => l.details.reason);
        const show = async () => {
            s.pane.scheduleBrowserViewportSync();
            s.clock.advance(20);
            await s.settle();
            assert.equal(s.page.state.browserNativeVisible, true);
        };
        s.page.elements.feedbackModal?.classList.remove("is-hidden");
        s.pane.scheduleBrowserViewportSync();
        await s.settle();
        assert.deepEqual(hides(), ["modal-open"]);
        s.page.elements.feedbackModal?.classList.add("is-hidden");
        await show();
        const strip = s.page.elements.browserReferenceStrip as HTMLElement;
        const pdfButton = [...strip.querySelectorAll("button")].find((b) => b.textContent === "PDF · Notes") as HTMLButtonElement;
        pdfButton.click();
        await s.settle();
        assert.deepEqual(hides(), ["modal-open", "pdf-reference-selected"]);
        assert.equal((strip.querySelector(".is-active") as HTMLElement).textContent, "PDF · Notes");
        (strip.querySelector("button") as HTMLButtonElement).click(); // "Web"
        await show();
        (s.page.elements.browserHide as HTMLButtonElement).click();
        await s.settle();
        assert.deepEqual(hides(), ["modal-open", "pdf-reference-selected", "hide-button"]);
        assert.ok(s.page.elements.browserShell?.classList.contains("is-hidden"));
    });

    test("the Web tab chosen while the PDF tab's hide is on its way gets the view placed once the hide lands", async () => {
        let landHide: () => void = () => undefined;
        const s = setup({
            hide_browser_view: () => new Promise<null>((resolve) => (landHide = () => resolve(null))),
        });
        open(s, { ...web, reference_documents: [pdf("p1", "Notes")] });
        (s.page.elements.toggleBrowserButton as HTMLButtonElement).click();
        s.clock.advance(20);
        await s.settle();
        assert.equal(s.page.state.browserNativeVisible, true);
        const commands = () => s.calls.map((c) => c.command).filter((c) => c !== "navigate_browser");
        const strip = s.page.elements.browserReferenceStrip as HTMLElement;
        const stripButton = (text: string) =>
            [...strip.querySelectorAll("button")].find((b) => b.textContent === text) as HTMLButtonElement;
        stripButton("PDF · Notes").click();
        await s.settle();
        assert.deepEqual(commands(), ["sync_browser_view", "hide_browser_view"]);
        stripButton("Web").click();
        s.clock.advance(20);
        await s.settle();
        landHide();
        await s.settle();
        s.clock.advance(20);
        await s.settle();
        // Whatever was sent while the hide was on its way, the last word to the core is a placement.
        assert.equal(commands().at(-1), "sync_browser_view", commands().join(","));
        assert.equal(s.page.state.browserNativeVisible, true);
        assert.equal(s.page.state.browserHideInFlight, false);
    });

    test("PDFs without an id or sharing one each open their own document, and each records its own visit", async () => {
        const cases = [
            { name: "no ids", ids: ["", ""], visits: ["inkwarden://reference-document/#1", "inkwarden://reference-document/#2"] },
            { name: "one id twice", ids: ["same", "same"], visits: ["inkwarden://reference-document/same"] },
            { name: "an id and none", ids: ["p1", ""], visits: ["inkwarden://reference-document/#2", "inkwarden://reference-document/p1"] },
        ];
        for (const { name, ids, visits } of cases) {
            const s = setup();
            const documents = [
                { ...pdf(ids[0]!, "One"), data_url: "data:application/pdf;base64,JVBERi0xLjQKMQ==" },
                { ...pdf(ids[1]!, "Two"), data_url: "data:application/pdf;base64,JVBERi0xLjQKMg==" },
            ];
            open(s, { browser_policy: { browser_enabled: false }, reference_documents: documents });
            (s.page.elements.toggleBrowserButton as HTMLButtonElement).click();
            const strip = s.page.elements.browserReferenceStrip as HTMLElement;
            const content = s.page.elements.browserContent as HTMLElement;
            for (const title of ["Two", "One"]) {
                const button = [...strip.querySelectorAll("button")].find((b) => b.textContent === `PDF · ${title}`);
                (button as HTMLButtonElement).click();
                const active = [...strip.querySelectorAll(".is-active")].map((b) => b.textContent);
                assert.deepEqual(active, [`PDF · ${title}`], `${name}: active buttons`);
                assert.equal(s.page.elements.browserMeta?.textContent, `${title} • PDF reference`, `${name}: meta`);
                assert.equal(content.querySelector(".browser-reference-title")?.textContent, title, `${name}: shown`);
                assert.ok(content.querySelector(".browser-reference-pdf"), `${name}: no frame for ${title}`);
            }
            const recorded = (s.page.state.urlHistory as Array<{ url: string }>).map((v) => v.url);
            assert.deepEqual([...new Set(recorded)].sort(), visits, `${name}: visits`);
        }
    });

    test("the strip's tooltips keep the titles' case", () => {
        const s = setup();
        open(
            s,
            { browser_policy: { browser_enabled: false }, linked_assignment_ids: ["l1"], reference_documents: [pdf("p1", "Essay One")] },
            [{ assignment_id: "l1", title: "Draft On Cells", available: true, markdown: "Text" }],
        );
        const strip = s.page.elements.browserReferenceStrip as HTMLElement;
        assert.deepEqual(
            [...strip.querySelectorAll("button")].map((b) => b.dataset.tooltip),
            ["open Draft On Cells", "open Essay One"],
        );
    });

    test("a refused address keeps the previous address in the state and in the field", async () => {
        const blocked = "That site is not on the teacher allowlist.";
        const s = setup({
            navigate_browser: (args) => {
                const url = (args?.request as { url: string }).url;
                if (url.includes("evil")) return { status: blocked };
                if (url.includes("broken")) throw "Browser view is not ready yet.";
                return { status: `Loading ${url}` };
            },
        });
        open(s, web);
        (s.page.elements.toggleBrowserButton as HTMLButtonElement).click();
        const field = s.page.elements.browserUrl as HTMLInputElement;
        const navigate = async (url: string) => {
            field.value = url;
            const done = s.pane.navigateStudyBrowser(url);
            s.clock.advance(20);
            await done;
        };
        await navigate("https://ok.test/");
        assert.equal(s.page.state.currentUrl, "https://ok.test/");
        await navigate("https://evil.test/");
        assert.deepEqual([s.page.state.currentUrl, field.value, s.page.state.browserLoading], ["https://ok.test/", "https://ok.test/", false]);
        assert.equal(s.page.elements.saveStatus?.textContent, blocked);
        await navigate("https://broken.test/");
        assert.equal(s.page.state.currentUrl, "https://ok.test/");
        assert.equal(s.page.state.browserStatus, "Could not open URL: Browser view is not ready yet.");
        await navigate("   ");
        assert.equal(s.page.state.browserStatus, "Enter an allowed URL.");
        const sent = s.calls.filter((c) => c.command === "navigate_browser").map((c) => (c.args?.request as { url: string }).url);
        assert.deepEqual(sent, ["https://ok.test/", "https://evil.test/", "https://broken.test/"]);
    });

    test("two PDFs and no browser: no Web button, opening selects the first PDF; linked work rules", async () => {
        const s = setup();
        open(
            s,
            { browser_policy: { browser_enabled: false }, linked_assignment_ids: ["l1", "l2"], reference_documents: [pdf("p1", "One"), pdf("p2", "Two")] },
            [
                { assignment_id: "l1", title: "Draft", available: false },
                { assignment_id: "l2", title: "Essay", available: true, markdown: "My [link](https://x.test) text", word_count: 3 },
            ],
        );
        // Without a browser the first available linked work is chosen at load.
        assert.equal(s.page.state.activeReferenceAssignmentId, "l2");
        const strip = s.page.elements.browserReferenceStrip as HTMLElement;
        const labels = [...strip.querySelectorAll("button")].map((b) => b.textContent);
        assert.deepEqual(labels, ["Work · Draft · no saved work yet", "Work · Essay", "PDF · One", "PDF · Two"]);
        const unavailable = strip.querySelector("button") as HTMLButtonElement;
        assert.equal(unavailable.disabled, true);
        assert.equal(unavailable.getAttribute("aria-label"), "Draft: no saved work yet");
        const essay = [...strip.querySelectorAll("button")][1] as HTMLButtonElement;
        essay.click();
        essay.click();
        const visits = s.page.state.urlHistory as Array<{ url: string; source: string }>;
        assert.deepEqual(visits.map((v) => [v.url, v.source]), [["inkwarden://linked-assignment/l2", "linked_assignment_reference"]]);
        assert.equal(s.saves, 2);
        const content = s.page.elements.browserContent as HTMLElement;
        assert.equal(content.querySelectorAll("a").length, 0);
        assert.equal(content.querySelector(".browser-reference-link")?.textContent, "link");
        assert.ok(s.page.elements.browserShell?.classList.contains("is-web-controls-hidden"));

        // A fresh load of PDFs only: opening the pane picks the first PDF.
        open(s, { browser_policy: { browser_enabled: false }, reference_documents: [pdf("p1", "One"), pdf("p2", "Two")] }, []);
        s.page.state.activeReferenceDocumentId = null;
        (s.page.elements.toggleBrowserButton as HTMLButtonElement).click();
        assert.equal(s.page.state.activeReferenceDocumentId, "p1");
        assert.equal(s.page.state.activeResourceTab, "pdf");
        assert.equal(s.page.elements.browserMeta?.textContent, "One • PDF reference");
    });

    test("the strip keeps its buttons while what it shows stays, so that no click is lost to a redraw", () => {
        const s = setup();
        open(s, { browser_policy: { browser_enabled: false }, reference_documents: [pdf("p1", "One"), pdf("p2", "Two")] }, []);
        const strip = s.page.elements.browserReferenceStrip as HTMLElement;
        const buttons = () => [...strip.querySelectorAll("button")];
        const before = buttons();
        s.pane.render();
        assert.ok(buttons().every((b, i) => b === before[i]), "an unchanged strip was drawn again");
        // A choice changes what it shows: drawn again, with the chosen one active.
        before[1]!.click();
        assert.equal(s.page.state.activeReferenceDocumentId, "p2");
        assert.deepEqual(buttons().map((b) => b.classList.contains("is-active")), [false, true]);
    });

    test("the PDF view: zoom steps, their limits and a document that cannot be decoded", async () => {
        const s = setup();
        open(s, {
            browser_policy: { browser_enabled: false },
            reference_documents: [pdf("p1", "One"), { ...pdf("p2", "Bad"), data_url: "data:application/pdf;base64,@@@" }],
        });
        (s.page.elements.toggleBrowserButton as HTMLButtonElement).click();
        const content = s.page.elements.browserContent as HTMLElement;
        const zoomButton = (text: string) =>
            [...content.querySelectorAll(".browser-reference-zoom button")].find((b) => b.textContent === text) as HTMLButtonElement;
        const frame = () => content.querySelector(".browser-reference-pdf") as HTMLElement;
        assert.equal(frame().dataset.zoom, "110");
        assert.equal(frame().title, "One PDF reference");
        const first = frame();
        s.pane.render(); // an unchanged key keeps the frame
        assert.equal(frame(), first);
        for (let i = 0; i < 9; i++) zoomButton("+").click();
        assert.equal(frame().dataset.zoom, "240");
        assert.equal(zoomButton("+").disabled, true);
        assert.equal(content.querySelector(".browser-reference-zoom-value")?.textContent, "240%");
        zoomButton("Fit").click();
        assert.equal(frame().dataset.zoom, "110");
        for (let i = 0; i < 5; i++) zoomButton("-").click();
        assert.equal(frame().dataset.zoom, "75");
        assert.equal(zoomButton("-").disabled, true);
        const bad = [...(s.page.elements.browserReferenceStrip as HTMLElement).querySelectorAll("button")].find((b) => b.textContent === "PDF · Bad") as HTMLButtonElement;
        bad.click();
        assert.equal(content.querySelector(".browser-placeholder h3")?.textContent, "PDF unavailable");
        assert.deepEqual(
            s.logs.filter((l) => l.event === "referenceDocument.objectUrlFailed").map((l) => l.details.documentId),
            ["p2"],
        );
    });

    test("a refresh that switches the browser off hides the native view and shows the PDF; withdrawn resources close the pane", async () => {
        const s = setup();
        open(s, { ...web, reference_documents: [pdf("p1", "One")] });
        (s.page.elements.toggleBrowserButton as HTMLButtonElement).click();
        s.clock.advance(20);
        await s.settle();
        assert.equal(s.page.state.browserNativeVisible, true);
        const state = s.page.state as unknown as Record<string, unknown>;
        state.assignment = { id: "a1", browser_policy: { browser_enabled: false }, linked_assignment_ids: [], reference_documents: [pdf("p1", "One")] };
        s.pane.afterRefresh(true, false);
        await s.settle();
        assert.equal(s.page.state.browserNativeVisible, false);
        assert.deepEqual([s.page.state.currentUrl, s.page.state.activeReferenceDocumentId], [null, "p1"]);
        assert.equal((s.page.elements.browserUrl as HTMLInputElement).value, "");
        state.assignment = { id: "a1", browser_policy: { browser_enabled: false }, linked_assignment_ids: [], reference_documents: [] };
        s.pane.afterRefresh(true, false);
        assert.equal(s.page.state.browserOpen, false);
        assert.equal(s.page.state.browserStatus, "Resources disabled.");
        assert.ok(s.page.elements.toggleBrowserButton?.classList.contains("is-hidden"));
        assert.ok(s.page.elements.browserShell?.classList.contains("is-hidden"));
    });

    test("the divider: far right gives 28 %, far left 72 %, and the release ends the drag", () => {
        const s = setup();
        open(s, web);
        (s.page.elements.toggleBrowserButton as HTMLButtonElement).click();
        const shell = s.page.elements.workspaceShell as HTMLElement;
        shell.getBoundingClientRect = () => ({ left: 0, width: 1400, top: 0, height: 800 }) as DOMRect;
        const divider = s.page.elements.browserDivider as HTMLElement;
        const win = s.page.window as unknown as { PointerEvent?: typeof PointerEvent; MouseEvent: typeof MouseEvent };
        const pointer = (type: string, x: number) => {
            const Ctor = win.PointerEvent ?? win.MouseEvent;
            divider.dispatchEvent(new Ctor(type, { bubbles: true, cancelable: true, clientX: x }));
        };
        pointer("pointerdown", 800);
        assert.ok(s.page.document.body.classList.contains("is-resizing-browser"));
        pointer("pointermove", 1390);
        assert.equal(shell.style.getPropertyValue("--browser-width"), "28%");
        pointer("pointermove", 5);
        assert.equal(shell.style.getPropertyValue("--browser-width"), "72%");
        pointer("pointerup", 5);
        assert.equal(s.page.document.body.classList.contains("is-resizing-browser"), false);
        // A release where no move was delivered still ends the drag where the pointer is.
        pointer("pointerdown", 800);
        pointer("pointerup", 1399);
        assert.equal(shell.style.getPropertyValue("--browser-width"), "28%");
        pointer("pointermove", 5); // no drag any more
        assert.equal(shell.style.getPropertyValue("--browser-width"), "28%");
    });
});
