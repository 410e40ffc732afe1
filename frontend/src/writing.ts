// The page's paper and hand-in features around the editor: pages that follow the window's
// geometry and carry the student's last name, the find bars and the link dialog, and the
// Word export. `main.ts` installs them once.
import { editorViewOf } from "./editor/context";
import {
    followPageGeometry,
    measureBlocks,
    measurePageBreaks,
    pageLayoutReads,
    paginationActivity,
    refreshRunningHeaders,
} from "./editor/pagination";
import { applyEditorZoom } from "./editor/zoom";
import { installExport } from "./export";
import { currentStudentName } from "./feedback";
import { installFindAndLinks } from "./find";
import type { Page } from "./page";
import { addTestHook } from "./testhooks";
import { benchReplaceAllPress, benchWriting } from "./writing-bench";

export function installWritingFeatures(page: Page): void {
    const { state, elements } = page;
    installFindAndLinks(page);
    const exporter = installExport(page);
    page.actions.exportDocument = exporter.exportDocument;
    page.actions.refreshExportControl = exporter.refreshExportControl;
    page.actions.refreshRunningHeaders = () => refreshRunningHeaders(editorViewOf(page), currentStudentName(page));
    elements.studentName?.addEventListener("input", () => page.actions.refreshRunningHeaders());
    followPageGeometry(page.window, elements.editor, () => {
        state.editorZoomApplied = 1;
        applyEditorZoom(state, elements.editor);
    });
    // The automation build measures the pages on request (tests and the benchmark).
    if (__INKWARDEN_AUTOMATION__) {
        addTestHook(page, "measurePageBreaks", () => {
            const view = editorViewOf(page);
            return view ? measurePageBreaks(view) : null;
        });
        addTestHook(page, "measurePageBreaksFresh", () => {
            const view = editorViewOf(page);
            return view ? measurePageBreaks(view, { fresh: true }) : null;
        });
        addTestHook(page, "pageLayoutActivity", () => {
            const view = editorViewOf(page);
            return view ? paginationActivity(view) : null;
        });
        addTestHook(page, "pageLayoutReads", () => {
            const view = editorViewOf(page);
            return view ? pageLayoutReads(view) : null;
        });
        addTestHook(page, "measureBlocks", () => {
            const view = editorViewOf(page);
            return view ? measureBlocks(view).map(({ lineAt: _, ...block }) => block) : null;
        });
        addTestHook(page, "benchWriting", (rounds, query) => {
            const view = editorViewOf(page);
            return view ? benchWriting(view, Number(rounds) || 5, String(query || "the")) : null;
        });
        addTestHook(page, "benchReplaceAllPress", (rounds, query, replacement) => {
            const view = editorViewOf(page);
            return view ? benchReplaceAllPress(view, Number(rounds) || 5, String(query || "the"), String(replacement ?? "a")) : null;
        });
    }
}
