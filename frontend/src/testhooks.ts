// Test hooks of the automation build: `window.__inkwarden` lets the end-to-end tests read
// the page state, the debug records and the clock, and change the clock's pace. The
// constant is false in every other build, so esbuild drops this module's body and the
// release page has no hooks at all.
import type { SystemClock } from "./clock";
import type { Page } from "./page";

declare global {
    const __INKWARDEN_AUTOMATION__: boolean;
}

/** A JSON-safe copy of a value: maps and sets become arrays, DOM nodes and functions are left out. */
function plain(value: unknown, depth = 0): unknown {
    if (value === null || typeof value !== "object") {
        return typeof value === "function" || typeof value === "symbol" ? undefined : value;
    }
    if (depth > 8) return "[deep]";
    if (value instanceof Date) return value.toISOString();
    if (value instanceof Set) return [...value].map((v) => plain(v, depth + 1));
    if (value instanceof Map) return [...value.entries()].map(([k, v]) => [k, plain(v, depth + 1)]);
    if (typeof Node !== "undefined" && value instanceof Node) return "[node]";
    if (Array.isArray(value)) return value.map((v) => plain(v, depth + 1));
    const out: Record<string, unknown> = {};
    for (const [key, member] of Object.entries(value)) {
        if (key === "editorView") {
            out[key] = member ? "[editor]" : null;
            continue;
        }
        const copy = plain(member, depth + 1);
        if (copy !== undefined) out[key] = copy;
    }
    return out;
}

export interface TestHooks {
    /** The state object itself (for scripts that need live values). */
    page: Page;
    /** A JSON-safe copy of the state, or of one field of it. */
    state(field?: string): unknown;
    clock: { mono(): number; wall(): number; setSpeed(speed: number): void; speed(): number; advance(ms: number): void };
    /** Named hooks other modules add (for example the editor's markdown). */
    extra: Record<string, (...args: unknown[]) => unknown>;
}

export function installTestHooks(page: Page, clock: SystemClock): void {
    if (!__INKWARDEN_AUTOMATION__) return;
    const hooks: TestHooks = {
        page,
        state: (field) => plain(field ? (page.state as Record<string, unknown>)[field] : page.state),
        clock: {
            mono: () => clock.mono(),
            wall: () => clock.wall(),
            setSpeed: (speed) => clock.setSpeed(speed),
            speed: () => clock.speed(),
            advance: (ms) => clock.advance(ms),
        },
        extra: {},
    };
    (page.window as unknown as { __inkwarden: TestHooks }).__inkwarden = hooks;
}

/** Adds a named hook in the automation build; does nothing elsewhere. */
export function addTestHook(page: Page, name: string, hook: (...args: unknown[]) => unknown): void {
    if (!__INKWARDEN_AUTOMATION__) return;
    const hooks = (page.window as unknown as { __inkwarden?: TestHooks }).__inkwarden;
    if (hooks) hooks.extra[name] = hook;
}
