import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";
import { DEBUG_LOG_KEY, errorText, logDebugEvent } from "../src/debug";
import { fakeBridge, fakeStorage, removeBridge, settle } from "./support";

const stored = (store: Storage) => JSON.parse(store.getItem(DEBUG_LOG_KEY) ?? "null");

describe("logDebugEvent", () => {
    beforeEach(() => {
        console.info = () => undefined;
    });

    test("stores the record and sends it to the core with the details as compact JSON", async () => {
        const store = fakeStorage();
        const bridge = fakeBridge({ student_frontend_debug_log: () => null });
        logDebugEvent("backend.reachable", { reason: "bootstrap-refresh", assignmentId: null });
        logDebugEvent("app.init.failed");
        const records = stored(store);
        assert.equal(records.length, 2);
        assert.match(records[0].t, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
        assert.deepEqual(records[0].details, { reason: "bootstrap-refresh", assignmentId: null });
        assert.deepEqual(records[1].details, {});
        assert.deepEqual(bridge.calls, [
            {
                command: "student_frontend_debug_log",
                args: { request: { event: "backend.reachable", details: '{"reason":"bootstrap-refresh","assignmentId":null}' } },
            },
            { command: "student_frontend_debug_log", args: { request: { event: "app.init.failed", details: "{}" } } },
        ]);
    });

    test("keeps the newest 250 records", () => {
        const old = Array.from({ length: 250 }, (_, i) => ({ t: "", event: `old${i}`, details: {} }));
        const store = fakeStorage({ [DEBUG_LOG_KEY]: JSON.stringify(old) });
        fakeBridge({ student_frontend_debug_log: () => null });
        logDebugEvent("newest");
        const records = stored(store);
        assert.equal(records.length, 250);
        assert.equal(records[0].event, "old1");
        assert.equal(records[249].event, "newest");
    });

    test("starts a new log over a corrupt one", () => {
        for (const corrupt of ["{not json", '{"an":"object"}', "42"]) {
            const store = fakeStorage({ [DEBUG_LOG_KEY]: corrupt });
            fakeBridge({ student_frontend_debug_log: () => null });
            logDebugEvent("after.corrupt");
            assert.deepEqual(
                stored(store).map((r: { event: string }) => r.event),
                ["after.corrupt"],
                corrupt,
            );
        }
    });

    test("ignores a refused command, a missing bridge, a full store and details that are no JSON", async () => {
        const store = fakeStorage();
        const bridge = fakeBridge(); // every command is refused
        let unhandled = 0;
        const count = () => void (unhandled += 1);
        process.on("unhandledRejection", count);
        try {
            logDebugEvent("refused");
            removeBridge();
            logDebugEvent("no.bridge");
            fakeStorage({}, true);
            assert.doesNotThrow(() => logDebugEvent("full.store"));
            const cyclic: Record<string, unknown> = {};
            cyclic.self = cyclic;
            assert.doesNotThrow(() => logDebugEvent("cyclic", cyclic));
            await settle();
        } finally {
            process.off("unhandledRejection", count);
        }
        assert.equal(unhandled, 0);
        assert.deepEqual(stored(store).map((r: { event: string }) => r.event), ["refused", "no.bridge"]);
        assert.equal(bridge.calls.length, 1);
    });
});

test("errorText names an error's kind and message; other values become text", () => {
    const cases: Array<[unknown, string]> = [
        [new TypeError("x is not a function"), "TypeError: x is not a function"],
        ["Assignment is closed right now.", "Assignment is closed right now."],
        [404, "404"],
        [null, "null"],
        [undefined, "undefined"],
    ];
    for (const [value, text] of cases) assert.equal(errorText(value), text);
});
