import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
    browserViewport,
    contentKey,
    controlsState,
    dividerPercent,
    documentKey,
    normaliseResourceTab,
    pdfFrameSource,
    placementHideReason,
    pushHistory,
    recordUrlVisit,
    recordViolation,
    restartHistory,
    clampPdfZoom,
    type ResourceAssignment,
    type ResourceState,
} from "../src/resources/model";

const pdf = (id: string, extra: Record<string, unknown> = {}) => ({
    id,
    title: `Doc ${id}`,
    mime_type: "application/pdf",
    data_url: `data:application/pdf;base64,JVBERi0=${id}`,
    ...extra,
});

function assignment(policy: { browser_enabled?: boolean; home_url?: string } = {}, more: Partial<ResourceAssignment> = {}) {
    return {
        id: "a1",
        browser_policy: { browser_enabled: false, home_url: "", ...policy },
        linked_assignment_ids: [],
        reference_documents: [],
        ...more,
    } as ResourceAssignment;
}

function state(fields: Partial<ResourceState> = {}): ResourceState {
    return {
        assignment: assignment(),
        browserOpen: false,
        currentUrl: null,
        currentUrlTitle: null,
        browserHistory: [],
        browserHistoryIndex: -1,
        browserLoading: false,
        browserStatus: "Browser idle.",
        linkedReferences: [],
        activeReferenceAssignmentId: null,
        activeReferenceDocumentId: null,
        activeResourceTab: "web",
        referencePdfZoomPercent: 110,
        urlHistory: [],
        violations: [],
        ...fields,
    };
}

describe("tab normalisation", () => {
    const linked = (id: string, available: boolean) => ({ assignment_id: id, title: id, available });
    const cases: Array<{
        name: string;
        enabled: boolean;
        docs: ReturnType<typeof pdf>[];
        refs: ReturnType<typeof linked>[];
        before: Partial<ResourceState>;
        linkedId: string | null;
        docId: string | null;
        tab: string | null;
    }> = [
        {
            name: "without a browser, the first available linked work wins over PDFs",
            enabled: false,
            docs: [pdf("p1")],
            refs: [linked("l0", false), linked("l1", true)],
            before: { activeResourceTab: "" },
            linkedId: "l1",
            docId: null,
            tab: "linked",
        },
        {
            name: "without a browser or available work, the first PDF",
            enabled: false,
            docs: [pdf("p1"), pdf("p2")],
            refs: [linked("l0", false)],
            before: { activeResourceTab: "" },
            linkedId: null,
            docId: "p1",
            tab: "pdf",
        },
        {
            name: "a PDF that is gone is cleared and, with a browser, nothing is picked",
            enabled: true,
            docs: [pdf("p2")],
            refs: [linked("l1", true)],
            before: { activeReferenceDocumentId: "p1", activeResourceTab: "pdf" },
            linkedId: null,
            docId: null,
            tab: "pdf",
        },
        {
            name: "linked work that became unavailable is cleared, then a PDF is picked",
            enabled: false,
            docs: [pdf("p1")],
            refs: [linked("l1", false)],
            before: { activeReferenceAssignmentId: "l1", activeResourceTab: "linked" },
            linkedId: null,
            docId: "p1",
            tab: "pdf",
        },
        {
            name: "a selection that still exists stays",
            enabled: false,
            docs: [pdf("p1"), pdf("p2")],
            refs: [linked("l1", true)],
            before: { activeReferenceDocumentId: "p2", activeResourceTab: "pdf" },
            linkedId: null,
            docId: "p2",
            tab: "pdf",
        },
        {
            name: "a PDF whose type is not PDF or that has no data URL does not count",
            enabled: false,
            docs: [pdf("p1", { mime_type: "image/png" }), pdf("p2", { data_url: "" }), pdf("p3")],
            refs: [],
            before: { activeReferenceDocumentId: "p2" },
            linkedId: null,
            docId: "p3",
            tab: "pdf",
        },
    ];
    for (const c of cases) {
        test(c.name, () => {
            const s = state({
                assignment: assignment({ browser_enabled: c.enabled }, { reference_documents: c.docs }),
                linkedReferences: c.refs,
                ...c.before,
            });
            normaliseResourceTab(s);
            assert.equal(s.activeReferenceAssignmentId, c.linkedId);
            assert.equal(s.activeReferenceDocumentId, c.docId);
            assert.equal(s.activeResourceTab, c.tab);
        });
    }
});

describe("page history", () => {
    test("restart keeps only a real address", () => {
        const cases: Array<[string | null, string[], number]> = [
            ["https://a.test/", ["https://a.test/"], 0],
            ["", [], -1],
            ["  About:Blank ", [], -1],
            [null, [], -1],
        ];
        for (const [address, history, index] of cases) {
            const s = state({ browserHistory: ["x", "y"], browserHistoryIndex: 1 });
            restartHistory(s, address);
            assert.deepEqual([s.browserHistory, s.browserHistoryIndex], [history, index], String(address));
        }
    });

    test("push drops the entries after the index and skips a repeat of the current entry", () => {
        const s = state();
        for (const url of ["https://a/", "https://b/", "https://b/", "about:blank", "https://c/"]) pushHistory(s, url);
        assert.deepEqual(s.browserHistory, ["https://a/", "https://b/", "https://c/"]);
        assert.equal(s.browserHistoryIndex, 2);
        s.browserHistoryIndex = 0; // two steps back
        pushHistory(s, "https://a/"); // the current entry: nothing changes
        assert.equal(s.browserHistory.length, 3);
        pushHistory(s, "https://d/");
        assert.deepEqual(s.browserHistory, ["https://a/", "https://d/"]);
        assert.equal(s.browserHistoryIndex, 1);
    });

    test("back is disabled at index 0; after two visits and Back, Forward is enabled", () => {
        const s = state({ assignment: assignment({ browser_enabled: true }) });
        pushHistory(s, "https://a/");
        assert.equal(controlsState(s).back, false);
        pushHistory(s, "https://b/");
        assert.deepEqual([controlsState(s).back, controlsState(s).forward], [true, false]);
        s.browserHistoryIndex -= 1;
        assert.deepEqual([controlsState(s).back, controlsState(s).forward], [false, true]);
    });
});

describe("session records", () => {
    test("a visit is recorded once per address, flag and source, with nanosecond times", () => {
        const s = state();
        const visits: Array<[string, boolean, string, boolean]> = [
            ["inkwarden://linked-assignment/l1", true, "linked_assignment_reference", true],
            ["inkwarden://linked-assignment/l1", true, "linked_assignment_reference", false],
            ["inkwarden://linked-assignment/l1", false, "linked_assignment_reference", true],
            ["inkwarden://linked-assignment/l1", false, "blocked_navigation", true],
            ["about:blank", true, "embedded_navigation", false],
            ["   ", true, "embedded_navigation", false],
            ["inkwarden://linked-assignment/l1", true, "linked_assignment_reference", true],
        ];
        for (const [url, allowed, source, recorded] of visits) {
            assert.equal(recordUrlVisit(s, 1_700_000_000_123, url, allowed, source), recorded, `${url} ${allowed} ${source}`);
        }
        assert.equal(s.urlHistory.length, 4);
        assert.equal(s.urlHistory[0].t, 1_700_000_000_123_000_000);
        // Written as plain digits, as the core reads an unsigned integer.
        assert.match(JSON.stringify(s.urlHistory[0].t), /^\d+$/);
        recordUrlVisit(s, 1, "https://x/");
        assert.deepEqual(s.urlHistory.at(-1)?.source, "embedded_navigation");
        assert.equal(s.urlHistory.at(-1)?.allowed, true);
    });

    test("a violation needs both texts and is not repeated back to back", () => {
        const s = state();
        assert.equal(recordViolation(s, 5, "blocked_url", ""), false);
        assert.equal(recordViolation(s, 5, "", "x"), false);
        assert.equal(recordViolation(s, 5, "blocked_url", "Blocked navigation to https://x/"), true);
        assert.equal(recordViolation(s, 6, "blocked_url", "Blocked navigation to https://x/"), false);
        assert.equal(recordViolation(s, 7, "blocked_download", "Blocked navigation to https://x/"), true);
        assert.deepEqual(s.violations.map((v) => v.t), [5_000_000, 7_000_000]);
    });
});

describe("viewport arithmetic", () => {
    test("the rectangle is inset by 8 px and the zoom follows the viewport width", () => {
        const cases: Array<[number, number, number]> = [
            // content width, viewport width, zoom
            [500, 484, 0.746],
            [1116, 1100, 1],
            [1600, 1584, 1],
            [1115, 1099, 1],
            [436, 420, 0.72],
            [200, 184, 0.72],
            [10, 1, 0.72],
            [776, 760, 0.86],
        ];
        for (const [content, width, zoom] of cases) {
            const v = browserViewport({ left: 700, top: 120, width: content, height: 600 });
            assert.deepEqual(
                [v.x, v.y, v.width, v.height, v.zoom_factor],
                [708, 128, width, 584, zoom],
                `content width ${content}`,
            );
        }
        assert.equal(browserViewport({ left: 0, top: 0, width: 20, height: 10 }).height, 1);
    });

    test("the divider gives 28 % at the far right and 72 % at the far left", () => {
        const shell = { left: 100, width: 1000 };
        const cases: Array<[number, number]> = [
            [1100, 28],
            [5000, 28],
            [100, 72],
            [-400, 72],
            [600, 50],
            [680, 42],
        ];
        for (const [x, percent] of cases) assert.equal(dividerPercent(shell, x), percent, `x=${x}`);
        assert.equal(dividerPercent({ left: 0, width: 0 }, 5), 42);
    });
});

describe("hide reasons", () => {
    const open = { browserOpen: true, currentUrl: "https://a.test/" };
    const web = assignment({ browser_enabled: true });
    const calm = { modalOpen: false, documentHidden: false };
    const cases: Array<[string, Partial<ResourceState>, typeof calm, string | null]> = [
        ["placed", { assignment: web, ...open }, calm, null],
        ["no assignment", { assignment: null, ...open }, calm, "no-web-browser"],
        ["browser disabled", { assignment: assignment(), ...open }, calm, "no-web-browser"],
        ["pane closed", { assignment: web, ...open, browserOpen: false }, calm, "not-web-mode"],
        ["PDF selected", { assignment: web, ...open, activeReferenceDocumentId: "p1" }, calm, "not-web-mode"],
        ["linked work selected", { assignment: web, ...open, activeReferenceAssignmentId: "l1" }, calm, "not-web-mode"],
        ["no address", { assignment: web, browserOpen: true }, calm, "web-no-url"],
        ["home address only", { assignment: assignment({ browser_enabled: true, home_url: " https://h/ " }), browserOpen: true }, calm, null],
        ["modal dialog", { assignment: web, ...open }, { modalOpen: true, documentHidden: false }, "modal-open"],
        ["window hidden", { assignment: web, ...open }, { modalOpen: false, documentHidden: true }, "window-hidden"],
    ];
    for (const [name, fields, around, reason] of cases) {
        test(name, () => assert.equal(placementHideReason(state(fields), around), reason));
    }
});

describe("reference PDFs", () => {
    test("zoom clamps to 75..240 and steps of 15 from 110 reach 240", () => {
        const cases: Array<[unknown, number]> = [
            [110, 110],
            [60, 75],
            [300, 240],
            ["125", 125],
            ["abc", 110],
            [Number.NaN, 110],
            [undefined, 110],
        ];
        for (const [input, out] of cases) assert.equal(clampPdfZoom(input), out, String(input));
        const steps: number[] = [];
        for (let zoom = 110; zoom < 240; ) steps.push((zoom = clampPdfZoom(zoom + 15)));
        assert.deepEqual(steps, [125, 140, 155, 170, 185, 200, 215, 230, 240]);
    });

    test("the document key and the frame address", () => {
        const long = "data:application/pdf;base64," + "A".repeat(100) + "END";
        assert.equal(
            documentKey({ id: "d1", data_url: long }),
            `d1:${long.length}:${long.slice(0, 48)}:${long.slice(-48)}`,
        );
        assert.equal(documentKey({ id: "", data_url: "data:x" }), "reference-document:6:data:x:data:x");
        assert.equal(documentKey({ id: "", data_url: "" }), null);
        assert.equal(pdfFrameSource("blob:inkwarden://app/123#page=2", 140), "blob:inkwarden://app/123#zoom=140");
        assert.equal(pdfFrameSource("blob:x", 999), "blob:x#zoom=240");
    });

    test("the content key changes with the zoom but not with the address while a PDF is shown", () => {
        const s = state({
            assignment: assignment({ browser_enabled: true }, { reference_documents: [pdf("p1")] }),
            activeReferenceDocumentId: "p1",
        });
        const key = contentKey(s, "k");
        s.currentUrl = "https://elsewhere/";
        assert.equal(contentKey(s, "k"), key);
        s.referencePdfZoomPercent = 125;
        assert.notEqual(contentKey(s, "k"), key);
        s.activeReferenceDocumentId = null;
        assert.equal(contentKey(s, "k"), "web:https://elsewhere/:closed");
        s.assignment = assignment();
        assert.equal(contentKey(s, "k"), "empty");
    });
});
