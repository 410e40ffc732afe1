// The editor's find and replace bar. Results and counts go to the workspace's status line.
// (The page's own find bar in the top bar is in `pagefind.ts`.)
import { TextSelection, type Transaction } from "prosemirror-state";
import type { EditorView } from "prosemirror-view";
import {
    findMatches,
    NOTHING_REPLACED,
    pickMatch,
    replaceAllTransaction,
    replacedText,
    replaceRange,
    sameIgnoringCase,
} from "./matches";

export interface FindPage {
    state: { editorView: unknown };
    document: Document;
    /** The page's window, whose find function the page find bar uses. */
    window?: unknown;
}

const byId = <T extends HTMLElement>(page: FindPage, id: string) => page.document.getElementById(id) as T | null;
const viewOf = (page: FindPage) => (page.state.editorView as EditorView | null) ?? null;

function setStatus(page: FindPage, text: string): void {
    const line = byId(page, "save-status");
    if (line) line.textContent = text;
}

export interface EditorFind {
    /** Shows or hides the bar; shown, its find field takes the focus. */
    toggleFindReplace(): void;
    /** Shows the bar, focuses its find field and selects the field's text. */
    openFindReplace(): void;
    hideFindReplace(): void;
    findInEditor(forward: boolean): void;
    replaceInEditor(options: { all: boolean }): void;
}

export function installEditorFind(page: FindPage): EditorFind {
    const bar = byId<HTMLElement>(page, "editor-find-replace");
    const findInput = byId<HTMLInputElement>(page, "editor-find-input");
    const replaceInput = byId<HTMLInputElement>(page, "editor-replace-input");

    const findInEditor = (forward: boolean) => {
        const view = viewOf(page);
        if (!view) return;
        const query = findInput?.value ?? "";
        const matches = findMatches(view.state.doc, query);
        const picked = pickMatch(matches, view.state.selection.from, forward);
        if (!picked) {
            setStatus(page, query ? "No matches found." : "Find is empty.");
            return;
        }
        const selection = TextSelection.create(view.state.doc, picked.match.from, picked.match.to);
        // The editor takes the focus first: it scrolls a selection into view only while the
        // document's selection is its own, and until then the find field holds it.
        view.focus();
        view.dispatch(view.state.tr.setSelection(selection).scrollIntoView());
        setStatus(page, `${picked.index + 1} of ${matches.length} matches`);
    };

    const replaceInEditor = ({ all }: { all: boolean }) => {
        const view = viewOf(page);
        const query = findInput?.value ?? "";
        if (!view || !query) return;
        const replacement = replaceInput?.value ?? "";
        // The editor's editing guard refuses any change while editing is not allowed: what
        // the status line says is what was applied.
        const applied = (tr: Transaction) => {
            const before = view.state.doc;
            view.dispatch(tr);
            if (view.state.doc === before) setStatus(page, NOTHING_REPLACED);
            return view.state.doc !== before;
        };
        if (all) {
            const matches = findMatches(view.state.doc, query);
            const tr = replaceAllTransaction(view.state, matches, replacement);
            if (!tr) setStatus(page, replacedText(0));
            else if (applied(tr)) setStatus(page, replacedText(matches.length));
            return;
        }
        const { from, to } = view.state.selection;
        if (!sameIgnoringCase(view.state.doc.textBetween(from, to), query)) {
            findInEditor(true);
            return;
        }
        if (applied(replaceRange(view.state.tr, from, to, replacement).scrollIntoView())) findInEditor(true);
    };

    const show = (selectText: boolean) => {
        bar?.classList.remove("is-hidden");
        findInput?.focus();
        if (selectText) findInput?.select();
    };
    const hideFindReplace = () => {
        bar?.classList.add("is-hidden");
        viewOf(page)?.focus();
    };

    findInput?.addEventListener("keydown", (event) => {
        if (event.key === "Enter") {
            event.preventDefault();
            findInEditor(!event.shiftKey);
        } else if (event.key === "Escape") {
            event.preventDefault();
            event.stopPropagation();
            hideFindReplace();
        }
    });
    byId(page, "editor-find-prev")?.addEventListener("click", () => findInEditor(false));
    byId(page, "editor-find-next")?.addEventListener("click", () => findInEditor(true));
    byId(page, "editor-replace-one")?.addEventListener("click", () => replaceInEditor({ all: false }));
    byId(page, "editor-replace-all")?.addEventListener("click", () => replaceInEditor({ all: true }));
    byId(page, "editor-find-close")?.addEventListener("click", hideFindReplace);

    return {
        toggleFindReplace: () => {
            if (bar && !bar.classList.contains("is-hidden")) hideFindReplace();
            else show(false);
        },
        openFindReplace: () => show(true),
        hideFindReplace,
        findInEditor,
        replaceInEditor,
    };
}
