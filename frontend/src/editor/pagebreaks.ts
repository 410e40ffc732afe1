// Where the editor's continuous flow crosses the bottom of each page's writing area, and
// how much space the spacer at each crossing takes. Pure arithmetic on measured boxes, so
// it runs without a layout.

/** The first character of a line that crosses a page boundary. */
export interface LineCandidate {
    pos: number;
    top: number;
    bottom: number;
    /** The bottom of the line before it. */
    previousBottom?: number;
}

/** A block element as measured in the flow: pixels from the top of the root's content box. */
export interface MeasuredBlock {
    pos: number;
    /** The position at the end of the block's content (spacers up to it lie inside). */
    end?: number;
    top: number;
    bottom?: number;
    /** The block is a horizontal rule, which ends its page. */
    manualPageBreak?: boolean;
    pageBreaks?: LineCandidate[];
    /**
     * Finds the line that crosses a boundary given in the measured flow, when the lines
     * are found on demand rather than listed in `pageBreaks`.
     */
    lineAt?: (boundary: number) => LineCandidate | null;
}

export interface PageBreak {
    /** Where the spacer stands. */
    pos: number;
    /** The page that begins after it (2 for the first break). */
    page: number;
    /** The empty space left on the page plus the bottom margin. */
    beforeGap: number;
    gap: number;
    /** The spacer's height: beforeGap + gap + the top margin. */
    spacer: number;
}

export interface PageMetrics {
    contentHeight: number;
    marginY: number;
    gap: number;
    /** From one page's writing area to the next one's. */
    stride: number;
}

export const defaultPageMetrics: PageMetrics = { contentHeight: 864, marginY: 96, gap: 34, stride: 1090 };

/** A number, or the default when it is zero or not a finite number. */
function valueOr(value: number, fallback: number): number {
    return Number.isFinite(value) && value !== 0 ? value : fallback;
}

/** The page metrics from the root's CSS variables (unreadable ones take the defaults). */
export function pageMetricsFrom(contentHeight: number, marginY: number, gap: number): PageMetrics {
    const c = valueOr(contentHeight, defaultPageMetrics.contentHeight);
    const m = Number.isFinite(marginY) ? marginY : defaultPageMetrics.marginY;
    const g = Number.isFinite(gap) ? gap : defaultPageMetrics.gap;
    return { contentHeight: c, marginY: m, gap: g, stride: c + 2 * m + g };
}

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

/**
 * Where a spacer placed before a line stands in the flow: the boundary between that
 * line's box and the previous one's. Character boxes leave the line's leading out, half
 * above and half below, so the boundary lies midway between the previous line's bottom
 * and this one's top; the first line of a block starts at the block's top.
 */
export function lineBoundary(previousBottom: number | null, top: number, blockTop: number): number {
    return previousBottom === null ? blockTop : (previousBottom + top) / 2;
}

/** Spacers standing in a layout, by position: sums of their heights before a position. */
class Spacers {
    private list: { pos: number; spacer: number }[] = [];
    private total = 0;
    /** Whether every spacer was added after the ones before it, as the breaks are. */
    private ascending = true;

    constructor(spacers: readonly { pos: number; spacer: number }[]) {
        for (const s of spacers) if (finite(s.pos) && finite(s.spacer)) this.add(s.pos, s.spacer);
    }

    add(pos: number, spacer: number): void {
        const last = this.list[this.list.length - 1];
        if (last && pos < last.pos) this.ascending = false;
        this.list.push({ pos, spacer });
        this.total += spacer;
    }

    /** The height of the spacers before `pos` (and at it, when `inclusive`). */
    before(pos: number, inclusive: boolean): number {
        const list = this.list;
        if (list.length === 0) return 0;
        // Asked mostly for positions after the last spacer: all of them lie before.
        const last = list[list.length - 1].pos;
        if (this.ascending && (last < pos || (inclusive && last === pos))) return this.total;
        let sum = 0;
        for (const s of list) if (s.pos < pos || (inclusive && s.pos === pos)) sum += s.spacer;
        return sum;
    }
}

/**
 * The page breaks of a measured flow. A block that crosses a page bottom is split at the
 * first line that crosses it, or moved whole when it starts below the bottom; a line
 * taller than a page is left to run over. A horizontal rule ends its page.
 *
 * The flow was measured with the spacers of `current` in place. Every measured edge is
 * first taken back to where it would be without them, and then moved by the new spacers
 * placed before it, so one measurement places every page's break where the earlier new
 * spacers put its text (rather than one page more per measuring round). A spacer placed
 * at a position stands before the content there: an element's top and a line's previous
 * bottom lie above it, a line's own edges and an element's bottom below it.
 *
 * Each spacer is sized from where it stands (the line boundary, or the top of the block
 * it moves), so the text after it starts exactly at the next page's writing area; and
 * the gap is taken as the page geometry gives it (narrow windows use a smaller one), so
 * that the spacers and the painted page stack agree.
 */
export function computePageBreaks(
    blocks: readonly MeasuredBlock[],
    contentHeightInput: number,
    strideInput: number,
    marginYInput: number,
    gapInput: number,
    current: readonly { pos: number; spacer: number }[] = [],
): PageBreak[] {
    const contentHeight = Math.max(320, valueOr(contentHeightInput, 864));
    const stride = Math.max(contentHeight, valueOr(strideInput, 1090));
    const marginY = Math.max(0, valueOr(marginYInput, 96));
    const gap = Math.max(0, valueOr(gapInput, 34));

    const old = new Spacers(current);
    const added = new Spacers([]);
    /** A measured edge of the content at `pos`, moved from the old spacers to the new ones. */
    const flow = (y: number, pos: number, inclusive: boolean) => y - old.before(pos, inclusive) + added.before(pos, inclusive);

    let pageBottom = contentHeight;
    let maxBottom = 0;
    let pending = false;
    const breaks: PageBreak[] = [];

    const add = (pos: number, previousBottom: number) => {
        if (breaks.length > 0 && breaks[breaks.length - 1].pos === pos) return;
        const beforeGap = Math.max(0, pageBottom - Math.max(0, previousBottom) + marginY);
        const spacer = beforeGap + gap + marginY;
        breaks.push({ pos, page: breaks.length + 2, beforeGap, gap, spacer });
        added.add(pos, spacer);
    };
    const nextPage = (top: number) => {
        pageBottom += stride;
        while (top >= pageBottom) pageBottom += stride;
    };

    for (const block of blocks) {
        const { pos } = block;
        if (!finite(block.top) || !finite(pos) || pos <= 0) continue;
        const end = finite(block.end) ? Math.max(pos, block.end) : pos;
        const measuredBottom = finite(block.bottom) ? block.bottom : block.top;
        const top = flow(block.top, pos, false);
        const bottom = () => flow(measuredBottom, end, true);
        if (pending) {
            add(pos, top);
            nextPage(top);
            pending = false;
        }
        const candidates = block.pageBreaks
            ? block.pageBreaks.filter((c) => finite(c.pos) && finite(c.top) && finite(c.bottom)).sort((a, b) => a.top - b.top || a.pos - b.pos)
            : [];
        const lineAt = (last: number): LineCandidate | undefined => {
            if (!block.lineAt) return candidates.find((c) => c.pos > last && flow(c.bottom, c.pos, true) > pageBottom);
            // The page bottom in the measured flow, as it stands at the last spacer in this block.
            const from = last >= pos ? last : pos;
            const boundary = pageBottom - added.before(from, last >= pos) + old.before(from, last >= pos);
            const found = block.lineAt(boundary);
            return found && found.pos > last && flow(found.bottom, found.pos, true) > pageBottom ? found : undefined;
        };
        while (bottom() > pageBottom) {
            const last = breaks.length > 0 ? breaks[breaks.length - 1].pos : 0;
            const candidate = top >= pageBottom ? undefined : lineAt(last);
            if (top >= pageBottom) add(pos, top);
            else if (candidate) {
                const previous = finite(candidate.previousBottom) ? flow(candidate.previousBottom, candidate.pos, false) : maxBottom;
                add(candidate.pos, previous);
            } else break;
            nextPage(top);
        }
        maxBottom = Math.max(maxBottom, bottom());
        if (block.manualPageBreak) pending = true;
    }
    return breaks;
}

/** Whether two sets of breaks place the same spacers, to the whole pixel. */
export function sameBreaks(a: readonly PageBreak[], b: readonly PageBreak[]): boolean {
    if (a.length !== b.length) return false;
    return a.every((x, i) => {
        const y = b[i];
        return (
            x.pos === y.pos &&
            x.page === y.page &&
            Math.round(x.spacer) === Math.round(y.spacer) &&
            Math.round(x.beforeGap) === Math.round(y.beforeGap) &&
            Math.round(x.gap) === Math.round(y.gap)
        );
    });
}

/** The number of pages: the last break's page, at least 1. */
export function pageCountOf(breaks: readonly PageBreak[]): number {
    return breaks.reduce((most, b) => Math.max(most, b.page), 1);
}

/** The height of a stack of pages with the gaps between them. */
export function pageStackHeight(metrics: PageMetrics, pages: number): number {
    return (metrics.contentHeight + 2 * metrics.marginY) * pages + metrics.gap * Math.max(0, pages - 1);
}

/**
 * The last name of the running headers: the name's last word without leading characters
 * other than letters and digits, and without trailing ones other than letters, digits,
 * combining marks, apostrophes and hyphens, in any script; "Student" when nothing is left.
 */
export function headerLastName(name: string | null | undefined): string {
    const words = (name ?? "").replace(/\s+/gu, " ").trim().split(" ");
    const last = words[words.length - 1] || "Student";
    const trimmed = last.replace(/^[^\p{L}\p{N}]+/u, "").replace(/[^\p{L}\p{N}\p{M}'-]+$/u, "");
    return trimmed || "Student";
}

/**
 * The breaks to put in place after one measurement. A spacer inside a block whose text
 * before it changed may no longer stand at a line's start: it then ends its line early, and
 * the block was measured a line taller than it is without spacers, so the breaks computed
 * for every later block are off by that line. When the first break that moves stays inside
 * the block it stood in, only the breaks up to that block's end move now; the later ones keep
 * their places until the next measurement, made with the spacer at its line's start.
 * Otherwise (or when the pages before would not line up) `fresh` itself.
 */
export function breaksToPlace(fresh: PageBreak[], current: readonly PageBreak[], blocks: readonly { pos: number; end: number }[]): PageBreak[] {
    const first = fresh.findIndex((b, i) => !sameBreaks([b], current[i] ? [current[i]] : []));
    if (first < 0 || first >= current.length) return fresh;
    const [moved, was] = [fresh[first], current[first]];
    if (moved.pos === was.pos) return fresh;
    // The block the break stood inside (after its start: a break at a block's start moves it whole).
    let low = 0;
    let high = blocks.length - 1;
    while (low < high) {
        const mid = (low + high + 1) >> 1;
        if (blocks[mid].pos < was.pos) low = mid;
        else high = mid - 1;
    }
    const block = blocks[low];
    if (!block || !(block.pos < was.pos && was.pos <= block.end) || moved.pos <= block.pos || moved.pos > block.end) return fresh;
    const upTo = (list: readonly PageBreak[]) => list.filter((b) => b.pos <= block.end).length;
    const before = upTo(fresh);
    if (before !== upTo(current)) return fresh;
    return [...fresh.slice(0, before), ...current.slice(before)];
}
