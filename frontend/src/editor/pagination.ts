// Page layout of the editor: the document is one continuous flow shown as a stack of
// paper pages. After each change the plugin measures where the flow crosses the bottom of
// a page's writing area and puts a spacer widget there that pushes the rest onto the next
// page; the spacer also carries that page's running header.
import { Plugin, PluginKey, type EditorState, type Transaction } from "prosemirror-state";
import { Decoration, DecorationSet, type EditorView } from "prosemirror-view";
import {
    computePageBreaks,
    headerLastName,
    lineBoundary,
    pageCountOf,
    pageMetricsFrom,
    pageStackHeight,
    sameBreaks,
    type LineCandidate,
    type MeasuredBlock,
    type PageBreak,
    type PageMetrics,
} from "./pagebreaks";

export interface PaginationState {
    breaks: PageBreak[];
    decorations: DecorationSet;
    docSize: number;
}

export interface PaginationMeta {
    setBreaks: true;
    breaks: PageBreak[];
}

export const paginationKey = new PluginKey<PaginationState>("editorPagination");

/** Measuring rounds in a row that may change the breaks before the loop gives up. */
export const maxMeasureRounds = 6;

/** How long a measurement waits for an animation frame before it runs anyway. */
const frameFallbackMs = 100;

export interface PaginationOptions {
    /** Told when a layout does not settle within the bounded rounds. */
    log?(event: string, details: Record<string, unknown>): void;
}

/** Windows this wide or narrower use the style sheet's narrow page geometry. */
export const narrowWindowQuery = "(max-width: 840px)";

const pageGeometryVariables = [
    "--editor-page-width",
    "--editor-page-height",
    "--editor-page-margin-x",
    "--editor-page-margin-y",
    "--editor-page-content-height",
    "--editor-page-gap",
];

/**
 * The zoom keeps scaled copies of the page geometry on the editor container, which would
 * hide the style sheet's other set when the window crosses the narrow width. There the
 * copies are dropped and `rescale` scales the set now in force (the breaks follow, since
 * the page's size changes).
 */
export function followPageGeometry(win: Window, container: HTMLElement | null, rescale: () => void): void {
    if (!container || typeof win.matchMedia !== "function") return;
    win.matchMedia(narrowWindowQuery).addEventListener("change", () => {
        for (const name of pageGeometryVariables) container.style.removeProperty(name);
        rescale();
    });
}

/** Pages of the document: at least 1 while an editor exists, 0 without one. */
export function pageCount(state: EditorState | null | undefined): number {
    if (!state) return 0;
    return pageCountOf(paginationKey.getState(state)?.breaks ?? []);
}

/** Whether a transaction carried new page breaks. */
export function carriesPageBreaks(meta: unknown): boolean {
    return Boolean(meta && typeof meta === "object" && (meta as { setBreaks?: unknown }).setBreaks);
}

/** The page metrics from the root's computed CSS variables. */
export function readPageMetrics(root: HTMLElement): PageMetrics {
    const style = root.ownerDocument.defaultView?.getComputedStyle(root);
    const read = (name: string) => parseFloat(style?.getPropertyValue(name) ?? "");
    return pageMetricsFrom(read("--editor-page-content-height"), read("--editor-page-margin-y"), read("--editor-page-gap"));
}

/** An element the editor drew for a node (the view's own mark on it). */
type ElementWithDesc = Element & { pmViewDesc?: { node?: unknown } };

/** A spacer's element, which knows its current document position. */
type SpacerElement = HTMLElement & { spacerPos?: () => number | undefined };

function spacerWidget(pageBreak: PageBreak) {
    return (view: EditorView, getPos: () => number | undefined) => {
        const doc = view.dom.ownerDocument;
        const widget = doc.createElement("div") as SpacerElement;
        widget.spacerPos = getPos;
        widget.className = "pm-page-break";
        widget.dataset.page = String(pageBreak.page);
        widget.dataset.pos = String(pageBreak.pos);
        widget.style.setProperty("--pm-page-break-spacer", `${Math.max(0, pageBreak.spacer)}px`);
        widget.style.setProperty("--pm-page-break-before-gap", `${Math.max(0, pageBreak.beforeGap)}px`);
        widget.style.setProperty("--pm-page-break-gap", `${Math.max(0, pageBreak.gap)}px`);
        widget.setAttribute("contenteditable", "false");
        widget.setAttribute("aria-hidden", "true");
        const header = doc.createElement("span");
        header.className = "pm-page-running-header";
        header.dataset.page = String(pageBreak.page);
        header.textContent = `${view.dom.getAttribute("data-mla-last-name") || "Student"} ${pageBreak.page}`;
        widget.appendChild(header);
        return widget;
    };
}

/**
 * The widget's key. The editor reuses a widget whose key is unchanged, so the key names
 * the spacer's sizes too: a break that stays where it is but changes its height gets a
 * new widget rather than keeping the old height.
 */
export function spacerKey(b: PageBreak): string {
    const px = (value: number) => Math.round(value);
    return `page-break-${b.page}-${b.pos}-${px(b.spacer)}-${px(b.beforeGap)}-${px(b.gap)}`;
}

function decorationsFor(state: EditorState, breaks: readonly PageBreak[]): DecorationSet {
    const size = state.doc.content.size;
    const widgets = breaks
        .filter((b) => b.pos >= 0 && b.pos <= size)
        .map((b) => Decoration.widget(b.pos, spacerWidget(b), { side: -1, key: spacerKey(b), ignoreSelection: true }));
    return DecorationSet.create(state.doc, widgets);
}

function applyPagination(tr: Transaction, value: PaginationState, state: EditorState): PaginationState {
    const meta = tr.getMeta(paginationKey) as Partial<PaginationMeta> | undefined;
    if (carriesPageBreaks(meta)) {
        const breaks = Array.isArray(meta?.breaks) ? meta.breaks : [];
        return { breaks, decorations: decorationsFor(state, breaks), docSize: state.doc.content.size };
    }
    if (!tr.docChanged) return value;
    // The breaks follow the text they stand before, so an edit that moves nothing needs no new breaks.
    const breaks = value.breaks.map((b) => ({ ...b, pos: tr.mapping.map(b.pos, -1) }));
    return { breaks, decorations: value.decorations.map(tr.mapping, tr.doc), docSize: tr.doc.content.size };
}

/** Box edges relative to the top of the root's content box. */
interface Box {
    top: number;
    bottom: number;
}

class Measurer {
    private range: Range;

    constructor(private view: EditorView, private contentTop: number) {
        this.range = view.dom.ownerDocument.createRange();
    }

    private lastBox(node: Text, from: number, to: number): Box | null {
        this.range.setStart(node, from);
        this.range.setEnd(node, to);
        const rects = this.range.getClientRects();
        const last = rects[rects.length - 1];
        return last ? { top: last.top - this.contentTop, bottom: last.bottom - this.contentTop } : null;
    }

    charBox(node: Text, index: number): Box | null {
        return this.lastBox(node, index, index + 1);
    }

    prefixBox(node: Text, length: number): Box | null {
        return this.lastBox(node, 0, length);
    }

    /**
     * The document position a break at this DOM point takes. A break at the very start of
     * a list item's first paragraph stands before the list item, so the item's marker
     * moves with its text instead of keeping an empty line of its own above the spacer.
     */
    posAt(node: Node, offset: number): number {
        let pos: number;
        try {
            pos = this.view.posAtDOM(node, offset);
        } catch {
            return 0;
        }
        const doc = this.view.state.doc;
        if (pos <= 0 || pos > doc.content.size) return pos;
        const $pos = doc.resolve(pos);
        const item = $pos.depth - 1;
        if ($pos.parentOffset === 0 && item >= 1 && $pos.node(item).type.name === "list_item" && $pos.index(item) === 0) {
            return $pos.before(item);
        }
        return pos;
    }

    /** The first character of the line of `element` that crosses the boundary `b`. */
    lineStartAtBoundary(element: Element, b: number, blockTop: number, spacers: Map<number, number>): LineCandidate | null {
        const walker = element.ownerDocument.createTreeWalker(element, NodeFilter.SHOW_TEXT, {
            acceptNode: (node) =>
                node.parentElement?.closest(".pm-page-break") ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT,
        });
        let lastBottom: number | null = null;
        for (let node = walker.nextNode() as Text | null; node; node = walker.nextNode() as Text | null) {
            const length = node.data.length;
            if (length === 0) continue;
            const last = this.charBox(node, length - 1);
            if (!last) continue;
            if (last.bottom <= b) {
                lastBottom = last.bottom;
                continue;
            }
            // The shortest prefix whose end lies on a line that crosses the boundary.
            let low = 1;
            let high = length;
            let crossing = -1;
            while (low <= high) {
                const mid = (low + high) >> 1;
                const box = this.prefixBox(node, mid);
                if (box && box.bottom > b) {
                    crossing = mid;
                    high = mid - 1;
                } else {
                    low = mid + 1;
                }
            }
            if (crossing < 0) {
                lastBottom = last.bottom;
                continue;
            }
            const r = this.charBox(node, crossing - 1);
            if (!r) continue;
            // The first character on that line.
            low = 0;
            high = crossing - 1;
            let start = crossing - 1;
            while (low <= high) {
                const mid = (low + high) >> 1;
                const box = this.charBox(node, mid);
                if (box && box.top >= r.top - 1) {
                    start = mid;
                    high = mid - 1;
                } else {
                    low = mid + 1;
                }
            }
            const pos = this.posAt(node, start);
            const previous = start > 0 ? (this.charBox(node, start - 1)?.bottom ?? null) : lastBottom;
            // A spacer already standing there is where the next one will stand.
            const stands = spacers.get(pos) ?? lineBoundary(previous, r.top, blockTop);
            return { pos, top: r.top, bottom: r.bottom, previousBottom: stands };
        }
        return null;
    }
}

/** Measures the root's blocks and their line candidates at the page boundaries. */
export function measureBlocks(view: EditorView): MeasuredBlock[] {
    const root = view.dom;
    const rootBox = root.getBoundingClientRect();
    const style = root.ownerDocument.defaultView?.getComputedStyle(root);
    const contentTop = rootBox.top + (parseFloat(style?.paddingTop ?? "") || 0);
    const measurer = new Measurer(view, contentTop);
    // Where the spacers of the current breaks stand.
    const spacers = new Map<number, number>();
    for (const widget of root.querySelectorAll<SpacerElement>(".pm-page-break")) {
        // Where the widget stands now (edits before it move it); else where it was placed.
        const pos = widget.spacerPos?.() ?? Number(widget.dataset.pos);
        if (Number.isFinite(pos)) spacers.set(pos, widget.getBoundingClientRect().top - contentTop);
    }
    // The document's blocks, each with its element. Nested blocks (a list's paragraphs, a
    // quote's) are measured through the block that holds them: its line search walks
    // their text, so a break can still fall inside them.
    const blocks: MeasuredBlock[] = [];
    const doc = view.state.doc;
    let element = root.firstElementChild;
    let offset = 0;
    for (let index = 0; index < doc.childCount; offset += doc.child(index).nodeSize, index++) {
        const node = doc.child(index);
        while (element && (element as ElementWithDesc).pmViewDesc?.node !== node) element = element.nextElementSibling;
        const found = element ?? (view.nodeDOM(offset) as Element | null);
        if (!found || found.nodeType !== 1) continue;
        if (element) element = element.nextElementSibling;
        const pos = node.isLeaf ? offset : offset + 1;
        if (pos <= 0) continue;
        const end = node.isLeaf ? offset : offset + node.nodeSize - 1;
        const box = found.getBoundingClientRect();
        let top = box.top - contentTop;
        const bottom = box.bottom - contentTop;
        // A spacer placed just before the element (a rule's) is part of its place in the flow.
        const spacer = spacers.get(pos);
        if (spacer !== undefined && spacer < top) top = spacer;
        const manualPageBreak = node.type.name === "horizontal_rule";
        // Lines are looked up only where a page bottom crosses the block.
        const blockTop = top;
        const lineAt = manualPageBreak
            ? undefined
            : (b: number) => (b > blockTop && b < bottom ? measurer.lineStartAtBoundary(found, b, blockTop, spacers) : null);
        blocks.push({ pos, end, top, bottom, manualPageBreak, lineAt });
    }
    return blocks.sort((a, b) => a.top - b.top || a.pos - b.pos);
}

/** Sets the page count and the stack's height on the root, so the last page is drawn whole. */
export function applyPageStack(view: EditorView, metrics?: PageMetrics): void {
    // The variables are inherited by the whole document, so writing them (even unchanged)
    // restyles every block, and reading the metrics forces a style pass: on a long document
    // either costs more than a keystroke may. A change that keeps the page count does
    // neither; a measuring round brings fresh metrics.
    const pages = pageCount(view.state);
    const applied = appliedStacks.get(view.dom);
    if (!metrics && applied?.pages === pages) return;
    const height = `${pageStackHeight(metrics ?? readPageMetrics(view.dom), pages)}px`;
    if (applied?.pages === pages && applied.height === height) return;
    appliedStacks.set(view.dom, { pages, height });
    view.dom.style.setProperty("--editor-page-count", String(pages));
    view.dom.style.setProperty("--editor-page-stack-height", height);
}

/** What each editor root's page stack was last set to. */
const appliedStacks = new WeakMap<HTMLElement, { pages: number; height: string }>();

/** Writes the last name into the first page's header and into every spacer's header. */
export function refreshRunningHeaders(view: EditorView | null | undefined, studentName: string | null | undefined): void {
    if (!view) return;
    const last = headerLastName(studentName);
    // Only what changed is written: this runs after every keystroke, and an attribute or a
    // text written again still restyles what depends on it.
    const set = (name: string, value: string) => {
        if (view.dom.getAttribute(name) !== value) view.dom.setAttribute(name, value);
    };
    set("data-mla-header", `${last} 1`);
    set("data-mla-last-name", last);
    for (const span of view.dom.querySelectorAll<HTMLElement>(".pm-page-running-header")) {
        const text = `${last} ${span.dataset.page || "1"}`;
        if (span.textContent !== text) span.textContent = text;
    }
}

/**
 * Measures the laid-out document once. The new breaks when they differ from the current
 * ones; null when they agree (then the page stack is applied).
 */
export function measurePageBreaks(view: EditorView): PageBreak[] | null {
    const metrics = readPageMetrics(view.dom);
    const current = paginationKey.getState(view.state)?.breaks ?? [];
    // When the breaks, the geometry and every block's box are as at the last measurement
    // that agreed, nothing can have moved: the search for lines is skipped.
    const boxes = blockBoxes(view);
    const last = settled.get(view);
    if (last && last.breaks === current && last.doc === view.state.doc && sameNumbers(last.metrics, metricsKey(metrics)) && sameNumbers(last.boxes, boxes)) {
        applyPageStack(view, metrics);
        return null;
    }
    const breaks = computePageBreaks(
        measureBlocks(view),
        metrics.contentHeight,
        metrics.stride,
        metrics.marginY,
        metrics.gap,
        current,
    );
    if (sameBreaks(breaks, current)) {
        settled.set(view, { breaks: current, doc: view.state.doc, metrics: metricsKey(metrics), boxes });
        applyPageStack(view, metrics);
        return null;
    }
    settled.delete(view);
    return breaks;
}

/** The last measurement that agreed with the breaks in place, per editor. */
const settled = new WeakMap<EditorView, { breaks: PageBreak[]; doc: unknown; metrics: number[]; boxes: number[] }>();

const metricsKey = (m: PageMetrics) => [m.contentHeight, m.marginY, m.gap, m.stride];

function sameNumbers(a: readonly number[], b: readonly number[]): boolean {
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
    return true;
}

/** The root's width and the box of every element directly in it, relative to the root. */
function blockBoxes(view: EditorView): number[] {
    const root = view.dom;
    const rootBox = root.getBoundingClientRect();
    const out = [rootBox.width];
    for (let child = root.firstElementChild; child; child = child.nextElementSibling) {
        const box = child.getBoundingClientRect();
        out.push(box.top - rootBox.top, box.height, box.width);
    }
    return out;
}

class PaginationView {
    private frame: number | null = null;
    private timer: number | null = null;
    private rounds = 0;
    private observer: ResizeObserver | null = null;

    constructor(private view: EditorView, private options: PaginationOptions) {
        const win = view.dom.ownerDocument.defaultView;
        if (win && typeof win.ResizeObserver === "function") {
            // A new width (a resized window, a zoom) is a fresh cause; a new height alone
            // is mostly the spacers' own doing and counts as a further round.
            const widths = new WeakMap<Element, number>();
            this.observer = new win.ResizeObserver((entries) => {
                let fresh = false;
                for (const entry of entries) {
                    const width = entry.contentRect.width;
                    if (widths.get(entry.target) !== width) fresh = true;
                    widths.set(entry.target, width);
                }
                this.schedule(fresh);
            });
            this.observer.observe(view.dom);
            if (view.dom.parentElement) this.observer.observe(view.dom.parentElement);
        }
        this.schedule(true);
    }

    update(view: EditorView, previous: EditorState): void {
        this.view = view;
        applyPageStack(view);
        if (!view.state.doc.eq(previous.doc)) this.schedule(true);
    }

    destroy(): void {
        this.cancel();
        this.observer?.disconnect();
        this.observer = null;
    }

    /**
     * Measures on the next animation frame; a fresh cause starts a fresh count of rounds.
     * The web view may hold frames back for long (a window it does not paint), so a short
     * timer stands in when no frame comes first.
     */
    private schedule(fresh: boolean): void {
        if (fresh) this.rounds = 0;
        if (this.frame !== null || !this.view.dom.isConnected) return;
        const win = this.view.dom.ownerDocument.defaultView;
        // Without animation frames there is no layout to measure either.
        if (typeof win?.requestAnimationFrame !== "function") return;
        const run = () => {
            this.cancel();
            this.measure();
        };
        this.frame = win.requestAnimationFrame(run);
        this.timer = win.setTimeout(run, frameFallbackMs);
    }

    private cancel(): void {
        const win = this.view.dom.ownerDocument.defaultView;
        if (this.frame !== null) win?.cancelAnimationFrame?.(this.frame);
        if (this.timer !== null) win?.clearTimeout(this.timer);
        this.frame = null;
        this.timer = null;
    }

    /** One round: measure, compute, and dispatch the breaks when they differ. */
    measure(): void {
        const view = this.view;
        if (!view.dom.isConnected) return;
        const breaks = measurePageBreaks(view);
        if (breaks === null) {
            this.rounds = 0;
            return;
        }
        if (this.rounds >= maxMeasureRounds) {
            // A layout that keeps moving (a spacer that reflows what came before it): keep
            // the last breaks rather than measure forever.
            this.options.log?.("pagination.unsettled", { rounds: this.rounds, breaks: breaks.length });
            this.rounds = 0;
            return;
        }
        this.rounds += 1;
        const meta: PaginationMeta = { setBreaks: true, breaks };
        view.dispatch(view.state.tr.setMeta(paginationKey, meta).setMeta("addToHistory", false));
        this.schedule(false);
    }
}

export function paginationPlugin(options: PaginationOptions = {}): Plugin<PaginationState> {
    return new Plugin<PaginationState>({
        key: paginationKey,
        state: {
            init: (_, state) => ({ breaks: [], decorations: DecorationSet.empty, docSize: state.doc.content.size }),
            apply: (tr, value, _old, state) => applyPagination(tr, value, state),
        },
        props: {
            decorations: (state) => paginationKey.getState(state)?.decorations,
        },
        view: (view) => new PaginationView(view, options),
    });
}
