// What the student is told about their access: the time-left pill, the writing-state
// line under the editor and whether the editor is locked, all computed from the page
// state and the clock.
import * as guards from "../editor/permissions";
import type { Assignment } from "./types";

const { isTimeOpen } = guards;

/** The inputs of the editing rules, read from the page state and the document. */
export interface AccessInputs {
    assignment: Assignment | null;
    scheduleOpen: boolean;
    sessionEndAt: Date | null;
    inputAllowed: boolean;
    backendReachable: boolean;
    windowFocused: boolean;
    hidden: boolean;
    saveInFlight: boolean;
    saveQueued: boolean;
    isDirty: boolean;
    now: number;
}

const permissions = (i: AccessInputs) => ({
    assignment: i.assignment,
    scheduleOpen: i.scheduleOpen,
    sessionEndAt: i.sessionEndAt,
    inputAllowed: i.inputAllowed,
    backendReachable: i.backendReachable,
    windowFocused: i.windowFocused,
});

const offlineEditingAllowed = (assignment: Assignment | null) =>
    !assignment || assignment.policy?.allow_offline_editing !== false;
const lockdownRequired = (assignment: Assignment | null) => assignment?.policy?.require_lockdown === true;

export function computeInputAllowed(i: AccessInputs): boolean {
    return guards.computeInputAllowed(permissions(i), i.hidden, i.now);
}

export function canEditNow(i: AccessInputs): boolean {
    return guards.canEditNow(permissions(i), i.now);
}

/** The overlay shows only when the one thing missing is the connection an assignment requires. */
export function isEditorLocked(i: AccessInputs): boolean {
    return guards.isEditorLocked(permissions(i), i.hidden, i.now);
}

export interface WritingState {
    label: string;
    tone: string;
    detail: string;
}

export function describeWritingState(i: AccessInputs): WritingState {
    if (!i.assignment) {
        return { label: "No assignment loaded", tone: "muted", detail: "Choose a classroom and assignment to start writing." };
    }
    if (i.saveInFlight) {
        return { label: "Saving locally", tone: "saving", detail: "Your latest trusted edits are being stored now." };
    }
    if (i.saveQueued || i.isDirty) {
        return {
            label: "Unsaved local changes",
            tone: "pending",
            detail: "Your draft has local edits waiting for the next save pass.",
        };
    }
    const blocked = "Temporarily blocked";
    if (!isTimeOpen(i.scheduleOpen, i.sessionEndAt, i.now)) {
        return { label: blocked, tone: "blocked", detail: "This assignment is currently outside its allowed writing window." };
    }
    if (!offlineEditingAllowed(i.assignment) && !i.backendReachable) {
        return {
            label: blocked,
            tone: "blocked",
            detail: "This assignment requires a live Inkwarden connection before typing can continue.",
        };
    }
    if (i.hidden || (lockdownRequired(i.assignment) && !i.windowFocused)) {
        return { label: blocked, tone: "blocked", detail: "Bring the writing window back into focus to continue typing." };
    }
    if (i.inputAllowed) {
        return { label: "Typing allowed", tone: "good", detail: "Writing is available and your draft is saved locally." };
    }
    return { label: blocked, tone: "blocked", detail: "Typing will reopen as soon as the writing window is eligible again." };
}

/** Whole seconds as "1h 5m", "4m 9s" or "42s". */
export function formatRemaining(ms: number): string {
    const s = Math.floor(Math.max(0, ms) / 1000);
    const h = Math.floor(s / 3600);
    const m = Math.floor((s % 3600) / 60);
    if (h > 0) return `${h}h ${m}m`;
    if (m > 0) return `${m}m ${s % 60}s`;
    return `${s % 60}s`;
}

export const DANGER_FROM_MS = 5 * 60 * 1000;

export interface TimeLeft {
    text: string;
    tone: "default" | "danger";
    title: string;
}

export function timeLeft(
    hasAssignment: boolean,
    scheduleOpen: boolean,
    sessionEndAt: Date | null,
    now: number,
    formatDate: (date: Date) => string = (date) => date.toLocaleString(),
): TimeLeft {
    if (!hasAssignment) return { text: "Time left", tone: "default", title: "" };
    if (!sessionEndAt) {
        return scheduleOpen
            ? { text: "Time left: --", tone: "default", title: "" }
            : { text: "Time left: Closed", tone: "danger", title: "" };
    }
    const remaining = Math.max(0, sessionEndAt.getTime() - now);
    return {
        text: `Time left: ${formatRemaining(remaining)}`,
        tone: remaining <= DANGER_FROM_MS ? "danger" : "default",
        title: `Editing ends ${formatDate(sessionEndAt)}`,
    };
}

/** The session end of an answer: a parsed RFC 3339 time, or none. */
export function parseSessionEnd(value: unknown): Date | null {
    if (typeof value !== "string" || value.trim() === "") return null;
    const date = new Date(value);
    return Number.isNaN(date.getTime()) ? null : date;
}

export const REMOVED_MESSAGE = "This assignment was removed by your teacher.";
export const REVOKED_MESSAGE = "Your teacher needs to approve access before you can rejoin this assignment.";
export const CLOSED_MESSAGE =
    "This assignment is not open right now because you are outside its writing window or your teacher closed access.";

export function accessMessage(assignment: Assignment | null, removed: boolean, closed: boolean): string {
    if (removed) return REMOVED_MESSAGE;
    if (assignment?.access_revoked) return REVOKED_MESSAGE;
    if (closed) return CLOSED_MESSAGE;
    return "This assignment is not open right now.";
}

/** Environment key: identifier, lockdown and full-screen choice. */
export function environmentKey(assignment: Assignment): string {
    const policy = assignment.policy ?? {};
    return [
        assignment.id,
        policy.require_lockdown ? "lockdown" : "free",
        policy.require_fullscreen ? "fullscreen" : "windowed",
    ].join(":");
}

/** A failure text that says the assignment is gone: "Assignment not found: …" or "… 404 Not Found". */
export function meansRemoved(failure: string): boolean {
    return /not found/i.test(failure);
}
