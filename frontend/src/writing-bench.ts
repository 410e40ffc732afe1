// Timings of the pages, find, replace-all and the export on the open editor, for the
// benchmark run against the automation build. Each figure comes with a peer measured in
// the same page: the least work of the same kind (reading every block's box, a plain
// search of the text, a plain replacement of the text, writing the stored text).
import type { Node as PMNode } from "prosemirror-model";
import { TextSelection } from "prosemirror-state";
import type { EditorView } from "prosemirror-view";
import { editorAnnotations, feedbackAnnotationsKey, normalizeAnnotation, type EditorAnnotation } from "./editor/annotations";
import { documentPlainText, serializeEditorDocument } from "./editor/markdown";
import { docPosToPlainOffset } from "./editor/offsets";
import { keptSpacesClass } from "./editor/spaces";
import { sameBreaks, type PageBreak } from "./editor/pagebreaks";
import { lastNearPage, measurePageBreaks, pageLayoutReads, paginationActivity, paginationKey, writeQuietly } from "./editor/pagination";
import { buildDocxBytes, bytesToBase64, type DocNode } from "./export/docx";
import { findMatches, replaceAllTransaction } from "./find/matches";

function time(run: () => unknown): number {
    const start = performance.now();
    run();
    return performance.now() - start;
}

export function benchWriting(view: EditorView, rounds: number, query: string) {
    const root = view.dom;
    const blocks = () => {
        for (const element of root.querySelectorAll("p, h1, h2, h3, h4, h5, h6, ul, ol, blockquote, table, hr")) {
            element.getBoundingClientRect();
        }
    };
    const result: Record<string, number[]> = {
        pagesSteady: [],
        pagesSteadyPeer: [],
        pagesMoved: [],
        pagesMovedPeer: [],
        find: [],
        findPeer: [],
        replaceAll: [],
        replaceAllPeer: [],
        exportBuild: [],
        exportPeer: [],
    };
    let steadyNull = 0;
    const movedReads: number[][] = [];
    // Nothing moved: the breaks agree with the current ones and the layout is up to date,
    // as on an animation frame after a change that moved nothing.
    measurePageBreaks(view);
    for (let i = 0; i < rounds; i++) {
        blocks();
        result.pagesSteady.push(time(() => (steadyNull += measurePageBreaks(view) === null ? 1 : 0)));
        result.pagesSteadyPeer.push(time(blocks));
    }
    for (let i = 0; i < rounds; i++) {

        // One block grows by a line (a hard break in the second block), so every later
        // block moves; the pass includes the layout that follows.
        const before = view.state;
        const second = before.doc.child(0).nodeSize + 2;
        view.dispatch(before.tr.insert(second, before.schema.nodes.hard_break.create()));
        const reads = pageLayoutReads(view);
        result.pagesMoved.push(time(() => measurePageBreaks(view)));
        const after = pageLayoutReads(view);
        movedReads.push([after.boxes - reads.boxes, after.lines - reads.lines]);
        view.updateState(before);
        view.dispatch(before.tr.insert(second, before.schema.nodes.hard_break.create()));
        result.pagesMovedPeer.push(time(blocks));
        view.updateState(before);

        const text = before.doc.textBetween(0, before.doc.content.size, "\n\n");
        let matches = findMatches(before.doc, query);
        result.find.push(time(() => (matches = findMatches(view.state.doc, query))));
        result.findPeer.push(
            time(() => {
                const lower = text.toLowerCase();
                let count = 0;
                for (let at = lower.indexOf(query); at >= 0; at = lower.indexOf(query, at + query.length)) count++;
                return count;
            }),
        );

        result.replaceAll.push(
            time(() => {
                const tr = replaceAllTransaction(view.state, findMatches(view.state.doc, query), "a");
                if (tr) view.dispatch(tr.setSelection(TextSelection.atStart(tr.doc)));
                view.dom.getBoundingClientRect();
            }),
        );
        view.updateState(before);
        result.replaceAllPeer.push(time(() => text.split(query).join("a")));

        const json = view.state.doc.toJSON() as DocNode;
        result.exportBuild.push(time(() => bytesToBase64(buildDocxBytes(view.state.doc.toJSON() as DocNode, "Student"))));
        result.exportPeer.push(time(() => serializeEditorDocument(view.state.doc)));
        void json;
        void matches;
    }
    return {
        blocks: root.querySelectorAll("p, h1, h2, h3, h4, h5, h6, ul, ol, blockquote, table, hr").length,
        pages: root.querySelectorAll(".pm-page-break").length + 1,
        matches: findMatches(view.state.doc, query).length,
        steadyAgreed: steadyNull,
        movedReads,
        docxBytes: buildDocxBytes(view.state.doc.toJSON() as DocNode, "Student").length,
        timings: result,
    };
}

/** Waits for the next animation frame. */
const frame = (win: Window) => new Promise<number>((resolve) => win.requestAnimationFrame(resolve));

/**
 * Waits from a press until the page settles: the frames after it run the page's measuring
 * of the pages, which may put new breaks in place; the page has settled at the first frame
 * in which the editor's state stayed as it was (this callback runs after the measuring that
 * the change asked for). Gives the time of that frame, laid out, from `pressed`. Breaks far
 * below the window may still wait for a pause then (see `allSettledAfter`).
 */
async function settledAfter(view: EditorView, pressed: number): Promise<number> {
    const win = view.dom.ownerDocument.defaultView!;
    let seen = view.state;
    for (let i = 0; i < 60; i++) {
        await frame(win);
        view.dom.getBoundingClientRect();
        if (view.state === seen) break;
        seen = view.state;
    }
    return performance.now() - pressed;
}

/**
 * Waits from a press until every break stands where a measurement puts it: no measuring
 * round waits and no break waits for a pause, in a frame that left the editor's state as it
 * was. Gives the time of that frame from `pressed`, or null when that took over `limitMs`.
 */
async function allSettledAfter(view: EditorView, pressed: number, limitMs = 20_000): Promise<number | null> {
    const win = view.dom.ownerDocument.defaultView!;
    let seen = view.state;
    while (performance.now() - pressed < limitMs) {
        await frame(win);
        view.dom.getBoundingClientRect();
        const activity = paginationActivity(view);
        if (view.state === seen && activity && !activity.measuring && !activity.deferred) return performance.now() - pressed;
        seen = view.state;
    }
    return null;
}

/** The breaks in place that begin the pages down to the one after the window's last. */
function nearBreaksInPlace(view: EditorView): PageBreak[] {
    const last = lastNearPage(view) ?? Infinity;
    return (paginationKey.getState(view.state)?.breaks ?? []).filter((b) => b.page <= last);
}

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Stretches of text without a match in up to `count` paragraphs that hold a match, spread
 * over the document, as teacher annotations on the words around the matches.
 */
function annotationsBesideMatches(doc: PMNode, query: string, count: number): EditorAnnotation[] {
    const candidates: { from: number; to: number }[] = [];
    doc.descendants((node, pos) => {
        if (!node.isTextblock) return true;
        const text = node.textContent.toLowerCase();
        const at = text.indexOf(query);
        // The words between the first match and the next one (or the block's end).
        if (at < 0 || node.childCount !== 1) return false;
        const start = at + query.length + 1;
        const next = text.indexOf(query, start);
        const end = Math.min(next < 0 ? text.length : next - 1, start + 24);
        if (end - start >= 4) candidates.push({ from: pos + 1 + start, to: pos + 1 + end });
        return false;
    });
    const step = Math.max(1, Math.floor(candidates.length / count));
    const plain = documentPlainText(doc);
    return candidates
        .filter((_, i) => i % step === 0)
        .slice(0, count)
        .map(({ from, to }, i) => {
            const start = docPosToPlainOffset(doc, from);
            const end = docPosToPlainOffset(doc, to);
            return normalizeAnnotation({ id: `bench-${i}`, type: "comment", start, end, quote: plain.slice(start, end), note: "bench" });
        });
}

/**
 * Times "Replace all" pressed in the editor's find bar, from the press to the settled page
 * (the pages in the window) and to every break in place, with teacher annotations on words
 * beside the matches, and checks that those stay where they were anchored, that the breaks
 * in place at last are those of a whole measurement made afresh, and that the window's pages
 * had theirs at the first settled frame. The peer is the layout of the same replacement
 * written straight into the page. The document is put back after each round and the page
 * left to settle and go quiet.
 */
export async function benchReplaceAllPress(view: EditorView, rounds: number, query: string, replacement: string) {
    const document = view.dom.ownerDocument;
    const byId = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;
    const findInput = byId<HTMLInputElement>("editor-find-input");
    const replaceInput = byId<HTMLInputElement>("editor-replace-input");
    const notes = annotationsBesideMatches(view.state.doc, query, 40);
    view.dispatch(view.state.tr.setMeta(feedbackAnnotationsKey, { annotations: notes }).setMeta("addToHistory", false));
    await settledAfter(view, performance.now());
    const before = view.state;
    const press: number[] = [];
    const pressPeer: number[] = [];
    const statuses: string[] = [];
    let kept = 0;
    let changed = 0;
    const pressAllSettled: number[] = [];
    let breaksAgreed = 0;
    /** Per round: the layout reads (element boxes, blocks whose lines were measured) to the settled window and to every break. */
    const pressReads: number[][][] = [];
    let nearBreaksAgreed = 0;
    const quiet = async () => {
        view.updateState(before);
        await allSettledAfter(view, performance.now());
        await pause(2500);
    };
    await pause(2500);
    for (let i = 0; i < rounds; i++) {
        findInput.value = query;
        replaceInput.value = replacement;
        const reads = pageLayoutReads(view);
        let pressed = performance.now();
        byId("editor-replace-all").click();
        press.push(await settledAfter(view, pressed));
        const readsSettled = pageLayoutReads(view);
        const near = nearBreaksInPlace(view);
        const all = await allSettledAfter(view, pressed);
        const readsAll = pageLayoutReads(view);
        pressReads.push([
            [readsSettled.boxes - reads.boxes, readsSettled.lines - reads.lines],
            [readsAll.boxes - reads.boxes, readsAll.lines - reads.lines],
        ]);
        if (all !== null) pressAllSettled.push(all);
        // The breaks in place are those of a whole measurement made afresh, and the window's
        // pages showed theirs already when the page first settled.
        if (all !== null && measurePageBreaks(view, { fresh: true }) === null) {
            breaksAgreed += 1;
            const final = nearBreaksInPlace(view);
            if (final.length === near.length && sameBreaks(final, near)) nearBreaksAgreed += 1;
        }
        statuses.push(byId("save-status").textContent ?? "");
        const plain = documentPlainText(view.state.doc);
        for (const a of editorAnnotations(view.state)) {
            const exact = a.anchorStatus === "exact" && !a.stale && plain.slice(a.start, a.end) === a.quote;
            const quote = notes.find((n) => n.id === a.id)?.quote;
            if (exact && a.quote === quote) kept += 1;
        }
        changed += view.state.doc.eq(before.doc) ? 0 : 1;
        await quiet();

        // The peer: the same text written straight into the editor's text nodes (the editor
        // not told) and laid out, the least a web page does to show the replaced text; its
        // blocks collapse their spaces for it, as they do for the press.
        const nodes: Text[] = [];
        const walker = document.createTreeWalker(view.dom, 4 /* text */);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            if (node.nodeValue?.toLowerCase().includes(query)) nodes.push(node as Text);
        }
        const values = nodes.map((node) => node.nodeValue ?? "");
        const pattern = new RegExp(query.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"), "gi");
        const keeping = [...view.dom.querySelectorAll(`.${keptSpacesClass}`)];
        writeQuietly(view, () => {
            keeping.forEach((element) => element.classList.remove(keptSpacesClass));
            view.dom.getBoundingClientRect();
            pressed = performance.now();
            nodes.forEach((node, n) => (node.nodeValue = values[n].replace(pattern, replacement)));
            view.dom.getBoundingClientRect();
            (view.dom.lastElementChild as HTMLElement | null)?.getBoundingClientRect();
            pressPeer.push(performance.now() - pressed);
            nodes.forEach((node, n) => (node.nodeValue = values[n]));
            keeping.forEach((element) => element.classList.add(keptSpacesClass));
        });
        await settledAfter(view, performance.now());
        await pause(2500);
    }
    return {
        annotations: notes.length,
        annotationsKeptExact: kept / rounds,
        roundsThatChanged: changed,
        roundsAllBreaksAgreed: breaksAgreed,
        reads: pressReads,
        roundsNearBreaksAgreed: nearBreaksAgreed,
        statuses: [...new Set(statuses)],
        timings: { press, pressAllSettled, pressPeer },
    };
}
