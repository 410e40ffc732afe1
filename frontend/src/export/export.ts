// The student's "Export" action: builds the Word document in the page and hands it to the
// core, which asks where to save it. Only when the core cannot take it at all (no bridge,
// or a core without the command) does the web view's own download take over; a refusal
// by the core is reported, never worked around.
import { missingBridgeText } from "../bridge";
import { buildDocx, bytesToBase64, exportFileName, type DocNode } from "./docx";

export interface ExportDocumentResult {
    path?: string | null;
    cancelled?: boolean;
}

export interface ExportContext {
    /** The open assignment's policy allows export. */
    exportAllowed(): boolean;
    /** Brings the edit history up to date with the editor. */
    snapshotEditor(): void;
    reportInputViolation(kind: string, detail: string): void;
    /** The editor document's JSON, or null without an editor. */
    documentJson(): DocNode | null;
    /** The last name of the running headers. */
    lastName(): string;
    /** The open assignment's title. */
    title(): string;
    invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
    log(event: string, details: Record<string, unknown>): void;
    setStatus(text: string): void;
    alert(text: string): void;
    /** The web view's download of a file; the default uses a temporary link. */
    download?(file: Blob, filename: string): void;
}

const exportCommand = "export_document";

/** Whether a failure means the command is not there to call, rather than a refusal. */
export function commandUnavailable(failure: string): boolean {
    return failure === missingBridgeText || failure === `Command ${exportCommand} not found`;
}

/** Offers a file through the web view's download, releasing its address a second later. */
export function downloadFile(file: Blob, filename: string): void {
    const url = URL.createObjectURL(file);
    const link = document.createElement("a");
    link.href = url;
    link.download = filename;
    link.rel = "noreferrer";
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
}

function failureText(reason: unknown): string {
    if (typeof reason === "string") return reason;
    if (reason instanceof Error) return reason.message;
    return String(reason);
}

export async function exportDocument(format: string, page: ExportContext): Promise<void> {
    page.snapshotEditor();
    if (format !== "docx") return;
    if (!page.exportAllowed()) {
        page.reportInputViolation("export_blocked", "Export is disabled for this assignment.");
        return;
    }
    const doc = page.documentJson() ?? { type: "doc", content: [] };
    const file = buildDocx(doc, page.lastName());
    const filename = exportFileName(page.title(), "docx");
    const bytes = new Uint8Array(await file.arrayBuffer());
    let result: ExportDocumentResult | null;
    try {
        result = (await page.invoke(exportCommand, {
            request: {
                filename,
                mime_type: file.type || "application/octet-stream",
                data_base64: bytesToBase64(bytes),
            },
        })) as ExportDocumentResult | null;
    } catch (reason) {
        const error = failureText(reason);
        if (!commandUnavailable(error)) {
            page.log("export.failed", { filename, error });
            page.setStatus("Export failed.");
            page.alert(`Could not export the document: ${error}`);
            return;
        }
        page.log("export.nativeFallback", { filename, error });
        (page.download ?? downloadFile)(file, filename);
        page.setStatus(`Exported ${filename}.`);
        return;
    }
    if (result?.cancelled) page.setStatus("Export canceled.");
    else if (result?.path) page.setStatus(`Exported to ${result.path}.`);
    else page.setStatus("Export complete.");
}
