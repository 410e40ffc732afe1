// The launcher: the greeting, the class cards, the assignment rows of the chosen class, the
// join card, leaving a class and asking for access. Everything it draws comes from the held
// bootstrap payload, and every text from the backend is put in as text, never as markup.
import { holdBootstrap, syncBootstrapFromBackend } from "../bootstrap";
import { failureText } from "../bridge";
import { errorText } from "../debug";
import type { Page } from "../page";
import type { Assignment, BootstrapPayload, Membership } from "../state";
import { twoFrames } from "../clock";
import { normaliseName, studentKey, studentName } from "../text";
import { setButtonLabel, setTooltip } from "../ui";
import {
    classStatus,
    greeting,
    hasAccessRequest,
    isAssignmentOpenNow,
    kickerDate,
    membershipLine,
    orderText,
    promptExcerpt,
    rowLabel,
    windowText,
} from "./rules";

/** What the launcher needs beyond the page context. */
export interface LauncherOptions {
    /** Whether the assignment has resources for the pane (study browser, linked work, PDFs). */
    hasResources?(assignment: Assignment | null): boolean;
    alert?(message: string): void;
    confirm?(message: string): boolean;
}

export interface Launcher {
    renderLauncher(): void;
    renderViews(): void;
    renderHeader(): void;
    /** The name sent with every command that names the student. */
    currentStudentName(fallback?: boolean): string;
    /** The student part of local-storage keys. */
    currentStudentKey(): string;
    /** The page's access test at the clock's time. */
    isOpenNow(assignment: Assignment): boolean;
    windowText(assignment: Assignment): string;
    join(): Promise<void>;
    leave(classroomId: string): Promise<void>;
    requestAccess(assignmentId: string): Promise<void>;
    openAssignment(assignmentId: string, button: HTMLButtonElement | null): Promise<void>;
    showAllClasses(): void;
}

/** The row label as a style hook. */
const LABEL_STATES: Record<string, string> = {
    Start: "start",
    Closed: "closed",
    "Approval needed": "approval",
    Requested: "requested",
};

function make<K extends keyof HTMLElementTagNameMap>(
    doc: Document,
    tag: K,
    className = "",
    text?: string,
): HTMLElementTagNameMap[K] {
    const element = doc.createElement(tag);
    if (className) element.className = className;
    if (text !== undefined) element.textContent = text;
    return element;
}

export function installLauncher(page: Page, options: LauncherOptions = {}): Launcher {
    const { state, elements: el, clock } = page;
    const doc = page.document;
    const alert = options.alert ?? ((message: string) => page.window.alert(message));
    const confirm = options.confirm ?? ((message: string) => page.window.confirm(message));
    const hasResources = options.hasResources ?? (() => false);
    const now = () => new Date(clock.wall());

    const memberships = (): Membership[] => state.bootstrap?.memberships ?? [];
    const assignments = (): Assignment[] => state.bootstrap?.assignments ?? [];

    function currentStudentName(fallback = true): string {
        return studentName(memberships(), state.selectedClassroomId, el.studentName?.value ?? "", fallback);
    }
    const currentStudentKey = () => studentKey(currentStudentName());
    const isOpenNow = (assignment: Assignment) => isAssignmentOpenNow(assignment, now(), currentStudentKey());
    const windowTextOf = (assignment: Assignment) => windowText(assignment, now(), currentStudentKey());

    // What each list was last drawn from: a list whose content did not change is left as it
    // is, so that a redraw every few seconds never takes a button from under the pointer or
    // the keyboard focus, nor resets a row that is opening.
    const drawnFrom = new WeakMap<Element, string>();
    const unchanged = (list: Element, model: unknown) => {
        const key = JSON.stringify(model);
        if (drawnFrom.get(list) === key) return true;
        drawnFrom.set(list, key);
        return false;
    };

    const selectedMembership = () =>
        state.selectedClassroomId
            ? memberships().find((m) => m.classroom_id === state.selectedClassroomId)
            : undefined;

    // -- selection ------------------------------------------------------------------------

    function chooseClass(hadSelection: boolean): void {
        const list = memberships();
        if (state.selectedClassroomId && list.some((m) => m.classroom_id === state.selectedClassroomId)) return;
        const openClass = state.assignment?.classroom_id ?? "";
        if (!hadSelection && !openClass) {
            state.selectedClassroomId = "";
            return;
        }
        const withId = list.filter((m) => m.classroom_id);
        const pick =
            withId.find((m) => openClass && m.classroom_id === openClass) ??
            withId.find((m) => assignments().some((a) => a.classroom_id === m.classroom_id)) ??
            withId[0];
        state.selectedClassroomId = pick?.classroom_id ?? "";
    }

    // -- drawing ----------------------------------------------------------------------------

    function renderNameField(): void {
        const field = el.studentName;
        if (!field) return;
        const chosen = selectedMembership() ?? (state.selectedClassroomId ? undefined : memberships()[0]);
        const fromMembership = normaliseName(chosen?.student_name);
        if (fromMembership) {
            field.value = fromMembership;
            field.readOnly = true;
            field.placeholder = "Name set by teacher";
        } else {
            field.readOnly = false;
            field.placeholder = "Your full name";
        }
    }

    function renderHeader(): void {
        const membership = selectedMembership();
        if (membership) {
            el.launcherKicker?.classList.add("is-hidden");
            if (el.launcherHeading) el.launcherHeading.textContent = membership.classroom_name ?? "";
            if (el.launcherSubhead) {
                el.launcherSubhead.textContent = "";
                el.launcherSubhead.classList.add("is-hidden");
            }
        } else {
            const at = now();
            if (el.launcherKicker) {
                el.launcherKicker.textContent = kickerDate(at);
                el.launcherKicker.classList.remove("is-hidden");
            }
            if (el.launcherHeading) el.launcherHeading.textContent = greeting(at, currentStudentName(false));
            if (el.launcherSubhead) {
                el.launcherSubhead.textContent = "Pick a class to see what's open.";
                el.launcherSubhead.classList.remove("is-hidden");
            }
        }
        if (el.classroomCount) el.classroomCount.textContent = `${memberships().length} enrolled`;
    }

    function renderClassList(): void {
        const list = el.classroomList;
        if (!list) return;
        const model = state.selectedClassroomId
            ? null
            : memberships().map((m) => {
                  const own = assignments().filter((a) => a.classroom_id === m.classroom_id);
                  return [m.classroom_id, m.classroom_name, m.join_code, own.filter(isOpenNow).length, own.length];
              });
        if (unchanged(list, model)) return;
        list.replaceChildren();
        if (state.selectedClassroomId) return;
        if (memberships().length === 0) {
            list.append(make(doc, "div", "selection-empty", "You have not joined any classes yet."));
            return;
        }
        for (const membership of memberships()) {
            const id = membership.classroom_id ?? "";
            const own = assignments().filter((a) => a.classroom_id === id);
            const openNow = own.filter(isOpenNow).length;
            const card = make(doc, "div", "selection-card selection-card-shell");
            const select = make(doc, "button", "selection-card-button");
            select.type = "button";
            select.dataset.classroomSelect = id;
            const visual = make(doc, "span", "selection-card-visual");
            visual.setAttribute("aria-hidden", "true");
            visual.textContent = Array.from((membership.classroom_name ?? "").trim())[0]?.toUpperCase() ?? "";
            const meta = make(doc, "span", "selection-meta selection-meta-spread");
            meta.append(make(doc, "span", "selection-code", membership.join_code ?? ""));
            meta.append(make(doc, "span", "selection-status", classStatus(openNow, own.length)));
            select.append(visual, make(doc, "span", "selection-title", membership.classroom_name ?? ""), meta);
            const leave = make(doc, "button", "button-secondary small-button selection-card-action", "Leave");
            leave.type = "button";
            leave.dataset.classroomLeave = id;
            card.append(select, leave);
            list.append(card);
        }
    }

    function renderAssignmentList(): void {
        const stage = el.assignmentStage;
        const list = el.assignmentList;
        stage?.classList.toggle("is-hidden", !state.selectedClassroomId);
        if (!list) return;
        const own = assignments().filter((a) => a.classroom_id === state.selectedClassroomId);
        const model = state.selectedClassroomId
            ? own.map((a) => [
                  a.id,
                  a.title,
                  a.prompt,
                  a.course,
                  isOpenNow(a),
                  windowTextOf(a),
                  a.access_revoked,
                  a.student_access_request ?? null,
                  state.accessRequestsInFlight.has(a.id),
              ])
            : null;
        if (unchanged(list, model)) return;
        list.replaceChildren();
        if (!state.selectedClassroomId) return;
        if (el.assignmentStageSummary) {
            el.assignmentStageSummary.textContent = own.length ? "Choose one below" : "Waiting for your teacher";
        }
        if (own.length === 0) {
            list.append(make(doc, "div", "selection-empty", "No assignments are available in this class yet."));
            return;
        }
        own.forEach((assignment, index) => {
            const openable = isOpenNow(assignment);
            const requested = hasAccessRequest(assignment);
            const title = assignment.title ?? "";
            const row = make(doc, "div", "assignment-row-shell");
            const open = make(doc, "button", "selection-card selection-card-assignment");
            open.type = "button";
            open.dataset.assignmentOpen = assignment.id;
            if (!openable) {
                open.classList.add("is-disabled");
                open.disabled = true;
            }
            const main = make(doc, "span", "assignment-row-main");
            main.append(
                make(doc, "span", "selection-title", title),
                make(doc, "span", "selection-meta", promptExcerpt(assignment.prompt) || (assignment.course ?? "")),
                make(doc, "span", "assignment-window", windowTextOf(assignment)),
            );
            const label = rowLabel(assignment, openable);
            const pill = make(doc, "span", "assignment-open-pill", label);
            pill.dataset.state = LABEL_STATES[label] ?? "closed";
            open.append(make(doc, "span", "assignment-order", orderText(index)), main, pill);
            if (openable) {
                setTooltip(open, `open ${title}`, `Open ${title}`);
            } else {
                const tooltip = requested ? "request pending" : "assignment closed";
                setTooltip(open, tooltip, "This assignment is not open right now.");
            }
            row.append(open);
            if (!openable) {
                const actions = make(doc, "div", "assignment-row-actions");
                const inFlight = state.accessRequestsInFlight.has(assignment.id);
                const label = requested ? "Request sent" : inFlight ? "Requesting..." : "Request access";
                const button = make(doc, "button", "button-secondary small-button assignment-request-button", label);
                button.type = "button";
                button.dataset.assignmentRequest = assignment.id;
                button.disabled = requested || inFlight;
                actions.append(button);
                if (requested) {
                    const note = assignment.student_access_request?.requested_at
                        ? "Teacher has your request."
                        : "Waiting for teacher approval.";
                    actions.append(make(doc, "span", "assignment-request-meta", note));
                }
                row.append(actions);
            }
            list.append(row);
        });
    }

    function renderViews(): void {
        const open = state.assignment;
        const resources = hasResources(open);
        if (open && !resources) state.browserOpen = false;
        const paneOpen = !!open && resources && state.browserOpen;
        doc.body.dataset.appView = open
            ? paneOpen
                ? "workspace-browser"
                : "workspace"
            : state.selectedClassroomId
              ? "assignments"
              : "classes";
        el.assignmentLauncher?.classList.toggle("is-hidden", !!open);
        el.workspaceShell?.classList.toggle("is-hidden", !open);
        el.classroomStage?.classList.toggle("is-hidden", !!state.selectedClassroomId);
        el.browserShell?.classList.toggle("is-hidden", !paneOpen);
        el.workspaceShell?.classList.toggle("browser-open", paneOpen);
        el.browserDivider?.classList.toggle("is-hidden", !paneOpen);
        const toggle = el.toggleBrowserButton;
        if (toggle) {
            toggle.classList.toggle("is-hidden", !resources);
            setButtonLabel(toggle, state.browserOpen ? "Hide resources" : "Open resources");
        }
        if (el.browserHide) setButtonLabel(el.browserHide, "Hide resources");
        el.sessionTimer?.classList.toggle("is-hidden", !open);
        page.actions.requestBrowserPlacement();
    }

    function renderLauncher(): void {
        const hadSelection = !!state.selectedClassroomId;
        chooseClass(hadSelection);
        renderNameField();
        el.leaveClassButton?.classList.toggle("is-hidden", !state.selectedClassroomId);
        if (el.membershipsLauncher) {
            el.membershipsLauncher.replaceChildren(
                ...memberships().map((m) => make(doc, "div", "muted", membershipLine(m))),
            );
        }
        renderClassList();
        renderAssignmentList();
        renderHeader();
        renderViews();
        page.actions.refreshBootstrapStreams();
    }

    // -- actions ----------------------------------------------------------------------------

    async function join(): Promise<void> {
        const button = el.joinButton;
        const code = (el.joinCode?.value ?? "").trim();
        const hasMemberships = memberships().length > 0;
        const name = hasMemberships
            ? currentStudentName(false)
            : (el.studentName?.value ?? "").replace(/\s+/g, " ").trim();
        if (!code) return alert("Please enter a classroom code");
        if (!name) return alert("Please enter your name");
        if (!hasMemberships && name.split(" ").length < 2) return alert("Please enter your first and last name");
        const label = button?.textContent ?? "Join";
        if (button) {
            button.disabled = true;
            button.textContent = "Joining...";
        }
        try {
            await twoFrames(clock);
            const answer = await page.invoke<BootstrapPayload>("join_classroom", {
                request: { code, student_name: name },
            });
            holdBootstrap(page, answer);
            if (el.joinCode) el.joinCode.value = "";
            renderLauncher();
        } catch (failure) {
            alert(`Failed to join classroom: ${failureText(failure)}`);
        } finally {
            if (button) {
                button.disabled = false;
                button.textContent = label;
            }
        }
    }

    async function leave(classroomId: string): Promise<void> {
        if (!classroomId) return;
        const membership = memberships().find((m) => m.classroom_id === classroomId);
        if (!confirm(`Leave ${membership?.classroom_name || "this class"}?`)) return;
        const kept = state.bootstrap;
        const keptSelection = state.selectedClassroomId;
        if (state.assignment && state.assignment.classroom_id === classroomId) {
            void page.actions.closeAssignment({ recordClose: true, markRejoin: false });
        }
        if (kept) {
            holdBootstrap(page, {
                ...kept,
                memberships: kept.memberships.filter((m) => m.classroom_id !== classroomId),
                assignments: kept.assignments.filter((a) => a.classroom_id !== classroomId),
            });
        }
        if (state.selectedClassroomId === classroomId) state.selectedClassroomId = "";
        renderLauncher();
        try {
            const answer = await page.invoke<BootstrapPayload>("leave_classroom", {
                request: { classroom_id: classroomId },
            });
            holdBootstrap(page, answer);
            renderLauncher();
        } catch (failure) {
            if (kept) holdBootstrap(page, kept);
            state.selectedClassroomId = keptSelection;
            renderLauncher();
            alert(`Could not leave class: ${failureText(failure)}`);
        }
    }

    async function requestAccess(assignmentId: string): Promise<void> {
        const assignment = assignments().find((a) => a.id === assignmentId);
        if (!assignment || hasAccessRequest(assignment) || state.accessRequestsInFlight.has(assignmentId)) return;
        state.accessRequestsInFlight.add(assignmentId);
        renderAssignmentList();
        try {
            const answer = await page.invoke<BootstrapPayload>("request_assignment_access", {
                request: { assignment_id: assignmentId, student_name: currentStudentName(), note: "" },
            });
            state.accessRequestsInFlight.delete(assignmentId);
            holdBootstrap(page, answer);
            renderLauncher();
            void syncBootstrapFromBackend(page);
        } catch (failure) {
            state.accessRequestsInFlight.delete(assignmentId);
            renderAssignmentList();
            alert(`Could not request access: ${failureText(failure)}`);
        } finally {
            state.accessRequestsInFlight.delete(assignmentId);
        }
    }

    async function openAssignment(assignmentId: string, button: HTMLButtonElement | null): Promise<void> {
        const assignment = assignments().find((a) => a.id === assignmentId);
        if (!assignment) return;
        if (!isOpenNow(assignment)) {
            page.log("loadAssignment.blockedClosedClient", { assignmentId });
            alert(page.actions.accessMessage(assignment));
            return;
        }
        const pill = button?.querySelector(".assignment-open-pill") ?? null;
        const label = pill?.textContent ?? "";
        if (button) {
            button.disabled = true;
            button.classList.add("is-loading");
        }
        if (pill) pill.textContent = "Opening...";
        try {
            await page.actions.loadAssignment(assignmentId);
        } catch (failure) {
            page.log("loadAssignment.failedFromLauncher", { assignmentId, error: errorText(failure) });
            if (button) {
                button.disabled = false;
                button.classList.remove("is-loading");
            }
            if (pill) pill.textContent = label;
            alert(`Could not open this assignment right now: ${failureText(failure)}`);
            return;
        }
        // Opened: the row is ready again for when the launcher shows it after the close (the
        // list is redrawn only when its content changes).
        if (button) {
            button.disabled = false;
            button.classList.remove("is-loading");
        }
        if (pill) pill.textContent = label;
    }

    function showAllClasses(): void {
        state.assignmentNavigationToken += 1;
        state.assignment = null;
        page.actions.closeAssignmentStream();
        state.selectedClassroomId = "";
        state.inputAllowed = false;
        state.scheduleOpen = false;
        state.sessionEndAt = null;
        void page.actions.releaseAssignmentSession(null);
        page.actions.renderAssignmentHeader();
        renderLauncher();
    }

    // -- handlers ---------------------------------------------------------------------------

    el.joinButton?.addEventListener("click", () => void join());
    el.changeClassButton?.addEventListener("click", showAllClasses);
    el.leaveClassButton?.addEventListener("click", () => void leave(state.selectedClassroomId));
    el.studentName?.addEventListener("input", () => {
        if (state.assignment) return;
        renderHeader();
        page.actions.refreshRunningHeaders();
    });
    el.classroomList?.addEventListener("click", (event) => {
        const target = event.target as Element | null;
        const leaveButton = target?.closest<HTMLElement>("[data-classroom-leave]");
        if (leaveButton) return void leave(leaveButton.dataset.classroomLeave ?? "");
        const select = target?.closest<HTMLElement>("[data-classroom-select]");
        if (select) {
            state.selectedClassroomId = select.dataset.classroomSelect ?? "";
            renderLauncher();
        }
    });
    el.assignmentList?.addEventListener("click", (event) => {
        const target = event.target as Element | null;
        const request = target?.closest<HTMLButtonElement>("[data-assignment-request]");
        if (request) return void requestAccess(request.dataset.assignmentRequest ?? "");
        const open = target?.closest<HTMLButtonElement>("[data-assignment-open]");
        if (open && !open.disabled) void openAssignment(open.dataset.assignmentOpen ?? "", open);
    });

    return {
        renderLauncher,
        renderViews,
        renderHeader,
        currentStudentName,
        currentStudentKey,
        isOpenNow,
        windowText: windowTextOf,
        join,
        leave,
        requestAccess,
        openAssignment,
        showAllClasses,
    };
}
