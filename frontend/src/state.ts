// The page's one state object, created when the script starts and changed in place, and the
// shapes of the records the core sends that the page reads.
import type { Json } from "./bridge";
import type { TimerId } from "./clock";

type Timer = TimerId | null;

/** The weekdays of a weekly window, Monday first as the record lists them. */
export interface ActiveDays {
    monday: boolean;
    tuesday: boolean;
    wednesday: boolean;
    thursday: boolean;
    friday: boolean;
    saturday: boolean;
    sunday: boolean;
}

export interface AssignmentWindow {
    label?: string;
    days: Partial<ActiveDays>;
    end_date?: string | null;
    start_hour: number;
    start_minute: number;
    end_hour: number;
    end_minute: number;
}

export interface StudentAccessRequest {
    student_name?: string | null;
    requested_at?: string | null;
    note?: string | null;
    [key: string]: Json | undefined;
}

/** An assignment as the core sends it; the page reads these members and carries the rest. */
export interface Assignment {
    id: string;
    title?: string;
    course?: string;
    classroom_id?: string | null;
    classroom_name?: string | null;
    prompt?: string;
    instructions?: string;
    windows?: AssignmentWindow[];
    policy?: Record<string, Json | undefined>;
    editor_policy?: Record<string, Json | undefined>;
    browser_policy?: Record<string, Json | undefined>;
    linked_assignment_ids?: string[];
    reference_documents?: Array<Record<string, Json | undefined>>;
    rubric?: Json;
    student_feedback?: Json;
    student_access_request?: StudentAccessRequest | null;
    student_feedback_request?: Json;
    temporary_access_until?: string | null;
    student_temporary_access_until?: Record<string, string>;
    access_revoked?: boolean;
    [key: string]: unknown;
}

export interface Membership {
    classroom_id?: string | null;
    classroom_name?: string | null;
    join_code?: string | null;
    student_name?: string | null;
    [key: string]: Json | undefined;
}

export interface BootstrapPayload {
    assignments: Assignment[];
    memberships: Membership[];
    app_version?: string;
    app_release_id?: string;
    input_monitoring?: string;
    hid_active?: boolean;
}

export function createState() {
    return {
        // launcher and bootstrap
        bootstrap: null as BootstrapPayload | null,
        selectedClassroomId: "",
        bootstrapRefreshTimer: null as Timer,
        bootstrapSyncTimer: null as Timer,
        bootstrapSyncInFlight: false,
        bootstrapRealtimeSources: new Map<string, unknown>(),
        bootstrapRealtimeKey: "",
        // Beside the table: assignments with an access request or a feedback request in flight,
        // and the number of the latest bootstrap load (only its answer is applied).
        accessRequestsInFlight: new Set<string>(),
        feedbackRequestsInFlight: new Set<string>(),
        bootstrapLoadSeq: 0,
        // open assignment
        assignment: null as Assignment | null,
        assignmentNavigationToken: 0,
        scheduleOpen: false,
        sessionEndAt: null as Date | null,
        inputAllowed: false,
        backendReachable: false,
        windowFocused: true,
        assignmentEnvironmentKey: "",
        assignmentRefreshTimer: null as Timer,
        assignmentRefreshInFlight: false,
        heartbeatTimer: null as Timer,
        inputCreditTimer: null as Timer,
        sessionTimer: null as Timer,
        assignmentRealtime: null as unknown,
        assignmentRealtimeKey: "",
        // focus and lockdown
        focusBlurTimer: 0,
        pendingFocusEvents: [] as unknown[],
        lockdownViolationInFlight: false,
        // document and edit history
        editorView: null as unknown,
        isDirty: false,
        currentMarkdown: "",
        pendingDocHistory: [] as unknown[],
        lastDocHistoryT: 0,
        replaySessionStartedAtMs: 0,
        lastTypingAtMs: 0,
        lastEditorActivityAtMs: 0,
        // saving and publishing
        saveTimer: null as Timer,
        saveInFlight: false,
        saveQueued: false,
        localDraftTimer: null as Timer,
        editorSnapshotTimer: 0,
        liveTextPublishTimer: null as Timer,
        liveTextPublishInFlight: false,
        liveTextPublishQueued: false,
        lastReplayPublishAtMs: 0,
        liveHistoryAck: {
            assignmentId: "",
            acceptedHistoryCount: 0,
            latestHistoryT: 0,
            needsCheckpoint: true,
            lastCheckpointAtMs: 0,
            entriesSinceCheckpoint: 0,
        },
        // session records
        urlHistory: [] as unknown[],
        violations: [] as unknown[],
        // feedback
        feedbackAnnotationFingerprint: "",
        resolvedFeedbackAnnotationKeys: new Set<string>(),
        feedbackExpanded: false,
        // resources pane and study browser
        browserOpen: false,
        browserPage: null as unknown,
        currentUrl: null as string | null,
        currentUrlTitle: null as string | null,
        browserHistory: [] as string[],
        browserHistoryIndex: -1,
        browserLoading: false,
        browserStatus: "Browser idle.",
        browserViewportFrame: 0,
        browserNativeVisible: false,
        browserHideInFlight: false,
        linkedReferences: [] as unknown[],
        activeReferenceAssignmentId: null as string | null,
        activeReferenceDocumentId: null as string | null,
        activeResourceTab: "web" as string | null,
        referenceDocumentObjectUrls: new Map<string, string>(),
        referencePdfZoomPercent: 110,
        // editor view
        editorPreferences: null as unknown,
        editorZoom: 1,
        editorZoomApplied: 1,
        editorZoomWheelDelta: 0,
        gestureZoomBaseline: 1,
        editorZoomMetrics: null as unknown,
        editorChromeTimer: 0,
        editorSpellcheckObserver: null as unknown,
        editorSpellcheckTimer: 0,
        editorSpellcheckRequestId: 0,
        wordCount: 0,
        charCount: 0,
        internalClipboardSlice: null as unknown,
        internalClipboardText: "",
        exportMenuOpen: false,
        highlightMenuOpen: false,
        selectedHighlightColor: "#fff2a8",
        linkEditor: null as unknown,
    };
}

export type PageState = ReturnType<typeof createState>;

export const TYPING_WINDOW_MS = 1200;
export const EDITOR_ACTIVE_WINDOW_MS = 1800;

/** A document change within the last 1.2 s of the monotonic clock. */
export function isActivelyTyping(state: PageState, now = performance.now()): boolean {
    return state.lastTypingAtMs > 0 && now - state.lastTypingAtMs < TYPING_WINDOW_MS;
}

/** A change of the document, the selection or the stored marks within the last 1.8 s. */
export function isEditorActive(state: PageState, now = performance.now()): boolean {
    return state.lastEditorActivityAtMs > 0 && now - state.lastEditorActivityAtMs < EDITOR_ACTIVE_WINDOW_MS;
}
