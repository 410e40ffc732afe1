// Input guards: text enters the document only by the student's own typing while editing
// is allowed. Script-made input, input while editing is not allowed, dictation the
// assignment forbids, clipboard content from outside the page and dropped content are
// refused; copy, cut and paste go through a clipboard of the page's own. The guards are
// on the page from its first frame; what they do inside the document itself (a paste)
// comes with the editor's code (`docguards.ts`), which a document needs to be open anyway.
import type { Node as PMNode } from "prosemirror-model";
import { byId, editorViewOf, type EditorPage } from "./context";
import { loadedEditing } from "./loader";
import {
    CLIPBOARD_BLOCKED,
    DICTATION_BLOCKED,
    DROP_BLOCKED,
    canEditNow,
    dictationAllowed,
    isInputBlocked,
    reportInputViolation,
} from "./permissions";

export * from "./permissions";

// ---------------------------------------------------------------------------
// Where an event happens

function elementOf(target: EventTarget | null): Element | null {
    if (!target) return null;
    if ((target as Node).nodeType === 1) return target as Element;
    return (target as Node).parentElement ?? null;
}

export function isInEditor(page: EditorPage, target: EventTarget | null): boolean {
    const editor = byId(page, "editor");
    const element = elementOf(target);
    return Boolean(editor && element && editor.contains(element));
}

function isInResources(page: EditorPage, target: EventTarget | null): boolean {
    const shell = byId(page, "browser-shell");
    const element = elementOf(target);
    return Boolean(shell && element && shell.contains(element));
}

function isPlainField(element: Element | null): element is HTMLInputElement | HTMLTextAreaElement {
    if (!element) return false;
    const name = element.tagName;
    return name === "TEXTAREA" || name === "INPUT";
}

function isTextField(element: Element | null): boolean {
    return isPlainField(element) || Boolean((element as HTMLElement | null)?.isContentEditable);
}

function permission(page: EditorPage): boolean {
    return canEditNow(page.state, page.clock.wall());
}

// ---------------------------------------------------------------------------
// The page's own clipboard

/** The text of a slice of the document: a line break between blocks and for leaf nodes. */
function sliceText(doc: PMNode, from: number, to: number): string {
    return doc.textBetween(from, to, "\n", "\n");
}

function fieldSelection(field: HTMLInputElement | HTMLTextAreaElement): [number, number] | null {
    try {
        const start = field.selectionStart;
        const end = field.selectionEnd;
        return start == null || end == null ? null : [start, end];
    } catch {
        return null; // input types without a text selection
    }
}

export function copyToInternalClipboard(page: EditorPage, target: EventTarget | null): boolean {
    const view = editorViewOf(page);
    if (view && isInEditor(page, target)) {
        const { selection, doc } = view.state;
        if (selection.empty) return false;
        page.state.internalClipboardSlice = selection.content();
        page.state.internalClipboardText = sliceText(doc, selection.from, selection.to);
        return true;
    }
    const element = elementOf(target);
    let text = "";
    if (isPlainField(element)) {
        const range = fieldSelection(element);
        if (range) text = element.value.slice(range[0], range[1]);
    } else {
        text = page.document.getSelection()?.toString() ?? "";
    }
    if (!text) return false;
    page.state.internalClipboardSlice = null;
    page.state.internalClipboardText = text;
    return true;
}

function replaceFieldSelection(field: HTMLInputElement | HTMLTextAreaElement, text: string): void {
    const range = fieldSelection(field) ?? [field.value.length, field.value.length];
    field.setRangeText(text, range[0], range[1], "end");
    field.dispatchEvent(new (field.ownerDocument.defaultView ?? window).Event("input", { bubbles: true }));
}

export function cutToInternalClipboard(page: EditorPage, target: EventTarget | null): boolean {
    const view = editorViewOf(page);
    if (view && isInEditor(page, target)) {
        if (!permission(page) || view.state.selection.empty) return false;
        copyToInternalClipboard(page, target);
        view.dispatch(view.state.tr.deleteSelection().scrollIntoView());
        view.focus();
        return true;
    }
    const element = elementOf(target);
    if (!isPlainField(element)) return false;
    const range = fieldSelection(element);
    if (!range || range[0] === range[1]) return false;
    page.state.internalClipboardSlice = null;
    page.state.internalClipboardText = element.value.slice(range[0], range[1]);
    replaceFieldSelection(element, "");
    return true;
}

export function pasteFromInternalClipboard(page: EditorPage, target: EventTarget | null): boolean {
    if (isInResources(page, target)) return false;
    const { internalClipboardSlice, internalClipboardText } = page.state;
    const view = editorViewOf(page);
    if (view && isInEditor(page, target)) {
        if (!permission(page)) return false;
        return loadedEditing(page)?.pasteIntoEditor(view, internalClipboardSlice, internalClipboardText) ?? false;
    }
    const element = elementOf(target);
    if (!isPlainField(element) || !internalClipboardText) return false;
    replaceFieldSelection(element, internalClipboardText);
    return true;
}

// ---------------------------------------------------------------------------
// Listeners

function stop(event: Event): void {
    event.preventDefault();
    event.stopPropagation();
}

/** Guards of the editor container: input events, drops and the context menu. */
export function installEditorInputGuards(page: EditorPage, container: HTMLElement): void {
    const guard = (event: Event) => {
        if (!isInputBlocked(event, permission(page), dictationAllowed(page.state))) return;
        stop(event);
        if (
            event.type === "beforeinput" &&
            (event as InputEvent).inputType === "insertFromDictation" &&
            !dictationAllowed(page.state)
        ) {
            reportInputViolation(page, "dictation_blocked", DICTATION_BLOCKED);
        }
    };
    for (const type of ["keydown", "beforeinput", "input"]) container.addEventListener(type, guard, true);
    // Composition input may not be cancellable through beforeinput; the editor's own
    // transaction filter refuses its changes while editing is not allowed.
    container.addEventListener(
        "dragover",
        (event) => {
            event.preventDefault();
        },
        true,
    );
    container.addEventListener(
        "drop",
        (event) => {
            stop(event);
            reportInputViolation(page, "drop_blocked", DROP_BLOCKED);
        },
        true,
    );
    container.addEventListener("contextmenu", stop, true);
}

/** Guards on the application root: dictation, copy, cut and paste. */
export function installApplicationGuards(page: EditorPage, root: HTMLElement): void {
    root.addEventListener(
        "beforeinput",
        (event) => {
            const target = elementOf(event.target);
            if (!(isTextField(target) || isInEditor(page, target)) || isInResources(page, target)) return;
            if ((event as InputEvent).inputType !== "insertFromDictation" || dictationAllowed(page.state)) return;
            event.preventDefault();
            event.stopImmediatePropagation();
            reportInputViolation(page, "dictation_blocked", DICTATION_BLOCKED);
        },
        true,
    );
    root.addEventListener(
        "copy",
        (event) => {
            if (copyToInternalClipboard(page, event.target)) stop(event);
        },
        true,
    );
    root.addEventListener(
        "cut",
        (event) => {
            if (cutToInternalClipboard(page, event.target)) stop(event);
        },
        true,
    );
    root.addEventListener(
        "paste",
        (event) => {
            const target = elementOf(event.target);
            const inResources = isInResources(page, target);
            const inEditor = isInEditor(page, target);
            if (!inResources && !inEditor && !isTextField(target)) return;
            stop(event);
            if (inResources) return;
            if (!pasteFromInternalClipboard(page, target)) {
                reportInputViolation(page, "clipboard_blocked", CLIPBOARD_BLOCKED);
            }
        },
        true,
    );
}
