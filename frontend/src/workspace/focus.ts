// Whether the writing window has the student's attention: focus events for the live
// session, the background flush of the draft, and the core's lockdown-violation event,
// which closes the assignment.
import { REVOKED_MESSAGE } from "./access";
import type { Assignment, Clock, FocusEvent, Log, TimerHandle } from "./types";
import type { PageState } from "../state";

export const BLUR_SETTLE_MS = 300;

export interface FocusEnv {
    state: PageState;
    clock: Clock;
    log: Log;
    /** The page's document: hidden, and has focus. */
    hidden(): boolean;
    hasFocus(): boolean;
    pollInputAllowed(force: boolean): void;
    updateAccessStatus(): void;
    flushDraftForBackgrounding(): void;
    publishPresence(options?: { allowWhileDirty?: boolean }): Promise<void>;
    syncBootstrap(): void;
    refreshBootstrap(): void;
    refreshActiveAssignment(): void;
    markBackendUnavailable(reason: string): void;
    closeAssignment(options: { assignment: Assignment; recordClose: boolean; markRejoin: boolean; message: string }): Promise<void>;
}

export interface LockdownViolationPayload {
    state?: string;
    reason?: string;
}

export type FocusHandling = ReturnType<typeof createFocusHandling>;

export function createFocusHandling(env: FocusEnv) {
    const { state, clock } = env;
    let blurTimer: TimerHandle | null = null;

    const focusedNow = () => !env.hidden() && env.hasFocus();

    function cancelBlurTimer(): void {
        if (blurTimer != null) clock.clearTimeout(blurTimer);
        blurTimer = null;
        state.focusBlurTimer = 0;
    }

    /** Appends a focus event for the open assignment; nothing without one. */
    function recordFocusEvent(focusState: string, reason = ""): void {
        if (!state.assignment) return;
        const event: FocusEvent = { t: Math.round(clock.wall()), state: focusState };
        const trimmed = reason.trim();
        if (trimmed) event.reason = trimmed;
        (state.pendingFocusEvents as FocusEvent[]).push(event);
    }

    function onWindowFocus(): void {
        cancelBlurTimer();
        const wasUnfocused = state.windowFocused === false;
        if (wasUnfocused) recordFocusEvent("focused");
        state.windowFocused = true;
        env.pollInputAllowed(true);
        if (!state.assignment) env.syncBootstrap();
        env.updateAccessStatus();
        void env.publishPresence(wasUnfocused ? { allowWhileDirty: true } : {});
    }

    function onWindowBlur(): void {
        cancelBlurTimer();
        blurTimer = clock.setTimeout(() => {
            blurTimer = null;
            state.focusBlurTimer = 0;
            if (focusedNow()) return;
            if (state.windowFocused !== false) recordFocusEvent(env.hidden() ? "hidden" : "blurred");
            state.windowFocused = false;
            env.updateAccessStatus();
            env.flushDraftForBackgrounding();
            void env.publishPresence({ allowWhileDirty: true });
        }, BLUR_SETTLE_MS);
        state.focusBlurTimer = Number(blurTimer) || 1;
    }

    function onVisibilityChange(): void {
        cancelBlurTimer();
        const now = focusedNow();
        const changed = now !== state.windowFocused;
        if (changed) recordFocusEvent(now ? "focused" : env.hidden() ? "hidden" : "blurred");
        state.windowFocused = now;
        if (!env.hidden()) {
            env.pollInputAllowed(true);
            if (!state.assignment) env.syncBootstrap();
        }
        env.updateAccessStatus();
        if (env.hidden()) env.flushDraftForBackgrounding();
        void env.publishPresence(changed || !now ? { allowWhileDirty: true } : {});
    }

    function onOffline(): void {
        env.markBackendUnavailable("browser-offline");
    }

    function onOnline(): void {
        if (state.assignment) env.refreshActiveAssignment();
        else {
            env.refreshBootstrap();
            env.syncBootstrap();
        }
    }

    function onPageHide(): void {
        env.flushDraftForBackgrounding();
    }

    // The navigation token of the session whose violation is being handled: a burst of
    // events in that session starts one close, and a violation in the next one is its own.
    let violationToken: number | null = null;

    async function handleLockdownViolation(payload: LockdownViolationPayload | null | undefined): Promise<void> {
        const assignment = state.assignment as Assignment | null;
        const token = state.assignmentNavigationToken;
        if (!assignment || assignment.policy?.require_lockdown !== true || violationToken === token) return;
        const fullscreenExited = payload?.state === "fullscreen-exited";
        const reason =
            (typeof payload?.reason === "string" ? payload.reason.trim() : "") ||
            (fullscreenExited ? "Attempted to leave fullscreen." : "Attempted to leave the secure writing window.");
        violationToken = token;
        state.lockdownViolationInFlight = true;
        try {
            env.log("lockdownViolation.received", {
                assignmentId: assignment.id,
                state: payload?.state || "lockdown-violation",
                reason,
            });
            recordFocusEvent(fullscreenExited ? "fullscreen-exited" : "blurred", reason);
            state.windowFocused = false;
            env.updateAccessStatus();
            try {
                await env.publishPresence({ allowWhileDirty: true });
            } catch {
                // The close below publishes again.
            }
            // Only the session the violation happened in is closed: the student may have
            // closed it, or opened another assignment, while the publish was on its way. (A
            // refresh meanwhile replaces the assignment's record within the same session.)
            const open = state.assignment as Assignment | null;
            if (state.assignmentNavigationToken !== token || !open || open.id !== assignment.id) return;
            await env.closeAssignment({
                assignment: open,
                recordClose: false,
                markRejoin: true,
                message: `${reason} ${REVOKED_MESSAGE}`,
            });
        } finally {
            if (violationToken === token) {
                violationToken = null;
                state.lockdownViolationInFlight = false;
            }
        }
    }

    /** Installs the window and document handlers; once, when the page starts. */
    function install(win: Window, doc: Document): void {
        win.addEventListener("focus", onWindowFocus);
        win.addEventListener("blur", onWindowBlur);
        doc.addEventListener("visibilitychange", onVisibilityChange);
        win.addEventListener("offline", onOffline);
        win.addEventListener("online", onOnline);
        win.addEventListener("pagehide", onPageHide);
        win.addEventListener("beforeunload", onPageHide);
    }

    return {
        recordFocusEvent,
        onWindowFocus,
        onWindowBlur,
        onVisibilityChange,
        onOffline,
        onOnline,
        onPageHide,
        handleLockdownViolation,
        install,
    };
}

