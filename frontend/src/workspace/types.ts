// Shapes shared by the workspace modules: the records the core answers and the entries
// and events they send back.

import type { Clock, TimerId } from "../clock";
import type { Assignment } from "../state";

export type { Assignment, Clock };
/** A timer handle as the clock hands it out. */
export type TimerHandle = TimerId;

/** A command of the core: the JSON answer, or a rejection with the failure text. */
export type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

/** The page's debug log. */
export type Log = (event: string, details?: Record<string, unknown>) => void;

/** An edit-history entry as the recorder makes it; only `t` is read here. */
export interface HistoryEntry {
    t?: number;
    [key: string]: unknown;
}

/** A focus event of the live session. */
export interface FocusEvent {
    t: number;
    state: string;
    reason?: string;
}

/** The answer of `load_assignment`. */
export interface LoadedAssignment {
    assignment: Assignment;
    student_name?: string;
    markdown: string;
    doc_history_count?: number;
    doc_history_last_t_ms?: number;
    url_history?: unknown[];
    violations?: unknown[];
    browser_page?: unknown;
    current_url?: string | null;
    current_url_title?: string | null;
    linked_references?: unknown[] | null;
    schedule_open: boolean;
    session_end_at?: string | null;
    input_monitoring?: string;
    hid_active?: boolean;
}

/** The answer of `refresh_active_assignment`, and the data of a "student-assignment" event. */
export interface ActiveAssignmentState {
    assignment: Assignment;
    linked_references?: unknown[] | null;
    schedule_open: boolean;
    session_end_at?: string | null;
    input_monitoring?: string;
    hid_active?: boolean;
}

/** The answer of `save_document`. */
export interface SaveResult {
    status: string;
    persisted: boolean;
    schedule_open?: boolean;
    session_end_at?: string | null;
    hid_active?: boolean;
    input_monitoring?: string;
}
