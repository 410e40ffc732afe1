// Test doubles for the page's platform: the injected bridge and local storage.
import { JSDOM } from "jsdom";
import type { NativeBridge } from "../src/bridge";

export interface Call {
    command: string;
    args: Record<string, unknown> | undefined;
}

type Answer = (args: Record<string, unknown> | undefined) => unknown;

/** A bridge whose commands answer from a table; an unknown command rejects like the shell. */
export function fakeBridge(answers: Record<string, Answer> = {}) {
    const calls: Call[] = [];
    const listeners = new Map<string, Set<(payload: unknown) => void>>();
    const bridge: NativeBridge & { calls: Call[]; emit(event: string, payload: unknown): void } = {
        calls,
        invoke(command, args) {
            calls.push({ command, args });
            const answer = answers[command];
            if (!answer) return Promise.reject(`unknown command ${command}`);
            try {
                return Promise.resolve(answer(args));
            } catch (error) {
                return Promise.reject(error);
            }
        },
        listen(event, handler) {
            const set = listeners.get(event) ?? new Set();
            set.add(handler);
            listeners.set(event, set);
            return () => set.delete(handler);
        },
        emit(event, payload) {
            for (const handler of listeners.get(event) ?? []) handler(payload);
        },
    };
    (globalThis as unknown as { window: unknown }).window = { nativeBridge: bridge };
    return bridge;
}

export function removeBridge(): void {
    (globalThis as unknown as { window: unknown }).window = {};
}

/** An in-memory Storage; `failWrites` makes every write throw like a full store. */
export function fakeStorage(initial: Record<string, string> = {}, failWrites = false): Storage {
    const items = new Map(Object.entries(initial));
    const store: Storage = {
        get length() {
            return items.size;
        },
        clear: () => items.clear(),
        getItem: (key) => items.get(key) ?? null,
        key: (index) => [...items.keys()][index] ?? null,
        removeItem: (key) => void items.delete(key),
        setItem: (key, value) => {
            if (failWrites) throw new Error("QuotaExceededError");
            items.set(key, String(value));
        },
    };
    Object.defineProperty(globalThis, "localStorage", { value: store, configurable: true, writable: true });
    return store;
}

/** Lets pending promise callbacks run. */
export const settle = () => new Promise((resolve) => setImmediate(resolve));

/**
 * Timers and `performance.now()` of a window that the test drives: `clock.now` is the time,
 * which code under test may also move on (a slow read), and `nextDue(end)` takes the next
 * timer due by `end` off the list, moves the clock to its time and gives its callback.
 */
export function drivenTimers(win: Window) {
    const clock = { now: 0 };
    const timers = new Map<number, { at: number; run: () => void }>();
    let nextId = 1;
    const w = win as unknown as Record<string, unknown>;
    w.setTimeout = (run: () => void, ms = 0) => {
        timers.set(nextId, { at: clock.now + Math.max(0, ms), run });
        return nextId++;
    };
    w.clearTimeout = (id: number) => void timers.delete(id);
    Object.defineProperty(win.performance, "now", { value: () => clock.now, configurable: true });
    const nextDue = (end: number): (() => void) | null => {
        const due = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at || a[0] - b[0])[0];
        if (!due) return null;
        timers.delete(due[0]);
        clock.now = Math.max(clock.now, due[1].at);
        return due[1].run;
    };
    return { clock, nextDue };
}

/**
 * A window for an editor view in a DOM without layout: the globals the editor reads point at
 * it, and ranges and elements have no boxes.
 */
export function layoutlessWindow(html: string) {
    const window = new JSDOM(html).window;
    const globals = globalThis as unknown as Record<string, unknown>;
    for (const name of ["window", "document", "navigator", "Element", "Node", "MouseEvent"]) {
        globals[name] = name === "window" ? window : (window as unknown as Record<string, unknown>)[name];
    }
    const noRects = () => Object.assign([], { item: () => null });
    const box = () => ({ top: 0, bottom: 0, left: 0, right: 0, width: 0, height: 0, x: 0, y: 0 });
    window.Range.prototype.getClientRects = noRects as never;
    window.Range.prototype.getBoundingClientRect = box as never;
    window.Element.prototype.getClientRects = noRects as never;
    return window;
}
