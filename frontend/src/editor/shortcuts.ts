// The page's keyboard shortcuts: one keydown listener on the document, in the bubbling
// phase, after the editor's own key bindings have had the key. It listens from the
// launcher's first frame; what a key does in a document goes through the editor's code,
// which is loaded whenever a document is open.
import type { Page } from "../page";
import { editorViewOf, type EditorPage } from "./context";
import {
    copyToInternalClipboard,
    cutToInternalClipboard,
    isInEditor,
    isWindowActive,
    pasteFromInternalClipboard,
} from "./guards";
import { loadedEditing } from "./loader";

function isMod(event: KeyboardEvent): boolean {
    return event.metaKey || event.ctrlKey;
}

/** Whether `target` lies inside the application root (the modal dialogs do not). */
function inApplication(page: Page, target: EventTarget | null): boolean {
    const app = page.elements.app;
    return Boolean(app && target instanceof page.window.Node && app.contains(target));
}

export function handlePageShortcut(page: Page, event: KeyboardEvent): void {
    const ep: EditorPage = page;
    const view = editorViewOf(page);
    const inEditor = Boolean(view) && isInEditor(ep, event.target);
    const key = event.key.toLowerCase();
    const mod = isMod(event);

    if (key === "escape") {
        if (page.actions.hidePageFind?.()) return;
        page.actions.closeLinkEditor?.();
        return;
    }
    if (!mod || event.altKey) return;

    if (key === "p") {
        if (page.actions.printAllowed && !page.actions.printAllowed()) {
            event.preventDefault();
            page.actions.showPrintBlocked?.();
        }
        return;
    }
    if (key === "f" && !event.shiftKey) {
        event.preventDefault();
        if (inEditor) page.actions.openFindReplace?.();
        else page.actions.showPageFind?.();
        return;
    }
    if (inEditor && !event.shiftKey && (key === "b" || key === "i" || key === "u")) {
        // The editor's own binding took the key already when it handled it.
        if (event.defaultPrevented || !view) return;
        event.preventDefault();
        loadedEditing(page)?.toggleMark(key === "b" ? "strong" : key === "i" ? "em" : "underline");
        return;
    }
    if (key === "k" && inEditor) {
        event.preventDefault();
        page.actions.openLinkEditor?.();
        return;
    }
    if (key === "d" && !event.shiftKey) {
        event.preventDefault();
        page.actions.toggleDarkMode?.();
        return;
    }
    if (key === "s" && !event.shiftKey) {
        event.preventDefault();
        void page.actions.saveDocumentNow?.();
        return;
    }
    if (key === "=" || key === "+") {
        event.preventDefault();
        loadedEditing(page)?.stepFontSize(1);
        return;
    }
    if (key === "-") {
        event.preventDefault();
        loadedEditing(page)?.stepFontSize(-1);
        return;
    }
    if (key === "c" && !event.shiftKey) {
        if (copyToInternalClipboard(ep, event.target)) event.preventDefault();
        return;
    }
    if (key === "x" && !event.shiftKey) {
        if (cutToInternalClipboard(ep, event.target)) event.preventDefault();
        return;
    }
    if (key === "v" && !event.shiftKey) {
        // In the modal dialogs only the page's own text is pasted; outside text keeps the
        // web view's paste there.
        if (!inApplication(page, event.target) && !page.state.internalClipboardText) return;
        if (pasteFromInternalClipboard(ep, event.target)) event.preventDefault();
        return;
    }
    if (key === "a" && view && isWindowActive(page.state, page.document.hidden)) {
        const active = page.document.activeElement;
        if (active && isInEditor(ep, active)) event.preventDefault();
    }
}

export function installPageShortcuts(page: Page): void {
    page.document.addEventListener("keydown", (event) => handlePageShortcut(page, event));
}
