// The editor view: created for each opened assignment in `#editor`, with its plugins,
// its keys, what every change of the document sets off, the counts and the lock.
import { baseKeymap } from "prosemirror-commands";
import { history, redo, undo } from "prosemirror-history";
import { keymap } from "prosemirror-keymap";
import { splitListItem } from "prosemirror-schema-list";
import { EditorState, Plugin, type Transaction } from "prosemirror-state";
import { EditorView } from "prosemirror-view";
import type { Page } from "../page";
import { topBarRoom } from "../ui";
import { feedbackAnnotationsPluginFor, syncEditorAnnotations } from "./annotations";
import { indentSelection, outdentSelection, toggleEm, toggleStrong, toggleUnderline } from "./commands";
import { editorViewOf } from "./context";
import { refreshCounts, renderCountLine } from "./counts";
import { editingGuardPlugin, pasteIntoEditor } from "./docguards";
import { installEditorFrame } from "./frame";
import { provideEditing } from "./loader";
import { canEditNow, isEditorLocked } from "./permissions";
import {
    beginEditHistory,
    cancelSnapshot,
    recordDocHistoryEntry,
    resetEditHistory,
    scheduleEditorSnapshot,
    snapshotEditor as snapshotHistory,
} from "./history";
import { currentPlainText, documentWriter, parseStoredMarkdown, renderMarkdownText, stripStoredMarkers } from "./markdown";
import { carriesPageBreaks, paginationKey, paginationPlugin } from "./pagination";
import { editorSchema, emptyDocument } from "./schema";
import { plainSpacesPlugin } from "./spaces";
import { spellingPlugin } from "./spelling";
import { surfaceHeightPlugin } from "./surface";
import { typedTextPlugin } from "./typing";
import { applyEditorStyle, installToolbar, refreshToolbar, scheduleToolbarRefresh, stepFontSize } from "./toolbar";

export { refreshCounts, renderCountLine };
import { readEditorPreferences } from "./preferences";

function pageHidden(page: Page): boolean {
    return page.document.visibilityState === "hidden" || page.document.hidden === true;
}

export function editingAllowed(page: Page): boolean {
    return canEditNow(page.state, page.clock.wall());
}

// ---------------------------------------------------------------------------
// Snapshots

/** Takes an edit-history snapshot now (a save, a live publish or an export begins). */
export function snapshotEditor(page: Page) {
    return snapshotHistory(page.state, page.clock, { refreshCounts: () => refreshCounts(page) });
}

/** Starts the 1.6-second wait for the next snapshot. */
export function scheduleSnapshot(page: Page): void {
    scheduleEditorSnapshot(page.state, page.clock, { refreshCounts: () => refreshCounts(page) });
}

/** The editor as the workspace session drives it. */
export function editorPort(page: Page) {
    return {
        create(markdown: string): void {
            applyEditorStyle(page);
            createEditor(page, markdown);
        },
        destroy: () => destroyEditor(page),
        exists: () => editorViewOf(page) != null,
        applyStyle: () => applyEditorStyle(page),
        beginHistory: (markdown: string, lastT: number, nowMs: number) => beginEditHistory(page.state, markdown, lastT, nowMs),
        recordHistory: (markdown: string, monoMs: number, wallMs: number) => recordDocHistoryEntry(page.state, markdown, monoMs, wallMs),
        resetHistory: () => resetEditHistory(page.state),
        refreshCounts: () => refreshCounts(page),
        snapshot: () => void snapshotEditor(page),
        scheduleSnapshot: () => scheduleSnapshot(page),
        plainText: () => currentPlainText(page.state),
        refreshLock: () => refreshEditorLock(page),
    };
}

// ---------------------------------------------------------------------------
// Lock

/**
 * Shows the "Editing Locked" card while the editor is locked, and makes the editor
 * editable exactly while editing is allowed.
 */
export function refreshEditorLock(page: Page): void {
    const locked = isEditorLocked(page.state, pageHidden(page), page.clock.wall());
    page.elements.editorPanel?.classList.toggle("is-locked", locked);
    page.elements.editorLock?.setAttribute("aria-hidden", locked ? "false" : "true");
    const view = editorViewOf(page);
    // Re-reads the editable prop, so that the content is not editable while locked.
    if (view && !view.isDestroyed) view.setProps({});
}

// ---------------------------------------------------------------------------
// Creating the editor

export interface CreateEditorOptions {
    /** Plugins placed before the page's own (for tests). */
    extraPlugins?: Plugin[];
}

/** Room kept between the selection scrolled into view and the top bar, or the window's other edges. */
const SCROLL_MARGIN = 8;

/**
 * The editor scrolls its selection into view itself, past the style sheet's scroll padding:
 * the window's top edge is taken to be the sticky top bar's bottom, so that a caret or a find
 * match under the bar counts as out of view and comes to rest below it.
 */
function clearOfTopBarPlugin(page: Page): Plugin {
    const room = () => topBarRoom(page.document);
    return new Plugin({
        props: {
            get scrollThreshold() {
                return { top: room(), right: 0, bottom: 0, left: 0 };
            },
            get scrollMargin() {
                return { top: room() + SCROLL_MARGIN, right: SCROLL_MARGIN, bottom: SCROLL_MARGIN, left: SCROLL_MARGIN };
            },
        },
    });
}

function editorPlugins(page: Page, doc: ReturnType<typeof emptyDocument>): Plugin[] {
    const nodes = editorSchema.nodes;
    return [
        feedbackAnnotationsPluginFor(page.state, doc),
        spellingPlugin(),
        plainSpacesPlugin(),
        paginationPlugin({ log: page.log }),
        surfaceHeightPlugin(),
        typedTextPlugin(),
        history(),
        keymap({ Enter: splitListItem(nodes.list_item!), Tab: indentSelection, "Shift-Tab": outdentSelection }),
        keymap({ "Mod-z": undo, "Shift-Mod-z": redo }),
        keymap({ "Mod-b": toggleStrong, "Mod-i": toggleEm, "Mod-u": toggleUnderline }),
        keymap(baseKeymap),
        editingGuardPlugin(() => editingAllowed(page)),
        clearOfTopBarPlugin(page),
    ];
}

function onTransaction(page: Page, view: EditorView, tr: Transaction): void {
    const before = view.state;
    const after = before.apply(tr);
    view.updateState(after);
    if (after === before) return; // refused while editing is not allowed
    const docChanged = after.doc !== before.doc;
    const breaks = carriesPageBreaks(tr.getMeta(paginationKey));
    if (docChanged || tr.selectionSet || tr.storedMarksSet) {
        page.state.lastEditorActivityAtMs = page.clock.mono();
        scheduleToolbarRefresh(page);
    }
    if (docChanged) {
        page.state.lastTypingAtMs = page.state.lastEditorActivityAtMs;
        page.state.isDirty = true;
        if (page.actions.onDocumentChange) page.actions.onDocumentChange();
        else scheduleSnapshot(page);
        page.actions.scheduleSpellCheck();
    }
    if (docChanged || breaks) page.actions.refreshRunningHeaders();
    if (breaks) renderCountLine(page);
}

/** How long one idle slice of writing a new document may take, and the pause between slices. */
const WRITE_SLICE_MS = 8;
const WRITE_PAUSE_MS = 50;

/**
 * Writes a newly opened document as stored Markdown in short slices while the page is
 * idle, so that the first snapshot only writes what the student changed since.
 */
function prepareSnapshots(page: Page, view: EditorView): void {
    const writer = documentWriter(view.state.doc);
    const step = () => {
        if (view.isDestroyed || editorViewOf(page) !== view) return;
        if (writer.step(WRITE_SLICE_MS) === null) page.clock.setTimeout(step, WRITE_PAUSE_MS);
    };
    page.clock.setTimeout(step, WRITE_PAUSE_MS);
}

/** Creates the editor for `markdown` in `#editor`, replacing the one shown before. */
export function createEditor(page: Page, markdown: string, options: CreateEditorOptions = {}): EditorView | null {
    const started = page.clock.mono();
    const assignmentId = page.state.assignment?.id ?? null;
    const text = markdown ?? "";
    page.log("createEditor.start", { assignmentId, markdownLength: text.length });
    const doc = /\S/.test(text) ? parseStoredMarkdown(text) : emptyDocument();
    const plugins = [...(options.extraPlugins ?? []), ...editorPlugins(page, doc)];
    page.log("createEditor.parsed", { assignmentId, elapsedMs: Math.round(page.clock.mono() - started) });

    destroyEditor(page);
    const mount = page.elements.editor;
    if (!mount) return null;
    const language = page.document.documentElement.lang || "en-US";
    const view: EditorView = new EditorView(mount, {
        state: EditorState.create({ doc, plugins }),
        attributes: {
            spellcheck: "true",
            autocorrect: "off",
            autocapitalize: "off",
            lang: language,
            autocomplete: "off",
            "data-gramm": "false",
            class: "pm-root",
        },
        dispatchTransaction: (tr) => onTransaction(page, view, tr),
        handleDOMEvents: {
            keydown: (v, event) => {
                if (event.key !== "Tab" || event.metaKey || event.ctrlKey || event.altKey) return false;
                event.preventDefault();
                event.stopPropagation();
                (event.shiftKey ? outdentSelection : indentSelection)(v.state, v.dispatch);
                return true;
            },
        },
        // Clipboard and drops are handled by the page's guards before they reach the
        // view; whatever still arrives here is refused.
        handlePaste: () => true,
        handleDrop: () => true,
    });
    page.state.editorView = view;

    page.actions.refreshRunningHeaders();
    // Applies the text-assistance attributes and checks the spelling at once.
    page.actions.scheduleSpellCheck({ immediate: true });
    refreshEditorLock(page);
    page.actions.updateAccessStatus();
    refreshCounts(page);
    refreshToolbar(page);
    prepareSnapshots(page, view);
    page.log("createEditor.done", { assignmentId, elapsedMs: Math.round(page.clock.mono() - started) });
    return view;
}

/**
 * Removes the editor view (the document stays in the page state's stored text), with the
 * snapshot and the spelling check that wait for the end of its pause: they belong to this
 * document, and would otherwise run on the next one.
 */
export function destroyEditor(page: Page): void {
    const view = editorViewOf(page);
    if (view && !view.isDestroyed) view.destroy();
    page.state.editorView = null;
    cancelSnapshot(page.state, page.clock);
    page.actions.clearSpellCheck();
}

// ---------------------------------------------------------------------------
// Once, when the editor's code is loaded

const markCommands = { strong: toggleStrong, em: toggleEm, underline: toggleUnderline };

/**
 * The editor's panel (preferences, toolbar, style, count line), and what the rest of the
 * page uses of the editor's code (`loader.ts`).
 */
export function installEditorPanel(page: Page): void {
    page.state.editorPreferences = readEditorPreferences();
    installToolbar(page);
    applyEditorStyle(page);
    renderCountLine(page);
    provideEditing(page, {
        port: editorPort(page),
        pasteIntoEditor,
        toggleMark(mark) {
            const view = editorViewOf(page);
            if (!view) return;
            markCommands[mark](view.state, view.dispatch);
            refreshToolbar(page);
        },
        stepFontSize: (delta) => stepFontSize(page, delta),
        syncEditorAnnotations: (open) => syncEditorAnnotations(page.state, open, () => currentPlainText(page.state)),
        currentPlainText: () => currentPlainText(page.state),
        stripStoredMarkers,
        renderMarkdownText,
    });
}

/** The whole editor at once: what the page has from its first frame, and the panel. */
export function installEditor(page: Page): void {
    installEditorFrame(page);
    installEditorPanel(page);
}
