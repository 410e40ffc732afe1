// The kept measurements of the page flow, against a layout model: blocks of lines of fixed
// height, spacers pushing down what follows them. Whatever the cache keeps, its breaks
// must be those of a measurement of the whole document without spacers, and it must read
// only what an edit touched.
import assert from "node:assert/strict";
import { test } from "node:test";
import type { Node as ProseMirrorNode } from "prosemirror-model";
import { EditorState, type Transaction } from "prosemirror-state";
import { parseStoredMarkdown } from "../src/editor/markdown";
import { breaksToPlace, computePageBreaks, sameBreaks, type MeasuredBlock, type PageBreak } from "../src/editor/pagebreaks";
import { FlowCache, SpacerSums, onlyInserted, type FlowBlock, type FlowReader, type MeasuredLine } from "../src/editor/pageflow";

const gapBetweenBlocks = 10;
// Page geometry: writing area 400, margins 20, gap 10.
const compute = (blocks: MeasuredBlock[]) => computePageBreaks(blocks, 400, 450, 20, 10, []);

/** A laid-out document: one element per node (kept while the node is), lines of `lineHeight`. */
class Layout {
    elements = new Map<ProseMirrorNode, Element>();
    spacers: PageBreak[] = [];
    charsPerLine = 40;
    lineHeight = 20;
    /** Whether a change of line height is named by the key (as a font or width change is). */
    keyed = true;
    /** Whether lines end after the last space that fits (else after `charsPerLine` characters). */
    wordWrap = false;
    /** Lines measured so far (a reader may stop once `enough` accepts a line). */
    linesMeasured = 0;
    /** Line starts looked up so far (a reader may look up only the accepted line's). */
    startsLookedUp = 0;

    constructor(public state: EditorState) {}

    /** The leading above (and below) a line's characters, whose boxes are 14 px tall. */
    inset(): number {
        return (this.lineHeight - 14) / 2;
    }

    blocks(): FlowBlock[] {
        const out: FlowBlock[] = [];
        this.state.doc.forEach((node, offset) => {
            let element = this.elements.get(node);
            if (!element) {
                element = { id: this.elements.size } as unknown as Element;
                this.elements.set(node, element);
            }
            const pos = node.isLeaf ? offset : offset + 1;
            const end = node.isLeaf ? offset : offset + node.nodeSize - 1;
            out.push({ node, element, pos, end, leaf: node.isLeaf, manualPageBreak: node.type.name === "horizontal_rule" });
        });
        return out;
    }

    /**
     * Each block's place and lines, leaving the spacers' heights out. A spacer standing
     * inside a line ends that line there, as a block-level widget in running text does.
     */
    flow(spacers: readonly number[] = []) {
        const blocks = this.blocks();
        let bottom = -gapBetweenBlocks;
        return blocks.map((block) => {
            const top = bottom + gapBetweenBlocks;
            const starts: { pos: number; top: number }[] = [];
            const text = block.node.textContent;
            const length = text.length;
            for (let offset = 0; !block.leaf; ) {
                starts.push({ pos: block.pos + offset, top: top + starts.length * this.lineHeight });
                let next = offset + this.charsPerLine;
                const space = this.wordWrap && next < length ? text.lastIndexOf(" ", next - 1) : -1;
                if (space > offset) next = space + 1;
                const split = spacers.find((p) => p > block.pos + offset && p < block.pos + next);
                if (split !== undefined) next = split - block.pos;
                if (next >= length) break;
                offset = next;
            }
            bottom = top + starts.length * this.lineHeight;
            return { block, top, bottom, starts };
        });
    }

    /** The breaks of the whole document measured without spacers: what every pass must give. */
    truth(): PageBreak[] {
        return compute(
            this.flow().map(({ block, top, bottom, starts }) => ({
                pos: block.pos,
                end: block.end,
                top,
                bottom,
                manualPageBreak: block.manualPageBreak,
                pageBreaks: block.leaf
                    ? undefined
                    : starts.map((s, k) => ({ pos: s.pos, top: s.top + this.inset(), bottom: s.top + this.lineHeight - this.inset(), previousBottom: k === 0 ? top : s.top })),
            })),
        );
    }

    reader(reads: string[]): FlowReader {
        const sums = new SpacerSums(this.spacers);
        const flow = new Map(this.flow(this.spacers.map((b) => b.pos)).map((entry) => [entry.block.element, entry]));
        const spacerAt = new Set(this.spacers.map((s) => s.pos));
        return {
            key: () => (this.keyed ? `${this.charsPerLine}/${this.lineHeight}` : `${this.charsPerLine}`),
            box: (block) => {
                reads.push(`box ${block.pos}`);
                const entry = flow.get(block.element)!;
                return { top: entry.top + sums.before(block.pos, false), bottom: entry.bottom + sums.before(block.end, true) };
            },
            lines: (block, enough, startsOfAccepted) => {
                reads.push(`lines ${block.pos}`);
                const entry = flow.get(block.element)!;
                const out: MeasuredLine[] = [];
                const lazy = startsOfAccepted && enough && !this.spacers.some((s) => s.pos >= block.pos && s.pos <= block.end);
                for (const [k, s] of entry.starts.entries()) {
                    const within = sums.before(s.pos, true);
                    const above = sums.before(s.pos, false);
                    const line = {
                        pos: s.pos,
                        top: s.top + this.inset() + within,
                        bottom: s.top + this.lineHeight - this.inset() + within,
                        previousBottom: k === 0 ? null : entry.starts[k - 1].top + this.lineHeight - this.inset() + above,
                        spacerTop: spacerAt.has(s.pos) ? s.top + above : null,
                    };
                    if (lazy) line.pos = Number.NaN;
                    else this.startsLookedUp += 1;
                    out.push(line);
                    this.linesMeasured += 1;
                    if (enough?.(line)) {
                        if (lazy) {
                            line.pos = s.pos;
                            this.startsLookedUp += 1;
                        }
                        break;
                    }
                }
                return out;
            },
        };
    }

    /** Measures as the editor does until the breaks agree; the reads of the first pass and of each. */
    settle(cache: FlowCache): { breaks: PageBreak[]; reads: string[]; all: string[][]; rounds: PageBreak[][] } {
        let first: string[] | null = null;
        const all: string[][] = [];
        const rounds: PageBreak[][] = [];
        for (let round = 0; round < 6; round++) {
            const reads: string[] = [];
            const blocks = this.blocks();
            const computed = compute(cache.measure(blocks, this.reader(reads), this.spacers));
            const breaks = round === 0 ? breaksToPlace(computed, this.spacers, blocks) : computed;
            first ??= reads;
            all.push(reads);
            rounds.push(breaks);
            if (sameBreaks(breaks, this.spacers)) return { breaks, reads: first, all, rounds };
            this.spacers = breaks;
        }
        throw new Error("the breaks did not settle");
    }

    apply(tr: Transaction): void {
        this.state = this.state.apply(tr);
        // The spacers stay with the text they stand before, as the editor's widgets do.
        this.spacers = this.spacers.map((b) => ({ ...b, pos: tr.mapping.map(b.pos, -1) }));
    }
}

/** Paragraphs of 30 to 150 characters, a rule after the 25th. */
function essay(): EditorState {
    const paragraphs = Array.from({ length: 60 }, (_, i) => `${i}: ` + "word ".repeat(6 + ((i * 7) % 25)).trim());
    paragraphs.splice(25, 0, "---");
    return EditorState.create({ doc: parseStoredMarkdown(paragraphs.join("\n\n")) });
}

function settled(): { layout: Layout; cache: FlowCache } {
    const layout = new Layout(essay());
    const cache = new FlowCache();
    const { breaks } = layout.settle(cache);
    assert.deepEqual(breaks, layout.truth());
    assert.ok(breaks.length >= 5, `pages: ${breaks.length + 1}`);
    return { layout, cache };
}

/** The position at the end of the document's `index`th block's text. */
function endOf(state: EditorState, index: number): number {
    let pos = 0;
    for (let i = 0; i < index; i++) pos += state.doc.child(i).nodeSize;
    return pos + state.doc.child(index).nodeSize - 1;
}

test("an edit that adds a line to an early block moves every later break, reading only that block and its neighbour", () => {
    const { layout, cache } = settled();
    const before = layout.spacers;
    layout.apply(layout.state.tr.insertText(" more".repeat(9), endOf(layout.state, 1)));
    const { breaks, reads } = layout.settle(cache);
    assert.deepEqual(breaks, layout.truth());
    // Every break moved up by the line the edit added (a block moved whole moves less).
    assert.ok(breaks.every((b, i) => b.pos !== before[i]?.pos || b.spacer !== before[i]?.spacer));
    const boxes = reads.filter((r) => r.startsWith("box"));
    const lines = reads.filter((r) => r.startsWith("lines"));
    // The edited block, the one after it (its gap), the rule (a leaf is always read), the
    // last one (the check), and a box for each block whose lines were measured now that a
    // page bottom crosses it.
    assert.ok(boxes.length <= 4 + lines.length, reads.join("; "));
    assert.ok(lines.length <= 6, reads.join("; "));
});

test("an edit that moves nothing reads the edited block and keeps the breaks; nothing changed reads one box", () => {
    const { layout, cache } = settled();
    const before = layout.spacers;
    // Block 3 ends well within a line, so one more character keeps its height.
    layout.apply(layout.state.tr.insertText("x", endOf(layout.state, 3)));
    const { breaks, reads } = layout.settle(cache);
    assert.deepEqual(breaks, layout.truth());
    assert.deepEqual(
        breaks.map((b) => b.spacer),
        before.map((b) => b.spacer),
    );
    const blocks = layout.blocks();
    const rule = blocks.find((b) => b.leaf)!;
    assert.deepEqual(reads, [`box ${blocks[3].pos}`, `box ${blocks[4].pos}`, `box ${rule.pos}`, `box ${blocks.at(-1)!.pos}`]);
    assert.deepEqual(layout.settle(cache).reads, [`box ${rule.pos}`, `box ${blocks.at(-1)!.pos}`]);
});

test("typing before a break inside a paragraph leaves its spacer mid-line until the breaks are placed again", () => {
    // Characters typed at the start of a paragraph that a break splits carry its spacer
    // past its line's start: the spacer ends a line early (a line more when the rest no
    // longer fits) until the breaks move it back to a line's start.
    for (const typed of ["a", "ab", "abc", "seven! ", "x".repeat(39)]) {
        const { layout, cache } = settled();
        const blocks = layout.blocks();
        for (const block of blocks.filter((b) => !b.leaf && layout.spacers.some((s) => s.pos > b.pos && s.pos < b.end)).reverse()) {
            layout.apply(layout.state.tr.insertText(typed, block.pos));
        }
        const typing = layout.settle(cache);
        assert.deepEqual(typing.breaks, layout.truth(), `typed ${typed.length}`);
        // No round measured every block again: only the edited paragraphs, their neighbours
        // and the lines of the paragraphs whose spacers moved.
        const boxes = typing.all.map((reads) => reads.filter((r) => r.startsWith("box")).length);
        assert.ok(Math.max(...boxes) < blocks.length / 2, `typed ${typed.length}: ${boxes} boxes read`);
        // Then a line less at the top moves every page bottom a line further into the text,
        // onto the lines measured while the spacers stood mid-line.
        const long = [0, 1, 2, 3].find((i) => layout.state.doc.child(i).textContent.length > 45)!;
        layout.apply(layout.state.tr.delete(endOf(layout.state, long) - 40, endOf(layout.state, long)));
        assert.deepEqual(layout.settle(cache).breaks, layout.truth(), `typed ${typed.length}, then a line less`);
    }
});

test("a block typed into while it keeps its height has its lines measured again when a page bottom later crosses it", () => {
    // Lines that end after a word: a letter typed at a block's start moves every line start after it.
    const layout = new Layout(essay());
    layout.wordWrap = true;
    const cache = new FlowCache();
    layout.settle(cache);
    assert.equal(cache.fill(layout.blocks(), layout.reader([]), layout.spacers, () => true), true);
    let kept = 0;
    for (let index = layout.state.doc.childCount - 1; index >= 0; index--) {
        const before = layout.blocks()[index];
        if (before.leaf || layout.spacers.some((s) => s.pos >= before.pos && s.pos <= before.end)) continue;
        layout.apply(layout.state.tr.insertText("x", before.pos));
        // The editor keeps a paragraph's element while its text changes.
        layout.elements.set(layout.state.doc.child(index), before.element);
        if (cache.keepsItsHeight(layout.blocks()[index], layout.reader([]))) kept += 1;
        else layout.settle(cache);
    }
    assert.ok(kept > 10, `${kept} blocks kept their height`);
    // Lines less at the top move every page bottom into blocks typed into.
    for (const chars of [40, 80, 120]) {
        const long = [0, 1, 2, 3, 4, 5, 6, 7].find((i) => layout.state.doc.child(i).textContent.length > chars + 5)!;
        layout.apply(layout.state.tr.delete(endOf(layout.state, long) - 40, endOf(layout.state, long)));
        assert.deepEqual(layout.settle(cache).breaks, layout.truth(), `after ${chars} characters less at the top`);
    }
});

test("typing before a break in a paragraph moves no later break to a place it leaves again in the next round", () => {
    for (const typed of ["a", "ab", "abc", "seven! ", "x".repeat(39)]) {
        const layout = new Layout(essay());
        layout.wordWrap = true;
        const cache = new FlowCache();
        layout.settle(cache);
        const split = layout.blocks().find((b) => !b.leaf && layout.spacers.some((s) => s.pos > b.pos + 20 && s.pos < b.end))!;
        const later = (breaks: PageBreak[]) => breaks.filter((b) => b.pos > split.end + 3 * typed.length).map((b) => [b.page, b.pos, b.spacer]);
        for (let i = 0; i < 3; i++) {
            layout.apply(layout.state.tr.insertText(typed, split.pos + 2));
            layout.elements.set(layout.state.doc.child(layout.blocks().findIndex((b) => b.pos === split.pos)), split.element);
            const before = layout.spacers;
            const { breaks, rounds } = layout.settle(cache);
            assert.deepEqual(breaks, layout.truth(), `typed ${typed.length} x${i + 1}`);
            // Each round leaves the breaks after the paragraph where they stood or puts them where
            // they belong: a round that measured the paragraph with its spacer mid-line (a line
            // too tall) moved all of them by that line, and the next moved them back.
            for (const [k, round] of rounds.entries()) {
                const after = later(round);
                assert.ok(
                    JSON.stringify(after) === JSON.stringify(later(breaks)) || JSON.stringify(after) === JSON.stringify(later(before)),
                    `typed ${typed.length} x${i + 1}, round ${k}: ${JSON.stringify(after.slice(0, 3))}, then ${JSON.stringify(later(breaks).slice(0, 3))}`,
                );
            }
        }
    }
});

test("letters typed before a break in its paragraph read one box while no line is added; a deletion walks", () => {
    const layout = new Layout(essay());
    layout.wordWrap = true;
    const cache = new FlowCache();
    layout.settle(cache);
    const split = layout.blocks().find((b) => !b.leaf && layout.spacers.some((s) => s.pos > b.pos + 20 && s.pos < b.end))!;
    const index = layout.blocks().findIndex((b) => b.pos === split.pos);
    const block = () => layout.blocks()[index];
    // The editor keeps the paragraph's element while its text changes.
    const edit = (tr: Transaction) => {
        layout.apply(tr);
        layout.elements.set(layout.state.doc.child(index), split.element);
    };
    let alone = 0;
    for (const [i, letter] of [..."abc de fghij k lmn opq rstu vw xyz ab cdef g hij klm no pqrs".split("")].entries()) {
        edit(layout.state.tr.insertText(letter, split.pos + 2 + i));
        const reads: string[] = [];
        if (cache.keepsItsHeight(block(), layout.reader(reads), layout.spacers)) {
            alone += 1;
            assert.deepEqual(reads, [`box ${split.pos}`]);
            // Nothing had to move: the breaks in place are those of a fresh measurement.
            assert.deepEqual(layout.spacers, layout.truth(), `after ${i + 1} letters`);
        } else {
            assert.deepEqual(layout.settle(cache).breaks, layout.truth(), `after ${i + 1} letters, measured`);
        }
    }
    assert.ok(alone > 20, `${alone} letters read one box`);
    // A deletion may leave room on the line before a spacer for the word after it.
    edit(layout.state.tr.delete(split.pos + 2, split.pos + 3));
    assert.equal(cache.keepsItsHeight(block(), layout.reader([]), layout.spacers), false);
    assert.deepEqual(layout.settle(cache).breaks, layout.truth());
});

test("blocks inserted and deleted anywhere give the breaks of a fresh measurement", () => {
    const { layout, cache } = settled();
    const schema = layout.state.schema;
    const paragraph = (text: string) => schema.nodes.paragraph.create(null, schema.text(text));
    const steps: ((state: EditorState) => Transaction)[] = [
        // A new paragraph after block 2, then one at the very start.
        (s) => s.tr.insert(endOf(s, 2) + 1, paragraph("inserted ".repeat(12))),
        (s) => s.tr.insert(0, paragraph("first")),
        // Block 10 deleted, then blocks 30 to 32 at once.
        (s) => s.tr.delete(endOf(s, 9) + 1, endOf(s, 10) + 1),
        (s) => s.tr.delete(endOf(s, 29) + 1, endOf(s, 32) + 1),
        // A paragraph split in two, and the rule removed.
        (s) => s.tr.split(endOf(s, 12) - 20),
        (s) => {
            let at = -1;
            s.doc.forEach((node, offset) => {
                if (node.type.name === "horizontal_rule") at = offset;
            });
            return s.tr.delete(at, at + 1);
        },
    ];
    for (const [index, step] of steps.entries()) {
        layout.apply(step(layout.state));
        assert.deepEqual(layout.settle(cache).breaks, layout.truth(), `step ${index}`);
        // A fresh cache from the spacers now in place agrees.
        assert.deepEqual(layout.settle(new FlowCache()).breaks, layout.truth(), `step ${index}, fresh`);
    }
});

test("a new width measures every block again; a layout change no key names is caught by the last block", () => {
    const { layout, cache } = settled();
    const count = layout.blocks().length;
    layout.charsPerLine = 30;
    const wider = layout.settle(cache);
    assert.deepEqual(wider.breaks, layout.truth());
    assert.ok(wider.reads.filter((r) => r.startsWith("box")).length >= count);

    // Taller lines the key does not name: the last block is not where the kept heights
    // put it, so every block is measured again.
    layout.keyed = false;
    layout.settle(cache);
    layout.lineHeight = 22;
    const taller = layout.settle(cache);
    assert.deepEqual(taller.breaks, layout.truth());
    assert.ok(taller.reads.filter((r) => r.startsWith("box")).length >= count);
});

test("a block a page bottom crosses is measured down to that line; the lines below wait for the background or a bottom that needs them", () => {
    const opened = () => {
        const layout = new Layout(essay());
        const cache = new FlowCache();
        const { breaks } = layout.settle(cache);
        assert.deepEqual(breaks, layout.truth());
        return { layout, cache, breaks };
    };
    const { layout, cache, breaks } = opened();
    // The crossed blocks' lines below their crossing line were not measured.
    const crossing = (block: FlowBlock) => breaks.filter((b) => b.pos > block.pos && b.pos <= block.end);
    const allCrossed = layout.flow().filter(({ block }) => crossing(block).length > 0);
    const crossed = allCrossed.filter(({ block, starts }) => crossing(block).some((b) => b.pos < starts[starts.length - 1].pos));
    const linesOfCrossed = allCrossed.reduce((sum, { starts }) => sum + starts.length, 0);
    assert.ok(crossed.length >= 2, `blocks crossed above their last line: ${crossed.length}`);
    assert.ok(layout.linesMeasured < linesOfCrossed, `${layout.linesMeasured} of ${linesOfCrossed} lines measured`);
    // Of the lines measured, only those a page bottom crossed had their first character looked up.
    assert.ok(layout.startsLookedUp <= allCrossed.length + 2, `${layout.startsLookedUp} line starts looked up for ${allCrossed.length} blocks`);

    // The background fills in every block's lines, the partly measured ones too.
    const blocks = layout.blocks();
    const reads: string[] = [];
    assert.equal(cache.fill(blocks, layout.reader(reads), layout.spacers, () => true), true);
    for (const { block } of crossed) assert.ok(reads.includes(`lines ${block.pos}`), `block ${block.pos} was left partly measured`);
    const again: string[] = [];
    cache.fill(blocks, layout.reader(again), layout.spacers, () => true);
    assert.deepEqual(again, [], "the background measured a block twice");

    // Without the background: lines less at the top move every page bottom further into the
    // text, below the lines measured so far; those blocks are measured whole, and the breaks
    // stay true.
    for (const chars of [40, 80, 120]) {
        const { layout, cache } = opened();
        const long = [0, 1, 2, 3, 4, 5, 6, 7].find((i) => layout.state.doc.child(i).textContent.length > chars + 5)!;
        layout.apply(layout.state.tr.delete(endOf(layout.state, long) - chars, endOf(layout.state, long)));
        assert.deepEqual(layout.settle(cache).breaks, layout.truth(), `after ${chars} characters less at the top`);
    }
});

test("spacer sums count the spacers before a position, and at it when asked", () => {
    const sums = new SpacerSums([
        { pos: 30, spacer: 5 },
        { pos: 10, spacer: 100 },
        { pos: 20, spacer: Number.NaN },
        { pos: 30, spacer: 7 },
    ]);
    assert.deepEqual(
        [0, 10, 11, 30, 31].map((pos) => [sums.before(pos, false), sums.before(pos, true)]),
        [
            [0, 0],
            [0, 100],
            [100, 100],
            [100, 112],
            [112, 112],
        ],
    );
    const inside = sums.sweep();
    assert.deepEqual([inside(1, 9), inside(10, 29), inside(30, 40), inside(41, 50)], ["", "0,", "0,0,", ""]);
});

test("a block changed only by text inserted at one place, and by nothing else", () => {
    const paragraph = (markdown: string) => parseStoredMarkdown(markdown).child(0);
    const cases: [string, string, string, boolean][] = [
        ["a letter inside", "some words here", "some wXords here", true],
        ["letters at the end", "some words", "some words and more", true],
        ["a letter repeating the one before it", "aa", "aaa", true],
        ["a mark around inserted text", "some words", "some **bold** words", true],
        ["a letter taken out", "some words", "some word", false],
        ["a letter replaced", "some words", "some wards", false],
        ["letters added at two places", "some words", "xsome wordsx", false],
        ["nothing changed", "some words", "some words", false],
        ["another kind of block", "some words", "# some words here", false],
    ];
    for (const [what, before, after, inserted] of cases) assert.equal(onlyInserted(paragraph(before), paragraph(after)), inserted, what);
});

test("a rewrite of every block measured down to the near pages first gives their breaks; the later settle reaches a whole measurement's", () => {
    // Each paragraph loses two words (as a replace-all rewrites them); the window shows pages 1 and 2.
    for (const lastNear of [2, 3]) {
        const { layout, cache } = settled();
        const before = layout.spacers;
        const tr = layout.state.tr;
        layout.state.doc.forEach((node, offset) => {
            if (node.isTextblock && node.textContent.includes("word word")) tr.delete(tr.mapping.map(offset + 5), tr.mapping.map(offset + 15));
        });
        assert.ok(tr.steps.length > 40);
        layout.apply(tr);
        const blocks = layout.blocks();
        const reads: string[] = [];
        const until = (lastNear + 1) * 450;
        const measured = cache.measure(blocks, layout.reader(reads), layout.spacers, until);
        assert.equal(cache.whole, false);
        // Only the blocks down to the first reaching below `until` were read.
        const lastRead = measured[measured.length - 1].pos;
        assert.ok(measured.length < blocks.length - 10, `${lastNear}: ${measured.length} of ${blocks.length} blocks measured`);
        assert.ok(reads.every((r) => Number(r.split(" ")[1]) <= lastRead), reads.join("; "));
        const computed = compute(measured);
        assert.ok(computed.some((b) => b.page > lastNear));
        // What the blocks read give is the start of what a whole measurement gives (with the
        // same spacers in place), and so are the near breaks to put in place.
        const whole = compute(new FlowCache().measure(blocks, layout.reader([]), layout.spacers));
        assert.deepEqual(computed, whole.slice(0, computed.length), `${lastNear}: the breaks of the blocks read`);
        const near = breaksToPlace(computed, layout.spacers, blocks).filter((b) => b.page <= lastNear);
        const wholeNear = breaksToPlace(whole, layout.spacers, blocks).filter((b) => b.page <= lastNear);
        assert.deepEqual(near, wholeNear, `${lastNear}: the near breaks`);
        assert.ok(near.length > 0 && near.length < before.length - 1, `${lastNear}: ${near.length} near of ${before.length}`);
        const truth = layout.truth();
        // The near ones in place, the far ones as they stood; then measured as at a pause.
        layout.spacers = [...near, ...layout.spacers.slice(near.length)];
        assert.deepEqual(layout.settle(cache).breaks, truth, `${lastNear}: settled`);
        assert.deepEqual(layout.settle(new FlowCache()).breaks, truth, `${lastNear}: settled, fresh`);
    }
});
