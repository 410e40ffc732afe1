// Server-sent event streams from the backend: the launcher's streams tell it when a
// class changed, the assignment stream carries the teacher's changes to the open
// assignment at once. A stream is a shortcut only: when it cannot connect, the
// periodic refresh carries the same news, so a stream failure never locks the editor.
import type { ActiveAssignmentState, Assignment, Log } from "./types";
import type { PageState } from "../state";

export const BOOTSTRAP_STREAM_PATH = "/api/edu/student/bootstrap/realtime";
export const ASSIGNMENT_STREAM_PATH = "/api/edu/student/realtime";

/** The part of EventSource the streams use. */
export interface EventStream {
    addEventListener(type: string, listener: (event: { data?: unknown }) => void): void;
    close(): void;
}

export interface RealtimeEnv {
    state: PageState;
    log: Log;
    /** The backend origin the streams connect to; empty: no streams. */
    origin: string;
    /** Opens a stream; may throw. */
    open(url: string): EventStream;
    studentName(): string;
    takeAssignmentState(answer: ActiveAssignmentState, reason: string): Promise<void>;
    handleAssignmentRemoved(assignmentId: string): Promise<void>;
    refreshActiveAssignment(): Promise<void>;
    /** The student is typing or moving around the editor (background work waits). */
    editorActive?(): boolean;
    syncBootstrap(): void;
    markBackendUnavailable(reason: string): void;
}

interface Membership {
    classroom_id?: string;
    join_code?: string;
    student_name?: string;
}

function parse(data: unknown): Record<string, unknown> | null {
    if (typeof data !== "string") return null;
    try {
        const value: unknown = JSON.parse(data);
        return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
    } catch {
        return null;
    }
}

function streamUrl(origin: string, path: string, query: Record<string, string>): string {
    const url = new URL(path, origin);
    for (const [key, value] of Object.entries(query)) url.searchParams.set(key, value);
    return url.toString();
}

export type Realtime = ReturnType<typeof createRealtime>;

export function createRealtime(env: RealtimeEnv) {
    const { state } = env;
    const memberships = () => (state.bootstrap?.memberships ?? []) as Membership[];
    const bootstrapStreams = state.bootstrapRealtimeSources as Map<string, EventStream>;

    function closeBootstrapStreams(): void {
        for (const stream of bootstrapStreams.values()) stream.close();
        bootstrapStreams.clear();
        state.bootstrapRealtimeKey = "";
    }

    /** Brings the launcher's streams in line with the held memberships. */
    function syncBootstrapStreams(): void {
        const withCode = memberships().filter((m) => typeof m.join_code === "string" && m.join_code !== "");
        if (state.assignment || memberships().length === 0 || !env.origin) {
            closeBootstrapStreams();
            return;
        }
        const name = env.studentName();
        const key = withCode
            .map((m) => `${m.join_code}:${name}`)
            .sort()
            .join("|");
        if (key === state.bootstrapRealtimeKey) return;
        closeBootstrapStreams();
        state.bootstrapRealtimeKey = key;
        for (const m of withCode) {
            const joinCode = m.join_code as string;
            try {
                const stream = env.open(
                    streamUrl(env.origin, BOOTSTRAP_STREAM_PATH, { join_code: joinCode, student_name: name }),
                );
                stream.addEventListener("student-bootstrap-invalidated", () => env.syncBootstrap());
                stream.addEventListener("error", () => env.markBackendUnavailable("bootstrap-realtime-error"));
                bootstrapStreams.set(joinCode, stream);
            } catch (error) {
                env.markBackendUnavailable("bootstrap-realtime-unavailable");
                env.log("bootstrapRealtime.unavailable", { joinCode, error: String(error) });
            }
        }
    }

    function assignmentStreamKey(): string {
        const a = state.assignment as Assignment | null;
        if (!a) return "";
        const classroomId = state.selectedClassroomId || a.classroom_id || "";
        const joinCode = memberships().find((m) => m.classroom_id === classroomId)?.join_code ?? "";
        const name = env.studentName();
        if (!joinCode || !a.id || !name) return "";
        return `${joinCode}:${a.id}:${name}`;
    }

    function closeAssignmentStream(): void {
        (state.assignmentRealtime as EventStream | null)?.close();
        state.assignmentRealtime = null;
        state.assignmentRealtimeKey = "";
    }

    function openAssignmentStream(): void {
        const key = env.origin ? assignmentStreamKey() : "";
        if (key === state.assignmentRealtimeKey) return;
        closeAssignmentStream();
        if (!key) return;
        const a = state.assignment as Assignment;
        const assignmentId = a.id;
        const [joinCode] = key.split(":");
        state.assignmentRealtimeKey = key;
        try {
            const stream = env.open(
                streamUrl(env.origin, ASSIGNMENT_STREAM_PATH, {
                    join_code: joinCode,
                    assignment_id: assignmentId,
                    student_name: env.studentName(),
                }),
            );
            const isOpen = () => state.assignment?.id === assignmentId && state.assignmentRealtime === stream;
            stream.addEventListener("student-assignment", (event) => {
                const data = parse(event.data);
                const assignment = data?.assignment as Assignment | undefined;
                if (!data || !assignment || !isOpen() || assignment.id !== assignmentId) return;
                void env.takeAssignmentState(data as unknown as ActiveAssignmentState, "assignment-realtime-payload");
            });
            stream.addEventListener("student-assignment-invalidated", (event) => {
                const data = parse(event.data);
                if (!data || !isOpen() || data.assignment_id !== assignmentId) return;
                if (data.deleted === true) void env.handleAssignmentRemoved(assignmentId);
                else void env.refreshActiveAssignment();
            });
            // A broken stream says nothing certain about the backend: the refresh, which
            // goes through the core, decides whether it is reachable.
            stream.addEventListener("error", () => {
                if (isOpen() && !env.editorActive?.()) void env.refreshActiveAssignment();
            });
            state.assignmentRealtime = stream;
        } catch (error) {
            state.assignmentRealtimeKey = "";
            env.log("assignmentRealtime.unavailable", { assignmentId, joinCode, error: String(error) });
        }
    }

    return { syncBootstrapStreams, closeBootstrapStreams, openAssignmentStream, closeAssignmentStream };
}
