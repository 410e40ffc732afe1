// What the page has of the editor from the launcher's first frame, before the editor's own
// code is loaded: the input guards of the editor's container and the clipboard and
// dictation guards of the application, the zoom input and the page's keyboard shortcuts.
import type { Page } from "../page";
import type { EditorPage } from "./context";
import { installApplicationGuards, installEditorInputGuards } from "./guards";
import { installPageShortcuts } from "./shortcuts";
import { applyEditorZoom, installZoomInput } from "./zoom";

export function installEditorFrame(page: Page): void {
    const ep: EditorPage = page;
    if (page.elements.editor) {
        installEditorInputGuards(ep, page.elements.editor);
        installZoomInput(page.state, page.elements.editor, () => applyEditorZoom(page.state, page.elements.editor));
    }
    if (page.elements.app) installApplicationGuards(ep, page.elements.app);
    installPageShortcuts(page);
}
