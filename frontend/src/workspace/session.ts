// One assignment session in the workspace: opening it, keeping it current (refresh,
// time left, reachability), and closing it by any of its triggers. A navigation token
// tells a load that was overtaken from the one the student is waiting for, and only
// one close runs at a time.
import {
    accessMessage,
    canEditNow,
    computeInputAllowed,
    describeWritingState,
    environmentKey,
    isEditorLocked,
    meansRemoved,
    parseSessionEnd,
    REMOVED_MESSAGE,
    timeLeft,
    type AccessInputs,
} from "./access";
import { compareDraft, localDateTime } from "./drafts";
import * as reachability from "../reachability";
import type { Schedules } from "./schedules";
import type { ActiveAssignmentState, Assignment, Clock, Invoke, LoadedAssignment, Log, TimerHandle } from "./types";
import type { PageState } from "../state";
import { setAttributeIfDifferent, setButtonLabel, setText } from "../ui";

export const HEARTBEAT_MS = 30_000;
export const REFRESH_MS = 5000;
export const INPUT_POLL_MS = 5000;
export const FIRST_REFRESH_MS = 300;
export const ENVIRONMENT_DELAY_MS = 150;
export const POST_OPEN_TICK_MS = 500;
export const TICK_MS = 1000;
export const EDITOR_ACTIVE_WINDOW_MS = 1800;

/** The elements of the workspace this module writes; a missing one disables only its own part. */
export interface SessionElements {
    sessionTimer?: HTMLElement | null;
    editorPanel?: HTMLElement | null;
    editorLock?: HTMLElement | null;
    writingState?: HTMLElement | null;
    saveStatus?: HTMLElement | null;
    assignmentTitle?: HTMLElement | null;
    assignmentMeta?: HTMLElement | null;
    assignmentContext?: HTMLElement | null;
    assignmentKicker?: HTMLElement | null;
    assignmentPrompt?: HTMLElement | null;
    refreshButton?: HTMLButtonElement | null;
    closeButton?: HTMLElement | null;
    workspaceShell?: HTMLElement | null;
    editorSurface?: HTMLElement | null;
}

/** The editor and its history recorder, as the session uses them. */
export interface EditorPort {
    /** Resolves once the editor's code is loaded: an open waits for it beside the load. */
    ready?(): Promise<unknown>;
    /** Applies the style of the open assignment (or the student's own) and creates the editor. */
    create(markdown: string): void;
    destroy(): void;
    exists(): boolean;
    applyStyle(): void;
    beginHistory(markdown: string, lastT: number, nowMs: number): void;
    recordHistory(markdown: string, monoMs: number, wallMs: number): unknown;
    resetHistory(): void;
    refreshCounts?(): void;
    /** Re-reads whether the editor may be edited (after the access status changed). */
    refreshLock?(): void;
}

/** What other parts of the page do at the session's steps. */
export interface SessionHooks {
    /** After a load answer was taken over: resources, study browser, feedback keys. */
    afterLoad?(answer: LoadedAssignment): void;
    /** After a refresh or stream answer; `changed` when the assignment or linked work changed. */
    afterRefresh?(answer: ActiveAssignmentState, changed: boolean, linkedChanged: boolean): void;
    /** The workspace closed: resources pane, reference addresses, browser state, spelling. */
    afterClose?(): void;
    /** Header parts of other regions: feedback button and panel, browser address, controls. */
    renderHeaderExtras?(assignment: Assignment | null): void;
    /** Before the streams of the launcher are closed by a load. */
    closeBootstrapStreams?(): void;
    openAssignmentStream?(): void;
    closeAssignmentStream?(): void;
}

export interface SessionEnv {
    state: PageState;
    clock: Clock;
    invoke: Invoke;
    log: Log;
    elements: SessionElements;
    schedules: Schedules;
    editor: EditorPort;
    hooks?: SessionHooks;
    studentName(): string;
    hidden(): boolean;
    hasFocus(): boolean;
    alert(message: string): void;
    nextFrame(callback: () => void): void;
    renderLauncher(): void;
    renderViews(): void;
    refreshBootstrap(): Promise<void>;
    syncBootstrap(rethrow: boolean): Promise<void>;
    mergeInputStatus(answer: unknown): void;
    /** The assignment's window text, as the launcher shows it. */
    windowText(assignment: Assignment): string;
}

export interface CloseOptions {
    assignment?: Assignment | null;
    recordClose?: boolean;
    markRejoin?: boolean;
    message?: string | null;
}

export type Session = ReturnType<typeof createSession>;

/**
 * Whether two values read from JSON hold the same data: objects member by member in any
 * order, arrays item by item. The assignment is refreshed every few seconds and holds the
 * whole starter text, so it is compared in place rather than written out as text twice.
 */
export function sameJsonValue(a: unknown, b: unknown): boolean {
    if (a === b) return true;
    if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
    if (Array.isArray(a) || Array.isArray(b)) {
        if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
        return a.every((item, i) => sameJsonValue(item, b[i]));
    }
    const left = a as Record<string, unknown>;
    const right = b as Record<string, unknown>;
    const keys = Object.keys(left).filter((key) => left[key] !== undefined);
    if (keys.length !== Object.keys(right).filter((key) => right[key] !== undefined).length) return false;
    return keys.every((key) => Object.prototype.hasOwnProperty.call(right, key) && sameJsonValue(left[key], right[key]));
}

export function createSession(env: SessionEnv) {
    const { state, clock, elements: el } = env;
    const hooks = env.hooks ?? {};
    let closing: Promise<void> | null = null;

    const isEditorActive = () =>
        state.lastEditorActivityAtMs > 0 && clock.mono() - state.lastEditorActivityAtMs < EDITOR_ACTIVE_WINDOW_MS;

    function inputs(): AccessInputs {
        return {
            assignment: state.assignment as Assignment | null,
            scheduleOpen: state.scheduleOpen,
            sessionEndAt: state.sessionEndAt,
            inputAllowed: state.inputAllowed,
            backendReachable: state.backendReachable,
            windowFocused: state.windowFocused,
            hidden: env.hidden(),
            saveInFlight: state.saveInFlight,
            saveQueued: state.saveQueued,
            isDirty: state.isDirty,
            now: clock.wall(),
        };
    }

    const inputAllowedNow = () => !!state.assignment && computeInputAllowed(inputs());

    // ---- rendering -------------------------------------------------------------

    function renderTimeLeft(): void {
        const pill = el.sessionTimer;
        if (!pill) return;
        const shown = timeLeft(!!state.assignment, state.scheduleOpen, state.sessionEndAt, clock.wall());
        pill.textContent = shown.text;
        pill.dataset.tone = shown.tone;
        if (shown.title) pill.title = shown.title;
        else pill.removeAttribute("title");
    }

    function renderWritingState(): void {
        const line = el.writingState;
        if (!line) return;
        const w = describeWritingState(inputs());
        setText(line, `${w.label} · ${w.detail}`);
        setAttributeIfDifferent(line, "data-tone", w.tone);
    }

    function renderLock(): void {
        const locked = isEditorLocked(inputs());
        el.editorPanel?.classList.toggle("is-locked", locked);
        el.editorLock?.setAttribute("aria-hidden", locked ? "false" : "true");
    }

    function updateAccessStatus(): void {
        el.sessionTimer?.classList.toggle("is-hidden", !state.assignment);
        state.inputAllowed = inputAllowedNow();
        renderLock();
        env.editor.refreshLock?.();
        renderWritingState();
        renderTimeLeft();
    }

    function setSaveStatus(text: string): void {
        if (el.saveStatus) setText(el.saveStatus, text);
    }

    function renderAssignmentHeader(): void {
        const a = state.assignment as Assignment | null;
        const text = (node: HTMLElement | null | undefined, value: string) => {
            if (node) node.textContent = value;
        };
        if (!a) {
            env.schedules.resetLiveHistoryAck("", 0, 0);
            text(el.assignmentTitle, "Inkwarden EDU Student");
            text(el.assignmentMeta, "Choose a classroom and assignment.");
            text(el.assignmentContext, "Writing workspace");
            text(el.assignmentKicker, "Current assignment");
            text(el.assignmentPrompt, "");
            el.assignmentPrompt?.classList.add("is-hidden");
            el.editorPanel?.classList.remove("is-locked");
            el.editorLock?.setAttribute("aria-hidden", "true");
            hooks.renderHeaderExtras?.(null);
            env.renderViews();
            return;
        }
        text(el.assignmentTitle, String(a.title ?? ""));
        text(el.assignmentMeta, env.windowText(a));
        const context = [a.classroom_name, a.course]
            .map((v) => (typeof v === "string" ? v.replace(/\s+/g, " ").trim() : ""))
            .find((v) => v !== "");
        text(el.assignmentContext, context || "Current class");
        text(el.assignmentKicker, "");
        const prompt = typeof a.prompt === "string" ? a.prompt : "";
        text(el.assignmentPrompt, prompt);
        el.assignmentPrompt?.classList.toggle("is-hidden", prompt.trim() === "");
        renderLock();
        renderWritingState();
        hooks.renderHeaderExtras?.(a);
        env.renderViews();
    }

    // ---- reachability ---------------------------------------------------------------

    const reach = { state, log: env.log, updateAccessStatus: () => updateAccessStatus() };
    const markBackendReachable = (reason?: string) => reachability.markBackendReachable(reach, reason);
    const markBackendUnavailable = (reason?: string) => reachability.markBackendUnavailable(reach, reason);

    // ---- time left -----------------------------------------------------------------

    /** Sets the session end and replaces the one-second tick. */
    function setSessionEnd(value: unknown): void {
        if (state.sessionTimer != null) clock.clearInterval(state.sessionTimer as TimerHandle);
        state.sessionTimer = null;
        state.sessionEndAt = parseSessionEnd(value);
        if (!state.sessionEndAt) return;
        state.sessionTimer = clock.setInterval(() => {
            renderTimeLeft();
            if (state.sessionEndAt && state.sessionEndAt.getTime() <= clock.wall()) void closeForScheduleEnd();
        }, TICK_MS) as never;
    }

    function pollInputAllowed(force = false): void {
        if (!state.assignment) {
            state.inputAllowed = false;
            updateAccessStatus();
            return;
        }
        if (!force && isEditorActive()) return;
        const next = inputAllowedNow();
        if (next !== state.inputAllowed) {
            state.inputAllowed = next;
            updateAccessStatus();
        }
    }

    // ---- environment ---------------------------------------------------------------

    async function releaseAssignmentSession(assignment: Assignment | null): Promise<void> {
        state.assignmentEnvironmentKey = "";
        try {
            if (assignment?.id) {
                await env.invoke("close_assignment_session", {
                    request: { assignment_id: assignment.id, student_name: env.studentName() },
                });
            } else {
                await env.invoke("close_assignment_session", {});
            }
        } catch {
            // Releasing is best effort.
        }
    }

    function releaseLater(assignment: Assignment | null): void {
        env.nextFrame(() => clock.setTimeout(() => void releaseAssignmentSession(assignment), 0));
    }

    async function startAssignmentEnvironment(force = false): Promise<void> {
        const a = state.assignment as Assignment | null;
        if (!a || !state.scheduleOpen) {
            hooks.closeAssignmentStream?.();
            env.log("assignmentEnvironment.releaseNoAssignment", { assignmentId: a?.id ?? null });
            await releaseAssignmentSession(a);
            return;
        }
        const key = environmentKey(a);
        if (!force && key === state.assignmentEnvironmentKey) return;
        state.assignmentEnvironmentKey = key;
        env.log("assignmentEnvironment.start", { assignmentId: a.id, key, force });
        try {
            await env.invoke("start_assignment_session", {
                request: { assignment_id: a.id, student_name: env.studentName() },
            });
            env.log("assignmentEnvironment.queued", { assignmentId: a.id, key });
        } catch {
            if (state.assignmentEnvironmentKey === key) state.assignmentEnvironmentKey = "";
            env.log("assignmentEnvironment.failed", { assignmentId: a.id, key });
        }
    }

    // ---- load ----------------------------------------------------------------------

    async function loadAssignment(assignmentId: string): Promise<void> {
        const started = clock.mono();
        const token = ++state.assignmentNavigationToken;
        const elapsedMs = () => Math.floor(clock.mono() - started);
        env.log("loadAssignment.start", { assignmentId });
        const [answer] = (await Promise.all([
            env.invoke("load_assignment", {
                request: { assignment_id: assignmentId, student_name: env.studentName() },
            }),
            env.editor.ready?.(),
        ])) as [LoadedAssignment, unknown];
        env.log("loadAssignment.payload", {
            assignmentId,
            elapsedMs: elapsedMs(),
            markdownLength: answer.markdown?.length ?? 0,
            linkedReferences: answer.linked_references?.length ?? 0,
            browserEnabled: answer.assignment?.browser_policy?.browser_enabled === true,
            scheduleOpen: answer.schedule_open,
        });
        if (token !== state.assignmentNavigationToken) {
            env.log("loadAssignment.stale", { assignmentId, elapsedMs: elapsedMs() });
            return;
        }
        // A session still open (a second load without a close) ends here.
        if (state.assignment) stopSession();

        const assignment = answer.assignment;
        state.assignment = assignment;
        env.mergeInputStatus(answer);
        hooks.closeBootstrapStreams?.();
        state.feedbackExpanded = false;
        markBackendReachable("assignment-load");
        state.urlHistory = Array.isArray(answer.url_history) ? answer.url_history : [];
        state.violations = Array.isArray(answer.violations) ? answer.violations : [];
        state.linkedReferences = Array.isArray(answer.linked_references) ? answer.linked_references : [];
        hooks.afterLoad?.(answer);

        // The stored text, or a newer local draft of it.
        const loaded = typeof answer.markdown === "string" ? answer.markdown : "";
        const draft = env.schedules.readStoredDraft(assignment.id);
        const opened = compareDraft(draft, loaded, localDateTime);
        const lastT = Number(answer.doc_history_last_t_ms) || 0;
        env.schedules.beginSession(assignment.id, token, Number(answer.doc_history_count) || 0, lastT);
        // History starts from the stored text; a recovered draft is one recorded change.
        env.editor.beginHistory(loaded, lastT, clock.mono());
        if (opened.dirty) env.editor.recordHistory(opened.markdown, clock.mono(), clock.wall());
        state.isDirty = opened.dirty;
        if (opened.status) setSaveStatus(opened.status);
        env.log("loadAssignment.editorSessionLoaded", {
            assignmentId,
            elapsedMs: elapsedMs(),
            dirty: opened.dirty,
            markdownLength: opened.markdown.length,
        });

        // The editor is made with the access it keeps: making a long document editable
        // after it was laid out costs the web view a second full layout of it.
        state.windowFocused = !env.hidden() && env.hasFocus();
        state.scheduleOpen = answer.schedule_open === true;
        setSessionEnd(answer.session_end_at);
        state.inputAllowed = inputAllowedNow();
        env.editor.create(opened.markdown);
        env.log("loadAssignment.editorCreated", { assignmentId, elapsedMs: elapsedMs() });
        if (opened.dirty) env.schedules.markDirtyAndSchedule();
        if (opened.status) setSaveStatus(opened.status);

        renderAssignmentHeader();
        el.workspaceShell?.scrollTo?.(0, 0);
        el.editorSurface?.scrollTo?.(0, 0);
        env.log("loadAssignment.rendered", { assignmentId, elapsedMs: elapsedMs(), browserOpen: state.browserOpen });

        updateAccessStatus();

        clock.setTimeout(() => {
            if (token === state.assignmentNavigationToken) void startAssignmentEnvironment(true);
        }, ENVIRONMENT_DELAY_MS);
        env.log("loadAssignment.environmentScheduled", { assignmentId, elapsedMs: elapsedMs() });

        clearIntervals();
        state.heartbeatTimer = clock.setInterval(() => {
            if (!isEditorActive()) void env.schedules.publishPresence();
        }, HEARTBEAT_MS) as never;
        state.assignmentRefreshTimer = clock.setInterval(() => {
            if (!isEditorActive()) void refreshActiveAssignment().catch(() => undefined);
        }, REFRESH_MS) as never;
        state.inputCreditTimer = clock.setInterval(() => pollInputAllowed(false), INPUT_POLL_MS) as never;
        clock.setTimeout(() => {
            if (token === state.assignmentNavigationToken && !isEditorActive()) {
                void refreshActiveAssignment().catch(() => undefined);
            }
        }, FIRST_REFRESH_MS);

        // A recovered draft is saved by the usual schedule, so that the student reads the
        // recovery message first; a clean document announces the session at once.
        if (!state.isDirty) void env.schedules.publishPresence();
        env.log("loadAssignment.done", {
            assignmentId,
            elapsedMs: elapsedMs(),
            inputAllowed: state.inputAllowed,
            scheduleOpen: state.scheduleOpen,
            backendReachable: state.backendReachable,
            windowFocused: state.windowFocused,
            hidActive: state.bootstrap?.hid_active === true,
        });
        clock.setTimeout(() => {
            env.log("loadAssignment.postOpenTick", {
                assignmentId,
                inputAllowed: state.inputAllowed,
                visible: !env.hidden(),
                hasFocus: env.hasFocus(),
            });
        }, POST_OPEN_TICK_MS);
        hooks.openAssignmentStream?.();
    }

    // ---- refresh -------------------------------------------------------------------

    /** Takes over an assignment state from a refresh or the assignment stream. */
    async function takeAssignmentState(answer: ActiveAssignmentState, reason: string): Promise<void> {
        const before = state.assignment;
        const linkedBefore = state.linkedReferences;
        state.assignment = answer.assignment;
        env.mergeInputStatus(answer);
        markBackendReachable(reason);
        state.linkedReferences = Array.isArray(answer.linked_references) ? answer.linked_references : [];
        const linkedChanged = !sameJsonValue(state.linkedReferences, linkedBefore);
        const changed = !sameJsonValue(state.assignment, before) || linkedChanged;
        state.scheduleOpen = answer.schedule_open === true;
        setSessionEnd(answer.session_end_at);
        state.inputAllowed = inputAllowedNow();
        if (!state.scheduleOpen) {
            await closeForScheduleEnd();
            return;
        }
        hooks.afterRefresh?.(answer, changed, linkedChanged);
        if (changed) {
            renderAssignmentHeader();
            void startAssignmentEnvironment(false);
        }
        updateAccessStatus();
    }

    /** How a refresh ended, and for which session (navigation token) it ran. */
    interface RefreshOutcome {
        token: number;
        failed: boolean;
        failure?: unknown;
    }

    // The refresh on its way; whoever asks for one meanwhile waits for it and hears its end.
    let refreshRun: Promise<RefreshOutcome> | null = null;

    async function runRefresh(a: Assignment, token: number): Promise<RefreshOutcome> {
        state.assignmentRefreshInFlight = true;
        try {
            const answer = (await env.invoke("refresh_active_assignment", {
                request: { assignment_id: a.id, student_name: env.studentName() },
            })) as ActiveAssignmentState;
            if (token !== state.assignmentNavigationToken || state.assignment?.id !== a.id) return { token, failed: false };
            await takeAssignmentState(answer, "assignment-refresh");
            return { token, failed: false };
        } catch (failure) {
            const text = typeof failure === "string" ? failure : String(failure);
            if (token === state.assignmentNavigationToken && state.assignment?.id === a.id) {
                markBackendUnavailable("assignment-refresh-failed");
                if (meansRemoved(text)) await handleAssignmentRemoved(a.id);
            }
            return { token, failed: true, failure };
        } finally {
            state.assignmentRefreshInFlight = false;
        }
    }

    /** Refreshes the open assignment, or joins the refresh on its way; nothing without one. */
    function refresh(): Promise<RefreshOutcome> | null {
        const a = state.assignment as Assignment | null;
        if (!a) return null;
        if (!refreshRun) {
            refreshRun = runRefresh(a, state.assignmentNavigationToken).finally(() => {
                refreshRun = null;
            });
        }
        return refreshRun;
    }

    async function refreshActiveAssignment({ rethrow = false } = {}): Promise<void> {
        const outcome = await refresh();
        // A failure that closed the workspace (the assignment is gone) is handled; it is not passed on.
        if (rethrow && outcome?.failed && outcome.token === state.assignmentNavigationToken) throw outcome.failure;
    }

    /**
     * The Refresh button. It reports how the refresh of the open session ended, waiting for
     * one already on its way; when the workspace closed or moved to another assignment
     * meanwhile, nothing was refreshed for the student to see and it says nothing.
     */
    async function onRefreshButton(): Promise<void> {
        const button = el.refreshButton;
        if (button?.disabled) return;
        const label = (text: string) => {
            if (!button) return;
            setButtonLabel(button, text);
        };
        if (button) button.disabled = true;
        label("Refreshing...");
        try {
            if (state.assignment) {
                const token = state.assignmentNavigationToken;
                const outcome = await refresh();
                if (outcome && outcome.token === token && state.assignmentNavigationToken === token) {
                    setSaveStatus(outcome.failed ? "Refresh failed." : "Refreshed.");
                }
                renderWritingState();
            } else {
                try {
                    await env.syncBootstrap(true);
                } catch (failure) {
                    env.alert(`Could not refresh: ${typeof failure === "string" ? failure : String(failure)}`);
                }
            }
        } finally {
            if (button) button.disabled = false;
            label("Refresh");
        }
    }

    // ---- close ---------------------------------------------------------------------

    function clearIntervals(): void {
        for (const name of ["heartbeatTimer", "assignmentRefreshTimer", "inputCreditTimer"] as const) {
            if (state[name] != null) clock.clearInterval(state[name] as TimerHandle);
            state[name] = null;
        }
    }

    /** Ends what belongs to the open assignment: timers, schedules, editor, records. */
    function stopSession(): void {
        hooks.closeAssignmentStream?.();
        env.schedules.endSession();
        clearIntervals();
        setSessionEnd(null);
        env.editor.destroy();
        env.editor.resetHistory();
        state.assignment = null;
        state.feedbackExpanded = false;
        state.inputAllowed = false;
        state.scheduleOpen = false;
        hooks.afterClose?.();
    }

    /** Closes the open assignment; a close asked for while one runs joins that one. */
    function closeAssignment(options: CloseOptions = {}): Promise<void> {
        if (closing) return closing;
        closing = runClose(options).finally(() => {
            closing = null;
        });
        return closing;
    }

    async function runClose({ assignment, recordClose = false, markRejoin = false, message = null }: CloseOptions) {
        const closed = (assignment ?? state.assignment) as Assignment | null;
        state.assignmentNavigationToken += 1;
        if (state.assignment && env.editor.exists()) await env.schedules.finalFlush();
        if (markRejoin && closed?.policy?.require_permission_to_rejoin === true) {
            const held = state.bootstrap?.assignments?.find((a) => a.id === closed.id);
            if (held) held.access_revoked = true;
            // A local change of the held payload: answers of loads sent before it are dropped.
            state.bootstrapLoadSeq += 1;
        }
        env.schedules.flushDraftForBackgrounding();
        stopSession();
        env.editor.applyStyle();
        renderAssignmentHeader();
        if (state.bootstrap) env.renderLauncher();
        updateAccessStatus();
        env.editor.refreshCounts?.();
        releaseLater(recordClose ? closed : null);
        if (message) env.alert(message);
    }

    async function closeForScheduleEnd(): Promise<void> {
        const a = state.assignment as Assignment | null;
        if (!a) return;
        await closeAssignment({ assignment: a, message: accessMessage(a, false, true) });
    }

    /** The teacher removed the assignment: close it as any close does, then tell the student. */
    async function handleAssignmentRemoved(assignmentId: string): Promise<void> {
        if (state.bootstrap) {
            state.bootstrap.assignments = (state.bootstrap.assignments ?? []).filter((a) => a.id !== assignmentId);
        }
        const open = state.assignment as Assignment | null;
        if (open && open.id === assignmentId) {
            state.resolvedFeedbackAnnotationKeys = new Set();
            state.linkedReferences = [];
            await closeAssignment({ assignment: open, recordClose: true, message: REMOVED_MESSAGE });
        } else {
            env.renderLauncher();
        }
        await env.refreshBootstrap().catch(() => undefined);
    }

    return {
        loadAssignment,
        closeAssignment,
        closeForScheduleEnd,
        handleAssignmentRemoved,
        refreshActiveAssignment,
        takeAssignmentState,
        onRefreshButton,
        startAssignmentEnvironment,
        releaseAssignmentSession,
        markBackendReachable,
        markBackendUnavailable,
        updateAccessStatus,
        renderWritingState,
        renderTimeLeft,
        renderAssignmentHeader,
        setSaveStatus,
        saveStatus: () => el.saveStatus?.textContent ?? "",
        setSessionEnd,
        pollInputAllowed,
        canEditNow: () => canEditNow(inputs()),
        inputAllowedNow,
        isClosing: () => closing !== null,
    };
}
