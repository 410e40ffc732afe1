import assert from "node:assert/strict";
import { test } from "node:test";
import {
    computePageBreaks,
    headerLastName,
    lineBoundary,
    pageCountOf,
    pageMetricsFrom,
    pageStackHeight,
    sameBreaks,
    type MeasuredBlock,
} from "../src/editor/pagebreaks";

// The wide geometry: writing area 864, margins 96, gap 34, so page 2's area starts at 1090.
const breaks = (blocks: MeasuredBlock[]) => computePageBreaks(blocks, 864, 1090, 96, 34);
const block = (pos: number, top: number, bottom: number, extra: Partial<MeasuredBlock> = {}): MeasuredBlock => ({ pos, top, bottom, ...extra });

test("a short document has no breaks and one page", () => {
    const result = breaks([block(1, 0, 400), block(20, 400, 860)]);
    assert.deepEqual(result, []);
    assert.equal(pageCountOf(result), 1);
    assert.equal(pageStackHeight(pageMetricsFrom(864, 96, 34), 1), 1056);
});

test("a paragraph crossing the page bottom is split at its first crossing line", () => {
    // Lines of 40 px; the line starting at 840 ends at 880, below the bottom at 864.
    const paragraph = block(10, 600, 1000, {
        pageBreaks: [
            { pos: 90, top: 880, bottom: 920, previousBottom: 880 },
            { pos: 70, top: 840, bottom: 880, previousBottom: 840 },
        ],
    });
    const [first, ...rest] = breaks([block(1, 0, 560), paragraph]);
    assert.deepEqual(rest, []);
    // The spacer fills the rest of page 1 (864 - 840), its bottom margin, the gap and page 2's top margin.
    assert.deepEqual(first, { pos: 70, page: 2, beforeGap: 24 + 96, gap: 34, spacer: 24 + 96 + 34 + 96 });
    // So the line that starts at 840 now starts at 840 + spacer = 1090, page 2's writing area.
    assert.equal(840 + first.spacer, 1090);
});

test("a block that starts below the page bottom moves whole, its text to the next writing area", () => {
    const result = breaks([block(1, 0, 850), block(30, 870, 910)]);
    assert.deepEqual(result, [{ pos: 30, page: 2, beforeGap: 864 - 870 + 96, gap: 34, spacer: 864 - 870 + 96 + 34 + 96 }]);
    assert.equal(870 + result[0].spacer, 1090);
});

test("a line taller than a page runs over it without looping", () => {
    const tall = block(5, 100, 3000, { pageBreaks: [{ pos: 5, top: 100, bottom: 3000, previousBottom: 100 }] });
    const result = breaks([block(1, 0, 90), tall, block(40, 3000, 3040)]);
    // The tall line gets one break before it; what follows goes on after the pages it covers.
    assert.equal(result[0].pos, 5);
    assert.ok(result.length <= 3, JSON.stringify(result));
    assert.ok(result.every((b, i) => b.page === i + 2));
    // A block without lines to split at and taller than a page ends the loop as well.
    assert.deepEqual(breaks([block(1, 10, 5000)]), []);
    assert.deepEqual(breaks([block(1, 10, Infinity)]), []);
});

test("a rule ends its page; two rules in a row leave a page holding only the second", () => {
    // Measured with the spacers in place: the second rule's spacer stands before it at
    // 100 and pushes it to page 2's top; the paragraph's spacer stands inside it at 1090.
    const measured = [
        block(1, 0, 100, { end: 9 }),
        block(10, 100, 100, { manualPageBreak: true, end: 10 }),
        block(11, 100, 1090, { manualPageBreak: true, end: 11 }),
        block(12, 1090, 2220, { end: 20 }),
    ];
    const result = computePageBreaks(measured, 864, 1090, 96, 34, [
        { pos: 11, spacer: 990 },
        { pos: 12, spacer: 1090 },
    ]);
    assert.deepEqual(
        result.map((b) => [b.pos, b.page, b.beforeGap]),
        [
            [11, 2, 864 - 100 + 96],
            [12, 3, 1954 - 1090 + 96],
        ],
    );
    assert.equal(100 + result[0].spacer, 1090);
    assert.equal(1090 + result[1].spacer, 2180);
    assert.equal(pageCountOf(result), 3);
    // Measured without spacers, one computation already places both.
    const first = breaks([
        block(1, 0, 100, { end: 9 }),
        block(10, 100, 100, { manualPageBreak: true, end: 10 }),
        block(11, 100, 100, { manualPageBreak: true, end: 11 }),
        block(12, 100, 140, { end: 20 }),
    ]);
    assert.deepEqual(first, result);
    // A rule as the last block breaks nothing.
    assert.deepEqual(breaks([block(1, 0, 100), block(10, 100, 100, { manualPageBreak: true })]), []);
});

/**
 * A model of the page for the measuring loop: paragraphs of 32 px lines whose character
 * boxes leave 7 px of leading above and below, a spacer before the line (or the block)
 * it breaks at. Lays the flow out for some breaks and measures it as the editor does.
 */
function modelPage(paragraphs: number[]) {
    const lineHeight = 32;
    const leading = 7;
    const starts = paragraphs.map((_, i) => 1 + i * 1000);
    const layout = (current: { pos: number; spacer: number }[]) => {
        const spacerAt = new Map(current.map((b) => [b.pos, b.spacer]));
        const lineTops = new Map<number, number>();
        const blocks: MeasuredBlock[] = [];
        let y = 0;
        paragraphs.forEach((lines, index) => {
            const top = y;
            const boxes: { pos: number; top: number; bottom: number }[] = [];
            const widgetTops = new Map<number, number>();
            for (let line = 0; line < lines; line++) {
                const pos = starts[index] + line * 10;
                if (spacerAt.has(pos)) widgetTops.set(pos, y);
                y += spacerAt.get(pos) ?? 0;
                lineTops.set(pos, y);
                boxes.push({ pos, top: y + leading, bottom: y + lineHeight - leading });
                y += lineHeight;
            }
            const bottom = y;
            // The line crossing a boundary, found on demand as the page does.
            const lineAt = (boundary: number) => {
                if (boundary <= top || boundary >= bottom) return null;
                const k = boxes.findIndex((box) => box.bottom > boundary);
                if (k < 0) return null;
                // Where the spacer stands: a spacer already there, else the line boundary.
                const previous = k > 0 ? boxes[k - 1].bottom : null;
                const stands = widgetTops.get(boxes[k].pos) ?? lineBoundary(previous, boxes[k].top, top);
                return { ...boxes[k], previousBottom: stands };
            };
            blocks.push({ pos: starts[index], end: starts[index] + lines * 10, top, bottom, lineAt });
        });
        return { blocks, lineTops };
    };
    return { layout };
}

test("the measuring loop settles in two rounds with every page's first line at its writing area's top", () => {
    for (const paragraphs of [[70], [20, 20, 20, 20], [26, 1, 27, 40], [3, 60, 2, 2, 2, 80]]) {
        const { layout } = modelPage(paragraphs);
        let current: ReturnType<typeof breaks> = [];
        let rounds = 0;
        for (;;) {
            const next = computePageBreaks(layout(current).blocks, 864, 1090, 96, 34, current);
            rounds++;
            if (sameBreaks(next, current)) break;
            current = next;
            // The first measurement places every break; the second agrees.
            assert.ok(rounds < 2, `no agreement for ${paragraphs} after ${rounds} rounds`);
        }
        assert.ok(current.length > 0);
        const { lineTops } = layout(current);
        for (const b of current) assert.equal(lineTops.get(b.pos), (b.page - 1) * 1090, `${paragraphs}: page ${b.page}`);
    }
});

test("unmeasurable blocks are skipped and bad geometry takes the defaults", () => {
    const result = computePageBreaks(
        [block(0, 0, 2000), block(Number.NaN, 0, 2000), { pos: 3, top: Number.NaN }, block(4, 900, 950)],
        0,
        Number.NaN,
        0,
        0,
    );
    assert.deepEqual(result, [{ pos: 4, page: 2, beforeGap: 864 - 900 + 96, gap: 34, spacer: 864 - 900 + 96 + 34 + 96 }]);
});

test("the narrow geometry's gap is kept, so spacers match the painted pages", () => {
    const narrow = pageMetricsFrom(776, 52, 28);
    assert.deepEqual(narrow, { contentHeight: 776, marginY: 52, gap: 28, stride: 908 });
    const [first] = computePageBreaks([block(1, 0, 760), block(9, 780, 800)], narrow.contentHeight, narrow.stride, narrow.marginY, narrow.gap);
    assert.equal(780 + first.spacer, narrow.stride);
    assert.equal(first.gap, 28);
});

test("breaks compare equal to the whole pixel", () => {
    const a = [{ pos: 5, page: 2, beforeGap: 100.2, gap: 34, spacer: 230.2 }];
    assert.ok(sameBreaks(a, [{ ...a[0], beforeGap: 99.8, spacer: 229.9 }]));
    assert.ok(!sameBreaks(a, [{ ...a[0], spacer: 231 }]));
    assert.ok(!sameBreaks(a, [{ ...a[0], pos: 6 }]));
    assert.ok(!sameBreaks(a, []));
});

test("the header's last name keeps letters and digits of any script", () => {
    const cases: [string | null, string][] = [
        ["Mary-Jane O'Neil", "O'Neil"],
        ["Ana Ñúñez", "Ñúñez"],
        ["王小明", "王小明"],
        ["Ivan   Петров,", "Петров"],
        ["José Zoë-", "Zoë-"],
        ["(Lee)", "Lee"],
        ["Ann 2nd", "2nd"],
        [".", "Student"],
        ["  ", "Student"],
        [null, "Student"],
    ];
    for (const [name, last] of cases) assert.equal(headerLastName(name), last, String(name));
});
