// What the student does with the teacher's feedback: resolving inline notes (kept in local
// storage per assignment and student), asking for feedback on the draft, and clearing an
// answered request once the student writes again.
import { failureText } from "../bridge";

type Json = unknown;

export interface FeedbackAssignment {
    id: string;
    student_feedback_request?: Json;
    [key: string]: Json;
}

export interface FeedbackState {
    assignment: FeedbackAssignment | null;
    bootstrap: { assignments: Array<{ id: string; [key: string]: Json }>; [key: string]: Json } | null;
    resolvedFeedbackAnnotationKeys: Set<string>;
    feedbackAnnotationFingerprint: string;
    feedbackExpanded: boolean;
}

export interface FeedbackDeps {
    state: FeedbackState;
    storage: Pick<Storage, "getItem" | "setItem"> | null;
    invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
    log(event: string, details: Record<string, unknown>): void;
    studentName(): string;
    studentKey(): string;
    wallNow(): Date;
    alert(message: string): void;
    prompt(message: string, value: string): string | null;
    setSaveStatus(text: string): void;
    renderPanel(): void;
    renderHeader(): void;
    focusEditor(): void;
    /** Refreshes the open assignment from the core, passing failures on. */
    refreshActiveAssignment(): Promise<void>;
    /** Replaces the held bootstrap with a core answer. */
    applyBootstrap(payload: unknown): void;
}

/** Assignments with a feedback request on its way to the core. */
export const feedbackRequestsInFlight = new Set<string>();

export function resolvedKeysStorageKey(assignmentId: string, studentKey: string): string {
    return `inkwarden-feedback-resolved:${assignmentId}:${studentKey}`;
}

/** The stored resolved keys: an array's non-empty text entries; anything else is an empty set. */
export function readResolvedKeys(storage: FeedbackDeps["storage"], key: string): Set<string> {
    try {
        const parsed: unknown = JSON.parse(storage?.getItem(key) ?? "null");
        if (!Array.isArray(parsed)) return new Set();
        return new Set(parsed.map((entry) => (typeof entry === "string" ? entry : String(entry ?? ""))).filter((k) => k !== ""));
    } catch {
        return new Set();
    }
}

export function writeResolvedKeys(storage: FeedbackDeps["storage"], key: string, keys: ReadonlySet<string>): void {
    try {
        storage?.setItem(key, JSON.stringify([...keys].sort()));
    } catch {
        // A full or unusable store keeps the resolution for this page only.
    }
}

/** Marks a note resolved in the page and tells the core; the note stays resolved if the call fails. */
export async function resolveFeedbackAnnotation(deps: FeedbackDeps, rawKey: string): Promise<void> {
    const key = rawKey.trim();
    if (!key) return;
    const { state } = deps;
    state.resolvedFeedbackAnnotationKeys.add(key);
    if (state.assignment) {
        writeResolvedKeys(
            deps.storage,
            resolvedKeysStorageKey(state.assignment.id, deps.studentKey()),
            state.resolvedFeedbackAnnotationKeys,
        );
    }
    state.feedbackAnnotationFingerprint = "";
    deps.renderPanel();
    deps.focusEditor();
    const assignment = state.assignment;
    if (!assignment) return;
    try {
        await deps.invoke("resolve_feedback_annotation", {
            request: { assignment_id: assignment.id, student_name: deps.studentName(), annotation_key: key },
        });
    } catch (error) {
        deps.log("feedback.resolve.syncFailed", { assignmentId: assignment.id, annotationKey: key, error: failureText(error) });
    }
}

const hasRequest = (assignment: FeedbackAssignment | null) =>
    !!assignment && typeof assignment.student_feedback_request === "object" && assignment.student_feedback_request !== null;

export interface FeedbackButtonView {
    text: string;
    disabled: boolean;
    tooltip: string;
    title: string;
}

/** How the "Request feedback" button reads for the open assignment. */
export function feedbackButtonView(assignment: FeedbackAssignment | null): FeedbackButtonView {
    if (!assignment) {
        return { text: "Request feedback", disabled: true, tooltip: "request teacher feedback", title: "Ask your teacher to review this draft." };
    }
    const requested = hasRequest(assignment);
    const inFlight = feedbackRequestsInFlight.has(assignment.id);
    return {
        text: requested ? "Feedback requested" : inFlight ? "Requesting..." : "Request feedback",
        disabled: requested || inFlight,
        tooltip: requested ? "feedback requested" : "request teacher feedback",
        title: requested ? "Your teacher has this feedback request." : "Ask your teacher to review this draft.",
    };
}

function setRequestEverywhere(state: FeedbackState, assignmentId: string, request: Json): void {
    if (state.assignment?.id === assignmentId) state.assignment.student_feedback_request = request;
    const held = state.bootstrap?.assignments.find((a) => a.id === assignmentId);
    if (held) held.student_feedback_request = request;
}

/** Asks the teacher for feedback on the open assignment, with an optional note. */
export async function requestFeedback(deps: FeedbackDeps): Promise<void> {
    const { state } = deps;
    const assignment = state.assignment;
    if (!assignment || feedbackRequestsInFlight.has(assignment.id)) return;
    if (hasRequest(assignment)) {
        deps.alert("Your teacher already has this feedback request.");
        return;
    }
    const note = deps.prompt("Optional: what would you like feedback on?", "") ?? "";
    const studentName = deps.studentName();
    feedbackRequestsInFlight.add(assignment.id);
    setRequestEverywhere(state, assignment.id, { student_name: studentName, requested_at: deps.wallNow().toISOString(), note });
    deps.renderHeader();
    deps.setSaveStatus("Feedback requested.");
    try {
        const answer = await deps.invoke("request_assignment_feedback", {
            request: { assignment_id: assignment.id, student_name: studentName, note },
        });
        deps.applyBootstrap(answer);
        deps.refreshActiveAssignment().catch((error) =>
            deps.log("requestFeedback.refreshFailed", { assignmentId: assignment.id, error: failureText(error) }),
        );
    } catch (error) {
        if (state.assignment?.id === assignment.id) state.assignment.student_feedback_request = null;
        deps.alert(`Could not request feedback: ${failureText(error)}`);
    } finally {
        feedbackRequestsInFlight.delete(assignment.id);
        deps.renderHeader();
    }
}

/** After a persisted save: new writing after the request answers it, so the button offers a new one. */
export function clearAnsweredFeedbackRequest(deps: FeedbackDeps, assignmentId: string, activityAt: Date | number | string): void {
    const assignment = deps.state.assignment;
    if (!assignment || assignment.id !== assignmentId || !hasRequest(assignment)) return;
    const requestedAt = Date.parse(String((assignment.student_feedback_request as Record<string, Json>).requested_at ?? ""));
    const activity = activityAt instanceof Date ? activityAt.getTime() : typeof activityAt === "number" ? activityAt : Date.parse(activityAt);
    if (!Number.isFinite(requestedAt) || !Number.isFinite(activity) || activity <= requestedAt) return;
    setRequestEverywhere(deps.state, assignmentId, null);
    deps.renderHeader();
}
