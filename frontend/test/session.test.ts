import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { createState } from "../src/state";
import { CLOSED_MESSAGE, REMOVED_MESSAGE, REVOKED_MESSAGE } from "../src/workspace/access";
import { draftKey } from "../src/workspace/drafts";
import { createFocusHandling } from "../src/workspace/focus";
import { createRealtime, type EventStream } from "../src/workspace/realtime";
import { createSchedules } from "../src/workspace/schedules";
import { createSession, sameJsonValue, type SessionElements, type SessionHooks } from "../src/workspace/session";
import type { Assignment, FocusEvent, HistoryEntry } from "../src/workspace/types";
import { FakeClock, flush } from "./fake-clock";
import { fakeStorage } from "./support";

type Handler = (request: Record<string, unknown> | undefined) => unknown;

const assignment = (id: string, policy: Assignment["policy"] = {}): Assignment => ({
    id,
    title: `Essay ${id}`,
    classroom_id: "c1",
    classroom_name: "History 9",
    prompt: "Describe the harbour.",
    policy,
});

const loaded = (a: Assignment, markdown = "Stored text.", extra: Record<string, unknown> = {}) => ({
    assignment: a,
    markdown,
    doc_history_count: 2,
    doc_history_last_t_ms: 5000,
    url_history: [],
    violations: [],
    linked_references: [],
    schedule_open: true,
    session_end_at: null,
    ...extra,
});

/** A workspace wired as the page wires it, with a fake editor, clock, storage and core. */
function workspace(handlers: Record<string, Handler> = {}, storage: Record<string, string> = {}) {
    const clock = new FakeClock();
    const state = createState();
    state.bootstrap = {
        assignments: [{ id: "a1", classroom_id: "c1" }, { id: "a2", classroom_id: "c1" }],
        memberships: [{ classroom_id: "c1", student_name: "Ada Lovelace", join_code: "JOIN1" }],
    };
    const store = fakeStorage(storage);
    const calls: Array<{ command: string; request: Record<string, unknown> | undefined }> = [];
    const alerts: string[] = [];
    const logs: string[] = [];
    const editor = {
        text: "",
        created: [] as string[],
        history: [] as string[],
        exists: false,
        /** Whether editing was allowed when each editor was made. */
        editableAtCreate: [] as boolean[],
        /** The editor's code: loaded at once unless a test says otherwise. */
        ready: (): Promise<unknown> => Promise.resolve(),
    };
    const answers: Record<string, Handler> = {
        load_assignment: (r) => loaded(assignment(String(r?.assignment_id))),
        start_assignment_session: () => null,
        close_assignment_session: () => null,
        refresh_active_assignment: (r) => ({
            assignment: state.assignment ?? assignment(String(r?.assignment_id)),
            linked_references: [],
            schedule_open: true,
            session_end_at: null,
        }),
        save_document: () => ({ status: "Encrypted autosave complete.", persisted: true }),
        publish_live_session: () => ({ accepted_history_count: 0, latest_history_t: 0, needs_checkpoint: false }),
        ...handlers,
    };
    const invoke = async (command: string, args?: Record<string, unknown>) => {
        const request = args?.request as Record<string, unknown> | undefined;
        calls.push({ command, request: request && structuredClone(request) });
        const answer = answers[command];
        if (!answer) throw `unknown command ${command}`;
        return answer(request);
    };
    const doc = { hidden: false, focus: true };
    const saveStatus = { textContent: "Idle" } as unknown as HTMLElement;
    const elements: SessionElements = { saveStatus };
    const hooks: SessionHooks = {};
    let session!: ReturnType<typeof createSession>;
    const schedules = createSchedules({
        state,
        clock,
        invoke,
        log: () => undefined,
        studentName: () => "Ada Lovelace",
        studentKey: () => "ada lovelace",
        hasEditor: () => editor.exists,
        snapshot: () => {
            if (editor.text !== state.currentMarkdown) {
                (state.pendingDocHistory as HistoryEntry[]).push({ ins: editor.text, t: clock.mono() });
                state.currentMarkdown = editor.text;
            }
        },
        scheduleSnapshot: () => undefined,
        plainText: () => editor.text,
        isWindowActive: () => state.windowFocused && !doc.hidden,
        saveStatus: () => saveStatus.textContent ?? "",
        setSaveStatus: (v) => void (saveStatus.textContent = v),
        renderWritingState: () => undefined,
        updateAccessStatus: () => session.updateAccessStatus(),
        markBackendReachable: (r) => session.markBackendReachable(r),
        markBackendUnavailable: (r) => session.markBackendUnavailable(r),
        mergeInputStatus: () => undefined,
    });
    session = createSession({
        state,
        clock,
        invoke,
        log: (event) => void logs.push(event),
        elements,
        schedules,
        hooks,
        editor: {
            ready: () => editor.ready(),
            create: (markdown) => {
                editor.text = markdown;
                editor.created.push(markdown);
                editor.editableAtCreate.push(state.inputAllowed && state.scheduleOpen);
                editor.exists = true;
            },
            destroy: () => void (editor.exists = false),
            exists: () => editor.exists,
            applyStyle: () => undefined,
            beginHistory: (markdown) => {
                state.currentMarkdown = markdown;
                state.pendingDocHistory = [];
                editor.history = [`begin:${markdown}`];
            },
            recordHistory: (markdown) => {
                editor.history.push(`record:${markdown}`);
                (state.pendingDocHistory as HistoryEntry[]).push({ ins: markdown, t: 6000 });
                state.currentMarkdown = markdown;
            },
            resetHistory: () => {
                state.isDirty = false;
                state.currentMarkdown = "";
                state.pendingDocHistory = [];
            },
        },
        studentName: () => "Ada Lovelace",
        hidden: () => doc.hidden,
        hasFocus: () => doc.focus,
        alert: (m) => void alerts.push(m),
        nextFrame: (cb) => void clock.setTimeout(cb, 16),
        renderLauncher: () => undefined,
        renderViews: () => undefined,
        refreshBootstrap: async () => undefined,
        syncBootstrap: async () => undefined,
        mergeInputStatus: () => undefined,
        windowText: () => "Open now",
    });
    const focus = createFocusHandling({
        state,
        clock,
        log: (event) => void logs.push(event),
        hidden: () => doc.hidden,
        hasFocus: () => doc.focus,
        pollInputAllowed: (force) => session.pollInputAllowed(force),
        updateAccessStatus: () => session.updateAccessStatus(),
        flushDraftForBackgrounding: () => schedules.flushDraftForBackgrounding(),
        publishPresence: (o) => schedules.publishPresence(o),
        syncBootstrap: () => undefined,
        refreshBootstrap: () => undefined,
        refreshActiveAssignment: () => void session.refreshActiveAssignment(),
        markBackendUnavailable: (r) => session.markBackendUnavailable(r),
        closeAssignment: (o) => session.closeAssignment(o),
    });
    const count = (command: string) => calls.filter((c) => c.command === command).length;
    const type = (text: string) => {
        editor.text += text;
        schedules.onDocumentChange();
    };
    return {
        clock, state, store, calls, alerts, logs, editor, doc, session, schedules, focus, answers, count, type, hooks,
        status: () => saveStatus.textContent ?? "",
    };
}

describe("opening an assignment", () => {
    test("a load overtaken by another navigation is dropped", async () => {
        const releases = new Map<string, () => void>();
        const w = workspace({
            load_assignment: (r) =>
                new Promise((resolve) =>
                    releases.set(String(r?.assignment_id), () => resolve(loaded(assignment(String(r?.assignment_id))))),
                ),
        });
        const first = w.session.loadAssignment("a1");
        const second = w.session.loadAssignment("a2");
        releases.get("a2")!();
        await second;
        releases.get("a1")!();
        await first;
        assert.equal(w.state.assignment?.id, "a2");
        assert.deepEqual(w.editor.created, ["Stored text."]);
        assert.ok(w.logs.includes("loadAssignment.stale"));

        // A close while a load waits drops that load too.
        const third = w.session.loadAssignment("a1");
        await w.session.closeAssignment();
        releases.get("a1")!();
        await third;
        assert.equal(w.state.assignment, null);
    });

    test("a newer local draft opens dirty with the recovery text and one recorded change from the stored text", async () => {
        const key = draftKey("a1", "ada lovelace");
        const w = workspace({}, {
            [key]: JSON.stringify({ markdown: "Draft text.", savedAt: "2026-05-17T08:00:00.000Z", assignmentTitle: "Essay a1" }),
        });
        await w.session.loadAssignment("a1");
        assert.deepEqual(w.editor.created, ["Draft text."]);
        assert.deepEqual(w.editor.history, ["begin:Stored text.", "record:Draft text."]);
        assert.equal(w.state.isDirty, true);
        assert.match(w.status(), /^Recovered local draft from .+\.$/);
        assert.equal(w.count("save_document"), 0);
        // The usual schedule saves it, with the recorded change, and then removes the draft.
        await w.clock.advance(4000);
        const save = w.calls.find((c) => c.command === "save_document")!;
        assert.equal(save.request?.markdown, "Draft text.");
        assert.equal((save.request?.doc_history_entries as unknown[]).length, 1);
        assert.equal(w.store.getItem(key), null);
    });

    test("a draft equal to the stored text, or without text, is ignored", async () => {
        for (const record of [{ markdown: "Stored text." }, { markdown: "" }, "not json"]) {
            const key = draftKey("a1", "ada lovelace");
            const raw = typeof record === "string" ? record : JSON.stringify(record);
            const w = workspace({}, { [key]: raw });
            await w.session.loadAssignment("a1");
            assert.equal(w.state.isDirty, false);
            assert.deepEqual(w.editor.created, ["Stored text."]);
            assert.equal(w.store.getItem(key), raw, "an ignored draft is kept until the next persisted save");
        }
    });

    test("the editor is made with the access it keeps, so a long document is not laid out twice", async () => {
        const cases: Array<{ name: string; extra: Record<string, unknown>; hidden: boolean; editable: boolean }> = [
            { name: "open", extra: {}, hidden: false, editable: true },
            { name: "schedule closed", extra: { schedule_open: false }, hidden: false, editable: false },
            { name: "session already ended", extra: { session_end_at: "2000-01-01T00:00:00Z" }, hidden: false, editable: false },
            { name: "page hidden", extra: {}, hidden: true, editable: false },
        ];
        for (const c of cases) {
            const w = workspace({ load_assignment: (r) => loaded(assignment(String(r?.assignment_id)), "Stored text.", c.extra) });
            w.doc.hidden = c.hidden;
            await w.session.loadAssignment("a1");
            assert.deepEqual(w.editor.editableAtCreate, [c.editable], c.name);
            assert.equal(w.state.inputAllowed && w.state.scheduleOpen, c.editable, c.name);
        }
    });

    test("an open asks for the assignment beside the editor's code and waits for both", async () => {
        const w = workspace();
        let release!: () => void;
        w.editor.ready = () => new Promise<void>((resolve) => (release = resolve));
        const open = w.session.loadAssignment("a1");
        for (let i = 0; i < 5; i += 1) await Promise.resolve();
        assert.equal(w.count("load_assignment"), 1, "the load waited for the editor's code");
        assert.equal(w.state.assignment?.id, undefined, "the assignment was taken before the editor could be made");
        release();
        await open;
        assert.equal(w.state.assignment?.id, "a1");
        assert.deepEqual(w.editor.created, ["Stored text."]);

        // Code that does not load fails the open before anything of it is taken.
        const failing = workspace();
        failing.editor.ready = () => Promise.reject(new Error("no chunk"));
        await assert.rejects(failing.session.loadAssignment("a1"), /no chunk/);
        assert.equal(failing.state.assignment, null);
        assert.deepEqual(failing.editor.created, []);
    });

    test("a draft without a time reads as recovered without one", async () => {
        const w = workspace({}, { [draftKey("a1", "ada lovelace")]: JSON.stringify({ markdown: "Draft." }) });
        await w.session.loadAssignment("a1");
        assert.equal(w.status(), "Recovered local draft.");
    });
});

describe("closing", () => {
    test("the close button saves, publishes the replay, marks approval, records the close and stops every timer", async () => {
        const a = assignment("a1", { require_permission_to_rejoin: true });
        const w = workspace({ load_assignment: () => loaded(a, "Stored.", { session_end_at: "2026-05-17T10:00:00Z" }) });
        await w.session.loadAssignment("a1");
        await w.clock.advance(1000);
        w.type(" more");
        await w.session.closeAssignment({ recordClose: true, markRejoin: true });
        const saves = w.calls.filter((c) => c.command === "save_document");
        assert.equal(saves.at(-1)?.request?.markdown, "Stored. more");
        assert.equal(w.calls.filter((c) => c.command === "publish_live_session").at(-1)?.request?.include_replay, true);
        assert.equal((w.state.bootstrap!.assignments[0] as Record<string, unknown>).access_revoked, true);
        assert.equal(w.state.assignment, null);
        assert.equal(w.state.sessionEndAt, null);
        await w.clock.advance(20);
        const release = w.calls.filter((c) => c.command === "close_assignment_session").at(-1);
        assert.deepEqual(release?.request, { assignment_id: "a1", student_name: "Ada Lovelace" });
        assert.equal(w.clock.pendingTimers, 0, "a timer of the closed session is still running");
    });

    test("the end of the session closes once, even while the final save is slow", async () => {
        let releaseSave: (() => void) | null = null;
        const end = new Date(Date.UTC(2026, 4, 17, 9, 4, 0)).toISOString(); // 4 minutes after the clock's start
        const w = workspace({
            load_assignment: () => loaded(assignment("a1"), "Stored.", { session_end_at: end }),
            refresh_active_assignment: () => ({ assignment: assignment("a1"), schedule_open: true, session_end_at: end }),
            save_document: () =>
                new Promise((resolve) => (releaseSave = () => resolve({ status: "Encrypted autosave complete.", persisted: true }))),
        });
        await w.session.loadAssignment("a1");
        w.type("!"); // dirty, so the close has a save to wait for
        await w.clock.advance(240_000 + 5000);
        assert.equal(w.count("save_document"), 1);
        assert.ok(w.session.isClosing());
        // Ticks keep coming while the save waits; they join the running close.
        await w.session.refreshActiveAssignment();
        releaseSave!();
        await w.clock.advance(10_000);
        assert.deepEqual(w.alerts, [CLOSED_MESSAGE]);
        assert.equal(w.state.assignment, null);
        assert.equal(w.count("save_document"), 1);
    });

    test("a refresh that reports the schedule closed closes with the revoked text when access was revoked", async () => {
        const w = workspace({
            refresh_active_assignment: () => ({
                assignment: { ...assignment("a1"), access_revoked: true },
                schedule_open: false,
                session_end_at: null,
            }),
        });
        await w.session.loadAssignment("a1");
        await w.clock.advance(400);
        assert.deepEqual(w.alerts, [REVOKED_MESSAGE]);
        assert.equal(w.state.assignment, null);
    });
});

describe("refresh", () => {
    test("failures: a removed assignment closes with its message, any other failure keeps the workspace", async () => {
        const cases = [
            { failure: "Assignment not found: a1", removed: true },
            { failure: "student assignment request failed: 404 Not Found", removed: true },
            { failure: "network error: Couldn't connect to server", removed: false },
            { failure: "student assignment request failed: 500 Internal Server Error", removed: false },
            { failure: "student assignment request failed: 409 Conflict", removed: false },
        ];
        for (const { failure, removed } of cases) {
            const w = workspace({
                refresh_active_assignment: () => {
                    throw failure;
                },
            });
            await w.session.loadAssignment("a1");
            w.type(" kept");
            await w.clock.advance(400);
            await w.clock.advance(100);
            assert.equal(w.state.assignment === null, removed, failure);
            if (removed) {
                assert.deepEqual(w.alerts, [REMOVED_MESSAGE], failure);
                // The text was saved before the workspace closed, and nothing keeps running.
                assert.equal(w.calls.filter((c) => c.command === "save_document").at(-1)?.request?.markdown, "Stored text. kept");
                await w.clock.advance(100);
                assert.equal(w.clock.pendingTimers, 0, failure);
                assert.ok(!w.state.bootstrap!.assignments.some((a) => a.id === "a1"));
            } else {
                assert.deepEqual(w.alerts, [], failure);
                assert.equal(w.state.backendReachable, false, failure);
            }
        }
    });

    test("the Refresh button says what the refresh it waited for did, and nothing once the workspace moved on", async () => {
        // Each refresh waits until the test answers it: with an assignment, or by failing.
        const waiting: Array<(outcome: { answer?: unknown; failure?: string }) => void> = [];
        const open = (id: string) => ({ assignment: assignment(id), schedule_open: true });
        const w = workspace({
            refresh_active_assignment: () =>
                new Promise((resolve, reject) =>
                    waiting.push(({ answer, failure }) => (failure ? reject(failure) : resolve(answer))),
                ),
        });
        /** Presses the button; the promise given back ends when the button is done. */
        const press = async () => {
            const done = w.session.onRefreshButton();
            await flush();
            return { done };
        };

        // A refresh already in flight: the button reports that one's end.
        await w.session.loadAssignment("a1");
        await w.clock.advance(300); // the first refresh after the load starts and waits
        const first = await press();
        assert.equal(w.status(), "Idle", "reported before the refresh it joined ended");
        waiting.shift()!({ failure: "network error: Couldn't connect to server" });
        await first.done;
        assert.equal(w.status(), "Refresh failed.");
        const joined = await press();
        waiting.shift()!({ answer: open("a1") });
        await joined.done;
        assert.equal(w.status(), "Refreshed.");

        // Whatever ends the workspace while the refresh runs leaves the status line alone.
        const endings: Array<[string, () => Promise<void> | void]> = [
            ["the student closed the workspace", async () => {
                await w.session.closeAssignment();
                waiting.shift()!({ answer: open("a1") });
            }],
            ["the answer reports the schedule closed", () => waiting.shift()!({ answer: { ...open("a1"), schedule_open: false } })],
            ["the failure says the assignment is gone", () => waiting.shift()!({ failure: "Assignment not found: a1" })],
        ];
        for (const [name, end] of endings) {
            await w.session.loadAssignment("a1");
            w.session.setSaveStatus("Encrypted autosave complete.");
            const pressed = await press();
            await end();
            await pressed.done;
            await w.clock.advance(50);
            assert.equal(w.state.assignment, null, name);
            assert.equal(w.status(), "Encrypted autosave complete.", name);
            w.alerts.length = 0;
            if (w.state.bootstrap!.assignments.every((a) => a.id !== "a1")) w.state.bootstrap!.assignments.unshift({ id: "a1" });
        }
    });

    test("the environment starts again only when its key changes", async () => {
        let policy: Assignment["policy"] = {};
        const w = workspace({
            refresh_active_assignment: () => ({ assignment: assignment("a1", policy), schedule_open: true, linked_references: [] }),
        });
        await w.session.loadAssignment("a1");
        await w.clock.advance(400);
        assert.equal(w.count("start_assignment_session"), 1);
        await w.clock.advance(10_000);
        assert.equal(w.count("start_assignment_session"), 1);
        policy = { require_lockdown: true };
        await w.clock.advance(5000);
        assert.equal(w.count("start_assignment_session"), 2);
    });

    test("an assignment that forbids offline editing locks while the backend is unreachable and unlocks on the next refresh", async () => {
        let down = false;
        const w = workspace({
            load_assignment: () => loaded(assignment("a1", { allow_offline_editing: false })),
            refresh_active_assignment: () => {
                if (down) throw "network error: Couldn't connect to server";
                return { assignment: assignment("a1", { allow_offline_editing: false }), schedule_open: true };
            },
        });
        await w.session.loadAssignment("a1");
        assert.equal(w.state.inputAllowed, true);
        down = true;
        await w.clock.advance(5000);
        assert.equal(w.state.inputAllowed, false);
        down = false;
        await w.clock.advance(5000);
        assert.equal(w.state.inputAllowed, true);
    });
});

describe("focus and lockdown", () => {
    test("a blur shorter than 300 ms records nothing; a longer one records blurred then focused and flushes once", async () => {
        const w = workspace();
        await w.session.loadAssignment("a1");
        await w.clock.advance(500);
        const events = () => (w.state.pendingFocusEvents as FocusEvent[]).map((e) => e.state);
        w.doc.focus = false;
        w.focus.onWindowBlur();
        await w.clock.advance(100);
        w.doc.focus = true;
        w.focus.onWindowFocus();
        await w.clock.advance(1000);
        assert.deepEqual(events(), []);
        assert.equal(w.count("save_document"), 0);

        w.type(" x");
        await w.clock.advance(1300);
        w.calls.length = 0;
        w.doc.focus = false;
        w.focus.onWindowBlur();
        await w.clock.advance(2000);
        w.doc.focus = true;
        w.focus.onWindowFocus();
        await flush();
        const published = w.calls.filter((c) => c.command === "publish_live_session");
        const states = published.flatMap((p) => (p.request?.focus_events as FocusEvent[]).map((e) => e.state));
        assert.ok(states.includes("blurred") && states.includes("focused"), JSON.stringify(states));
        assert.equal(w.count("save_document"), 1);
        assert.ok(w.store.getItem(draftKey("a1", "ada lovelace")) === null, "the persisted save removed the draft");
    });

    test("a lockdown violation records the event, publishes it, closes once and asks for approval", async () => {
        const a = assignment("a1", { require_lockdown: true, require_permission_to_rejoin: true });
        const w = workspace({ load_assignment: () => loaded(a) });
        await w.session.loadAssignment("a1");
        const first = w.focus.handleLockdownViolation({ state: "fullscreen-exited", reason: "" });
        const second = w.focus.handleLockdownViolation({ state: "blurred", reason: "Other" });
        await Promise.all([first, second]);
        await flush();
        const message = `Attempted to leave fullscreen. ${REVOKED_MESSAGE}`;
        assert.deepEqual(w.alerts, [message]);
        const sent = w.calls.find((c) => c.command === "publish_live_session" && (c.request?.focus_events as unknown[]).length);
        assert.deepEqual(
            (sent?.request?.focus_events as FocusEvent[]).map((e) => [e.state, e.reason]),
            [["fullscreen-exited", "Attempted to leave fullscreen."]],
        );
        assert.equal((w.state.bootstrap!.assignments[0] as Record<string, unknown>).access_revoked, true);
        await w.clock.advance(20);
        assert.deepEqual(w.calls.filter((c) => c.command === "close_assignment_session").at(-1)?.request, undefined,
            "a violation does not record the close");
    });

    test("a violation acts only on the session it happened in, and one in the next session is handled", async () => {
        const lockdown = { require_lockdown: true, require_permission_to_rejoin: true };
        // The first publish that carries a violation's focus event waits until the test answers it.
        const held: Array<() => void> = [];
        const heldReasons = new Set<string>();
        const w = workspace({
            load_assignment: (r) => loaded(assignment(String(r?.assignment_id), lockdown)),
            refresh_active_assignment: (r) => ({ assignment: assignment(String(r?.assignment_id), lockdown), schedule_open: true }),
            publish_live_session: (r) => {
                const answer = { accepted_history_count: 0, latest_history_t: 0, needs_checkpoint: false };
                const reason = ((r?.focus_events ?? []) as FocusEvent[]).map((e) => e.reason ?? "").find((e) => e.startsWith("Left"));
                if (!reason || heldReasons.has(reason)) return answer;
                heldReasons.add(reason);
                return new Promise((resolve) => held.push(() => resolve(answer)));
            },
        });
        await w.session.loadAssignment("a1");
        const violation = w.focus.handleLockdownViolation({ state: "blurred", reason: "Left a1." });
        await flush();
        assert.equal(held.length, 1, "the violation's publish is not waiting");
        // The student closes a1 and opens a2 while that publish hangs.
        await w.session.closeAssignment({ recordClose: true });
        await w.session.loadAssignment("a2");
        assert.equal(w.state.assignment?.id, "a2");

        // A violation in a2 is not swallowed by the one still handled for a1; a refresh answered
        // while its publish waits is the same session, which the violation closes.
        const second = w.focus.handleLockdownViolation({ state: "fullscreen-exited", reason: "Left a2." });
        await flush();
        await w.session.refreshActiveAssignment();
        held[1]();
        await second;
        assert.deepEqual(w.alerts, [`Left a2. ${REVOKED_MESSAGE}`]);
        assert.equal(w.state.assignment, null);

        // Reopened, a2 stays open when a1's publish finally answers.
        w.state.bootstrap!.assignments[1].access_revoked = false;
        await w.session.loadAssignment("a2");
        held[0]();
        await violation;
        await flush();
        assert.equal((w.state.assignment as Assignment | null)?.id, "a2", "the violation of a1 closed a2");
        assert.deepEqual(w.alerts, [`Left a2. ${REVOKED_MESSAGE}`]);
        assert.notEqual(w.state.bootstrap!.assignments[1].access_revoked, true);
        assert.equal(w.state.lockdownViolationInFlight, false);
    });

    test("a lockdown violation for an assignment without lockdown changes nothing", async () => {
        const w = workspace();
        await w.session.loadAssignment("a1");
        await w.focus.handleLockdownViolation({ state: "fullscreen-exited" });
        assert.equal(w.state.assignment?.id, "a1");
        assert.deepEqual(w.state.pendingFocusEvents, []);
    });
});

describe("realtime streams", () => {
    function streams() {
        const opened: Array<{ url: string; listeners: Map<string, (e: { data?: unknown }) => void>; closed: boolean }> = [];
        const open = (url: string): EventStream => {
            const entry = { url, listeners: new Map<string, (e: { data?: unknown }) => void>(), closed: false };
            opened.push(entry);
            return {
                addEventListener: (type, listener) => void entry.listeners.set(type, listener),
                close: () => void (entry.closed = true),
            };
        };
        return { opened, open };
    }

    test("a stream that fails never locks the editor; the refresh decides reachability", async () => {
        const w = workspace({
            load_assignment: () => loaded(assignment("a1", { allow_offline_editing: false })),
        });
        const s = streams();
        const realtime = createRealtime({
            state: w.state,
            log: () => undefined,
            origin: "http://127.0.0.1:9",
            open: s.open,
            studentName: () => "Ada Lovelace",
            takeAssignmentState: (a, r) => w.session.takeAssignmentState(a, r),
            handleAssignmentRemoved: (id) => w.session.handleAssignmentRemoved(id),
            refreshActiveAssignment: () => w.session.refreshActiveAssignment(),
            syncBootstrap: () => undefined,
            markBackendUnavailable: (r) => w.session.markBackendUnavailable(r),
        });
        w.hooks.openAssignmentStream = realtime.openAssignmentStream;
        w.hooks.closeAssignmentStream = realtime.closeAssignmentStream;
        await w.session.loadAssignment("a1");
        assert.equal(s.opened.length, 1);
        const url = new URL(s.opened[0].url);
        assert.equal(url.pathname, "/api/edu/student/realtime");
        assert.equal(url.searchParams.get("join_code"), "JOIN1");
        assert.equal(url.searchParams.get("assignment_id"), "a1");
        for (let i = 0; i < 5; i += 1) s.opened[0].listeners.get("error")!({});
        await flush();
        assert.equal(w.state.inputAllowed, true);
        assert.equal(w.state.backendReachable, true);

        // The teacher's change arrives at once; an event for another assignment is ignored.
        const event = (data: unknown) => s.opened[0].listeners.get("student-assignment")!({ data: JSON.stringify(data) });
        event({ assignment: { ...assignment("a2"), title: "Other" }, schedule_open: true });
        await flush();
        assert.equal((w.state.assignment as Assignment).title, "Essay a1");
        event({ assignment: { ...assignment("a1", { allow_offline_editing: false }), title: "Renamed" }, schedule_open: true });
        await flush();
        assert.equal((w.state.assignment as Assignment).title, "Renamed");

        s.opened[0].listeners.get("student-assignment-invalidated")!({ data: JSON.stringify({ assignment_id: "a1", deleted: true }) });
        await w.clock.advance(100);
        assert.deepEqual(w.alerts, [REMOVED_MESSAGE]);
        assert.equal(s.opened[0].closed, true);
    });
});

test("a refreshed assignment is the same only when its data is", () => {
    const text = "word ".repeat(50_000);
    const cases: Array<[string, unknown, unknown, boolean]> = [
        ["the same data in new objects", { id: "a1", policy: { lock: true }, tags: ["x", 1] }, { id: "a1", policy: { lock: true }, tags: ["x", 1] }, true],
        ["members in another order", { id: "a1", title: "T" }, { title: "T", id: "a1" }, true],
        ["a long starter text, equal", { starter: text }, { starter: `${text}` }, true],
        ["a long starter text, one letter changed", { starter: text }, { starter: `${text.slice(0, -2)}x ` }, false],
        ["a nested member changed", { policy: { lock: true } }, { policy: { lock: false } }, false],
        ["a member added", { id: "a1" }, { id: "a1", due: null }, false],
        ["a member removed", { id: "a1", due: "2026-12-18" }, { id: "a1" }, false],
        ["null against a missing member", { due: null }, {}, false],
        ["a member left undefined counts as missing", { id: "a1", due: undefined }, { id: "a1" }, true],
        ["items in another order", ["a", "b"], ["b", "a"], false],
        ["an array against an object", [], {}, false],
        ["a number against its text", { n: 1 }, { n: "1" }, false],
        ["null against an object", null, {}, false],
    ];
    for (const [name, a, b, same] of cases) {
        assert.equal(sameJsonValue(a, b), same, name);
        assert.equal(sameJsonValue(b, a), same, `${name} (turned round)`);
    }
});
