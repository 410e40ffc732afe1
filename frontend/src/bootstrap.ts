// Loading and synchronising the bootstrap payload, and the two repeating timers.
import { invoke_command } from "./bridge";
import { createSystemClock, type Clock } from "./clock";
import { logDebugEvent } from "./debug";
import { isActivelyTyping, type BootstrapPayload, type PageState } from "./state";

export const BOOTSTRAP_REFRESH_MS = 4000;
export const BOOTSTRAP_SYNC_MS = 30000;

/** What a bootstrap answer redraws; the screens fill these in. */
export interface BootstrapView {
    renderVersionPill(): void;
    renderLauncher(): void;
    closeMissingAssignment(): void | Promise<void>;
}

export function markBackendReachable(state: PageState, reason = "backend-reachable"): void {
    const was = state.backendReachable;
    state.backendReachable = true;
    if (!was) logDebugEvent("backend.reachable", { reason, assignmentId: state.assignment?.id ?? null });
}

export function markBackendUnavailable(state: PageState, reason = "backend-unavailable"): void {
    const was = state.backendReachable;
    state.backendReachable = false;
    if (was) logDebugEvent("backend.unavailable", { reason, assignmentId: state.assignment?.id ?? null });
}

async function takeBootstrap(
    state: PageState,
    view: BootstrapView,
    answer: BootstrapPayload,
    reason: string,
): Promise<void> {
    state.bootstrap = answer;
    view.renderVersionPill();
    markBackendReachable(state, reason);
    const open = state.assignment;
    if (open && !(answer.assignments ?? []).some((a) => a.id === open.id)) {
        await view.closeMissingAssignment();
    }
    if (!state.assignment) view.renderLauncher();
}

export async function refreshBootstrap(state: PageState, view: BootstrapView): Promise<void> {
    let answer: BootstrapPayload;
    try {
        answer = await invoke_command<BootstrapPayload>("load_bootstrap");
    } catch (failure) {
        markBackendUnavailable(state, "bootstrap-refresh-failed");
        throw failure;
    }
    await takeBootstrap(state, view, answer, "bootstrap-refresh");
}

export async function syncBootstrapFromBackend(
    state: PageState,
    view: BootstrapView,
    { rethrow = false } = {},
): Promise<void> {
    if (state.bootstrapSyncInFlight) return;
    state.bootstrapSyncInFlight = true;
    try {
        const answer = await invoke_command<BootstrapPayload>("sync_bootstrap");
        await takeBootstrap(state, view, answer, "bootstrap-sync");
    } catch (failure) {
        markBackendUnavailable(state, "bootstrap-sync-failed");
        logDebugEvent("bootstrapSync.failed", { error: String(failure) });
        if (rethrow) throw failure;
    } finally {
        state.bootstrapSyncInFlight = false;
    }
}

/** Starts the reload and sync timers; each tick works only with no assignment open and no typing. */
export function startBootstrapTimers(state: PageState, view: BootstrapView, clock: Clock = createSystemClock()): void {
    const idle = () => !state.assignment && !isActivelyTyping(state, clock.mono());
    state.bootstrapRefreshTimer = clock.setInterval(() => {
        if (idle()) refreshBootstrap(state, view).catch(() => undefined);
    }, BOOTSTRAP_REFRESH_MS);
    state.bootstrapSyncTimer = clock.setInterval(() => {
        if (idle()) void syncBootstrapFromBackend(state, view);
    }, BOOTSTRAP_SYNC_MS);
}
