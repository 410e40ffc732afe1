import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
    BOOTSTRAP_REFRESH_MS,
    BOOTSTRAP_SYNC_MS,
    holdBootstrap,
    refreshBootstrap,
    startBootstrapTimers,
    syncBootstrapFromBackend,
} from "../src/bootstrap";
import { createState, isActivelyTyping, isEditorActive } from "../src/state";
import { settle, testPage } from "./page-fixture";

const payload = (ids: string[], classes = ["c1"]) => ({
    assignments: ids.map((id) => ({ id, classroom_id: "c1" })),
    memberships: classes.map((id) => ({ classroom_id: id, student_name: "Ada Lovelace" })),
    app_version: "0.1.1",
    app_release_id: "0.1.1-20260517.025420",
});

/** A page whose actions record what the bootstrap code asked them to draw. */
function recordingPage(answers: Parameters<typeof testPage>[0] = {}) {
    const fixture = testPage(answers);
    const drawn: string[] = [];
    Object.assign(fixture.page.actions, {
        renderVersionPill: () => void drawn.push("pill"),
        renderLauncher: () => void drawn.push("launcher"),
        refreshBootstrapStreams: () => void drawn.push("streams"),
        closeAssignment: async () => {
            drawn.push("close");
            fixture.page.state.assignment = null;
        },
    });
    return { ...fixture, drawn };
}

/** A command whose answers the test releases one by one, in any order. */
function deferred() {
    const waiting: Array<(value: unknown) => void> = [];
    return { answer: () => new Promise((resolve) => waiting.push(resolve)), waiting };
}

describe("bootstrap load and sync", () => {
    test("a load takes the answer, marks the backend reachable once, and draws the launcher", async () => {
        const { page, drawn, logged } = recordingPage({ load_bootstrap: () => payload(["a1"]) });
        await refreshBootstrap(page);
        assert.deepEqual(page.state.bootstrap, payload(["a1"]));
        assert.equal(page.state.backendReachable, true);
        assert.deepEqual(drawn, ["pill", "launcher", "streams"]);
        await refreshBootstrap(page);
        assert.deepEqual(logged.map((l) => l.event), ["backend.reachable"], "logged only on the change");
    });

    test("an open assignment the answer no longer lists is closed as the close button does", async () => {
        const { page, drawn } = recordingPage({ load_bootstrap: () => payload(["a1"]) });
        page.state.assignment = { id: "a1" };
        await refreshBootstrap(page);
        assert.deepEqual(drawn, ["pill", "streams"], "still listed: stays open, no launcher");
        page.state.assignment = { id: "gone" };
        await refreshBootstrap(page);
        assert.deepEqual(drawn.slice(2), ["pill", "close", "launcher", "streams"]);
    });

    test("only the answer of the latest load applies: an older one arriving late is dropped", async () => {
        const loads = deferred();
        const { page } = recordingPage({ load_bootstrap: loads.answer });
        const first = refreshBootstrap(page);
        const second = refreshBootstrap(page);
        await settle();
        loads.waiting[1](payload([], ["c1"])); // the newer answer: the class was left
        await second;
        loads.waiting[0](payload(["a1"], ["c1", "c2"])); // the older one still lists it
        await first;
        assert.deepEqual(page.state.bootstrap?.memberships.map((m) => m.classroom_id), ["c1"]);
    });

    test("a local change drops the answers of loads and syncs sent before it", async () => {
        const loads = deferred();
        const syncs = deferred();
        const { page } = recordingPage({ load_bootstrap: loads.answer, sync_bootstrap: syncs.answer });
        const load = refreshBootstrap(page);
        const sync = syncBootstrapFromBackend(page);
        await settle();
        holdBootstrap(page, payload([], []));
        loads.waiting[0](payload(["a1"]));
        syncs.waiting[0](payload(["a1"]));
        await Promise.all([load, sync]);
        assert.deepEqual(page.state.bootstrap, payload([], []));
        assert.equal(page.state.bootstrapSyncInFlight, false);
    });

    test("a failed load marks the backend unavailable and passes the failure on", async () => {
        const { page, logged } = recordingPage({});
        page.state.backendReachable = true;
        await assert.rejects(refreshBootstrap(page), (e) => e === "unknown command load_bootstrap");
        assert.equal(page.state.backendReachable, false);
        assert.deepEqual(logged, [
            { event: "backend.unavailable", details: { reason: "bootstrap-refresh-failed", assignmentId: null } },
        ]);
    });

    test("a failed load or sync takes input from an open online-only assignment and says so, as every failed call does", async () => {
        for (const command of ["load_bootstrap", "sync_bootstrap"] as const) {
            const { page, logged } = recordingPage({});
            // Editing was still allowed from before, with the backend already unreachable.
            page.state.assignment = { id: "a1", policy: { allow_offline_editing: false } };
            page.state.backendReachable = false;
            page.state.inputAllowed = true;
            if (command === "load_bootstrap") await assert.rejects(refreshBootstrap(page));
            else await syncBootstrapFromBackend(page);
            assert.equal(page.state.inputAllowed, false, command);
            const reason = command === "load_bootstrap" ? "bootstrap-refresh-failed" : "bootstrap-sync-failed";
            assert.deepEqual(logged[0], { event: "backend.unavailable", details: { reason, assignmentId: "a1" } }, command);
        }
    });

    test("one sync at a time; a failed one is logged, cleared, and passed on only when asked", async () => {
        const syncs = deferred();
        let fail = false;
        const { page, logged, count } = recordingPage({
            sync_bootstrap: () => {
                if (fail) throw "network error: connection refused";
                return syncs.answer();
            },
        });
        const first = syncBootstrapFromBackend(page);
        await syncBootstrapFromBackend(page);
        assert.equal(count("sync_bootstrap"), 1);
        await settle();
        syncs.waiting[0](payload(["a2"]));
        await first;
        assert.equal(page.state.bootstrapSyncInFlight, false);
        assert.deepEqual(page.state.bootstrap?.assignments, [{ id: "a2", classroom_id: "c1" }]);

        fail = true;
        await syncBootstrapFromBackend(page);
        await assert.rejects(syncBootstrapFromBackend(page, { rethrow: true }));
        assert.equal(page.state.bootstrapSyncInFlight, false);
        assert.equal(page.state.backendReachable, false);
        assert.deepEqual(
            logged.map((l) => l.event),
            ["backend.reachable", "backend.unavailable", "bootstrapSync.failed", "bootstrapSync.failed"],
        );
    });
});

test("the bootstrap timers tick only with no assignment open and while the student is not typing", async () => {
    const { page, clock, count } = recordingPage({
        load_bootstrap: () => payload([]),
        sync_bootstrap: () => payload([]),
    });
    startBootstrapTimers(page);
    clock.advance(BOOTSTRAP_REFRESH_MS);
    await settle();
    assert.equal(count("load_bootstrap"), 1);

    page.state.lastTypingAtMs = clock.mono() + BOOTSTRAP_REFRESH_MS - 500; // typed 0.5 s before the tick
    clock.advance(BOOTSTRAP_REFRESH_MS);
    await settle();
    assert.equal(count("load_bootstrap"), 1, "skipped while typing");
    clock.advance(BOOTSTRAP_REFRESH_MS);
    await settle();
    assert.equal(count("load_bootstrap"), 2, "the next tick tries again");

    page.state.assignment = { id: "a1" };
    clock.advance(BOOTSTRAP_SYNC_MS);
    await settle();
    assert.equal(count("load_bootstrap"), 2, "skipped while an assignment is open");
    assert.equal(count("sync_bootstrap"), 0);

    page.state.assignment = null;
    clock.advance(BOOTSTRAP_SYNC_MS);
    await settle();
    assert.equal(count("sync_bootstrap"), 1);
});

test("typing and editor activity windows are 1.2 s and 1.8 s of the monotonic clock", () => {
    const state = createState();
    assert.equal(isActivelyTyping(state, 500), false, "never typed");
    state.lastTypingAtMs = 10_000;
    state.lastEditorActivityAtMs = 10_000;
    const cases: Array<[number, boolean, boolean]> = [
        [10_000, true, true],
        [11_199, true, true],
        [11_200, false, true],
        [11_799, false, true],
        [11_800, false, false],
    ];
    for (const [now, typing, active] of cases) {
        assert.equal(isActivelyTyping(state, now), typing, `typing at ${now}`);
        assert.equal(isEditorActive(state, now), active, `active at ${now}`);
    }
});
