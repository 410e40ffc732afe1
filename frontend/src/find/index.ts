// The editor's find and replace bar and the link dialog.
import type { Page } from "../page";
import { installEditorFind } from "./findbar";
import { installLinkEditor } from "./linkeditor";

export function installFindAndLinks(page: Page) {
    const editorFind = installEditorFind(page);
    const links = installLinkEditor(page);
    Object.assign(page.actions, {
        toggleFindReplace: editorFind.toggleFindReplace,
        openFindReplace: editorFind.openFindReplace,
        openLinkEditor: links.openLinkEditor,
        closeLinkEditor: links.closeLinkEditor,
    });
    return { editorFind, links };
}
