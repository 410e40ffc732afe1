import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";

import { createState } from "../src/state";
import { draftKey } from "../src/workspace/drafts";
import { createSchedules, SAVED_LOCALLY_TEXT, type ScheduleEnv } from "../src/workspace/schedules";
import type { FocusEvent, HistoryEntry } from "../src/workspace/types";
import { FakeClock, flush } from "./fake-clock";
import { fakeStorage } from "./support";

type Answer = (request: Record<string, unknown>) => unknown | Promise<unknown>;

/** A workspace with one open assignment, a text the test types into, and scripted commands. */
function setup(answers: Partial<Record<"save_document" | "publish_live_session", Answer>> = {}) {
    const clock = new FakeClock();
    const state = createState();
    const store = fakeStorage();
    const calls: Array<{ command: string; request: Record<string, unknown> }> = [];
    const reachability: string[] = [];
    let status = "Idle";
    let text = "";
    let snapshotTimer: ReturnType<typeof clock.setTimeout> | null = null;
    const handlers: Record<string, Answer> = {
        save_document: () => ({ status: "Encrypted autosave complete.", persisted: true }),
        publish_live_session: (request) => ({
            status: "Presence updated.",
            accepted_history_count: 0,
            latest_history_t: Math.max(0, ...((request.doc_history_entries as HistoryEntry[]).map((e) => e.t ?? 0))),
            needs_checkpoint: false,
            used_checkpoint: false,
        }),
        ...answers,
    };
    let t = 0;
    const snapshot = () => {
        if (snapshotTimer != null) clock.clearTimeout(snapshotTimer);
        snapshotTimer = null;
        if (text !== state.currentMarkdown) {
            (state.pendingDocHistory as HistoryEntry[]).push({ pos: 0, del: state.currentMarkdown, ins: text, t: (t += 100) });
            state.currentMarkdown = text;
        }
    };
    const env: ScheduleEnv = {
        state,
        clock,
        invoke: async (command, args) => {
            const request = structuredClone((args as { request: Record<string, unknown> }).request);
            calls.push({ command, request });
            return handlers[command](request);
        },
        log: () => undefined,
        studentName: () => "Ada Lovelace",
        studentKey: () => "ada lovelace",
        hasEditor: () => true,
        snapshot,
        scheduleSnapshot: () => {
            if (snapshotTimer != null) clock.clearTimeout(snapshotTimer);
            snapshotTimer = clock.setTimeout(snapshot, 1600);
        },
        plainText: () => text,
        isWindowActive: () => true,
        saveStatus: () => status,
        setSaveStatus: (value) => void (status = value),
        renderWritingState: () => undefined,
        updateAccessStatus: () => undefined,
        markBackendReachable: (reason) => void reachability.push(`+${reason}`),
        markBackendUnavailable: (reason) => void reachability.push(`-${reason}`),
        mergeInputStatus: () => undefined,
    };
    const schedules = createSchedules(env);
    const open = (id = "a1", token = 1) => {
        state.assignment = { id, title: `Essay ${id}` };
        state.assignmentNavigationToken = token;
        schedules.beginSession(id, token);
    };
    open();
    /** Types one character and lets `ms` pass. */
    const type = async (ch: string, ms = 0) => {
        text += ch;
        schedules.onDocumentChange();
        await clock.advance(ms);
    };
    const saves = () => calls.filter((c) => c.command === "save_document");
    const publishes = () => calls.filter((c) => c.command === "publish_live_session");
    const draft = (id = "a1") => {
        const raw = store.getItem(draftKey(id, "ada lovelace"));
        return raw ? (JSON.parse(raw) as { markdown: string; savedAt: string }) : null;
    };
    return {
        clock, state, store, calls, saves, publishes, draft, schedules, open, type, handlers, reachability,
        status: () => status,
        setText: (value: string) => void (text = value),
    };
}

describe("save schedule", () => {
    beforeEach(() => fakeStorage());

    test("a pause of 4 s saves once; typing postpones the save but not past the fixed deadline", async () => {
        const w = setup();
        // Forty seconds of steady typing: no save yet, one live text publish at 30 s.
        for (let i = 0; i < 80; i += 1) await w.type("a", 500);
        assert.equal(w.saves().length, 0);
        assert.equal(w.publishes().length, 1);
        assert.equal(w.publishes()[0].request.markdown !== undefined, true);
        // The first pause of 4 s saves.
        await w.clock.advance(4000);
        assert.equal(w.saves().length, 1);
        assert.equal(w.saves()[0].request.markdown, "a".repeat(80));

        // Typing without a pause for three minutes still saves about once a minute.
        const before = w.saves().length;
        for (let i = 0; i < 360; i += 1) await w.type("b", 500);
        const during = w.saves().length - before;
        assert.ok(during >= 2 && during <= 3, `saves while typing: ${during}`);
    });

    test("the draft follows steady typing at least every 10 s and holds the latest text", async () => {
        const w = setup();
        const written: string[] = [];
        for (let i = 0; i < 50; i += 1) {
            await w.type("x", 500);
            const draft = w.draft();
            if (draft && draft.markdown !== written.at(-1)) written.push(draft.markdown);
        }
        // 25 s of typing: drafts at about 10 s and 20 s, each with the text typed by then.
        assert.equal(written.length, 2);
        assert.ok(written[0].length >= 19 && written[0].length <= 21, `first draft: ${written[0].length}`);
        assert.ok(written[1].length >= 39 && written[1].length <= 41, `second draft: ${written[1].length}`);
        // Two seconds after the last change the draft holds everything.
        await w.clock.advance(2000);
        assert.equal(w.draft()?.markdown, "x".repeat(50));
    });

    test("a refused save keeps the text and entries, writes the draft and retries with growing pauses", async () => {
        let refuse = true;
        const w = setup({
            save_document: () =>
                refuse
                    ? { status: "Editing is locked right now.", persisted: false }
                    : { status: "Encrypted autosave complete.", persisted: true },
        });
        await w.type("hello", 4000);
        assert.equal(w.saves().length, 1);
        assert.equal(w.status(), "Editing is locked right now.");
        assert.equal(w.draft()?.markdown, "hello");
        assert.equal(w.state.isDirty, true);
        assert.deepEqual(w.reachability, [], "a refusal says nothing about the backend");

        // One minute: the retries come at 2, 4, 8, 16, 32 s, not in a loop.
        await w.clock.advance(60_000);
        const attempts = w.saves().length;
        assert.ok(attempts >= 5 && attempts <= 6, `attempts in a minute: ${attempts}`);
        // Each retry sends the same pending entry again.
        for (const save of w.saves()) assert.equal((save.request.doc_history_entries as unknown[]).length, 1);

        refuse = false;
        await w.clock.advance(64_000);
        assert.equal(w.state.isDirty, false);
        assert.equal(w.state.pendingDocHistory.length, 0);
        assert.equal(w.draft(), null);
        const afterPersist = w.saves().length;
        await w.clock.advance(300_000);
        assert.equal(w.saves().length, afterPersist, "nothing more to save");
    });

    test("a failed save shows the local-only text, marks the backend unavailable and backs off", async () => {
        const w = setup({
            save_document: () => {
                throw "could not write the document";
            },
        });
        await w.type("words", 4000);
        assert.equal(w.status(), SAVED_LOCALLY_TEXT);
        assert.deepEqual(w.reachability, ["-document-save-failed"]);
        assert.equal(w.draft()?.markdown, "words");
        await w.clock.advance(120_000);
        assert.ok(w.saves().length <= 8, `attempts in two minutes: ${w.saves().length}`);
    });

    test("a change during a save queues one more save, and the draft stays until that one persists", async () => {
        let release: (() => void) | null = null;
        const w = setup({
            save_document: () =>
                new Promise((resolve) => {
                    release = () => resolve({ status: "Encrypted autosave complete.", persisted: true });
                }),
        });
        await w.type("one", 2000); // draft written at 2 s
        assert.equal(w.draft()?.markdown, "one");
        await w.clock.advance(2000); // save starts, held
        assert.equal(w.state.saveInFlight, true);
        await w.type(" two", 0);
        await w.schedules.saveDocumentNow({ force: true });
        assert.equal(w.state.saveQueued, true);
        release!();
        await flush();
        // The first save persisted but the student typed during it: the draft is kept.
        assert.ok(w.draft() !== null, "draft removed although the text changed during the save");
        // The queued save ran at once, with the new text.
        assert.equal(w.saves().length, 2);
        assert.equal(w.saves()[1].request.markdown, "one two");
        release!();
        await flush();
        assert.equal(w.draft(), null);
    });

    test("an answer that arrives after the assignment changed touches nothing of the next one", async () => {
        let release: (() => void) | null = null;
        const w = setup({
            save_document: () =>
                new Promise((resolve) => {
                    release = () => resolve({ status: "Encrypted autosave complete.", persisted: true });
                }),
        });
        await w.type("first", 4000);
        assert.equal(w.saves().length, 1);
        w.schedules.endSession();
        w.state.pendingDocHistory = [];
        w.open("a2", 3);
        w.setText("");
        w.state.currentMarkdown = "";
        await w.type("second", 1600); // one pending entry of a2
        const statusBefore = w.status();
        release!();
        await flush();
        assert.equal(w.state.pendingDocHistory.length, 1, "entries of the next assignment removed");
        assert.equal(w.status(), statusBefore);
        assert.equal(w.publishes().length, 0, "published for an assignment no longer open");
    });

    test("a save queued in one session and never run leaves nothing to the next one", async () => {
        const held: Array<() => void> = [];
        const w = setup({
            save_document: () =>
                new Promise((resolve) => held.push(() => resolve({ status: "Encrypted autosave complete.", persisted: true }))),
        });
        await w.type("first", 4000);
        await w.type(" more", 0);
        await w.schedules.saveDocumentNow({ force: true, forceReplay: true });
        assert.equal(w.state.saveQueued, true, "the forced save did not queue behind the one in flight");
        w.schedules.endSession();
        w.state.pendingDocHistory = [];
        w.open("a2", 3);
        w.setText("");
        w.state.currentMarkdown = "";
        held.shift()!();
        await w.type("second", 4000); // a2's first save, with its replay
        held.shift()!();
        await flush();
        const replays = () => w.publishes().filter((p) => p.request.include_replay === true).length;
        assert.equal(replays(), 1);
        await w.type(" third", 4000); // a save in flight ...
        await w.type("!", 100); // ... while the student types and presses Ctrl+S
        await w.schedules.saveDocumentNow();
        const before = w.saves().length;
        held.shift()!();
        await flush();
        assert.equal(w.saves().length, before, "the queued save ran at once while the student typed");
        assert.equal(replays(), 1, "a replay went with a save nobody forced");
    });

    test("the final flush ends even when the save keeps failing, and leaves the draft", async () => {
        const w = setup({
            save_document: () => {
                throw "disk full";
            },
        });
        await w.type("last words", 0);
        let done = false;
        void w.schedules.finalFlush().then(() => (done = true));
        await w.clock.advance(100);
        assert.equal(done, true);
        assert.equal(w.saves().length, 1);
        assert.equal(w.draft()?.markdown, "last words");
        w.schedules.endSession();
        await w.clock.advance(600_000);
        assert.equal(w.saves().length, 1, "a retry outlived the close");
    });
});

describe("live publish", () => {
    beforeEach(() => fakeStorage());

    test("checkpoints: the first publish, after a failure, after 50 entries and after 120 s", async () => {
        let fail = false;
        const w = setup({
            publish_live_session: (request) => {
                if (fail) throw "network error: connection refused";
                return {
                    accepted_history_count: 10,
                    latest_history_t: Math.max(0, ...(request.doc_history_entries as HistoryEntry[]).map((e) => e.t ?? 0)),
                    needs_checkpoint: false,
                    used_checkpoint: false,
                };
            },
        });
        const publish = async () => {
            await w.schedules.publishPresence({ allowWhileDirty: true });
            return w.publishes().at(-1)!.request;
        };
        w.state.currentMarkdown = "text";
        assert.equal((await publish()).current_text_checkpoint, "text");
        assert.equal((await publish()).current_text_checkpoint, undefined);

        fail = true;
        await publish();
        fail = false;
        assert.equal((await publish()).current_text_checkpoint, "text", "no checkpoint after a failed publish");

        // 49 entries since the checkpoint, then a tail of one more.
        w.state.liveHistoryAck.entriesSinceCheckpoint = 49;
        w.state.pendingDocHistory = [{ t: 1_000_000 }];
        assert.equal((await publish()).current_text_checkpoint, "text");
        w.state.pendingDocHistory = [];

        await w.clock.advance(120_001);
        assert.equal((await publish()).current_text_checkpoint, "text");
    });

    test("only entries newer than the acknowledged time travel, with the base count and time", async () => {
        const w = setup({
            publish_live_session: () => ({ accepted_history_count: 3, latest_history_t: 300, needs_checkpoint: false }),
        });
        w.state.pendingDocHistory = [{ t: 200 }, { t: 300 }, { t: 400 }, {}];
        await w.schedules.publishPresence({ allowWhileDirty: true });
        await w.schedules.publishPresence({ allowWhileDirty: true });
        const second = w.publishes()[1].request;
        assert.deepEqual(second.doc_history_entries, [{ t: 400 }]);
        assert.equal(second.history_base_count, 3);
        assert.equal(second.history_base_t, 300);
        // Without allow-while-dirty no entries travel, but the base values do.
        w.state.isDirty = false;
        await w.schedules.publishPresence();
        assert.deepEqual(w.publishes()[2].request.doc_history_entries, []);
        assert.equal(w.publishes()[2].request.history_base_count, 3);
    });

    test("the replay goes with the first persisted save, then at most every 120 s, and always at the close", async () => {
        const w = setup();
        const replays = () => w.publishes().map((p) => p.request.include_replay);
        await w.type("a", 4000);
        await w.type("b", 4000);
        assert.deepEqual(replays(), [true, false]);
        await w.clock.advance(120_000); // the live text publish of the first change goes meanwhile
        await w.type("c", 4000);
        assert.deepEqual(replays(), [true, false, false, true]);
        await w.type("d", 0);
        await w.schedules.finalFlush();
        assert.deepEqual(replays().slice(-2), [true, true]);
    });

    test("an older acknowledgement never replaces a newer one", async () => {
        const releases: Array<() => void> = [];
        const w = setup({
            publish_live_session: (request) =>
                new Promise((resolve) => {
                    const count = (request.doc_history_entries as unknown[]).length;
                    releases.push(() =>
                        resolve({ accepted_history_count: count, latest_history_t: count * 100, needs_checkpoint: false }),
                    );
                }),
        });
        w.state.pendingDocHistory = [{ t: 100 }];
        void w.schedules.publishPresence({ allowWhileDirty: true });
        w.state.pendingDocHistory = [{ t: 100 }, { t: 200 }];
        void w.schedules.publishPresence({ allowWhileDirty: true });
        releases[1]();
        await flush();
        releases[0]();
        await flush();
        assert.equal(w.state.liveHistoryAck.acceptedHistoryCount, 2);
        assert.equal(w.state.liveHistoryAck.latestHistoryT, 200);
    });

    test("focus events leave the list only when a publish that carried them is answered", async () => {
        const releases: Array<(ok: boolean) => void> = [];
        const w = setup({
            publish_live_session: () =>
                new Promise((resolve, reject) => {
                    releases.push((ok) => (ok ? resolve({ needs_checkpoint: false }) : reject("offline")));
                }),
        });
        const events = w.state.pendingFocusEvents as FocusEvent[];
        const e1 = { t: 1, state: "blurred" };
        const e2 = { t: 2, state: "focused" };
        const e3 = { t: 3, state: "blurred" };
        events.push(e1);
        void w.schedules.publishPresence({ allowWhileDirty: true }); // carries e1
        events.push(e2);
        void w.schedules.publishPresence({ allowWhileDirty: true }); // carries e1, e2
        releases[1](true);
        await flush();
        events.push(e3);
        releases[0](true);
        await flush();
        assert.deepEqual(w.state.pendingFocusEvents, [e3]);
        void w.schedules.publishPresence({ allowWhileDirty: true });
        releases[2](false);
        await flush();
        assert.deepEqual(w.state.pendingFocusEvents, [e3], "a failed publish dropped an event");
    });

    test("focus events stay with their assignment across a close", async () => {
        const w = setup({
            publish_live_session: () => {
                throw "offline";
            },
        });
        (w.state.pendingFocusEvents as FocusEvent[]).push({ t: 1, state: "hidden" });
        await w.schedules.publishPresence({ allowWhileDirty: true });
        w.schedules.endSession();
        w.open("a2", 2);
        await w.schedules.publishPresence({ allowWhileDirty: true });
        assert.deepEqual(w.publishes().at(-1)!.request.focus_events, []);
        w.schedules.endSession();
        w.open("a1", 3);
        await w.schedules.publishPresence({ allowWhileDirty: true });
        assert.deepEqual(w.publishes().at(-1)!.request.focus_events, [{ t: 1, state: "hidden" }]);
    });

    test("a dirty document saves instead of publishing, and typing holds a plain publish back", async () => {
        const w = setup();
        await w.type("x", 0);
        await w.schedules.publishPresence();
        assert.equal(w.publishes().length, 0);
        await w.clock.advance(1300);
        await w.schedules.publishPresence();
        assert.equal(w.saves().length, 1);
    });
});
