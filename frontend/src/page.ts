// The context every module of the page receives: the one state object, the element table,
// the clock, the debug log, the command bridge, and the operations one module offers the
// others. `main.ts` builds it once and each module fills in the operations it owns.
import { invoke_command, listen_event, type BridgeEvent, type Unlisten } from "./bridge";
import { createSystemClock, type Clock } from "./clock";
import { logDebugEvent, type DebugDetails } from "./debug";
import { lookUpElements, type Elements } from "./elements";
import type { EditorActions } from "./editor/context";
import { createState, type PageState } from "./state";

export type Invoke = <T = unknown>(command: string, args?: Record<string, unknown>) => Promise<T>;
export type Listen = <T = unknown>(event: string, handler: (event: BridgeEvent<T>) => void) => Promise<Unlisten>;
export type Log = (event: string, details?: DebugDetails) => void;

export interface CloseOptions {
    /** Send the close record to the core. */
    recordClose?: boolean;
    /** Mark that opening the assignment again needs the teacher's permission. */
    markRejoin?: boolean;
}

/**
 * Operations that cross module borders. Each starts as a harmless stand-in and is replaced by
 * the module that owns it when `main.ts` wires the page, so a module calls another only
 * through here and tests put their own in.
 */
export interface PageActions extends EditorActions {
    // launcher and top bar
    renderLauncher(): void;
    renderViews(): void;
    renderVersionPill(): void;
    toggleDarkMode(): void;
    // events of the core
    handleLockdownViolation(payload: unknown): void;
    // workspace session flow
    loadAssignment(assignmentId: string): Promise<void>;
    closeAssignment(options?: CloseOptions): Promise<void>;
    releaseAssignmentSession(assignmentId?: string | null): Promise<void> | void;
    renderAssignmentHeader(): void;
    updateAccessStatus(): void;
    refreshBootstrapStreams(): void;
    closeAssignmentStream(): void;
    /** The text shown when an assignment cannot be opened now. */
    accessMessage(assignment: import("./state").Assignment): string;
    // resources pane
    renderResourcesPane(): void;
    requestBrowserPlacement(): void;
    // saving
    /** Marks the document dirty and schedules a save (which carries the visits and violations). */
    markDirtyAndScheduleSave(): void;
    /** Shows a text in the workspace's one-line status `#save-status`. */
    setSaveStatus(text: string): void;
    refreshActiveAssignment(): Promise<void>;
    // feedback
    renderFeedbackPanel(): void;
    renderFeedbackRequestButton(): void;
    /** Reads the notes this student resolved in this assignment from local storage. */
    loadResolvedFeedbackKeys(assignmentId: string): void;
    /** After a persisted save: writing newer than the feedback request answers it. */
    clearAnsweredFeedbackRequest(assignmentId: string, activityAt: Date | number | string): void;
    // editor
    refreshRunningHeaders(): void;
    scheduleSpellCheck(options?: { immediate?: boolean }): void;
    /** Cancels the waiting check, drops the answers on their way and removes the underlines. */
    clearSpellCheck(): void;
}

export interface Page {
    state: PageState;
    elements: Elements;
    clock: Clock;
    log: Log;
    invoke: Invoke;
    listen: Listen;
    actions: PageActions;
    /** Document and window of the page (tests give a jsdom one). */
    document: Document;
    window: Window & typeof globalThis;
}

export function standInActions(): PageActions {
    return {
        renderLauncher: () => undefined,
        renderViews: () => undefined,
        renderVersionPill: () => undefined,
        toggleDarkMode: () => undefined,
        handleLockdownViolation: () => undefined,
        loadAssignment: async () => {
            throw "Opening assignments is not available in this build.";
        },
        closeAssignment: async () => undefined,
        releaseAssignmentSession: () => undefined,
        renderAssignmentHeader: () => undefined,
        updateAccessStatus: () => undefined,
        refreshBootstrapStreams: () => undefined,
        closeAssignmentStream: () => undefined,
        accessMessage: () => "This assignment is not open right now.",
        renderResourcesPane: () => undefined,
        requestBrowserPlacement: () => undefined,
        markDirtyAndScheduleSave: () => undefined,
        setSaveStatus: () => undefined,
        refreshActiveAssignment: async () => undefined,
        renderFeedbackPanel: () => undefined,
        renderFeedbackRequestButton: () => undefined,
        loadResolvedFeedbackKeys: () => undefined,
        clearAnsweredFeedbackRequest: () => undefined,
        refreshRunningHeaders: () => undefined,
        scheduleSpellCheck: () => undefined,
        clearSpellCheck: () => undefined,
    };
}

/** The page's context over the real window, bridge and clock. */
export function createPage(overrides: Partial<Page> = {}): Page {
    const doc = overrides.document ?? document;
    return {
        state: createState(),
        elements: lookUpElements(doc),
        clock: createSystemClock(),
        log: logDebugEvent,
        invoke: invoke_command as Invoke,
        listen: listen_event as Listen,
        actions: standInActions(),
        document: doc,
        window: (doc.defaultView ?? window) as Window & typeof globalThis,
        ...overrides,
    };
}
