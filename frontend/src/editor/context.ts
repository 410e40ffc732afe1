// What the editor modules use of the page: the state members they read and write,
// the clock, the debug log, the document, the elements of the editor panel and the
// operations of other modules they call. The page's own context satisfies it.
import type { EditorView } from "prosemirror-view";

export interface EditorClock {
    mono(): number;
    wall(): number;
    setTimeout(run: () => void, ms: number): unknown;
    clearTimeout(id: never): void;
}

export interface EditorPreferences {
    fontFamily: string;
    fontSize: number;
    lineHeight: string;
}

export interface EditorAssignment {
    id: string;
    policy?: unknown;
    editor_policy?: unknown;
}

export interface EditorPageState {
    assignment: EditorAssignment | null | unknown;
    scheduleOpen: boolean;
    sessionEndAt: Date | null;
    inputAllowed: boolean;
    backendReachable: boolean;
    windowFocused: boolean;
    violations: unknown[];
    editorView: unknown;
    isDirty: boolean;
    currentMarkdown: string;
    pendingDocHistory: unknown[];
    lastDocHistoryT: number;
    replaySessionStartedAtMs: number;
    lastTypingAtMs: number;
    lastEditorActivityAtMs: number;
    editorSnapshotTimer: unknown;
    editorPreferences: unknown;
    editorZoom: number;
    editorZoomApplied: number;
    editorZoomWheelDelta: number;
    gestureZoomBaseline: number;
    editorZoomMetrics: unknown;
    editorChromeTimer: unknown;
    wordCount: number;
    charCount: number;
    internalClipboardSlice: unknown;
    internalClipboardText: string;
    highlightMenuOpen: boolean;
    selectedHighlightColor: string;
}

/** Operations other modules own; each may be absent, and then its step is skipped. */
export interface EditorActions {
    /** The document changed: snapshot, live publish, draft and save schedules. */
    onDocumentChange?(): void;
    /** Marks the document dirty and schedules a save (for a recorded violation). */
    scheduleSave?(): void;
    saveDocumentNow?(): unknown;
    refreshRunningHeaders?(): void;
    renderWritingState?(): void;
    refreshEditorLock?(): void;
    pageCount?(): number;
    toggleFindReplace?(): void;
    openFindReplace?(): void;
    showPageFind?(): void;
    hidePageFind?(): boolean;
    openLinkEditor?(): void;
    closeLinkEditor?(): boolean;
    exportDocument?(): unknown;
    refreshExportControl?(): void;
    toggleDarkMode?(): void;
    printAllowed?(): boolean;
    showPrintBlocked?(): void;
}

export interface EditorPage {
    state: EditorPageState;
    clock: EditorClock;
    log: (event: string, details?: Record<string, unknown>) => void;
    document: Document;
    actions: EditorActions;
}

export function editorViewOf(page: { state: { editorView: unknown } }): EditorView | null {
    return (page.state.editorView as EditorView | null) ?? null;
}

export function byId<T extends HTMLElement = HTMLElement>(page: { document: Document }, id: string): T | null {
    return page.document.getElementById(id) as T | null;
}
