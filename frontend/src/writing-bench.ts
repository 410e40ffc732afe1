// Timings of the pages, find, replace-all and the export on the open editor, for the
// benchmark run against the automation build. Each figure comes with a peer measured in
// the same page: the least work of the same kind (reading every block's box, a plain
// search of the text, a plain replacement of the text, writing the stored text).
import { TextSelection } from "prosemirror-state";
import type { EditorView } from "prosemirror-view";
import { serializeEditorDocument } from "./editor/markdown";
import { measurePageBreaks, pageLayoutReads } from "./editor/pagination";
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
