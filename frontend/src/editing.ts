// The editor's code, a chunk of its own that the page loads after the launcher's first
// frame (`editor/loader.ts`): the editor's panel, spelling, find and links, the pages and
// the export, with the automation build's hooks for them.
import { installSpelling } from "./editor/spelling";
import { installEditorTestHooks } from "./editor/testing";
import { installEditorPanel } from "./editor/view";
import type { Page } from "./page";
import { installWritingFeatures } from "./writing";

export function installEditing(page: Page, language: string): void {
    installSpelling(page, language);
    installEditorPanel(page);
    installEditorTestHooks(page);
    installWritingFeatures(page);
}
