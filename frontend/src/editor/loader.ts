// The editor's code (ProseMirror, the stored text's reader and writer, find, export,
// spelling) is a chunk of its own: the launcher's first frame does without it, so that a
// start parses only what the launcher needs. The page starts loading it once the launcher
// is up (`prefetchEditing`), and opening a document waits for it (`loadEditing`). The
// page's modules that run before it reach what they use of it here, once it is loaded;
// until then there is no document open, and they have nothing to do in it.
import type { EditorView } from "prosemirror-view";
import type { FeedbackAnnotation } from "../feedback/model";
import type { EditorPort } from "../workspace/session";
import type { EditorAnnotation } from "./annotations";

/** The editor as the workspace drives it, with what the save schedules take from it. */
export interface EditorSessionPort extends EditorPort {
    snapshot(): void;
    scheduleSnapshot(): void;
    plainText(): string;
}

/** What the rest of the page uses of the editor's code. */
export interface Editing {
    port: EditorSessionPort;
    /** Puts the page's own clipboard in place of the editor's selection. */
    pasteIntoEditor(view: EditorView, clipboardSlice: unknown, clipboardText: string): boolean;
    /** Toggles an inline mark on the selection (a keyboard shortcut). */
    toggleMark(mark: "strong" | "em" | "underline"): void;
    stepFontSize(delta: number): void;
    /** Anchors the teacher's open annotations in the editor; gives them in text order. */
    syncEditorAnnotations(open: FeedbackAnnotation[]): EditorAnnotation[];
    /** The document's plain text, the text annotation offsets count in. */
    currentPlainText(): string;
    /** Stored text without the underline, highlight, font and size markers. */
    stripStoredMarkers(text: string): string;
    /** Draws stored text (a linked earlier work) as read-only text nodes under `parent`. */
    renderMarkdownText(doc: Document, parent: HTMLElement, markdown: string): void;
}

const provided = new WeakMap<object, Editing>();
const importers = new WeakMap<object, () => Promise<unknown>>();
const loads = new WeakMap<object, Promise<Editing>>();

/** The editor's code installs itself on `page` (when its chunk has loaded, or at once in tests). */
export function provideEditing(page: object, editing: Editing): void {
    provided.set(page, editing);
}

/** The editor's code if it is loaded, else null. */
export function loadedEditing(page: object): Editing | null {
    return provided.get(page) ?? null;
}

/** How `page` loads the editor's chunk and installs it (`main.ts` gives the dynamic import). */
export function setEditingImport(page: object, importer: () => Promise<unknown>): void {
    importers.set(page, importer);
}

/** Loads the editor's code once; every caller waits for the same load. A failed one may be tried again. */
export function loadEditing(page: object): Promise<Editing> {
    const ready = provided.get(page);
    if (ready) return Promise.resolve(ready);
    let load = loads.get(page);
    if (!load) {
        const importer = importers.get(page);
        if (!importer) return Promise.reject(new Error("The editor is not part of this page."));
        load = importer().then(() => {
            const editing = provided.get(page);
            if (!editing) throw new Error("The editor's code did not install itself.");
            return editing;
        });
        loads.set(page, load);
        load.catch(() => loads.delete(page));
    }
    return load;
}

/** Starts loading the editor's code when `schedule` runs its callback (the page's idle time). */
export function prefetchEditing(page: object, schedule: (run: () => void) => void): void {
    schedule(() => void loadEditing(page).catch(() => undefined));
}

/** The editor as the workspace session drives it, whether its code is loaded yet or not. */
export function lazyEditorPort(page: object): EditorSessionPort & { ready(): Promise<unknown> } {
    const port = () => provided.get(page)?.port ?? null;
    return {
        ready: () => loadEditing(page),
        create(markdown) {
            const loaded = port();
            if (!loaded) throw new Error("The editor's code is not loaded.");
            loaded.create(markdown);
        },
        destroy: () => port()?.destroy(),
        exists: () => port()?.exists() ?? false,
        applyStyle: () => port()?.applyStyle(),
        beginHistory: (markdown, lastT, nowMs) => port()?.beginHistory(markdown, lastT, nowMs),
        recordHistory: (markdown, monoMs, wallMs) => port()?.recordHistory(markdown, monoMs, wallMs),
        resetHistory: () => port()?.resetHistory(),
        refreshCounts: () => port()?.refreshCounts?.(),
        refreshLock: () => port()?.refreshLock?.(),
        snapshot: () => port()?.snapshot(),
        scheduleSnapshot: () => port()?.scheduleSnapshot(),
        plainText: () => port()?.plainText() ?? "",
    };
}
