// The document's flow as the page breaks need it: every top-level block's place and height
// and the lines inside it, in the flow as it would be without any spacer. What a block
// measured is kept while its node, its element and the layout around it stay the same, so
// a pass after an edit reads the layout only for the blocks the edit touched: every other
// block's place follows from the heights and gaps before it, and its lines from where it
// now stands.
import type { Node as ProseMirrorNode } from "prosemirror-model";
import { lineBoundary, type LineCandidate, type MeasuredBlock } from "./pagebreaks";

/** A top-level block of the document with the element the editor drew for it. */
export interface FlowBlock {
    node: ProseMirrorNode;
    element: Element;
    /** Where the block's content starts (the block's own position for a leaf). */
    pos: number;
    /** Where its content ends. */
    end: number;
    leaf: boolean;
    manualPageBreak: boolean;
}

/** A line of a block as laid out now, spacers included (pixels from the content's top). */
export interface MeasuredLine {
    /** The document position of its first character. */
    pos: number;
    top: number;
    bottom: number;
    /** The bottom of the line before it in the block; null for the block's first line. */
    previousBottom: number | null;
    /**
     * The top of a spacer standing at `pos`, when one does; or where one would stand when
     * that is not midway between this line and the one before (the first line of a table cell).
     */
    spacerTop?: number | null;
}

/** Reads the laid-out page. Every read may cost a layout; the cache keeps them few. */
export interface FlowReader {
    /**
     * Names everything that lays out all blocks at once (width, page geometry, fonts):
     * what was measured under another key is measured again.
     */
    key(): string;
    /** The block's top and bottom as laid out now, spacers included; null when it has no box. */
    box(block: FlowBlock): { top: number; bottom: number } | null;
    /**
     * The block's lines in order, spacers included. With `enough`, the lines after the first
     * one it accepts may be left unmeasured; with `startsOfAccepted` too, and no spacer inside
     * the block, the lines before it may carry NaN as their position.
     */
    lines(block: FlowBlock, enough?: (line: MeasuredLine) => boolean, startsOfAccepted?: boolean): MeasuredLine[];
}

/** A spacer in place: where it stands and its height. */
export interface PlacedSpacer {
    pos: number;
    spacer: number;
}

/** The heights of the spacers in place, summed before a position. */
export class SpacerSums {
    private positions: number[] = [];
    private sums: number[] = [0];

    constructor(spacers: readonly PlacedSpacer[]) {
        const list = spacers
            .filter((s) => Number.isFinite(s.pos) && Number.isFinite(s.spacer))
            .map((s) => ({ pos: s.pos, spacer: s.spacer }))
            .sort((a, b) => a.pos - b.pos);
        for (const s of list) {
            this.positions.push(s.pos);
            this.sums.push(this.sums[this.sums.length - 1] + s.spacer);
        }
    }

    /** How many spacers stand before `pos` (and at it, when `inclusive`). */
    private count(pos: number, inclusive: boolean): number {
        let low = 0;
        let high = this.positions.length;
        while (low < high) {
            const mid = (low + high) >> 1;
            const p = this.positions[mid];
            if (p < pos || (inclusive && p === pos)) low = mid + 1;
            else high = mid;
        }
        return low;
    }

    /** The height of the spacers before `pos` (and at it, when `inclusive`). */
    before(pos: number, inclusive: boolean): number {
        return this.sums[this.count(pos, inclusive)];
    }

    /**
     * Names the spacers inside each of a run of ranges asked in document order: their
     * positions relative to the range's start ("" for none).
     */
    sweep(): (from: number, to: number) => string {
        const positions = this.positions;
        let next = 0;
        return (from, to) => {
            while (next < positions.length && positions[next] < from) next++;
            let key = "";
            for (let i = next; i < positions.length && positions[i] <= to; i++) key += `${positions[i] - from},`;
            return key;
        };
    }

    /** The same for one range. */
    within(from: number, to: number): string {
        return this.sweep()(from, to);
    }
}

/** A line kept with its block: pixels from the block's top, position from the block's start. */
interface KeptLine {
    offset: number;
    top: number;
    bottom: number;
    previousBottom: number;
}

/** What a block measured, in the flow without spacers. */
interface BlockRecord {
    node: ProseMirrorNode;
    /** The block before it when `gap` was measured (null: it was the first). */
    previous: ProseMirrorNode | null;
    /** From the previous block's bottom (or the content's top) to this block's top. */
    gap: number;
    height: number;
    /** Where the spacers inside it stood when it was measured. */
    spacers: string;
    /**
     * Its lines, once a page bottom crossed it or the background filled them in: all of
     * them, or (`complete` false) those down to the line a page bottom crossed.
     */
    lines: KeptLine[] | null;
    complete: boolean;
    /**
     * Where the spacers inside it stood when its lines were measured. A spacer that no
     * longer stands at a line's start (the text before it changed, or the width) ends
     * that line early, so such lines hold only while the spacers stay.
     */
    linesWith: string;
}

/** Layout reads made, for tests and the benchmark. */
export interface FlowReads {
    boxes: number;
    lines: number;
}

/** How far a block's predicted edge may lie from its measured one before all is measured again. */
const tolerance = 1;

export class FlowCache {
    private key: string | null = null;
    private records = new WeakMap<Element, BlockRecord>();
    /** The last block's bottom at the last walk, without spacers. */
    private lastBottom: number | null = null;
    readonly reads: FlowReads = { boxes: 0, lines: 0 };

    /** Forgets everything measured. */
    invalidate(): void {
        this.key = null;
        this.records = new WeakMap();
        this.lastBottom = null;
    }

    /**
     * Whether a block whose content changed since it was last read still takes the same
     * height (one read): every block after it is then where it was, and so is every break.
     * False when it was never read. When true, the block's record is carried over to its new
     * content, as a walk would; its lines are not (the new text starts them elsewhere) and
     * are measured again when a page bottom needs them.
     *
     * A block with spacers inside qualifies only when text was only inserted into it since it
     * was read (`onlyInserted`): words then only move down, so a line a spacer ends keeps at least the
     * words it had and the word after the spacer still does not fit on it. The spacer still
     * stands at a line's start unless the block grew a line (a word pushed onto a line of its
     * own before the spacer). A deletion may leave room for that word, with the height the same.
     */
    keepsItsHeight(block: FlowBlock, reader: FlowReader, spacers: readonly PlacedSpacer[] = []): boolean {
        if (this.key === null || reader.key() !== this.key) return false;
        const record = this.records.get(block.element);
        if (!record || block.leaf) return false;
        const sums = new SpacerSums(spacers);
        const inside = sums.within(block.pos, block.end);
        const count = (key: string) => (key === "" ? 0 : key.split(",").length - 1);
        if ((record.spacers !== "" || inside !== "") && (count(record.spacers) !== count(inside) || !onlyInserted(record.node, block.node))) return false;
        const box = reader.box(block);
        this.reads.boxes += 1;
        const spacerHeight = sums.before(block.end, true) - sums.before(block.pos, false);
        if (box === null || Math.abs(box.bottom - box.top - spacerHeight - record.height) > 0.5) return false;
        record.node = block.node;
        record.spacers = inside;
        record.lines = null;
        record.complete = false;
        record.linesWith = "";
        return true;
    }

    /**
     * Whether the last block still stands where the last measurement put it (one read):
     * the cheap check that nothing moved when neither the document nor the key changed.
     */
    agrees(last: FlowBlock | null, reader: FlowReader, spacers: readonly PlacedSpacer[]): boolean {
        if (this.key === null || reader.key() !== this.key) return false;
        if (!last) return true;
        if (this.lastBottom === null) return false;
        const box = reader.box(last);
        this.reads.boxes += 1;
        if (!box) return false;
        return Math.abs(box.bottom - new SpacerSums(spacers).before(last.end, true) - this.lastBottom) <= tolerance;
    }

    /**
     * The blocks in the flow without spacers (the page-break computation then starts from
     * no spacers at all), each with a lookup of the line that crosses a boundary. Only
     * blocks whose node, element, neighbour or spacers changed are read; the last block is
     * always read, and a flow that disagrees with it is measured again from scratch.
     *
     * With `until` (pixels in the flow without spacers), the walk ends with the first block
     * that reaches below it: the blocks down to it are measured as a whole walk would
     * measure them, and the last of them is read as the document's last block would be.
     * `whole` tells whether the walk reached the document's end.
     */
    measure(blocks: readonly FlowBlock[], reader: FlowReader, spacers: readonly PlacedSpacer[], until = Infinity): MeasuredBlock[] {
        const key = reader.key();
        if (key !== this.key) {
            this.records = new WeakMap();
            this.key = key;
        }
        const sums = new SpacerSums(spacers);
        const first = this.walk(blocks, reader, sums, true, until);
        if (first) return first;
        // The layout changed in a way no key names: measure every block again.
        this.records = new WeakMap();
        return this.walk(blocks, reader, sums, false, until) ?? [];
    }

    /** Whether the last `measure` walked every block (rather than ending at `until`). */
    whole = true;

    /**
     * Fills in the lines of blocks that have none yet: one, then more while `more()`
     * allows (so every call gets somewhere, however long reading the page took); true
     * when nothing is left to fill. Runs after a measurement, on the same blocks and spacers.
     */
    fill(blocks: readonly FlowBlock[], reader: FlowReader, spacers: readonly PlacedSpacer[], more: () => boolean): boolean {
        // Measured under another layout (or not yet): nothing holds to fill in until the next
        // measurement, which starts the filling again.
        if (this.key === null || reader.key() !== this.key) return true;
        const sums = new SpacerSums(spacers);
        let filled = 0;
        for (const block of blocks) {
            if (block.leaf || block.manualPageBreak) continue;
            const record = this.records.get(block.element);
            if (!record || record.node !== block.node || (record.lines && record.complete)) continue;
            if (filled > 0 && !more()) return false;
            this.linesOf(block, record, reader, sums);
            filled += 1;
        }
        return true;
    }

    /** One walk over the blocks (down to `until`); null when the last block's measured place disagrees. */
    private walk(blocks: readonly FlowBlock[], reader: FlowReader, sums: SpacerSums, check: boolean, until: number): MeasuredBlock[] | null {
        const out: MeasuredBlock[] = [];
        const inside = sums.sweep();
        let previous: ProseMirrorNode | null = null;
        let previousBottom = 0;
        let lastRead = false;
        let lastBlock: FlowBlock | null = null;
        this.whole = true;
        for (const block of blocks) {
            if (previousBottom > until && out.length > 0) {
                this.whole = false;
                break;
            }
            let record = this.records.get(block.element);
            const spacers = inside(block.pos, block.end);
            let top: number;
            let bottom: number;
            const kept = record !== undefined && record.node === block.node && !block.leaf;
            if (kept && record!.previous === previous && record!.spacers === spacers) {
                top = previousBottom + record!.gap;
                bottom = top + record!.height;
                lastRead = false;
            } else {
                const box = reader.box(block);
                this.reads.boxes += 1;
                if (!box) continue;
                top = box.top - sums.before(block.pos, false);
                bottom = box.bottom - sums.before(block.end, true);
                // Lines measured without spacers in the way stay valid while the block's own
                // height does (spacers move inside it); others only while the spacers stay.
                const old = kept ? record! : null;
                const lines =
                    old && Math.abs(bottom - top - old.height) <= 0.5 && (old.linesWith === "" || old.linesWith === spacers) ? old.lines : null;
                record = {
                    node: block.node,
                    previous,
                    gap: top - previousBottom,
                    height: bottom - top,
                    spacers,
                    lines,
                    complete: lines !== null && old!.complete,
                    linesWith: old?.linesWith ?? "",
                };
                this.records.set(block.element, record);
                lastRead = true;
            }
            out.push(this.measured(block, record!, top, bottom, reader, sums));
            previous = block.node;
            previousBottom = bottom;
            lastBlock = block;
        }
        const predicted = out[out.length - 1];
        // A walk that ended early says nothing of the last block's place (see `agrees`).
        this.lastBottom = predicted && this.whole ? (predicted.bottom ?? predicted.top) : null;
        if (check && !lastRead && lastBlock) {
            const last = lastBlock;
            const box = reader.box(last);
            this.reads.boxes += 1;
            if (box && predicted) {
                const bottom = box.bottom - sums.before(last.end, true);
                if (Math.abs(bottom - (predicted.bottom ?? predicted.top)) > tolerance) return null;
            }
        }
        return out;
    }

    /** A block as the page breaks take it, with its lines looked up on demand. */
    private measured(block: FlowBlock, record: BlockRecord, top: number, bottom: number, reader: FlowReader, sums: SpacerSums): MeasuredBlock {
        const lineAt =
            block.leaf || block.manualPageBreak
                ? undefined
                : (b: number) => (b > top && b < bottom ? this.lineAt(block, record, top, b, reader, sums) : null);
        return { pos: block.pos, end: block.end, top, bottom, manualPageBreak: block.manualPageBreak, lineAt };
    }

    /** The first line of the block whose bottom lies below `b`, in the flow without spacers. */
    private lineAt(block: FlowBlock, record: BlockRecord, top: number, b: number, reader: FlowReader, sums: SpacerSums): LineCandidate | null {
        // A block a page bottom crosses for the first time is measured down to that line only:
        // the lines below it wait for the background, or for a page bottom that needs them.
        let lines = record.lines ?? this.linesOf(block, record, reader, sums, b - top);
        let line = lines.find((l) => top + l.bottom > b);
        if ((!line && !record.complete) || (line && !Number.isFinite(line.offset))) {
            lines = this.linesOf(block, record, reader, sums);
            line = lines.find((l) => top + l.bottom > b);
        }
        if (!line) return null;
        return { pos: block.pos + line.offset, top: top + line.top, bottom: top + line.bottom, previousBottom: top + line.previousBottom };
    }

    /**
     * Measures and keeps the block's lines relative to its top and start: all of them, or
     * with `below` (pixels from the block's top) down to the first line reaching below it.
     */
    private linesOf(block: FlowBlock, record: BlockRecord, reader: FlowReader, sums: SpacerSums, below?: number): KeptLine[] {
        const box = reader.box(block);
        this.reads.boxes += 1;
        this.reads.lines += 1;
        const lines: KeptLine[] = [];
        let complete = true;
        if (box) {
            const blockTop = box.top - sums.before(block.pos, false);
            // Without a spacer inside the block, every line has the same spacers above it,
            // and only the line a page bottom crosses needs its position.
            const lazy = below !== undefined && sums.within(block.pos, block.end) === "";
            const kept = (line: MeasuredLine): KeptLine => {
                const within = lazy ? sums.before(block.pos, false) : sums.before(line.pos, true);
                const above = lazy ? within : sums.before(line.pos, false);
                const lineTop = line.top - within - blockTop;
                const bottom = line.bottom - within - blockTop;
                // A spacer standing at the line (or the place one would take) marks where it begins.
                const previousBottom =
                    line.spacerTop !== null && line.spacerTop !== undefined && Number.isFinite(line.spacerTop)
                        ? line.spacerTop - above - blockTop
                        : lineBoundary(line.previousBottom === null ? null : line.previousBottom - above - blockTop, lineTop, 0);
                return { offset: line.pos - block.pos, top: lineTop, bottom, previousBottom };
            };
            const enough = below === undefined ? undefined : (line: MeasuredLine) => kept(line).bottom > below;
            for (const line of reader.lines(block, enough, lazy)) {
                const next = kept(line);
                lines.push(next);
                if (!Number.isFinite(next.offset)) complete = false;
                if (below !== undefined && next.bottom > below) {
                    complete = false;
                    break;
                }
            }
        }
        record.lines = lines;
        record.complete = complete;
        record.linesWith = sums.within(block.pos, block.end);
        return lines;
    }
}

/** Whether `after` is `before` with content inserted at one place and nothing taken away. */
export function onlyInserted(before: ProseMirrorNode, after: ProseMirrorNode): boolean {
    if (after.content.size <= before.content.size || !before.sameMarkup(after)) return false;
    const start = before.content.findDiffStart(after.content);
    const end = before.content.findDiffEnd(after.content);
    if (start === null || !end) return false;
    return end.a <= start;
}
