// The Export control of the editor's toolbar and the export action on the page.
import { headerLastName } from "../editor/pagebreaks";
import { editorViewOf } from "../editor/context";
import { reportInputViolation } from "../editor/permissions";
import { snapshotEditor } from "../editor/view";
import { currentStudentName } from "../feedback";
import type { Page } from "../page";
import type { DocNode } from "./docx";
import { exportDocument } from "./export";

/** Whether the open assignment's policy allows exporting. */
export function exportAllowed(page: Page): boolean {
    return page.state.assignment?.policy?.export_allowed === true;
}

export interface ExportModule {
    exportDocument(format?: string): Promise<void>;
    refreshExportControl(): void;
}

export function installExport(page: Page): ExportModule {
    const button = () => page.document.querySelector<HTMLButtonElement>('[data-command="export-menu"]');
    return {
        exportDocument: (format = "docx") =>
            exportDocument(format, {
                exportAllowed: () => exportAllowed(page),
                snapshotEditor: () => void snapshotEditor(page),
                reportInputViolation: (kind, detail) => void reportInputViolation(page, kind, detail),
                documentJson: () => (editorViewOf(page)?.state.doc.toJSON() as DocNode | undefined) ?? null,
                lastName: () => headerLastName(currentStudentName(page)),
                title: () => page.state.assignment?.title ?? "",
                invoke: (command, args) => page.invoke(command, args),
                log: (event, details) => page.log(event, details),
                setStatus: (text) => {
                    if (page.elements.saveStatus) page.elements.saveStatus.textContent = text;
                },
                alert: (text) => page.window.alert(text),
            }),
        refreshExportControl: () => {
            const control = button();
            if (!control) return;
            const allowed = exportAllowed(page);
            control.classList.toggle("is-hidden", !allowed);
            control.disabled = !allowed;
        },
    };
}
