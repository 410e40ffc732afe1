import assert from "node:assert/strict";
import { test } from "node:test";
import { JSDOM } from "jsdom";
import { installErrorHooks } from "../src/debug";
import { readJson, writeJson } from "../src/storage";
import { mergeInputStatus } from "../src/version";
import { fakeStorage } from "./support";

const isList = (value: unknown): value is unknown[] => Array.isArray(value);

test("guarded storage falls back on unusable or full storage, invalid JSON and the wrong shape", () => {
    const cases: Array<[string, () => void, unknown]> = [
        ["absent", () => fakeStorage(), []],
        ["stored", () => fakeStorage({ k: "[1,2]" }), [1, 2]],
        ["invalid JSON", () => fakeStorage({ k: "[1," }), []],
        ["wrong shape", () => fakeStorage({ k: '{"a":1}' }), []],
        [
            "storage that throws when touched",
            () =>
                Object.defineProperty(globalThis, "localStorage", {
                    get() {
                        throw new Error("SecurityError");
                    },
                    configurable: true,
                }),
            [],
        ],
    ];
    for (const [name, arrange, expected] of cases) {
        arrange();
        assert.deepEqual(readJson("k", [], isList), expected, name);
        assert.doesNotThrow(() => writeJson("k", [3]), name);
    }
    const full = fakeStorage({ k: "[1]" }, true);
    writeJson("k", [1, 2]);
    assert.equal(full.getItem("k"), "[1]", "a full store keeps its old value");
});

test("load, refresh and save answers update the held version and input status only when they carry it", () => {
    const held = { app_version: "0.1.0", app_release_id: "r0", hid_active: true, input_monitoring: "old" };
    assert.equal(mergeInputStatus(held, { app_version: "9" }), false, "no input status: nothing taken");
    assert.equal(held.app_version, "0.1.0");
    assert.equal(mergeInputStatus(held, { hid_active: false, input_monitoring: "Software input blocking unavailable", app_version: "0.1.1" }), true);
    assert.deepEqual(held, { app_version: "0.1.1", app_release_id: "r0", hid_active: false, input_monitoring: "Software input blocking unavailable" });
    assert.equal(mergeInputStatus(null, { hid_active: false }), false);
});

test("the error hooks are installed once per window and log errors and unhandled rejections", () => {
    const dom = new JSDOM("", { url: "https://page.invalid/" });
    const store = fakeStorage();
    console.info = () => undefined;
    const win = dom.window as unknown as Window & typeof globalThis;
    installErrorHooks(win);
    installErrorHooks(win);
    const error = new dom.window.ErrorEvent("error", { message: "", error: new TypeError("x is undefined"), lineno: 3 });
    win.dispatchEvent(error);
    const rejection = new dom.window.Event("unhandledrejection") as Event & { reason?: unknown };
    rejection.reason = "nope";
    win.dispatchEvent(rejection);
    const records = JSON.parse(store.getItem("inkwarden-student-debug-log") ?? "[]");
    assert.deepEqual(
        records.map((r: { event: string; details: unknown }) => [r.event, r.details]),
        [
            ["window.error", { message: "TypeError: x is undefined", filename: "", line: 3, column: 0, error: "TypeError: x is undefined" }],
            ["window.unhandledrejection", { reason: "nope" }],
        ],
    );
});
