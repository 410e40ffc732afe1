// Test doubles for the page's platform: the injected bridge and local storage.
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
