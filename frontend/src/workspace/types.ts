// Shapes shared by the workspace modules: the clock they run on, the records the core
// answers and the entries and events they send back.

/** A timer handle as the clock hands it out. */
export type TimerHandle = ReturnType<typeof setTimeout> | number;

/**
 * The page's clock: a monotonic reading for spacing and deadlines, a wall-clock reading
 * for record times, and the timers. Tests pass a clock they advance by hand.
 */
export interface Clock {
    mono(): number;
    wall(): number;
    setTimeout(callback: () => void, ms: number): TimerHandle;
    clearTimeout(handle: TimerHandle | null | undefined): void;
    setInterval(callback: () => void, ms: number): TimerHandle;
    clearInterval(handle: TimerHandle | null | undefined): void;
}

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

export interface AssignmentPolicy {
    require_lockdown?: boolean;
    require_fullscreen?: boolean;
    require_permission_to_rejoin?: boolean;
    allow_offline_editing?: boolean;
    allow_dictation?: boolean;
    export_allowed?: boolean;
    [key: string]: unknown;
}

/** The assignment record, as far as the workspace reads it. */
export interface Assignment {
    id: string;
    title?: string;
    course?: string;
    classroom_id?: string | null;
    classroom_name?: string | null;
    prompt?: string;
    access_revoked?: boolean;
    policy?: AssignmentPolicy;
    browser_policy?: { browser_enabled?: boolean; home_url?: string; [key: string]: unknown };
    [key: string]: unknown;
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
