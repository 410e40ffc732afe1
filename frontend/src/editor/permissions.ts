// Whether the student may edit now, and the record of refused input: rules over the page
// state alone, which the launcher, the workspace and the editor's guards share.
import { byId, type EditorPage, type EditorPageState } from "./context";

export const DICTATION_BLOCKED = "Dictation is disabled for this assignment.";
export const CLIPBOARD_BLOCKED = "Only content copied inside Inkwarden can be pasted here.";
export const DROP_BLOCKED = "Drag/drop import is disabled for this assignment.";

/** Transactions carrying this meta change the document even while editing is not allowed. */
export const ALLOW_WHILE_LOCKED = "inkwarden-allow-while-locked";

type PolicyHolder = { policy?: unknown } | null | unknown;

function policyFlag(assignment: PolicyHolder, name: string): unknown {
    const policy = (assignment as { policy?: Record<string, unknown> } | null)?.policy;
    return policy && typeof policy === "object" ? (policy as Record<string, unknown>)[name] : undefined;
}

function hasAssignment(state: Pick<EditorPageState, "assignment">): boolean {
    return state.assignment != null;
}

export function isTimeOpen(scheduleOpen: boolean, sessionEndAt: Date | null | undefined, now: number): boolean {
    return Boolean(scheduleOpen) && (!sessionEndAt || sessionEndAt.getTime() > now);
}

type PermissionState = Pick<
    EditorPageState,
    "assignment" | "scheduleOpen" | "sessionEndAt" | "inputAllowed" | "backendReachable" | "windowFocused"
>;

export function canEditNow(state: PermissionState, now: number = Date.now()): boolean {
    return isTimeOpen(state.scheduleOpen, state.sessionEndAt, now) && Boolean(state.inputAllowed);
}

function offlineEditingAllowed(state: PermissionState): boolean {
    return !hasAssignment(state) || policyFlag(state.assignment, "allow_offline_editing") !== false;
}

function lockdownRequired(state: PermissionState): boolean {
    return hasAssignment(state) && policyFlag(state.assignment, "require_lockdown") === true;
}

export function computeInputAllowed(state: PermissionState, pageHidden: boolean, now: number = Date.now()): boolean {
    return (
        (offlineEditingAllowed(state) || state.backendReachable) &&
        isTimeOpen(state.scheduleOpen, state.sessionEndAt, now) &&
        !pageHidden &&
        (!lockdownRequired(state) || state.windowFocused)
    );
}

export function isWindowActive(state: Pick<EditorPageState, "windowFocused">, pageHidden: boolean): boolean {
    return Boolean(state.windowFocused) && !pageHidden;
}

/** The "Editing Locked" condition: editing is not allowed and cannot become so offline. */
export function isEditorLocked(state: PermissionState, pageHidden: boolean, now: number = Date.now()): boolean {
    return (
        hasAssignment(state) &&
        isTimeOpen(state.scheduleOpen, state.sessionEndAt, now) &&
        !pageHidden &&
        (isWindowActive(state, pageHidden) || !lockdownRequired(state)) &&
        !canEditNow(state, now) &&
        !computeInputAllowed(state, pageHidden, now)
    );
}

export function dictationAllowed(state: Pick<EditorPageState, "assignment">): boolean {
    return !hasAssignment(state) || policyFlag(state.assignment, "allow_dictation") === true;
}

export function isInputBlocked(event: Event, canEdit: boolean, allowDictation: boolean): boolean {
    if (!event.isTrusted) return true;
    if (!canEdit) return true;
    return (event as InputEvent).inputType === "insertFromDictation" && !allowDictation;
}

export interface ViolationRecord {
    t: number;
    kind: string;
    detail: string;
}

/** Appends a violation unless it repeats the last one; `t` in Unix nanoseconds. */
export function recordViolation(state: Pick<EditorPageState, "violations">, kind: string, detail: string, wallMs: number): boolean {
    if (!kind || !detail) return false;
    const last = state.violations[state.violations.length - 1] as Partial<ViolationRecord> | undefined;
    if (last && last.kind === kind && last.detail === detail) return false;
    state.violations.push({ t: Math.round(wallMs) * 1_000_000, kind, detail });
    return true;
}

/** Records an input violation of the open assignment, saves it soon and tells the student. */
export function reportInputViolation(page: EditorPage, kind: string, detail: string): false {
    if (!hasAssignment(page.state)) return false;
    recordViolation(page.state, kind, detail, page.clock.wall());
    page.state.isDirty = true;
    page.actions.scheduleSave?.();
    const status = byId(page, "save-status");
    if (status) status.textContent = detail;
    return false;
}
