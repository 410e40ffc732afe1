// The page's debug log: a console line, the last records in local storage and a line
// in the application's own debug log through the core. A debug event never changes
// the page, and each of its steps ignores its own failure.
import { invoke_command } from "./bridge";
import { readJson, writeJson } from "./storage";

export const DEBUG_LOG_KEY = "inkwarden-student-debug-log";
export const DEBUG_LOG_LIMIT = 250;

export type DebugDetails = Record<string, unknown>;

export interface DebugRecord {
    t: string;
    event: string;
    details: DebugDetails;
}

const isArray = (value: unknown): value is unknown[] => Array.isArray(value);

export function logDebugEvent(event: string, details: DebugDetails = {}): void {
    const record: DebugRecord = { t: new Date().toISOString(), event, details };
    try {
        console.info("[student-debug]", event, details);
    } catch {
        // No console: nothing to do.
    }
    try {
        const records = readJson<unknown[]>(DEBUG_LOG_KEY, [], isArray);
        records.push(record);
        writeJson(DEBUG_LOG_KEY, records.slice(-DEBUG_LOG_LIMIT));
    } catch {
        // The stored copy is a convenience only.
    }
    try {
        const text = JSON.stringify(details) ?? "{}";
        invoke_command("student_frontend_debug_log", { request: { event, details: text } }).catch(
            () => undefined,
        );
    } catch {
        // Details that cannot be written as JSON are not sent.
    }
}

/** The text of an error: its name, ": " and its message; any other value as text. */
export function errorText(value: unknown): string {
    if (value instanceof Error) return `${value.name}: ${value.message}`;
    try {
        return String(value);
    } catch {
        return "";
    }
}

const INSTALLED = "__inkwardenStudentErrorReportingInstalled";

/** Logs uncaught errors and unhandled rejections; installs itself once per window. */
export function installErrorHooks(target: Window & typeof globalThis = window): void {
    const marked = target as unknown as Record<string, unknown>;
    if (marked[INSTALLED]) return;
    marked[INSTALLED] = true;
    target.addEventListener("error", (event: ErrorEvent) => {
        logDebugEvent("window.error", {
            message: event.message || (event.error ? errorText(event.error) : ""),
            filename: event.filename || "",
            line: event.lineno || 0,
            column: event.colno || 0,
            error: event.error ? errorText(event.error) : "",
        });
    });
    target.addEventListener("unhandledrejection", (event: PromiseRejectionEvent) => {
        logDebugEvent("window.unhandledrejection", { reason: errorText(event.reason) });
    });
}
