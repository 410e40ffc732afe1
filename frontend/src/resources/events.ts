// What the page does with the core's "student-browser-event" and with a changed browser
// policy after a refresh or a realtime update. The page effects (status line, saving,
// drawing, placement) come in as hooks so that the rules stay testable without a DOM.
import {
    browserEnabled,
    hasResources,
    homeUrl,
    normaliseResourceTab,
    pushHistory,
    recordUrlVisit,
    recordViolation,
    restartHistory,
    shutBrowser,
    type ResourceAssignment,
    type ResourceState,
} from "./model";

export const BLOCKED_STATUS = "That site is not on the teacher allowlist.";

/** A payload of "student-browser-event". */
export interface BrowserEventPayload {
    kind?: string;
    url?: string | null;
    title?: string | null;
    loading?: boolean | null;
    message?: string | null;
    allowed?: boolean | null;
    source?: string | null;
    delta_y?: number;
}

export interface BrowserEventHooks {
    /** Wall-clock milliseconds. */
    now(): number;
    /** Sets the browser status and shows it in the workspace's status line. */
    showStatus(text: string): void;
    /** Marks the document dirty and schedules a save, which carries the visits and violations. */
    markDirtyAndSave(): void;
    render(): void;
    scheduleSync(): void;
    edgeScroll(deltaY: number): void;
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");

/** Applies one browser event; returns whether it was handled. */
export function applyBrowserEvent(state: ResourceState, payload: unknown, hooks: BrowserEventHooks): boolean {
    if (!state.assignment || !payload || typeof payload !== "object") return false;
    const event = payload as BrowserEventPayload;
    const url = text(event.url);
    switch (event.kind) {
        case "edge_scroll": {
            const delta = event.delta_y;
            if (typeof delta !== "number" || !Number.isFinite(delta) || Math.abs(delta) < 0.5) return false;
            hooks.edgeScroll(delta);
            return true;
        }
        case "visit":
            state.browserLoading = Boolean(event.loading);
            if (url) state.currentUrl = url;
            state.activeResourceTab = "web";
            if (url) {
                pushHistory(state, url);
                recordUrlVisit(state, hooks.now(), url, true, text(event.source) || "embedded_navigation");
            }
            if (text(event.message)) hooks.showStatus(text(event.message));
            break;
        case "load":
            state.browserLoading = Boolean(event.loading);
            if (url) state.currentUrl = url;
            hooks.showStatus(text(event.message) || "Page ready.");
            break;
        case "title":
            if (typeof event.title === "string") state.currentUrlTitle = event.title;
            break;
        case "blocked":
            state.browserLoading = false;
            if (url) {
                recordUrlVisit(state, hooks.now(), url, false, text(event.source) || "blocked_navigation");
                recordViolation(state, hooks.now(), "blocked_url", `Blocked navigation to ${url}`);
            }
            hooks.showStatus(text(event.message) || BLOCKED_STATUS);
            break;
        case "popup_redirected":
            hooks.showStatus(text(event.message) || "Opened requested link in the study browser.");
            break;
        case "download_blocked":
            if (url) recordViolation(state, hooks.now(), "blocked_download", `Blocked download from ${url}`);
            hooks.showStatus(text(event.message) || "Downloads are blocked in the study browser.");
            break;
        default:
            return false;
    }
    hooks.markDirtyAndSave();
    hooks.render();
    hooks.scheduleSync();
    return true;
}

export interface PolicyChangeHooks {
    revokeAllPdfUrls(): void;
    setAddressField(value: string): void;
    setMeta(value: string): void;
    render(): void;
    scheduleSync(): void;
    updateControls(): void;
}

export interface PolicyState extends ResourceState {
    browserPage: unknown;
}

/** Follows a changed browser policy of the open assignment (old and new record). */
export function applyBrowserPolicyChange(
    state: PolicyState,
    previous: ResourceAssignment | null,
    next: ResourceAssignment,
    hooks: PolicyChangeHooks,
): void {
    const redraw = () => {
        hooks.render();
        hooks.scheduleSync();
        hooks.updateControls();
    };
    if (!hasResources(next)) {
        shutBrowser(state, "Resources disabled.");
        hooks.revokeAllPdfUrls();
        hooks.setMeta("");
        hooks.setAddressField("");
        redraw();
        return;
    }
    const wasEnabled = browserEnabled(previous);
    const isEnabled = browserEnabled(next);
    if (!isEnabled) {
        state.currentUrl = null;
        state.currentUrlTitle = null;
        state.browserLoading = false;
        normaliseResourceTab(state);
        restartHistory(state);
        hooks.setAddressField("");
        // Drawn at once so that the native view of a browser that was switched off goes away.
        redraw();
        return;
    }
    const home = homeUrl(next);
    if (!wasEnabled) {
        if (home) {
            state.currentUrl = home;
            hooks.setAddressField(home);
        }
        state.browserStatus = "Browser ready.";
        redraw();
        return;
    }
    const oldHome = homeUrl(previous);
    if (home !== oldHome && (!state.currentUrl || state.currentUrl === oldHome)) {
        if (home) state.currentUrl = home;
        hooks.setAddressField(state.currentUrl ?? "");
        redraw();
    }
}
