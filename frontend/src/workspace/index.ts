// Wires the workspace into the page: the session flow, the save and publish schedules,
// focus handling and the event streams, with the operations other modules call through
// `page.actions`.
import { lazyEditorPort } from "../editor/loader";
import { isWindowActive } from "../editor/permissions";
import type { Page } from "../page";
import { isEditorActive, type Assignment } from "../state";
import { addTestHook } from "../testhooks";
import { windowText } from "../launcher/rules";
import { studentKey, studentName } from "../text";
import { mergeInputStatus as mergeAnswerInputStatus } from "../version";
import { accessMessage } from "./access";
import { createFocusHandling, type LockdownViolationPayload } from "./focus";
import { builtInBackendOrigin } from "./origin";
import { createRealtime, type EventStream } from "./realtime";
import { createSchedules } from "./schedules";
import { createSession } from "./session";

export const PRINT_BLOCKED = "Printing is disabled for this assignment.";

/** What the workspace needs from the launcher and the rest of the page. */
export interface WorkspaceDeps {
    refreshBootstrap(): Promise<void>;
    syncBootstrap(rethrow: boolean): Promise<void>;
    renderVersionPill(): void;
    resources?: {
        afterLoad(answer: never): void;
        afterRefresh(changed: boolean, linkedChanged: boolean): void;
        afterClose(): void;
        renderHeaderExtras(): void;
    };
}

export function installWorkspace(page: Page, deps: WorkspaceDeps) {
    const { state, elements: el, clock, actions } = page;
    const doc = page.document;
    const win = page.window;
    const hidden = () => doc.visibilityState === "hidden" || doc.hidden === true;
    const hasFocus = () => doc.hasFocus();
    const currentStudentName = () =>
        studentName(state.bootstrap?.memberships ?? [], state.selectedClassroomId, el.studentName?.value ?? "");
    // The editor's code loads after the launcher's first frame; an open waits for it.
    const editor = lazyEditorPort(page);

    /** Takes the input-status fields of a load, refresh or save answer into the held bootstrap. */
    function mergeInputStatus(answer: unknown): void {
        if (mergeAnswerInputStatus(state.bootstrap, answer)) deps.renderVersionPill();
    }

    let session!: ReturnType<typeof createSession>;
    const schedules = createSchedules({
        state,
        clock,
        invoke: (command, args) => page.invoke(command, args),
        log: page.log,
        studentName: currentStudentName,
        studentKey: () => studentKey(currentStudentName()),
        hasEditor: editor.exists,
        snapshot: editor.snapshot,
        scheduleSnapshot: editor.scheduleSnapshot,
        plainText: editor.plainText,
        isWindowActive: () => isWindowActive(state, hidden()),
        saveStatus: () => el.saveStatus?.textContent ?? "",
        setSaveStatus: (text) => session.setSaveStatus(text),
        renderWritingState: () => session.renderWritingState(),
        updateAccessStatus: () => session.updateAccessStatus(),
        markBackendReachable: (reason) => session.markBackendReachable(reason),
        markBackendUnavailable: (reason) => session.markBackendUnavailable(reason),
        mergeInputStatus,
        afterPersistedSave: () => {
            if (state.assignment) actions.clearAnsweredFeedbackRequest(state.assignment.id, schedules.lastActivityAt());
        },
    });

    // The streams connect to the built-in origin; the automation build's tests may point
    // them at their own fake backend.
    let streamOrigin = builtInBackendOrigin;
    const realtime = createRealtime({
        state,
        log: page.log,
        get origin() {
            return typeof win.EventSource === "function" ? streamOrigin : "";
        },
        open: (url) => new win.EventSource(url) as unknown as EventStream,
        studentName: currentStudentName,
        takeAssignmentState: (answer, reason) => session.takeAssignmentState(answer, reason),
        handleAssignmentRemoved: (id) => session.handleAssignmentRemoved(id),
        refreshActiveAssignment: () => session.refreshActiveAssignment(),
        editorActive: () => isEditorActive(state, clock.mono()),
        syncBootstrap: () => void deps.syncBootstrap(false),
        markBackendUnavailable: (reason) => session.markBackendUnavailable(reason),
    });

    session = createSession({
        state,
        clock,
        invoke: (command, args) => page.invoke(command, args),
        log: page.log,
        elements: {
            sessionTimer: el.sessionTimer,
            editorPanel: el.editorPanel,
            editorLock: el.editorLock,
            writingState: el.writingState,
            saveStatus: el.saveStatus,
            assignmentTitle: el.assignmentTitle,
            assignmentMeta: el.assignmentMeta,
            assignmentContext: el.assignmentContext,
            assignmentKicker: el.assignmentKicker,
            assignmentPrompt: el.assignmentPrompt,
            refreshButton: el.refreshButton,
            closeButton: el.closeAssignmentButton,
            workspaceShell: el.workspaceShell,
            editorSurface: el.editor,
        },
        schedules,
        editor: {
            ...editor,
            create: (markdown) => editor.create(markdown),
        },
        hooks: {
            afterLoad: (answer) => {
                state.resolvedFeedbackAnnotationKeys = new Set();
                actions.loadResolvedFeedbackKeys(answer.assignment.id);
                deps.resources?.afterLoad(answer as never);
            },
            afterRefresh: (_answer, changed, linkedChanged) => deps.resources?.afterRefresh(changed, linkedChanged),
            afterClose: () => deps.resources?.afterClose(),
            renderHeaderExtras: () => {
                actions.renderFeedbackRequestButton();
                actions.renderFeedbackPanel();
                deps.resources?.renderHeaderExtras();
            },
            closeBootstrapStreams: realtime.closeBootstrapStreams,
            openAssignmentStream: realtime.openAssignmentStream,
            closeAssignmentStream: realtime.closeAssignmentStream,
        },
        studentName: currentStudentName,
        hidden,
        hasFocus,
        alert: (message) => win.alert(message),
        nextFrame: (run) => clock.nextFrame(run),
        renderLauncher: () => actions.renderLauncher(),
        renderViews: () => actions.renderViews(),
        refreshBootstrap: deps.refreshBootstrap,
        syncBootstrap: deps.syncBootstrap,
        mergeInputStatus,
        windowText: (assignment) => windowText(assignment, new Date(clock.wall()), studentKey(currentStudentName())),
    });

    const focus = createFocusHandling({
        state,
        clock,
        log: page.log,
        hidden,
        hasFocus,
        pollInputAllowed: (force) => session.pollInputAllowed(force),
        updateAccessStatus: () => session.updateAccessStatus(),
        flushDraftForBackgrounding: () => schedules.flushDraftForBackgrounding(),
        publishPresence: (options) => schedules.publishPresence(options),
        syncBootstrap: () => void deps.syncBootstrap(false),
        refreshBootstrap: () => void deps.refreshBootstrap().catch(() => undefined),
        refreshActiveAssignment: () => void session.refreshActiveAssignment(),
        markBackendUnavailable: (reason) => session.markBackendUnavailable(reason),
        closeAssignment: (options) => session.closeAssignment(options),
    });

    const printAllowed = () => state.assignment?.policy?.export_allowed === true;
    const showPrintBlocked = () => session.setSaveStatus(PRINT_BLOCKED);

    Object.assign(actions, {
        loadAssignment: (id: string) => session.loadAssignment(id),
        closeAssignment: (options?: { recordClose?: boolean; markRejoin?: boolean }) => session.closeAssignment(options),
        releaseAssignmentSession: (assignmentId?: string | null) =>
            session.releaseAssignmentSession(
                assignmentId ? (state.bootstrap?.assignments.find((a) => a.id === assignmentId) ?? { id: assignmentId }) : null,
            ),
        renderAssignmentHeader: () => session.renderAssignmentHeader(),
        updateAccessStatus: () => session.updateAccessStatus(),
        refreshBootstrapStreams: realtime.syncBootstrapStreams,
        closeAssignmentStream: realtime.closeAssignmentStream,
        accessMessage: (assignment: Assignment) => accessMessage(assignment, false, false),
        markDirtyAndScheduleSave: () => schedules.markDirtyAndSchedule(),
        setSaveStatus: (text: string) => session.setSaveStatus(text),
        refreshActiveAssignment: () => session.refreshActiveAssignment(),
        onDocumentChange: () => schedules.onDocumentChange(),
        scheduleSave: () => schedules.scheduleSave(),
        saveDocumentNow: () => schedules.saveDocumentNow(),
        renderWritingState: () => session.renderWritingState(),
        printAllowed,
        showPrintBlocked,
        handleLockdownViolation: (payload: unknown) =>
            void focus.handleLockdownViolation(payload as LockdownViolationPayload | null),
    });

    /** Handlers installed once, when the page starts. */
    function install(): void {
        if (el.saveStatus && !el.saveStatus.textContent) el.saveStatus.textContent = "Idle";
        el.closeAssignmentButton?.addEventListener("click", () => {
            void session.closeAssignment({ recordClose: true, markRejoin: true });
        });
        el.refreshButton?.addEventListener("click", () => void session.onRefreshButton());
        // The name travels with every save: a changed name is saved at once.
        el.studentName?.addEventListener("change", () => {
            if (!state.assignment) return;
            state.isDirty = true;
            actions.refreshRunningHeaders();
            void schedules.saveDocumentNow();
        });
        focus.install(win, doc);
        win.addEventListener("beforeprint", (event) => {
            if (printAllowed()) return;
            event.preventDefault();
            showPrintBlocked();
            clock.setTimeout(() => win.stop(), 0);
        });
        session.renderAssignmentHeader();
        session.updateAccessStatus();
        addTestHook(page, "workspace", () => ({ schedules, session, focus, realtime }));
        addTestHook(page, "setStreamOrigin", (origin) => {
            streamOrigin = String(origin ?? "");
        });
    }

    return { install, session, schedules, focus, realtime };
}
