// Reference PDFs drawn by the page itself: the web view shows no PDF inside a frame of this
// page, so each page of the document is rendered into a canvas with pdf.js. The library is
// loaded on first use and runs on the page's own thread (its worker module is bundled with
// the page, as the content security policy admits no script from elsewhere).
import type { PDFDocumentProxy } from "pdfjs-dist";

type PdfLibrary = typeof import("pdfjs-dist");

let library: Promise<PdfLibrary> | null = null;

function loadLibrary(): Promise<PdfLibrary> {
    if (!library) {
        library = (async () => {
            const worker = await import("pdfjs-dist/build/pdf.worker.mjs");
            // pdf.js takes a worker module found here instead of starting a worker thread.
            (globalThis as unknown as { pdfjsWorker: unknown }).pdfjsWorker = worker;
            return import("pdfjs-dist");
        })();
        library.catch(() => {
            library = null;
        });
    }
    return library;
}

/** A decoded reference PDF: its bytes, and the parsed document once it was opened. */
export class PdfSource {
    private document: Promise<PDFDocumentProxy> | null = null;
    private destroyed = false;

    constructor(
        readonly dataUrl: string,
        private readonly bytes: Uint8Array,
    ) {}

    open(): Promise<PDFDocumentProxy> {
        if (this.destroyed) return Promise.reject(new Error("the document was closed"));
        if (!this.document) {
            this.document = loadLibrary().then(
                (pdfjs) =>
                    pdfjs.getDocument({
                        // pdf.js may take ownership of the buffer it is given: hand it a copy.
                        data: this.bytes.slice(),
                        isEvalSupported: false,
                        useSystemFonts: true,
                        enableXfa: false,
                    }).promise,
            );
            this.document.catch(() => {
                this.document = null;
            });
        }
        return this.document;
    }

    /** Frees the parsed document; the source cannot be opened again. */
    close(): void {
        this.destroyed = true;
        const pending = this.document;
        this.document = null;
        pending?.then((doc) => doc.destroy()).catch(() => undefined);
    }
}

/** CSS pixels per PDF point at 100 %. */
const CSS_PER_POINT = 96 / 72;

/**
 * Draws every page of the document into `frame` at the zoom (a percentage), one canvas
 * per page, in order. Stops early when `current()` turns false (the view was replaced).
 * Resolves with the number of pages drawn.
 */
export async function drawPdf(
    frame: HTMLElement,
    source: PdfSource,
    zoomPercent: number,
    current: () => boolean,
): Promise<number> {
    const doc = await source.open();
    const scale = (zoomPercent / 100) * CSS_PER_POINT;
    const ratio = Math.max(1, globalThis.devicePixelRatio || 1);
    let drawn = 0;
    for (let number = 1; number <= doc.numPages; number++) {
        if (!current()) break;
        const page = await doc.getPage(number);
        const viewport = page.getViewport({ scale });
        const canvas = frame.ownerDocument.createElement("canvas");
        canvas.className = "browser-reference-pdf-page";
        canvas.width = Math.max(1, Math.floor(viewport.width * ratio));
        canvas.height = Math.max(1, Math.floor(viewport.height * ratio));
        canvas.style.width = `${Math.floor(viewport.width)}px`;
        canvas.style.height = `${Math.floor(viewport.height)}px`;
        canvas.setAttribute("aria-label", `Page ${number} of ${doc.numPages}`);
        frame.appendChild(canvas);
        const context = canvas.getContext("2d");
        if (!context) break;
        await page.render({
            canvas,
            canvasContext: context,
            viewport,
            transform: ratio === 1 ? undefined : [ratio, 0, 0, ratio, 0, 0],
        }).promise;
        page.cleanup();
        drawn += 1;
    }
    return drawn;
}
