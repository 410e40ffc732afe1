// The schedules that carry the student's words away from the page: saves to the core,
// publishes of the live session to the teacher, and the local draft that outlives a
// failed save or a crash.
//
// Waits follow the student's typing (a save waits for a pause), but never forever:
// a draft is written at least every 10 s and a save attempted at least every 60 s
// while changes keep coming. A save that fails or is refused is retried after a
// growing pause, never in a tight loop. Every answer is checked against the session
// it was sent for, so a late answer cannot touch the next assignment.
import { draftKey, readDraft, removeDraft, writeDraft, type DraftRecord } from "./drafts";
import type { Clock, FocusEvent, HistoryEntry, Invoke, Log, SaveResult, TimerHandle } from "./types";
import type { PageState } from "../state";

export const SAVE_DELAY_MS = 4000;
export const TYPING_WINDOW_MS = 1200;
export const DRAFT_DELAY_MS = 2000;
export const DRAFT_DEADLINE_MS = 10_000;
export const SAVE_DEADLINE_MS = 60_000;
export const LIVE_TEXT_DELAY_MS = 30_000;
export const REPLAY_SPACING_MS = 120_000;
export const CHECKPOINT_SPACING_MS = 120_000;
export const CHECKPOINT_ENTRIES = 50;
export const RETRY_FIRST_MS = 2000;
export const RETRY_LONGEST_MS = 60_000;
export const CLOSE_WAIT_MS = 8000;
export const CLOSE_WAIT_STEP_MS = 25;

export const SAVING_TEXT = "Saving…";
export const SAVED_LOCALLY_TEXT = "Saved locally. Sync resumes when connection returns.";

/** What the schedules need from the rest of the page. */
export interface ScheduleEnv {
    state: PageState;
    clock: Clock;
    invoke: Invoke;
    log: Log;
    studentName(): string;
    studentKey(): string;
    /** An editor exists for the open assignment. */
    hasEditor(): boolean;
    /** Serialises the editor into `currentMarkdown` and records a history entry for the change. */
    snapshot(): void;
    /** Starts the debounced snapshot after a change. */
    scheduleSnapshot(): void;
    /** The document's plain text. */
    plainText(): string;
    /** The window is focused and the page visible (sent as `focused`). */
    isWindowActive(): boolean;
    saveStatus(): string;
    setSaveStatus(text: string): void;
    renderWritingState(): void;
    updateAccessStatus(): void;
    markBackendReachable(reason: string): void;
    markBackendUnavailable(reason: string): void;
    /** Takes the input-status fields of an answer into the held bootstrap. */
    mergeInputStatus(answer: unknown): void;
    /** After a persisted save: clears a feedback request the new writing answers. */
    afterPersistedSave?(): void;
}

export interface PublishOptions {
    includeReplay?: boolean;
    allowWhileDirty?: boolean;
    markdown?: string;
    entries?: HistoryEntry[];
    currentText?: string;
    lastActivityAt?: string;
}

interface SaveOptions {
    force?: boolean;
    forceReplay?: boolean;
}

/** The assignment and navigation token a request belongs to. */
interface SessionTag {
    assignmentId: string;
    token: number;
}

export type Schedules = ReturnType<typeof createSchedules>;

export function createSchedules(env: ScheduleEnv) {
    const { state, clock } = env;

    let session: SessionTag | null = null;
    // Counts document changes; a save remembers the count of its snapshot.
    let changeCount = 0;
    let saveDeadlineAt: number | null = null;
    let draftDeadlineAt: number | null = null;
    // After a failed or refused save: the next attempt waits until this time.
    let retryDelayMs = 0;
    let retryNotBefore = 0;
    let queuedOptions: SaveOptions = {};
    // The save in flight, to tell its end from the end of an older session's save.
    let saveRun: object | null = null;
    let publishCount = 0;
    let ackAppliedFrom = 0;
    // Focus events not yet delivered, per assignment; the open one's list is
    // `state.pendingFocusEvents`.
    const focusEvents = new Map<string, FocusEvent[]>();

    const now = () => clock.mono();
    const current = (tag: SessionTag | null) =>
        !!tag && !!session && tag.assignmentId === session.assignmentId && tag.token === session.token;
    const isActivelyTyping = () => state.lastTypingAtMs > 0 && now() - state.lastTypingAtMs < TYPING_WINDOW_MS;
    const pending = () => state.pendingDocHistory as HistoryEntry[];

    function clearTimer(name: "saveTimer" | "localDraftTimer" | "liveTextPublishTimer"): void {
        if (state[name] != null) clock.clearTimeout(state[name] as TimerHandle);
        state[name] = null;
    }

    // ---- session ---------------------------------------------------------------

    /** Begins the schedules for an opened assignment: its tag, its acknowledgement, its focus events. */
    function beginSession(assignmentId: string, token: number, historyCount = 0, latestT = 0): void {
        cancelTimers();
        session = { assignmentId, token };
        saveRun = null;
        state.saveInFlight = false;
        state.saveQueued = false;
        queuedOptions = {};
        state.liveTextPublishInFlight = false;
        state.liveTextPublishQueued = false;
        changeCount = 0;
        retryDelayMs = 0;
        retryNotBefore = 0;
        resetLiveHistoryAck(assignmentId, historyCount, latestT);
        let list = focusEvents.get(assignmentId);
        if (!list) {
            list = [];
            focusEvents.set(assignmentId, list);
        }
        state.pendingFocusEvents = list;
    }

    /** Ends the session: every timer stops and late answers are ignored. Undelivered focus events stay with their assignment. */
    function endSession(): void {
        cancelTimers();
        if (session && focusEvents.get(session.assignmentId)?.length === 0) focusEvents.delete(session.assignmentId);
        session = null;
        saveRun = null;
        state.saveInFlight = false;
        state.saveQueued = false;
        // A save queued in this session and never run asks nothing of the next one.
        queuedOptions = {};
        state.liveTextPublishInFlight = false;
        state.liveTextPublishQueued = false;
        state.pendingFocusEvents = [];
    }

    function cancelTimers(): void {
        clearTimer("saveTimer");
        clearTimer("localDraftTimer");
        clearTimer("liveTextPublishTimer");
        saveDeadlineAt = null;
        draftDeadlineAt = null;
    }

    function resetLiveHistoryAck(assignmentId: string, count: number, latestT: number): void {
        state.liveHistoryAck = {
            assignmentId,
            acceptedHistoryCount: Math.max(0, Number(count) || 0),
            latestHistoryT: Math.max(0, Number(latestT) || 0),
            needsCheckpoint: true,
            lastCheckpointAtMs: 0,
            entriesSinceCheckpoint: 0,
        };
        state.lastReplayPublishAtMs = 0;
    }

    // ---- drafts ----------------------------------------------------------------

    function currentDraftKey(): string | null {
        return state.assignment ? draftKey(state.assignment.id, env.studentKey()) : null;
    }

    /** Writes the draft from the latest text; needs an open assignment. */
    function writeDraftNow(): void {
        clearTimer("localDraftTimer");
        draftDeadlineAt = null;
        const key = currentDraftKey();
        if (!key || !state.assignment) return;
        if (env.hasEditor()) env.snapshot();
        const record: DraftRecord = {
            markdown: state.currentMarkdown,
            savedAt: new Date(clock.wall()).toISOString(),
            assignmentTitle: typeof state.assignment.title === "string" ? state.assignment.title : "",
        };
        writeDraft(key, record);
    }

    function scheduleDraft(): void {
        const at = now();
        if (draftDeadlineAt == null) draftDeadlineAt = at + DRAFT_DEADLINE_MS;
        clearTimer("localDraftTimer");
        const delay = Math.max(0, Math.min(DRAFT_DELAY_MS, draftDeadlineAt - at));
        state.localDraftTimer = clock.setTimeout(() => {
            state.localDraftTimer = null;
            writeDraftNow();
        }, delay) as never;
    }

    function readStoredDraft(assignmentId: string): DraftRecord | null {
        return readDraft(draftKey(assignmentId, env.studentKey()));
    }

    // ---- changes and the save timer ----------------------------------------------

    /** The editor changed the document. */
    function onDocumentChange(): void {
        state.lastTypingAtMs = now();
        state.isDirty = true;
        env.scheduleSnapshot();
        if (!session) return;
        changeCount += 1;
        if (state.liveTextPublishTimer == null) {
            state.liveTextPublishTimer = clock.setTimeout(() => {
                state.liveTextPublishTimer = null;
                void flushLiveTextPublish();
            }, LIVE_TEXT_DELAY_MS) as never;
        }
        scheduleDraft();
        if (saveDeadlineAt == null) saveDeadlineAt = now() + SAVE_DEADLINE_MS;
        scheduleSave();
    }

    /** Marks the document dirty for a record that travels with the next save (violation, visit). */
    function markDirtyAndSchedule(): void {
        if (!session) return;
        state.isDirty = true;
        if (saveDeadlineAt == null) saveDeadlineAt = now() + SAVE_DEADLINE_MS;
        scheduleSave();
    }

    function scheduleSave(): void {
        if (env.saveStatus() !== SAVING_TEXT) {
            env.setSaveStatus(SAVING_TEXT);
            env.renderWritingState();
        }
        startSaveTimer(SAVE_DELAY_MS, {});
    }

    function startSaveTimer(delayMs: number, options: SaveOptions): void {
        clearTimer("saveTimer");
        const at = now();
        let delay = delayMs;
        if (saveDeadlineAt != null) delay = Math.min(delay, saveDeadlineAt - at);
        delay = Math.max(0, delay, retryNotBefore - at);
        state.saveTimer = clock.setTimeout(() => {
            state.saveTimer = null;
            void saveDocumentNow(options);
        }, delay) as never;
    }

    // ---- saving ----------------------------------------------------------------

    async function saveDocumentNow(options: SaveOptions = {}): Promise<void> {
        const { force = false, forceReplay = false } = options;
        if (!session || !state.assignment || !env.hasEditor() || !state.isDirty) return;
        if (state.saveInFlight) {
            state.saveQueued = true;
            queuedOptions = {
                force: force || queuedOptions.force,
                forceReplay: forceReplay || queuedOptions.forceReplay,
            };
            return;
        }
        const deadlinePassed = saveDeadlineAt != null && now() >= saveDeadlineAt;
        if (!force && isActivelyTyping() && !deadlinePassed) {
            scheduleSave();
            return;
        }

        env.snapshot();
        const tag = session;
        const assignment = state.assignment;
        const text = state.currentMarkdown ?? "";
        const sent = pending().slice();
        const changesAtSnapshot = changeCount;
        const request = {
            assignment_id: assignment.id,
            student_name: env.studentName(),
            markdown: text,
            doc_history_entries: sent,
            url_history: state.urlHistory,
            violations: state.violations,
            focused: env.isWindowActive(),
        };
        const run = {};
        saveRun = run;
        clearTimer("saveTimer");
        saveDeadlineAt = null;
        state.isDirty = false;
        state.saveInFlight = true;
        state.saveQueued = false;
        env.setSaveStatus(SAVING_TEXT);
        env.renderWritingState();

        let failed = false;
        try {
            const answer = (await env.invoke("save_document", { request })) as SaveResult;
            if (!current(tag)) return;
            env.setSaveStatus(typeof answer?.status === "string" ? answer.status : "");
            env.mergeInputStatus(answer);
            env.updateAccessStatus();
            if (answer?.persisted === true) {
                retryDelayMs = 0;
                retryNotBefore = 0;
                env.markBackendReachable("document-save");
                const confirmed = new Set(sent);
                state.pendingDocHistory = pending().filter((entry) => !confirmed.has(entry));
                if (changeCount === changesAtSnapshot && !state.isDirty) {
                    // Nothing changed since the save's snapshot: the draft is no longer needed.
                    removeDraft(draftKey(assignment.id, env.studentKey()));
                    clearTimer("localDraftTimer");
                    draftDeadlineAt = null;
                }
                const replayDue =
                    forceReplay ||
                    !(state.lastReplayPublishAtMs > 0) ||
                    now() - state.lastReplayPublishAtMs >= REPLAY_SPACING_MS;
                if (replayDue) state.lastReplayPublishAtMs = now();
                env.afterPersistedSave?.();
                void publishPresence({
                    includeReplay: replayDue,
                    allowWhileDirty: true,
                    markdown: text,
                    entries: sent,
                    currentText: env.plainText(),
                    lastActivityAt: lastActivityAt(),
                });
            } else {
                // A refusal ("Editing is locked right now.") says nothing about the backend.
                state.isDirty = true;
                failed = true;
                writeDraftNow();
            }
            env.renderWritingState();
        } catch {
            if (!current(tag)) return;
            env.markBackendUnavailable("document-save-failed");
            state.isDirty = true;
            failed = true;
            writeDraftNow();
            env.setSaveStatus(SAVED_LOCALLY_TEXT);
            env.renderWritingState();
        } finally {
            if (saveRun === run) {
                saveRun = null;
                state.saveInFlight = false;
                if (current(tag)) afterSave(failed, { force, forceReplay });
            }
        }
    }

    function afterSave(failed: boolean, options: SaveOptions): void {
        env.renderWritingState();
        if (failed) {
            retryDelayMs = retryDelayMs === 0 ? RETRY_FIRST_MS : Math.min(RETRY_LONGEST_MS, retryDelayMs * 2);
            retryNotBefore = now() + retryDelayMs;
        }
        if (state.saveQueued) {
            // A save asked for while this one ran: run it now, unless this one failed.
            const queued = { force: queuedOptions.force || options.force, forceReplay: queuedOptions.forceReplay };
            state.saveQueued = false;
            queuedOptions = {};
            if (!failed) {
                void saveDocumentNow(queued);
                return;
            }
            startSaveTimer(0, queued);
            return;
        }
        if (state.isDirty && state.saveTimer == null) startSaveTimer(failed ? 0 : SAVE_DELAY_MS, {});
    }

    /** The wall-clock time of the last editor activity, as ISO 8601 UTC text. */
    function lastActivityAt(): string {
        const wall = clock.wall();
        if (!(state.lastEditorActivityAtMs > 0)) return new Date(wall).toISOString();
        return new Date(wall - Math.max(0, now() - state.lastEditorActivityAtMs)).toISOString();
    }

    // ---- publishing --------------------------------------------------------------

    async function publishPresence(options: PublishOptions = {}): Promise<void> {
        const { includeReplay = false, allowWhileDirty = false } = options;
        const relaxed = includeReplay || allowWhileDirty;
        if (!session || !state.assignment) return;
        if (!relaxed && isActivelyTyping()) return;
        if (!relaxed && state.isDirty) {
            void saveDocumentNow();
            return;
        }
        const tag = session;
        const ack = state.liveHistoryAck;
        const sending = allowWhileDirty ? (options.entries ?? pending().slice()) : [];
        const tail = sending.filter((entry) => (typeof entry?.t === "number" ? entry.t : 0) > ack.latestHistoryT);
        const at = now();
        const checkpointDue =
            ack.needsCheckpoint ||
            !(ack.lastCheckpointAtMs > 0) ||
            ack.entriesSinceCheckpoint + tail.length >= CHECKPOINT_ENTRIES ||
            at - ack.lastCheckpointAtMs > CHECKPOINT_SPACING_MS;
        const focusList = state.pendingFocusEvents as FocusEvent[];
        const events = focusList.slice();
        const request: Record<string, unknown> = {
            assignment_id: state.assignment.id,
            student_name: env.studentName(),
        };
        if (allowWhileDirty && typeof options.markdown === "string") request.markdown = options.markdown;
        request.doc_history_entries = tail;
        request.history_base_count = ack.acceptedHistoryCount;
        request.history_base_t = ack.latestHistoryT;
        if (checkpointDue) {
            request.current_text_checkpoint =
                typeof options.markdown === "string" ? options.markdown : state.currentMarkdown;
        }
        if (typeof options.currentText === "string") request.current_text = options.currentText;
        if (typeof options.lastActivityAt === "string") request.last_activity_at = options.lastActivityAt;
        request.url_history = state.urlHistory;
        request.violations = state.violations;
        if (state.currentUrl != null) request.current_url = state.currentUrl;
        if (state.currentUrlTitle != null) request.current_url_title = state.currentUrlTitle;
        request.focus_events = events;
        request.focused = env.isWindowActive();
        request.include_replay = includeReplay;

        const order = ++publishCount;
        try {
            const answer = await env.invoke("publish_live_session", { request });
            // The events this publish carried are delivered, whatever else happened since.
            const delivered = new Set(events);
            for (let i = focusList.length - 1; i >= 0; i -= 1) {
                if (delivered.has(focusList[i])) focusList.splice(i, 1);
            }
            if (!current(tag)) return;
            if (order > ackAppliedFrom) {
                ackAppliedFrom = order;
                applyAck(answer, checkpointDue, tail.length);
            }
            env.markBackendReachable("presence-publish");
        } catch {
            if (!current(tag)) return;
            state.liveHistoryAck.needsCheckpoint = true;
            env.markBackendUnavailable("presence-publish-failed");
        }
    }

    function applyAck(answer: unknown, checkpointSent: boolean, tailLength: number): void {
        if (!answer || typeof answer !== "object" || Array.isArray(answer)) return;
        const a = answer as Record<string, unknown>;
        const ack = state.liveHistoryAck;
        if (typeof a.accepted_history_count === "number" && Number.isFinite(a.accepted_history_count)) {
            ack.acceptedHistoryCount = Math.max(0, a.accepted_history_count);
        }
        if (typeof a.latest_history_t === "number" && Number.isFinite(a.latest_history_t)) {
            ack.latestHistoryT = Math.max(0, a.latest_history_t);
        }
        ack.needsCheckpoint = !!a.needs_checkpoint;
        if (checkpointSent || a.used_checkpoint === true) {
            ack.lastCheckpointAtMs = now();
            ack.entriesSinceCheckpoint = 0;
        } else {
            ack.entriesSinceCheckpoint += tailLength;
        }
    }

    /** The live text publish, at most every 30 s while the student writes. */
    async function flushLiveTextPublish(): Promise<void> {
        if (!session || !state.assignment || !env.hasEditor()) return;
        if (state.liveTextPublishInFlight) {
            state.liveTextPublishQueued = true;
            return;
        }
        const tag = session;
        state.liveTextPublishInFlight = true;
        try {
            env.snapshot();
            await publishPresence({
                allowWhileDirty: true,
                markdown: state.currentMarkdown,
                entries: pending().slice(),
                currentText: env.plainText(),
                lastActivityAt: lastActivityAt(),
            });
        } finally {
            if (current(tag)) {
                state.liveTextPublishInFlight = false;
                if (state.liveTextPublishQueued) {
                    state.liveTextPublishQueued = false;
                    clearTimer("liveTextPublishTimer");
                    state.liveTextPublishTimer = clock.setTimeout(() => {
                        state.liveTextPublishTimer = null;
                        void flushLiveTextPublish();
                    }, LIVE_TEXT_DELAY_MS) as never;
                }
            }
        }
    }

    // ---- flushes -------------------------------------------------------------------

    /** The window goes to the background or the page goes away: keep the text locally and save it. */
    function flushDraftForBackgrounding(): void {
        if (!session || !state.assignment || !state.isDirty) return;
        if (env.hasEditor()) env.snapshot();
        writeDraftNow();
        void saveDocumentNow({ force: true, forceReplay: true });
    }

    function waitForSave(): Promise<void> {
        return new Promise((resolve) => {
            const started = now();
            const check = () => {
                if (!state.saveInFlight || now() - started >= CLOSE_WAIT_MS) resolve();
                else clock.setTimeout(check, CLOSE_WAIT_STEP_MS);
            };
            check();
        });
    }

    /** Before a close: the last save and a publish with the replay; failures do not stop the close. */
    async function finalFlush(): Promise<void> {
        if (!session || !state.assignment || !env.hasEditor()) return;
        try {
            await waitForSave();
            await saveDocumentNow({ force: true, forceReplay: true });
            await waitForSave();
            await publishPresence({
                includeReplay: true,
                allowWhileDirty: true,
                markdown: state.currentMarkdown,
                entries: pending().slice(),
                currentText: env.plainText(),
                lastActivityAt: lastActivityAt(),
            });
        } catch {
            // The close goes on; a failed save has already written the draft.
        }
    }

    return {
        beginSession,
        endSession,
        cancelTimers,
        resetLiveHistoryAck,
        readStoredDraft,
        writeDraftNow,
        onDocumentChange,
        markDirtyAndSchedule,
        scheduleSave,
        saveDocumentNow,
        publishPresence,
        flushLiveTextPublish,
        flushDraftForBackgrounding,
        finalFlush,
        lastActivityAt,
        /** Undelivered focus events kept for an assignment that is not open. */
        heldFocusEvents: (assignmentId: string) => focusEvents.get(assignmentId) ?? [],
    };
}
