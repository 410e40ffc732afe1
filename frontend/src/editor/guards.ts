// Input guards: text enters the document only by the student's own typing while editing
// is allowed. Script-made input, input while editing is not allowed, dictation the
// assignment forbids, clipboard content from outside the page and dropped content are
// refused; copy, cut and paste go through a clipboard of the page's own.
import { Plugin, PluginKey, type EditorState, type Transaction } from "prosemirror-state";
import { Slice, Fragment, type Node as PMNode, type Schema } from "prosemirror-model";
import { byId, editorViewOf, type EditorPage, type EditorPageState } from "./context";

export const DICTATION_BLOCKED = "Dictation is disabled for this assignment.";
export const CLIPBOARD_BLOCKED = "Only content copied inside Inkwarden can be pasted here.";
export const DROP_BLOCKED = "Drag/drop import is disabled for this assignment.";

/** Transactions carrying this meta change the document even while editing is not allowed. */
export const ALLOW_WHILE_LOCKED = "inkwarden-allow-while-locked";

type PolicyHolder = { policy?: unknown } | null | unknown;

function policyFlag(assignment: PolicyHolder, name: string): unknown {
    const policy = (assignment as { policy?: Record<string, unknown> } | null)?.policy;
    return policy && typeof policy === "object" ? (policy as Record<string, unknown>)[name] : undefined;
}

function hasAssignment(state: Pick<EditorPageState, "assignment">): boolean {
    return state.assignment != null;
}

export function isTimeOpen(scheduleOpen: boolean, sessionEndAt: Date | null | undefined, now: number): boolean {
    return Boolean(scheduleOpen) && (!sessionEndAt || sessionEndAt.getTime() > now);
}

type PermissionState = Pick<
    EditorPageState,
    "assignment" | "scheduleOpen" | "sessionEndAt" | "inputAllowed" | "backendReachable" | "windowFocused"
>;

export function canEditNow(state: PermissionState, now: number = Date.now()): boolean {
    return isTimeOpen(state.scheduleOpen, state.sessionEndAt, now) && Boolean(state.inputAllowed);
}

function offlineEditingAllowed(state: PermissionState): boolean {
    return !hasAssignment(state) || policyFlag(state.assignment, "allow_offline_editing") !== false;
}

function lockdownRequired(state: PermissionState): boolean {
    return hasAssignment(state) && policyFlag(state.assignment, "require_lockdown") === true;
}

export function computeInputAllowed(state: PermissionState, pageHidden: boolean, now: number = Date.now()): boolean {
    return (
        (offlineEditingAllowed(state) || state.backendReachable) &&
        isTimeOpen(state.scheduleOpen, state.sessionEndAt, now) &&
        !pageHidden &&
        (!lockdownRequired(state) || state.windowFocused)
    );
}

export function isWindowActive(state: Pick<EditorPageState, "windowFocused">, pageHidden: boolean): boolean {
    return Boolean(state.windowFocused) && !pageHidden;
}

/** The "Editing Locked" condition: editing is not allowed and cannot become so offline. */
export function isEditorLocked(state: PermissionState, pageHidden: boolean, now: number = Date.now()): boolean {
    return (
        hasAssignment(state) &&
        isTimeOpen(state.scheduleOpen, state.sessionEndAt, now) &&
        !pageHidden &&
        (isWindowActive(state, pageHidden) || !lockdownRequired(state)) &&
        !canEditNow(state, now) &&
        !computeInputAllowed(state, pageHidden, now)
    );
}

export function dictationAllowed(state: Pick<EditorPageState, "assignment">): boolean {
    return !hasAssignment(state) || policyFlag(state.assignment, "allow_dictation") === true;
}

export function isInputBlocked(event: Event, canEdit: boolean, allowDictation: boolean): boolean {
    if (!event.isTrusted) return true;
    if (!canEdit) return true;
    return (event as InputEvent).inputType === "insertFromDictation" && !allowDictation;
}

export interface ViolationRecord {
    t: number;
    kind: string;
    detail: string;
}

/** Appends a violation unless it repeats the last one; `t` in Unix nanoseconds. */
export function recordViolation(state: Pick<EditorPageState, "violations">, kind: string, detail: string, wallMs: number): boolean {
    if (!kind || !detail) return false;
    const last = state.violations[state.violations.length - 1] as Partial<ViolationRecord> | undefined;
    if (last && last.kind === kind && last.detail === detail) return false;
    state.violations.push({ t: Math.round(wallMs) * 1_000_000, kind, detail });
    return true;
}

/** Records an input violation of the open assignment, saves it soon and tells the student. */
export function reportInputViolation(page: EditorPage, kind: string, detail: string): false {
    if (!hasAssignment(page.state)) return false;
    recordViolation(page.state, kind, detail, page.clock.wall());
    page.state.isDirty = true;
    page.actions.scheduleSave?.();
    const status = byId(page, "save-status");
    if (status) status.textContent = detail;
    return false;
}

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

/** A slice of paragraphs, one per line of `text`. */
export function textSlice(schema: Schema, text: string): Slice {
    const lines = text.replace(/\r\n?/g, "\n").split("\n");
    if (lines.length === 1) return new Slice(Fragment.from(schema.text(lines[0]!)), 0, 0);
    const paragraphs = lines.map((line) => schema.nodes.paragraph!.create(null, line ? schema.text(line) : null));
    return new Slice(Fragment.from(paragraphs), 1, 1);
}

/** Text of several lines as one: each line trimmed, the blank ones left out, joined by blanks. */
function oneLine(text: string): string {
    const lines = text.split(/\r\n?|\n/);
    return lines.length === 1 ? text : lines.map((line) => line.trim()).filter(Boolean).join(" ");
}

/**
 * A slice as one line of inline content: the inline content of its textblocks (in lists,
 * quotes and tables too) with its marks, a blank between two blocks and in place of a line
 * break.
 */
function inlineSlice(schema: Schema, slice: Slice): Slice {
    const nodes: PMNode[] = [];
    const push = (node: PMNode) => {
        const last = nodes[nodes.length - 1];
        if (!last?.isText || !node.isText || !last.sameMarkup(node)) nodes.push(node);
        else nodes[nodes.length - 1] = schema.text(last.text! + node.text!, node.marks);
    };
    const inline = (node: PMNode) => push(node.type === schema.nodes.hard_break ? schema.text(" ") : node);
    if (slice.content.firstChild?.isInline) slice.content.forEach(inline);
    slice.content.descendants((node) => {
        if (node.isInline) return false;
        if (!node.isTextblock) return true;
        if (node.childCount === 0) return false;
        if (nodes.length > 0) push(schema.text(" "));
        node.content.forEach(inline);
        return false;
    });
    return new Slice(Fragment.fromArray(nodes), 0, 0);
}

/**
 * What a paste puts in place of the selection. A table cell holds one line of inline
 * content, never paragraphs: pasted into one cell, several lines or blocks would close the
 * cell and split the table there, so they become one line, their breaks blanks, as the
 * stored table writes a cell's white space.
 */
export function pastedSlice(state: EditorState, slice: Slice | null, text: string): Slice {
    const { $from, $to } = state.selection;
    if ($from.parent.type !== state.schema.nodes.table_cell || !$from.sameParent($to)) return slice ?? textSlice(state.schema, text);
    if (slice) return inlineSlice(state.schema, slice);
    const line = oneLine(text);
    return line ? textSlice(state.schema, line) : Slice.empty;
}

export function pasteFromInternalClipboard(page: EditorPage, target: EventTarget | null): boolean {
    if (isInResources(page, target)) return false;
    const { internalClipboardSlice, internalClipboardText } = page.state;
    const view = editorViewOf(page);
    if (view && isInEditor(page, target)) {
        if (!permission(page)) return false;
        const slice = internalClipboardSlice instanceof Slice ? internalClipboardSlice : null;
        if (!slice && !internalClipboardText) return false;
        const tr = view.state.tr.replaceSelection(pastedSlice(view.state, slice, internalClipboardText));
        view.dispatch(tr.scrollIntoView());
        view.focus();
        return true;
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

/**
 * Keeps the document unchanged while editing is not allowed, whatever the input path:
 * the view is not editable then, and document changes are refused at the state.
 */
export function editingGuardPlugin(canEdit: () => boolean): Plugin {
    return new Plugin({
        key: new PluginKey("inkwarden-editing-guard"),
        filterTransaction: (tr: Transaction) => !tr.docChanged || tr.getMeta(ALLOW_WHILE_LOCKED) === true || canEdit(),
        props: {
            editable: () => canEdit(),
        },
    });
}
