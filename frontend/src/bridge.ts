// The page's only way to the native core: named commands and named events over the
// bridge object that the shell injects into the main window before the page runs.

/** A JSON value as the bridge carries it. */
export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

/** What an event listener receives: the event's name and its JSON payload. */
export interface BridgeEvent<T = Json> {
    event: string;
    payload: T;
}

/** Stops a listener; calling it again does nothing. */
export type Unlisten = () => void;

/** The object the shell injects as `window.nativeBridge`. */
export interface NativeBridge {
    invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
    listen(event: string, handler: (payload: unknown) => void): Unlisten | Promise<Unlisten>;
}

declare global {
    interface Window {
        nativeBridge?: NativeBridge;
    }
}

export const missingBridgeText = "the native bridge is not available";

function bridge(): NativeBridge | undefined {
    return typeof window === "undefined" ? undefined : window.nativeBridge;
}

/** The failure text of a rejected call: the core's error string, passed on unchanged. */
export function failureText(reason: unknown): string {
    if (typeof reason === "string") return reason;
    if (reason instanceof Error) return reason.message;
    if (reason && typeof reason === "object" && "message" in reason) {
        return String((reason as { message: unknown }).message);
    }
    return String(reason);
}

/**
 * Calls a named command with one object of arguments (a record goes under "request").
 * Resolves with the command's JSON answer; rejects with the command's failure text.
 */
export async function invoke_command<T = Json>(
    command: string,
    args: Record<string, unknown> = {},
): Promise<T> {
    const native = bridge();
    if (!native) throw missingBridgeText;
    try {
        return (await native.invoke(command, args)) as T;
    } catch (reason) {
        throw failureText(reason);
    }
}

/**
 * Registers a handler for a named event of the core. The handler receives
 * {event, payload}; the promise gives the function that removes the handler.
 */
export async function listen_event<T = Json>(
    event: string,
    handler: (event: BridgeEvent<T>) => void,
): Promise<Unlisten> {
    const native = bridge();
    if (!native) throw missingBridgeText;
    let active = true;
    const unlisten = await native.listen(event, (payload) => {
        if (active) handler({ event, payload: payload as T });
    });
    return () => {
        if (!active) return;
        active = false;
        unlisten();
    };
}
