// Wires the resources pane into the page: its handlers, its observers, the core's browser
// events and the operations other modules call.
import { loadedEditing } from "../editor/loader";
import { countWords } from "../editor/wordcount";
import type { Page } from "../page";
import { addTestHook } from "../testhooks";
import { createResourcesPane, type ResourcesPane } from "./pane";

export function installResources(page: Page): ResourcesPane {
    const pane = createResourcesPane(page, {
        markDirtyAndSave: () => page.actions.markDirtyAndScheduleSave(),
        setSaveStatus: (text) => page.actions.setSaveStatus(text),
        // Linked work is shown in an open assignment, so the editor's reader is loaded then.
        stripMarkers: (text) => loadedEditing(page)?.stripStoredMarkers(text) ?? text,
        countWords: (text) => countWords(text).words,
        renderMarkdown: (doc, parent, markdown) => {
            const editing = loadedEditing(page);
            if (editing) editing.renderMarkdownText(doc, parent, markdown);
            else parent.textContent = markdown;
        },
    });
    pane.install();
    Object.assign(page.actions, {
        renderResourcesPane: pane.render,
        requestBrowserPlacement: pane.scheduleBrowserViewportSync,
    });
    // The end-to-end tests open the pane, and read what the page asked of the native view.
    addTestHook(page, "resources", () => pane);
    return pane;
}

/** Listens to the core's browser events; awaited at start-up before the page loads anything. */
export async function listenToBrowserEvents(page: Page, pane: ResourcesPane): Promise<void> {
    await page.listen("student-browser-event", (event) => pane.applyEvent(event.payload));
}
