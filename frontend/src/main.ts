// The page's entry: state, elements, handlers, then the asynchronous start-up.
import { refreshBootstrap, startBootstrapTimers, syncBootstrapFromBackend } from "./bootstrap";
import { createSystemClock } from "./clock";
import { errorText, installErrorHooks, logDebugEvent } from "./debug";
import { disableTextAssistance } from "./editor/assistance";
import { installEditorFrame } from "./editor/frame";
import { prefetchEditing, setEditingImport } from "./editor/loader";
import { installFeedback } from "./feedback";
import { installPageFind } from "./find/pagefind";
import { createPage } from "./page";
import { installResources, listenToBrowserEvents } from "./resources";
import { storage } from "./storage";
import { installTestHooks } from "./testhooks";
import { installLauncher } from "./launcher";
import { hasResources } from "./resources/model";
import { applyDarkMode, storedDarkMode, toggleDarkMode } from "./theme";
import { installFloatingTooltips, installPressedState, installTopBarRoom } from "./ui";
import { versionPill } from "./version";
import { installWorkspace } from "./workspace";

/** How long the shell stays hidden at most while the start waits for the core's first answer. */
const START_ANSWER_WAIT_MS = 3000;

export const pageLanguage =
    document.documentElement.lang || (typeof navigator !== "undefined" && navigator.language) || "en-US";

const clock = createSystemClock();
const page = createPage({ clock });
const { state, elements } = page;
installTestHooks(page, clock);

const feedback = installFeedback(page);
Object.assign(page.actions, {
    renderFeedbackPanel: feedback.renderPanel,
    renderFeedbackRequestButton: feedback.renderRequestButton,
    loadResolvedFeedbackKeys: feedback.loadResolvedKeys,
    clearAnsweredFeedbackRequest: feedback.clearAnsweredRequest,
});
// The editor's code is a chunk of its own: the launcher's first frame does without it.
setEditingImport(page, () => import("./editing").then(({ installEditing }) => installEditing(page, pageLanguage)));
const resources = installResources(page);

function renderVersionPill(): void {
    const pill = elements.appVersion;
    if (!pill) return;
    const { text, title } = versionPill(state.bootstrap);
    pill.textContent = text;
    pill.title = title;
}

const launcher = installLauncher(page, { hasResources: (assignment) => hasResources(assignment as never) });
Object.assign(page.actions, {
    renderLauncher: launcher.renderLauncher,
    renderViews: launcher.renderViews,
    renderVersionPill,
    toggleDarkMode: () => void toggleDarkMode(document.body, elements.themeToggle, storage()),
});
const pageFind = installPageFind(page);
Object.assign(page.actions, { showPageFind: pageFind.showPageFind, hidePageFind: pageFind.hidePageFind });

const workspace = installWorkspace(page, {
    refreshBootstrap: () => refreshBootstrap(page),
    syncBootstrap: (rethrow) => syncBootstrapFromBackend(page, { rethrow }),
    renderVersionPill,
    resources,
});

function inEditor(target: EventTarget | null): boolean {
    return Boolean(elements.editor && target instanceof Node && elements.editor.contains(target));
}

/** Swallows the context menu and the shortcuts that open the web inspector or the page source. */
function suppressInspector(): void {
    document.addEventListener("contextmenu", (event) => event.preventDefault(), true);
    window.addEventListener(
        "keydown",
        (event) => {
            const key = event.key.toLowerCase();
            const mod = event.metaKey || event.ctrlKey;
            const inspector =
                event.key === "F12" ||
                event.code === "F12" ||
                (mod && event.shiftKey && ["i", "j", "c"].includes(key)) ||
                (mod && event.altKey && ["i", "j", "c", "u"].includes(key)) ||
                // Cmd or Ctrl+U shows the page source, except in the editor, where it underlines.
                (mod && !event.shiftKey && !event.altKey && key === "u" && !inEditor(event.target));
            if (!inspector) return;
            event.preventDefault();
            event.stopImmediatePropagation();
        },
        true,
    );
}

async function initialise(): Promise<void> {
    suppressInspector();
    applyDarkMode(document.body, elements.themeToggle, storedDarkMode(storage()));
    installFloatingTooltips(document);
    installPressedState(document);
    installTopBarRoom(document, document.querySelector<HTMLElement>(".student-topbar"));
    state.windowFocused = document.visibilityState === "visible" && document.hasFocus();
    await listenToBrowserEvents(page, resources);
    await page.listen("lockdown_violation", (event) => page.actions.handleLockdownViolation(event.payload));
    for (const field of document.querySelectorAll("input, textarea, [contenteditable='true']")) {
        disableTextAssistance(field);
    }
    await refreshBootstrap(page);
    void syncBootstrapFromBackend(page);
    startBootstrapTimers(page);
    page.actions.renderAssignmentHeader();
    renderVersionPill();
    page.actions.updateAccessStatus();
    resources.render();
}

/** Runs `run` once the launcher has drawn its next frame and the page is idle (soon, where idle callbacks are missing). */
function afterFirstFrame(run: () => void): void {
    requestAnimationFrame(() => {
        if (typeof window.requestIdleCallback === "function") window.requestIdleCallback(run, { timeout: 200 });
        else setTimeout(run, 0);
    });
}

installErrorHooks();
installEditorFrame(page);
workspace.install();
elements.themeToggle?.addEventListener("click", () => page.actions.toggleDarkMode());
renderVersionPill();

/** What the launcher says when the page could not start. */
function showStartFailure(failure: unknown): void {
    logDebugEvent("app.init.failed", { error: errorText(failure) });
    if (elements.launcherHeading) elements.launcherHeading.textContent = "Inkwarden needs a restart.";
    if (elements.launcherSubhead) {
        elements.launcherSubhead.textContent =
            "Close Inkwarden and open it again. If this keeps happening, use Feedback.";
        elements.launcherSubhead.classList.remove("is-hidden");
    }
}

/** Lays the shell out for the first time: the launcher now holds the core's answer (or the start's failure). */
function showShell(): void {
    elements.app?.removeAttribute("data-starting");
}
// A core that never answers still gets the launcher shown.
const showAnyway = setTimeout(showShell, START_ANSWER_WAIT_MS);

initialise()
    .catch(showStartFailure)
    .finally(() => {
        clearTimeout(showAnyway);
        showShell();
        // With the launcher up, the editor's code loads in idle time, so that an open rarely waits for it.
        prefetchEditing(page, afterFirstFrame);
    });
