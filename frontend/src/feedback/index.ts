// Wires the feedback panel, the feedback request button and the support form into the page.
import { failureText } from "../bridge";
import { loadedEditing } from "../editor/loader";
import type { Page } from "../page";
import { storage } from "../storage";
import { studentKey, studentName } from "../text";
import { setTooltip } from "../ui";
import {
    clearAnsweredFeedbackRequest,
    feedbackButtonView,
    readResolvedKeys,
    requestFeedback,
    resolvedKeysStorageKey,
    resolveFeedbackAnnotation,
    type FeedbackDeps,
    type FeedbackState,
} from "./actions";
import { renderFeedbackPanel } from "./panel";
import { readSupportForm, supportMailtoUrl } from "./support";

declare global {
    const __INKWARDEN_SUPPORT_EMAIL__: string;
}

/** The built-in support address, the same one the core accepts links for. */
export const SUPPORT_EMAIL: string = typeof __INKWARDEN_SUPPORT_EMAIL__ === "string" ? __INKWARDEN_SUPPORT_EMAIL__ : "";

/** The name the page sends with every command that names the student. */
export function currentStudentName(page: Page, fallback = true): string {
    const memberships = (page.state.bootstrap?.memberships ?? []) as Parameters<typeof studentName>[0];
    return studentName(memberships, page.state.selectedClassroomId, page.elements.studentName?.value ?? "", fallback);
}

export interface FeedbackModule {
    renderPanel(): void;
    renderRequestButton(): void;
    loadResolvedKeys(assignmentId: string): void;
    clearAnsweredRequest(assignmentId: string, activityAt: Date | number | string): void;
}

export function installFeedback(page: Page): FeedbackModule {
    const { state, elements } = page;
    const feedbackState = state as unknown as FeedbackState;

    const focusEditor = () => (state.editorView as { focus?: () => void } | null)?.focus?.();

    const renderPanel = () => {
        const panel = elements.assignmentFeedback;
        if (!panel) return;
        renderFeedbackPanel(
            panel,
            {
                assignment: state.assignment,
                feedbackExpanded: state.feedbackExpanded,
                resolvedFeedbackAnnotationKeys: state.resolvedFeedbackAnnotationKeys,
            },
            {
                // The annotations live in an open document, whose editor's code is loaded by then.
                syncEditorAnnotations: (open) => {
                    if (!state.assignment) state.feedbackAnnotationFingerprint = "";
                    return loadedEditing(page)?.syncEditorAnnotations(open) ?? [];
                },
                currentPlainText: () => loadedEditing(page)?.currentPlainText() ?? "",
            },
        );
    };

    const renderRequestButton = () => {
        const button = elements.requestFeedbackButton;
        if (!button) return;
        const view = feedbackButtonView(feedbackState.assignment);
        button.textContent = view.text;
        button.disabled = view.disabled;
        setTooltip(button, view.tooltip, view.title);
    };

    const deps: FeedbackDeps = {
        state: feedbackState,
        storage: storage(),
        invoke: (command, args) => page.invoke(command, args),
        log: (event, details) => page.log(event, details as never),
        studentName: () => currentStudentName(page),
        studentKey: () => studentKey(currentStudentName(page)),
        wallNow: () => new Date(page.clock.wall()),
        alert: (message) => page.window.alert(message),
        prompt: (message, value) => page.window.prompt(message, value),
        setSaveStatus: (text) => {
            if (elements.saveStatus) elements.saveStatus.textContent = text;
        },
        renderPanel,
        renderHeader: () => page.actions.renderAssignmentHeader(),
        focusEditor,
        refreshActiveAssignment: () => page.actions.refreshActiveAssignment(),
        applyBootstrap: (payload) => {
            if (payload && typeof payload === "object") state.bootstrap = payload as typeof state.bootstrap;
        },
    };

    elements.assignmentFeedback?.addEventListener("click", (event) => {
        const target = event.target as Element | null;
        const resolve = target?.closest("[data-feedback-resolve]");
        if (resolve) {
            void resolveFeedbackAnnotation(deps, resolve.getAttribute("data-feedback-resolve") ?? "");
            return;
        }
        if (target?.closest("[data-feedback-toggle]")) {
            state.feedbackExpanded = !state.feedbackExpanded;
            renderPanel();
            if (!state.feedbackExpanded) focusEditor();
        }
    });
    elements.requestFeedbackButton?.addEventListener("click", () => void requestFeedback(deps));

    installSupportForm(page);

    return {
        renderPanel,
        renderRequestButton,
        loadResolvedKeys: (assignmentId) => {
            state.resolvedFeedbackAnnotationKeys = readResolvedKeys(
                storage(),
                resolvedKeysStorageKey(assignmentId, studentKey(currentStudentName(page))),
            );
        },
        clearAnsweredRequest: (assignmentId, activityAt) => clearAnsweredFeedbackRequest(deps, assignmentId, activityAt),
    };
}

function installSupportForm(page: Page): void {
    const { elements, state } = page;
    const modal = elements.feedbackModal;
    const form = elements.feedbackForm;
    if (!modal || !form) return;
    for (const address of modal.querySelectorAll(".support-address")) address.textContent = SUPPORT_EMAIL;
    const close = () => {
        modal.classList.add("is-hidden");
        form.reset();
        page.actions.requestBrowserPlacement();
    };
    elements.feedbackButton?.addEventListener("click", () => {
        modal.classList.remove("is-hidden");
        page.actions.requestBrowserPlacement();
    });
    elements.feedbackClose?.addEventListener("click", close);
    elements.feedbackCancel?.addEventListener("click", close);
    modal.addEventListener("click", (event) => {
        if (event.target === modal) close();
    });
    form.addEventListener("submit", (event) => {
        event.preventDefault();
        const data = new FormData(form);
        const fields = readSupportForm({
            category: data.get("category"),
            subject: data.get("subject"),
            message: data.get("message"),
            replyTo: data.get("reply_to"),
        });
        if (!fields.subject || !fields.message) {
            page.window.alert("Add both a subject and message before sending feedback.");
            return;
        }
        const membership = (state.bootstrap?.memberships ?? []).find(
            (m) => (m as { classroom_id?: string }).classroom_id === state.selectedClassroomId,
        ) as { classroom_name?: string } | undefined;
        const assignment = state.assignment as { id?: string; title?: string } | null;
        const url = supportMailtoUrl(SUPPORT_EMAIL, fields, {
            student: currentStudentName(page),
            className: state.selectedClassroomId ? (membership?.classroom_name ?? "") : "",
            assignmentTitle: assignment?.title ?? "",
            assignmentId: assignment?.id ?? "",
            view: assignment ? "workspace" : "launcher",
        });
        close();
        page.invoke("open_support_email", { mailtoUrl: url }).catch((error) => {
            page.log("feedback.nativeEmailFallback", { error: failureText(error) });
            // The main view never navigates away from the page, so the student gets the
            // address to copy into a mail program by hand.
            page.window.prompt(
                `Your email app could not be opened. Send your message to ${SUPPORT_EMAIL}; the whole draft link is below.`,
                url,
            );
        });
    });
}
