// The find bars and the link dialog on the page.
import type { Page } from "../page";
import { installEditorFind, installPageFind } from "./findbar";
import { installLinkEditor } from "./linkeditor";

export function installFindAndLinks(page: Page) {
    const editorFind = installEditorFind(page);
    const pageFind = installPageFind(page);
    const links = installLinkEditor(page);
    Object.assign(page.actions, {
        toggleFindReplace: editorFind.toggleFindReplace,
        openFindReplace: editorFind.openFindReplace,
        showPageFind: pageFind.showPageFind,
        hidePageFind: pageFind.hidePageFind,
        openLinkEditor: links.openLinkEditor,
        closeLinkEditor: links.closeLinkEditor,
    });
    return { editorFind, pageFind, links };
}
