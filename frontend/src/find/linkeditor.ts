// The link dialog: inserting, editing and removing links in the editor. Links in the
// editor never navigate; a click on one selects it and opens the dialog.
import { TextSelection } from "prosemirror-state";
import type { EditorView } from "prosemirror-view";
import {
    applyLinkTransaction,
    linkAtPosition,
    linkAtSelection,
    normalizeLinkHref,
    proposedHref,
    removeLinkTransaction,
} from "./links";

export interface LinkEditorState {
    from: number;
    to: number;
    existing: boolean;
}

export interface LinkPage {
    state: { editorView: unknown; linkEditor: unknown };
    document: Document;
    /** Runs a step on the next turn of the event loop. */
    defer?(run: () => void): void;
}

export interface LinkEditor {
    openLinkEditor(): void;
    applyLink(): void;
    removeLink(): void;
    /** Closes the dialog; whether it was open. */
    closeLinkEditor(): boolean;
    handleEditorLinkClick(event: MouseEvent): void;
}

const viewOf = (page: LinkPage) => (page.state.editorView as EditorView | null) ?? null;

export function installLinkEditor(page: LinkPage): LinkEditor {
    const byId = <T extends HTMLElement>(id: string) => page.document.getElementById(id) as T | null;
    const modal = byId<HTMLElement>("link-modal");
    const title = byId<HTMLElement>("link-modal-title");
    const form = byId<HTMLFormElement>("link-form");
    const textInput = byId<HTMLInputElement>("link-text");
    const hrefInput = byId<HTMLInputElement>("link-href");
    const removeButton = byId<HTMLButtonElement>("link-remove");
    const defer = page.defer ?? ((run: () => void) => void setTimeout(run, 0));
    const current = () => (page.state.linkEditor as LinkEditorState | null) ?? null;

    const openLinkEditor = () => {
        const view = viewOf(page);
        if (!view) return;
        const info = linkAtSelection(view.state);
        if (hrefInput) hrefInput.value = proposedHref(info);
        page.state.linkEditor = { from: info.from, to: info.to, existing: info.existing } satisfies LinkEditorState;
        if (title) title.textContent = info.existing ? "Edit link" : "Insert link";
        if (textInput) textInput.value = info.text;
        removeButton?.classList.toggle("is-hidden", !info.existing);
        modal?.classList.remove("is-hidden");
        defer(() => (hrefInput?.value ? textInput : hrefInput)?.focus());
    };

    const closeLinkEditor = () => {
        const wasOpen = current() !== null || !(modal?.classList.contains("is-hidden") ?? true);
        if (!wasOpen) return false;
        modal?.classList.add("is-hidden");
        form?.reset();
        page.state.linkEditor = null;
        viewOf(page)?.focus();
        return true;
    };

    const applyLink = () => {
        const view = viewOf(page);
        const range = current();
        if (!view || !range) return;
        if (!normalizeLinkHref(hrefInput?.value ?? "")) {
            hrefInput?.focus();
            return;
        }
        const tr = applyLinkTransaction(view.state, range, hrefInput?.value ?? "", textInput?.value ?? "");
        if (tr) view.dispatch(tr.scrollIntoView());
        closeLinkEditor();
    };

    const removeLink = () => {
        const view = viewOf(page);
        const range = current();
        if (view && range) {
            const tr = removeLinkTransaction(view.state, range);
            if (tr) view.dispatch(tr);
        }
        closeLinkEditor();
    };

    const handleEditorLinkClick = (event: MouseEvent) => {
        const view = viewOf(page);
        const target = event.target instanceof Element ? event.target : null;
        const anchor = target?.closest("a[href]");
        if (!view || !anchor || !view.dom.contains(anchor)) return;
        event.preventDefault();
        event.stopPropagation();
        if (event.type !== "click") return;
        const href = anchor.getAttribute("href") ?? "";
        const atPointer = view.posAtCoords({ left: event.clientX, top: event.clientY });
        let info = atPointer ? linkAtPosition(view.state, atPointer.pos, href) : null;
        if (!info) {
            try {
                info = linkAtPosition(view.state, view.posAtDOM(anchor, 0), href);
            } catch {
                info = null;
            }
        }
        if (info) view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, info.from, info.to)));
        openLinkEditor();
    };

    form?.addEventListener("submit", (event) => {
        event.preventDefault();
        applyLink();
    });
    byId("link-remove")?.addEventListener("click", removeLink);
    byId("link-close")?.addEventListener("click", () => void closeLinkEditor());
    byId("link-cancel")?.addEventListener("click", () => void closeLinkEditor());
    modal?.addEventListener("click", (event) => {
        if (event.target === modal) closeLinkEditor();
    });
    modal?.addEventListener("keydown", (event) => {
        if (event.key === "Escape") {
            event.preventDefault();
            closeLinkEditor();
        }
    });
    // Every click in the editor container, and middle clicks, which could open a link too.
    const container = byId("editor");
    container?.addEventListener("click", handleEditorLinkClick);
    container?.addEventListener("auxclick", handleEditorLinkClick);

    return { openLinkEditor, applyLink, removeLink, closeLinkEditor, handleEditorLinkClick };
}
