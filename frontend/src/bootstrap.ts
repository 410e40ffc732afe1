// Loading and synchronising the bootstrap payload, and the two repeating timers.
//
// Loads may overlap (a timer tick, the Refresh button, a focus change), and a sync runs for
// as long as the backend takes. Each request takes the next number of `bootstrapLoadSeq`,
// and so does every local change of the held payload (a join, a leave, a request); an answer
// is applied only while its number is still the latest, so an older answer never overwrites a
// newer one (a class just left does not come back).
import type { Page } from "./page";
import { markBackendReachable, markBackendUnavailable, type Reachability } from "./reachability";
import { isActivelyTyping, type BootstrapPayload, type PageState } from "./state";

export const BOOTSTRAP_REFRESH_MS = 4000;
export const BOOTSTRAP_SYNC_MS = 30000;

/** The page's reachability rule, with the page's log and access status. */
function reachability(page: Page): Reachability {
    return { state: page.state, log: page.log, updateAccessStatus: () => page.actions.updateAccessStatus() };
}

/** Takes a number for a request or a local change; answers of older numbers are dropped. */
export function nextBootstrapTicket(state: PageState): number {
    state.bootstrapLoadSeq += 1;
    return state.bootstrapLoadSeq;
}

/** Holds a payload that a local change produced (join, leave, access request). */
export function holdBootstrap(page: Page, payload: BootstrapPayload): void {
    nextBootstrapTicket(page.state);
    page.state.bootstrap = payload;
}

async function takeBootstrap(page: Page, answer: BootstrapPayload, reason: string): Promise<void> {
    const { state, actions } = page;
    state.bootstrap = answer;
    actions.renderVersionPill();
    markBackendReachable(reachability(page), reason);
    const open = state.assignment;
    if (open && !(answer.assignments ?? []).some((a) => a.id === open.id)) {
        await actions.closeAssignment({ recordClose: true, markRejoin: true });
    }
    if (!state.assignment) actions.renderLauncher();
    actions.refreshBootstrapStreams();
}

export async function refreshBootstrap(page: Page): Promise<void> {
    const ticket = nextBootstrapTicket(page.state);
    let answer: BootstrapPayload;
    try {
        answer = await page.invoke<BootstrapPayload>("load_bootstrap");
    } catch (failure) {
        markBackendUnavailable(reachability(page), "bootstrap-refresh-failed");
        throw failure;
    }
    if (ticket !== page.state.bootstrapLoadSeq) return;
    await takeBootstrap(page, answer, "bootstrap-refresh");
}

export async function syncBootstrapFromBackend(page: Page, { rethrow = false } = {}): Promise<void> {
    const { state } = page;
    if (state.bootstrapSyncInFlight) return;
    state.bootstrapSyncInFlight = true;
    try {
        const ticket = nextBootstrapTicket(state);
        const answer = await page.invoke<BootstrapPayload>("sync_bootstrap");
        if (ticket === state.bootstrapLoadSeq) await takeBootstrap(page, answer, "bootstrap-sync");
    } catch (failure) {
        markBackendUnavailable(reachability(page), "bootstrap-sync-failed");
        page.log("bootstrapSync.failed", { error: String(failure) });
        if (rethrow) throw failure;
    } finally {
        state.bootstrapSyncInFlight = false;
    }
}

/** Starts the reload and sync timers; each tick works only with no assignment open and no typing. */
export function startBootstrapTimers(page: Page): void {
    const { state, clock } = page;
    const idle = () => !state.assignment && !isActivelyTyping(state, clock.mono());
    state.bootstrapRefreshTimer = clock.setInterval(() => {
        if (idle()) refreshBootstrap(page).catch(() => undefined);
    }, BOOTSTRAP_REFRESH_MS);
    state.bootstrapSyncTimer = clock.setInterval(() => {
        if (idle()) void syncBootstrapFromBackend(page);
    }, BOOTSTRAP_SYNC_MS);
}
