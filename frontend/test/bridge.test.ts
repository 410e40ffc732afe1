import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { invoke_command, listen_event, type NativeBridge } from "../src/bridge";
import { fakeBridge, removeBridge } from "./support";

describe("invoke_command", () => {
    test("passes the command and its arguments to the bridge and resolves with the answer", async () => {
        const bridge = fakeBridge({ check_spelling: () => [{ start: 2, end: 6 }], load_bootstrap: () => null });
        const request = { text: "I wrte", language: "en-US" };
        assert.deepEqual(await invoke_command("check_spelling", { request }), [{ start: 2, end: 6 }]);
        assert.equal(await invoke_command("load_bootstrap"), null);
        assert.deepEqual(bridge.calls, [
            { command: "check_spelling", args: { request } },
            { command: "load_bootstrap", args: {} },
        ]);
    });

    test("rejects with the core's failure text, unchanged", async () => {
        const text = "That site is not on the teacher allowlist.";
        const cases: Array<[string, unknown]> = [
            ["a string", text],
            ["an Error", new Error(text)],
            ["an object with a message", { message: text }],
        ];
        for (const [label, reason] of cases) {
            fakeBridge({
                navigate_browser: () => {
                    throw reason;
                },
            });
            await assert.rejects(invoke_command("navigate_browser", {}), (e) => e === text, label);
        }
    });

    test("rejects when the page runs without the shell's bridge", async () => {
        removeBridge();
        await assert.rejects(invoke_command("load_bootstrap"), (e) => e === "the native bridge is not available");
        await assert.rejects(listen_event("lockdown_violation", () => undefined));
    });
});

describe("listen_event", () => {
    test("hands the handler the event's name and payload until it is unlistened", async () => {
        const bridge = fakeBridge();
        const seen: unknown[] = [];
        const unlisten = await listen_event("student-browser-event", (e) => seen.push(e));
        bridge.emit("student-browser-event", { kind: "navigated", url: "https://example.org/" });
        bridge.emit("lockdown_violation", { kind: "other event" });
        unlisten();
        bridge.emit("student-browser-event", { kind: "late" });
        assert.deepEqual(seen, [
            { event: "student-browser-event", payload: { kind: "navigated", url: "https://example.org/" } },
        ]);
    });

    test("stops at once and unlistens once, also when the bridge answers listen with a promise", async () => {
        let nativeUnlistens = 0;
        let deliver: (payload: unknown) => void = () => undefined;
        const bridge: NativeBridge = {
            invoke: () => Promise.resolve(null),
            listen: (_event, handler) => {
                deliver = handler;
                // The native side keeps delivering until its own unlisten has gone through.
                return Promise.resolve(() => void (nativeUnlistens += 1));
            },
        };
        (globalThis as unknown as { window: unknown }).window = { nativeBridge: bridge };
        const seen: unknown[] = [];
        const unlisten = await listen_event("lockdown_violation", (e) => seen.push(e.payload));
        deliver({ n: 1 });
        unlisten();
        unlisten();
        deliver({ n: 2 });
        assert.deepEqual(seen, [{ n: 1 }]);
        assert.equal(nativeUnlistens, 1);
    });
});
