import assert from "node:assert/strict";
import { beforeEach, describe, mock, test } from "node:test";
import {
    BOOTSTRAP_REFRESH_MS,
    BOOTSTRAP_SYNC_MS,
    refreshBootstrap,
    startBootstrapTimers,
    syncBootstrapFromBackend,
    type BootstrapView,
} from "../src/bootstrap";
import { createState, isActivelyTyping, isEditorActive } from "../src/state";
import { fakeBridge, fakeStorage, settle } from "./support";

const payload = (ids: string[]) => ({
    assignments: ids.map((id) => ({ id, classroom_id: "c1" })),
    memberships: [{ classroom_id: "c1", student_name: "Ada Lovelace" }],
    app_version: "0.1.1",
    app_release_id: "0.1.1-20260517.025420",
});

function recordingView() {
    const drawn: string[] = [];
    const view: BootstrapView = {
        renderVersionPill: () => void drawn.push("pill"),
        renderLauncher: () => void drawn.push("launcher"),
        closeMissingAssignment: () => void drawn.push("close"),
    };
    return { view, drawn };
}

const debugEvents = (bridge: ReturnType<typeof fakeBridge>) =>
    bridge.calls
        .filter((c) => c.command === "student_frontend_debug_log")
        .map((c) => (c.args as { request: { event: string } }).request.event);

describe("bootstrap load and sync", () => {
    beforeEach(() => {
        fakeStorage();
        console.info = () => undefined;
    });

    test("a load takes the answer, marks the backend reachable and draws the launcher", async () => {
        const bridge = fakeBridge({ load_bootstrap: () => payload(["a1"]), student_frontend_debug_log: () => null });
        const state = createState();
        const { view, drawn } = recordingView();
        await refreshBootstrap(state, view);
        assert.deepEqual(state.bootstrap, payload(["a1"]));
        assert.equal(state.backendReachable, true);
        assert.deepEqual(drawn, ["pill", "launcher"]);
        assert.deepEqual(debugEvents(bridge), ["backend.reachable"]);
        await refreshBootstrap(state, view);
        assert.deepEqual(debugEvents(bridge), ["backend.reachable"], "logged only on the change");
    });

    test("an open assignment that the answer no longer lists is closed; one still listed stays", async () => {
        fakeBridge({ load_bootstrap: () => payload(["a1"]), student_frontend_debug_log: () => null });
        const state = createState();
        const { view, drawn } = recordingView();
        state.assignment = { id: "a1" };
        await refreshBootstrap(state, view);
        assert.deepEqual(drawn, ["pill"]);
        state.assignment = { id: "gone" };
        view.closeMissingAssignment = () => {
            drawn.push("close");
            state.assignment = null;
        };
        await refreshBootstrap(state, view);
        assert.deepEqual(drawn, ["pill", "pill", "close", "launcher"]);
    });

    test("a failed load marks the backend unavailable and passes the failure on", async () => {
        const bridge = fakeBridge({ student_frontend_debug_log: () => null });
        const state = createState();
        state.backendReachable = true;
        await assert.rejects(refreshBootstrap(state, recordingView().view), (e) => e === "unknown command load_bootstrap");
        assert.equal(state.backendReachable, false);
        assert.deepEqual(debugEvents(bridge), ["backend.unavailable"]);
    });

    test("only one sync runs at a time, and a failed one is logged and cleared", async () => {
        let release: (value: unknown) => void = () => undefined;
        let fail = false;
        const bridge = fakeBridge({
            sync_bootstrap: () => {
                if (fail) throw "network error: connection refused";
                return new Promise((resolve) => (release = resolve));
            },
            student_frontend_debug_log: () => null,
        });
        const state = createState();
        const { view } = recordingView();
        const first = syncBootstrapFromBackend(state, view);
        await syncBootstrapFromBackend(state, view);
        assert.equal(bridge.calls.filter((c) => c.command === "sync_bootstrap").length, 1);
        release(payload(["a2"]));
        await first;
        assert.equal(state.bootstrapSyncInFlight, false);
        assert.deepEqual(state.bootstrap?.assignments, [{ id: "a2", classroom_id: "c1" }]);

        fail = true;
        await syncBootstrapFromBackend(state, view); // not passed on by default
        await assert.rejects(syncBootstrapFromBackend(state, view, { rethrow: true }));
        assert.equal(state.bootstrapSyncInFlight, false);
        assert.equal(state.backendReachable, false);
        assert.deepEqual(debugEvents(bridge), ["backend.reachable", "backend.unavailable", "bootstrapSync.failed", "bootstrapSync.failed"]);
    });
});

test("the bootstrap timers tick only with no assignment open and no typing", async (t) => {
    fakeStorage();
    t.mock.timers.enable({ apis: ["setInterval"] });
    const bridge = fakeBridge({
        load_bootstrap: () => payload([]),
        sync_bootstrap: () => payload([]),
        student_frontend_debug_log: () => null,
    });
    const state = createState();
    startBootstrapTimers(state, recordingView().view);
    const count = (command: string) => bridge.calls.filter((c) => c.command === command).length;

    t.mock.timers.tick(BOOTSTRAP_REFRESH_MS);
    await settle();
    assert.equal(count("load_bootstrap"), 1);

    state.lastTypingAtMs = performance.now();
    t.mock.timers.tick(BOOTSTRAP_REFRESH_MS);
    await settle();
    assert.equal(count("load_bootstrap"), 1, "skipped while typing");

    state.lastTypingAtMs = 0;
    state.assignment = { id: "a1" };
    t.mock.timers.tick(BOOTSTRAP_SYNC_MS - 2 * BOOTSTRAP_REFRESH_MS);
    await settle();
    assert.equal(count("load_bootstrap"), 1, "skipped while an assignment is open");
    assert.equal(count("sync_bootstrap"), 0);

    state.assignment = null;
    t.mock.timers.tick(BOOTSTRAP_SYNC_MS);
    await settle();
    assert.equal(count("sync_bootstrap"), 1);
    clearInterval(state.bootstrapRefreshTimer!);
    clearInterval(state.bootstrapSyncTimer!);
    mock.reset();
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
