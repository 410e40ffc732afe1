// Whether the page can reach the backend, as its commands find out: a command that reached
// it marks it reachable, a background call that failed marks it unavailable. An open
// assignment that forbids offline editing locks while it is unavailable. The bootstrap,
// the session, the saves and the streams all mark it through these two.

export interface ReachabilityState {
    backendReachable: boolean;
    inputAllowed: boolean;
    assignment: { id: string; policy?: { allow_offline_editing?: unknown } } | null | unknown;
}

export interface Reachability {
    state: ReachabilityState;
    log(event: string, details: Record<string, unknown>): void;
    /** Renders the lock, the writing state and the time left again (and recomputes `inputAllowed`). */
    updateAccessStatus(): void;
}

interface OpenAssignment {
    id: string;
    policy?: { allow_offline_editing?: unknown };
}

const openAssignment = (state: ReachabilityState) => (state.assignment as OpenAssignment | null) ?? null;

/** The backend answered; logged and re-rendered only when it was unreachable before. */
export function markBackendReachable(r: Reachability, reason = "backend-reachable"): void {
    const was = r.state.backendReachable;
    r.state.backendReachable = true;
    if (was) return;
    r.log("backend.reachable", { reason, assignmentId: openAssignment(r.state)?.id ?? null });
    r.updateAccessStatus();
}

/**
 * A call to the backend failed. An open assignment that forbids offline editing stops
 * taking input at once; the change is logged when the backend was reachable before or
 * editing was just taken away, and the access status is always rendered again.
 */
export function markBackendUnavailable(r: Reachability, reason = "backend-unavailable"): void {
    const { state } = r;
    const was = state.backendReachable;
    const before = state.inputAllowed;
    state.backendReachable = false;
    const open = openAssignment(state);
    if (open && open.policy?.allow_offline_editing === false) state.inputAllowed = false;
    if (was || before !== state.inputAllowed) r.log("backend.unavailable", { reason, assignmentId: open?.id ?? null });
    r.updateAccessStatus();
}
