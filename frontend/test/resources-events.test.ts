import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { applyBrowserEvent, applyBrowserPolicyChange, type PolicyState } from "../src/resources/events";
import type { ResourceAssignment } from "../src/resources/model";

function assignment(policy: { browser_enabled?: boolean; home_url?: string } | null, more: Partial<ResourceAssignment> = {}) {
    return {
        id: "a1",
        browser_policy: policy ? { browser_enabled: false, home_url: "", ...policy } : { browser_enabled: false },
        linked_assignment_ids: [],
        reference_documents: [],
        ...more,
    } as ResourceAssignment;
}

function state(fields: Partial<PolicyState> = {}): PolicyState {
    return {
        assignment: assignment({ browser_enabled: true }),
        browserPage: null,
        browserOpen: true,
        currentUrl: "https://a.test/",
        currentUrlTitle: "A",
        browserHistory: ["https://a.test/"],
        browserHistoryIndex: 0,
        browserLoading: false,
        browserStatus: "Browser ready.",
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

function hooks() {
    const log: string[] = [];
    return {
        log,
        now: () => 1000,
        showStatus: (text: string) => void log.push(`status:${text}`),
        markDirtyAndSave: () => void log.push("save"),
        render: () => void log.push("render"),
        scheduleSync: () => void log.push("sync"),
        edgeScroll: (delta: number) => void log.push(`scroll:${delta}`),
    };
}

const event = (kind: string, fields: Record<string, unknown> = {}) => ({
    kind,
    url: null,
    title: null,
    loading: null,
    message: null,
    allowed: null,
    source: null,
    ...fields,
});

describe("browser events", () => {
    test("each kind: its state change, its status and the save that carries the records", () => {
        const cases: Array<{
            payload: ReturnType<typeof event>;
            status: string | null;
            check: (s: PolicyState) => void;
        }> = [
            {
                payload: event("visit", { url: "https://b.test/", loading: true, message: "Loading page…", source: "student_navigation" }),
                status: "Loading page…",
                check: (s) => {
                    assert.equal(s.currentUrl, "https://b.test/");
                    assert.equal(s.browserLoading, true);
                    assert.deepEqual(s.browserHistory, ["https://a.test/", "https://b.test/"]);
                    assert.deepEqual(s.urlHistory, [{ t: 1e9, url: "https://b.test/", allowed: true, source: "student_navigation" }]);
                },
            },
            {
                payload: event("visit", { loading: true }),
                status: null,
                check: (s) => {
                    assert.equal(s.currentUrl, "https://a.test/");
                    assert.equal(s.urlHistory.length, 0);
                },
            },
            {
                payload: event("load", { url: "https://b.test/", loading: false }),
                status: "Page ready.",
                check: (s) => assert.deepEqual([s.currentUrl, s.browserLoading, s.browserHistory.length], ["https://b.test/", false, 1]),
            },
            {
                payload: event("title", { title: "Bee" }),
                status: null,
                check: (s) => assert.equal(s.currentUrlTitle, "Bee"),
            },
            {
                payload: event("blocked", { url: "https://evil.test/", loading: false, allowed: false, source: "blocked_navigation" }),
                status: "That site is not on the teacher allowlist.",
                check: (s) => {
                    assert.equal(s.currentUrl, "https://a.test/");
                    assert.deepEqual(s.urlHistory, [{ t: 1e9, url: "https://evil.test/", allowed: false, source: "blocked_navigation" }]);
                    assert.deepEqual(s.violations, [{ t: 1e9, kind: "blocked_url", detail: "Blocked navigation to https://evil.test/" }]);
                },
            },
            {
                payload: event("popup_redirected", { url: "https://b.test/" }),
                status: "Opened requested link in the study browser.",
                check: (s) => assert.equal(s.urlHistory.length, 0),
            },
            {
                payload: event("download_blocked", { url: "https://a.test/f.zip", message: "Downloads are blocked in the study browser." }),
                status: "Downloads are blocked in the study browser.",
                check: (s) =>
                    assert.deepEqual(s.violations, [{ t: 1e9, kind: "blocked_download", detail: "Blocked download from https://a.test/f.zip" }]),
            },
        ];
        for (const c of cases) {
            const s = state({ browserLoading: true });
            const h = hooks();
            assert.equal(applyBrowserEvent(s, c.payload, h), true, c.payload.kind);
            c.check(s);
            const statuses = h.log.filter((l) => l.startsWith("status:"));
            assert.deepEqual(statuses, c.status === null ? [] : [`status:${c.status}`], c.payload.kind);
            assert.deepEqual(h.log.slice(-3), ["save", "render", "sync"], c.payload.kind);
        }
    });

    test("a second identical blocked event records neither the visit nor the violation again", () => {
        const s = state();
        const h = hooks();
        const blocked = event("blocked", { url: "https://evil.test/", source: "student_navigation" });
        applyBrowserEvent(s, blocked, h);
        applyBrowserEvent(s, blocked, h);
        assert.equal(s.urlHistory.length, 1);
        assert.equal(s.urlHistory[0].source, "student_navigation");
        assert.equal(s.violations.length, 1);
    });

    test("ignored: no assignment, no payload, unknown kinds, small or invalid edge scrolls", () => {
        const h = hooks();
        assert.equal(applyBrowserEvent(state({ assignment: null }), event("visit", { url: "https://b/" }), h), false);
        assert.equal(applyBrowserEvent(state(), null, h), false);
        assert.equal(applyBrowserEvent(state(), "visit", h), false);
        assert.equal(applyBrowserEvent(state(), event("telemetry"), h), false);
        for (const delta of [0.4, -0.49, Number.NaN, "12", undefined]) {
            assert.equal(applyBrowserEvent(state(), { kind: "edge_scroll", delta_y: delta }, h), false);
        }
        assert.deepEqual(h.log, []);
        assert.equal(applyBrowserEvent(state(), { kind: "edge_scroll", delta_y: -120 }, h), true);
        assert.deepEqual(h.log, ["scroll:-120"]);
    });
});

describe("browser policy change", () => {
    function policyHooks() {
        const log: string[] = [];
        return {
            log,
            revokeAllPdfUrls: () => void log.push("revoke"),
            setAddressField: (v: string) => void log.push(`field:${v}`),
            setMeta: (v: string) => void log.push(`meta:${v}`),
            render: () => void log.push("render"),
            scheduleSync: () => void log.push("sync"),
            updateControls: () => void log.push("controls"),
        };
    }

    test("resources withdrawn: the pane closes and the browser state is cleared", () => {
        const next = assignment(null);
        const s = state({ assignment: next, activeReferenceDocumentId: "p1", browserLoading: true });
        const h = policyHooks();
        applyBrowserPolicyChange(s, assignment({ browser_enabled: true }), next, h);
        assert.deepEqual(
            [s.browserOpen, s.currentUrl, s.currentUrlTitle, s.activeReferenceDocumentId, s.activeResourceTab, s.browserLoading, s.browserStatus],
            [false, null, null, null, "web", false, "Resources disabled."],
        );
        assert.deepEqual([s.browserHistory, s.browserHistoryIndex], [[], -1]);
        assert.deepEqual(h.log, ["revoke", "meta:", "field:", "render", "sync", "controls"]);
    });

    test("browser switched off with PDFs left: address cleared and the first PDF selected", () => {
        const next = assignment({ browser_enabled: false }, { reference_documents: [{ id: "p1", mime_type: "application/pdf", data_url: "data:application/pdf,x" }] });
        const s = state({ assignment: next });
        const h = policyHooks();
        applyBrowserPolicyChange(s, assignment({ browser_enabled: true }), next, h);
        assert.deepEqual([s.currentUrl, s.activeReferenceDocumentId, s.activeResourceTab, s.browserHistoryIndex], [null, "p1", "pdf", -1]);
        assert.ok(h.log.includes("field:") && h.log.includes("render"));
    });

    test("home address changes follow only when the student had not gone elsewhere", () => {
        const cases: Array<{ was: { browser_enabled: boolean; home_url: string }; now: { browser_enabled: boolean; home_url: string }; current: string | null; url: string | null; status: string }> = [
            // switched on: the new home
            { was: { browser_enabled: false, home_url: "" }, now: { browser_enabled: true, home_url: "https://h2/" }, current: null, url: "https://h2/", status: "Browser ready." },
            // home changed while at the old home
            { was: { browser_enabled: true, home_url: "https://h1/" }, now: { browser_enabled: true, home_url: "https://h2/" }, current: "https://h1/", url: "https://h2/", status: "Browser ready." },
            // home changed while elsewhere: stays
            { was: { browser_enabled: true, home_url: "https://h1/" }, now: { browser_enabled: true, home_url: "https://h2/" }, current: "https://x/", url: "https://x/", status: "Browser ready." },
            // home removed while at it: the address stays
            { was: { browser_enabled: true, home_url: "https://h1/" }, now: { browser_enabled: true, home_url: "" }, current: "https://h1/", url: "https://h1/", status: "Browser ready." },
        ];
        for (const c of cases) {
            const next = assignment(c.now);
            const s = state({ assignment: next, currentUrl: c.current, browserStatus: c.status });
            applyBrowserPolicyChange(s, assignment(c.was), next, policyHooks());
            assert.equal(s.currentUrl, c.url, JSON.stringify(c));
            assert.equal(s.browserStatus, c.status);
        }
    });
});
