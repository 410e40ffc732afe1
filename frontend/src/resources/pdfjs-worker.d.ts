// The worker half of pdf.js, loaded as a module into the page's own thread.
declare module "pdfjs-dist/build/pdf.worker.mjs" {
    export const WorkerMessageHandler: unknown;
}
