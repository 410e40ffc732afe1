// Page layout of the editor: the document is one continuous flow shown as a stack of
// paper pages. After each change the plugin measures where the flow crosses the bottom of
// a page's writing area and puts a spacer widget there that pushes the rest onto the next
// page; the spacer also carries that page's running header.
import { Plugin, PluginKey, type EditorState, type Transaction } from "prosemirror-state";
import { Decoration, DecorationSet, type EditorView } from "prosemirror-view";
import {
    breaksToPlace,
    computePageBreaks,
    headerLastName,
    pageCountOf,
    pageMetricsFrom,
    pageStackHeight,
    sameBreaks,
    type MeasuredBlock,
    type PageBreak,
    type PageMetrics,
} from "./pagebreaks";
import { followingSet } from "./decorationsets";
import { FlowCache, type FlowBlock, type FlowReader, type MeasuredLine } from "./pageflow";
import { setText } from "../ui";

export interface PaginationState {
    breaks: PageBreak[];
    decorations: DecorationSet;
    docSize: number;
    /** How many times breaks were set: the spacers are numbered again after each. */
    sets: number;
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

/**
 * The idle measuring of lines waits for a quiet spell: no key, click or change of the
 * document or the selection for `fillQuietMs`. A writer's keys within a word or a run of
 * words come well under a second apart (a slow typist's 20 words a minute is one key every
 * ~0.5 s), so 1.5 s of quiet is a real pause, not the gap between two keys; and the pauses
 * of thinking between sentences are longer, so the filling still gets done. It also starts
 * no sooner than `fillDelayMs` after the breaks settle. Each slice measures at least one
 * block and more while under `fillSliceMs` (a block begun is finished, so a slice overruns
 * by at most one block's lines) and then yields for `fillPauseMs`, so that frames and
 * input come first; input ends the filling at the next slice, which then waits for
 * another quiet spell.
 */
export const fillQuietMs = 1500;
const fillDelayMs = 300;
const fillSliceMs = 4;
const fillPauseMs = 20;

/** Pages whose waiting breaks a pause puts in place per frame (each moved break redraws its block). */
const catchUpPages = 8;

export interface PaginationOptions {
    /** Told when a layout does not settle within the bounded rounds. */
    log?(event: string, details: Record<string, unknown>): void;
}

/** Windows this wide or narrower use the style sheet's narrow page geometry. */
export const narrowWindowQuery = "(max-width: 840px)";

/** The class of a page break's spacer, which stands inside the block the break splits (or before a leaf block). */
export const spacerClass = "pm-page-break";
/** The room a break in a table row's cell leaves in the row's other cells. */
const rowSpacerClass = "pm-page-break-row";

/**
 * Writes on the editor's own elements without the view taking the writes for the
 * student's editing (the view's DOM observer would otherwise read the blocks back and
 * draw them again).
 */
export function writeQuietly(view: EditorView, write: () => void): void {
    const observer = (view as unknown as { domObserver?: { stopped?: (f: () => void) => void } }).domObserver;
    if (typeof observer?.stopped === "function") observer.stopped(write);
    else write();
}

/**
 * The block a break stands in whose height is held while the student types into it (see
 * `PaginationView.holdTypedBlock`), per editor, with whether it had a style attribute.
 */
const heldBlocks = new WeakMap<EditorView, { element: HTMLElement; styled: boolean }>();

/** How far a held block's content reaches below the height it is held at. */
function heldOverflow(element: HTMLElement): number {
    return Math.max(0, element.scrollHeight - element.clientHeight);
}

/** Whether the held block of `view` (if any) is no taller than it is held at, so holding it changes nothing. */
function heldBlockFits(view: EditorView): boolean {
    const held = heldBlocks.get(view)?.element;
    return !held || (held.isConnected && heldOverflow(held) === 0);
}

/** Lets the held block of `view` (if any) take its own height again. */
function releaseHeldBlock(view: EditorView): void {
    const held = heldBlocks.get(view);
    if (!held) return;
    heldBlocks.delete(view);
    writeQuietly(view, () => {
        held.element.style.removeProperty("max-height");
        if (!held.styled && held.element.getAttribute("style") === "") held.element.removeAttribute("style");
    });
}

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

/** An empty, uneditable box of the break's spacer height. */
function spacerBox(view: EditorView, className: string, pageBreak: PageBreak): HTMLElement {
    const widget = view.dom.ownerDocument.createElement("div");
    widget.className = className;
    widget.style.setProperty("--pm-page-break-spacer", `${Math.max(0, pageBreak.spacer)}px`);
    widget.setAttribute("contenteditable", "false");
    widget.setAttribute("aria-hidden", "true");
    return widget;
}

function spacerWidget(pageBreak: PageBreak) {
    return (view: EditorView, getPos: () => number | undefined) => {
        const doc = view.dom.ownerDocument;
        const widget = spacerBox(view, spacerClass, pageBreak) as SpacerElement;
        widget.spacerPos = getPos;
        widget.style.setProperty("--pm-page-break-before-gap", `${Math.max(0, pageBreak.beforeGap)}px`);
        widget.style.setProperty("--pm-page-break-gap", `${Math.max(0, pageBreak.gap)}px`);
        const header = doc.createElement("span");
        header.className = "pm-page-running-header";
        widget.appendChild(header);
        // A widget kept from earlier breaks may be drawn again later (its block redrawn):
        // the page is the one its break has now.
        const pos = getPos();
        const now = paginationKey.getState(view.state)?.breaks.find((b) => b.pos === pos);
        showSpacerPage(view, widget, now?.page ?? pageBreak.page);
        return widget;
    };
}

/**
 * The widget's key. The editor reuses a widget whose key is unchanged, so the key names
 * the spacer's sizes: a break that stays where it is but changes its height gets a new
 * widget rather than keeping the old height. It leaves the position and the page out: the
 * breaks in place move with the text typed before them, and a page more above renumbers
 * every break below; a key that named either would draw every spacer below the caret again
 * (and lay out every paragraph one stands in) whenever new breaks come. The widget reads its
 * position from the editor, and `numberSpacers` gives a kept widget its new page.
 */
export function spacerKey(b: PageBreak): string {
    const px = (value: number) => Math.round(value);
    return `page-break-${px(b.spacer)}-${px(b.beforeGap)}-${px(b.gap)}`;
}

/**
 * Shows on a spacer the page it begins: in its `data-page`, and in its running header the
 * last name the root carries and that page.
 */
function showSpacerPage(view: EditorView, widget: HTMLElement, page: number): void {
    widget.dataset.page = String(page);
    const header = widget.querySelector<HTMLElement>(".pm-page-running-header");
    if (!header) return;
    header.dataset.page = String(page);
    header.textContent = `${view.dom.getAttribute("data-mla-last-name") || "Student"} ${page}`;
}

/** The breaks that get a widget, in the document's order. */
function drawnBreaks(breaks: readonly PageBreak[], size: number): PageBreak[] {
    return breaks.filter((b) => b.pos >= 0 && b.pos <= size);
}

/**
 * Gives every spacer the page of its break: a widget kept for a break whose page changed
 * still shows the page it was drawn with. Only what differs is written (a header in place of
 * a redrawn widget lays out the header alone).
 */
export function numberSpacers(view: EditorView): void {
    const breaks = drawnBreaks(paginationKey.getState(view.state)?.breaks ?? [], view.state.doc.content.size);
    const widgets = view.dom.querySelectorAll<HTMLElement>(`.${spacerClass}`);
    if (widgets.length !== breaks.length) return;
    widgets.forEach((widget, i) => {
        if (widget.dataset.page !== String(breaks[i].page)) showSpacerPage(view, widget, breaks[i].page);
    });
}

/**
 * Where the other cells of a table row start, when `pos` is the start of one of its cells'
 * text: a break there stands in that cell only, and the other cells' text would stay on the
 * page before.
 */
function otherCellStarts(doc: EditorState["doc"], pos: number): number[] {
    const $pos = doc.resolve(pos);
    if ($pos.parent.type.name !== "table_cell" || $pos.parentOffset !== 0 || $pos.depth < 2) return [];
    const row = $pos.node($pos.depth - 1);
    const rowStart = $pos.start($pos.depth - 1);
    const starts: number[] = [];
    row.forEach((_cell, offset) => {
        const start = rowStart + offset + 1;
        if (start !== pos) starts.push(start);
    });
    return starts;
}

function spacerWidgets(state: EditorState, breaks: readonly PageBreak[]): Decoration[] {
    const doc = state.doc;
    const widgets: Decoration[] = [];
    // The top-level block each break stands in, walked along with the breaks: only a break in
    // a table can stand at a cell's start, and resolving every break's position would search
    // the document's blocks from the first for each.
    let index = 0;
    let offset = 0;
    for (const b of drawnBreaks(breaks, doc.content.size)) {
        if (b.pos < offset) {
            index = 0;
            offset = 0;
        }
        while (index < doc.childCount - 1 && offset + doc.child(index).nodeSize <= b.pos) offset += doc.child(index++).nodeSize;
        widgets.push(Decoration.widget(b.pos, spacerWidget(b), { side: -1, key: spacerKey(b), ignoreSelection: true }));
        if (index >= doc.childCount || doc.child(index).type.name !== "table") continue;
        for (const at of otherCellStarts(doc, b.pos)) {
            // The same room at the start of the row's other cells, so the whole row moves to the next page.
            widgets.push(
                Decoration.widget(at, (view: EditorView) => spacerBox(view, rowSpacerClass, b), {
                    side: -1,
                    key: `${spacerKey(b)}-row`,
                    ignoreSelection: true,
                }),
            );
        }
    }
    return widgets;
}

/** What tells two spacer widgets apart: the editor keeps a widget whose place and key are unchanged. */
const widgetIdentity = (d: Decoration) => `${d.from}:${(d.spec as { key?: string }).key}`;

function applyPagination(tr: Transaction, value: PaginationState, state: EditorState): PaginationState {
    const meta = tr.getMeta(paginationKey) as Partial<PaginationMeta> | undefined;
    if (carriesPageBreaks(meta)) {
        const breaks = Array.isArray(meta?.breaks) ? meta.breaks : [];
        // Widgets in place stand where the document before this step had them.
        const inPlace = tr.docChanged ? DecorationSet.empty : value.decorations;
        const decorations = followingSet(state.doc, spacerWidgets(state, breaks), inPlace, widgetIdentity);
        return { breaks, decorations, docSize: state.doc.content.size, sets: value.sets + 1 };
    }
    if (!tr.docChanged) return value;
    // The breaks follow the text they stand before, so an edit that moves nothing needs no new breaks.
    const breaks = value.breaks.map((b) => ({ ...b, pos: tr.mapping.map(b.pos, -1) }));
    return { breaks, decorations: value.decorations.map(tr.mapping, tr.doc), docSize: tr.doc.content.size, sets: value.sets };
}

/** Whether a line begins at a character: after white space or a dash, or in wide scripts. */
function breakOpportunity(text: string, at: number): boolean {
    if (at <= 0 || at >= text.length) return false;
    const before = text.charCodeAt(at - 1);
    return /[\s\-\u2010-\u2014/]/.test(text[at - 1]) || before >= 0x2e80 || text.charCodeAt(at) >= 0x2e80;
}

/** Reads blocks and their lines from the laid-out editor, relative to the content's top. */
class DomFlowReader implements FlowReader {
    private range: Range;
    private contentTop: number | null = null;
    private widgets = new Map<Element, Map<number, Element>>();
    private keyText: string | null = null;
    /** The block whose height is held, and how far its content reaches past that height. */
    private held: HTMLElement | null;
    private heldOverflow: number | null = null;

    constructor(
        private view: EditorView,
        private metrics: PageMetrics,
    ) {
        this.range = view.dom.ownerDocument.createRange();
        const held = heldBlocks.get(view)?.element;
        this.held = held?.isConnected ? held : null;
    }

    key(): string {
        if (this.keyText === null) {
            const root = this.view.dom;
            const win = root.ownerDocument.defaultView;
            const style = win?.getComputedStyle(root);
            const box = root.getBoundingClientRect();
            this.keyText = [
                box.width,
                style?.paddingLeft,
                style?.paddingRight,
                style?.fontFamily,
                style?.fontSize,
                style?.lineHeight,
                style?.letterSpacing,
                style?.wordSpacing,
                win?.devicePixelRatio,
                fontGeneration(root.ownerDocument),
                ...metricsKey(this.metrics),
            ].join("|");
        }
        return this.keyText;
    }

    private top(): number {
        if (this.contentTop === null) {
            const root = this.view.dom;
            const style = root.ownerDocument.defaultView?.getComputedStyle(root);
            this.contentTop = root.getBoundingClientRect().top + (parseFloat(style?.paddingTop ?? "") || 0);
        }
        return this.contentTop;
    }

    /**
     * How far the held block's content reaches below the height it is held at: the flow is
     * read as if it took its own height, which moves every later block down by as much.
     */
    private overflow(): number {
        if (this.heldOverflow === null) {
            const held = this.held;
            this.heldOverflow = held?.isConnected ? heldOverflow(held) : 0;
        }
        return this.heldOverflow;
    }

    /** The top the boxes of `element` and what it holds are read from. */
    private origin(element: Element): number {
        const held = this.held;
        if (!held || element === held) return this.top();
        const order = held.compareDocumentPosition(element);
        const later = (order & held.DOCUMENT_POSITION_FOLLOWING) !== 0 && (order & held.DOCUMENT_POSITION_CONTAINED_BY) === 0;
        return later ? this.top() - this.overflow() : this.top();
    }

    /** The top of the spacer standing at `pos` inside `element`, when one does. */
    private spacerTop(element: Element, pos: number): number | null {
        const widget = this.spacersIn(element).get(pos);
        return widget ? widget.getBoundingClientRect().top - this.origin(element) : null;
    }

    /** The spacers standing inside `element`, by position. */
    private spacersIn(element: Element): Map<number, Element> {
        let widgets = this.widgets.get(element);
        if (!widgets) {
            widgets = new Map();
            for (const widget of element.querySelectorAll<SpacerElement>(`.${spacerClass}`)) {
                // Where the widget stands now (edits before it move it, and a widget is kept for
                // a break that moved with them).
                const at = widget.spacerPos?.();
                if (at !== undefined && Number.isFinite(at)) widgets.set(at, widget);
            }
            this.widgets.set(element, widgets);
        }
        return widgets;
    }

    box(block: FlowBlock): { top: number; bottom: number } | null {
        if (!block.element.isConnected) return null;
        const box = block.element.getBoundingClientRect();
        const contentTop = this.origin(block.element);
        let top = box.top - contentTop;
        // A spacer placed just before a leaf (a rule) is part of its place in the flow;
        // any other block holds its spacers inside.
        const before = block.leaf ? block.element.previousElementSibling : null;
        if (before?.classList.contains(spacerClass)) {
            const spacer = before.getBoundingClientRect().top - contentTop;
            if (spacer < top) top = spacer;
        }
        return { top, bottom: box.bottom - contentTop + (block.element === this.held ? this.overflow() : 0) };
    }

    /**
     * The document position a break at this DOM point takes. A break at the very start of
     * a list item's first paragraph stands before the list item, so the item's marker
     * moves with its text instead of keeping an empty line of its own above the spacer.
     */
    private posAt(node: Node, offset: number): number {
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

    /**
     * The top of the line box a character box stands in: half the line's leading above it.
     * A spacer before the first line of a table cell stands there, inside the cell's border
     * and padding, and not midway between that line and the previous row's last one.
     */
    private lineBoxTop(node: Text, fragment: DOMRect): number {
        const element = node.parentElement;
        const lineHeight = element ? parseFloat(element.ownerDocument.defaultView?.getComputedStyle(element).lineHeight ?? "") : Number.NaN;
        const leading = Number.isFinite(lineHeight) ? Math.max(0, lineHeight - (fragment.bottom - fragment.top)) : 0;
        return fragment.top - leading / 2;
    }

    private charTop(node: Text, index: number): number | null {
        characterReads += 1;
        this.range.setStart(node, index);
        this.range.setEnd(node, index + 1);
        const rects = this.range.getClientRects();
        const last = rects[rects.length - 1];
        return last ? last.top : null;
    }

    /**
     * The first character of `node` on the line of its fragment `index` (a new line), found
     * from where the fragments' widths put it and confirmed on the characters' boxes: a
     * line's start is usually a break opportunity near that estimate, so two boxes settle it.
     */
    private lineStartIn(node: Text, fragments: readonly DOMRect[], index: number, from: number): number {
        const text = node.data;
        const fragment = fragments[index];
        const threshold = fragment.top - 0.3 * (fragment.bottom - fragment.top);
        const onLine = (at: number) => {
            const top = this.charTop(node, at);
            return top !== null && top >= threshold;
        };
        let total = 0;
        let before = 0;
        fragments.forEach((f, i) => {
            total += f.width;
            if (i < index) before += f.width;
        });
        let low = from;
        let high = text.length;
        const estimate = total > 0 ? Math.round((text.length * before) / total) : (low + high) >> 1;
        const nearest = (at: number) => {
            for (let d = 0; d <= 48; d++) {
                if (at - d > low && at - d < high && breakOpportunity(text, at - d)) return at - d;
                if (at + d > low && at + d < high && breakOpportunity(text, at + d)) return at + d;
            }
            return -1;
        };
        let guess = nearest(Math.min(high - 1, Math.max(low + 1, estimate)));
        while (high - low > 1) {
            const at = guess > low && guess < high ? guess : (low + high) >> 1;
            if (onLine(at)) {
                high = at;
                if (at - 1 > low) {
                    if (!onLine(at - 1)) return at;
                    high = at - 1;
                }
                guess = -1;
                for (let p = high - 1; p > low && p >= high - 48; p--) {
                    if (breakOpportunity(text, p)) {
                        guess = p;
                        break;
                    }
                }
            } else {
                low = at;
                guess = -1;
                for (let p = low + 1; p < high && p <= low + 48; p++) {
                    if (breakOpportunity(text, p)) {
                        guess = p;
                        break;
                    }
                }
            }
        }
        return high;
    }

    /**
     * The block's lines: the fragments of each text node (one box per line it spans) are
     * grouped into lines by height (a fragment lower than the current line starts the next
     * one, one beside it joins it, one above it belongs to another column of a table), and
     * where a text node starts a line mid-way, the character that begins it is looked up.
     * Once `enough` accepts a finished line, the lines after it are not looked up. With
     * `startsOfAccepted` (and no spacer inside the block), only the accepted line's first
     * character is looked up: the others keep NaN as their position.
     */
    lines(block: FlowBlock, enough?: (line: MeasuredLine) => boolean, startsOfAccepted = false): MeasuredLine[] {
        const out: MeasuredLine[] = [];
        const lazy = startsOfAccepted && enough !== undefined && this.spacersIn(block.element).size === 0;
        const pending = new Map<MeasuredLine, () => void>();
        const accept = (accepted: MeasuredLine) => {
            pending.get(accepted)?.();
            return out;
        };
        const contentTop = this.origin(block.element);
        const walker = block.element.ownerDocument.createTreeWalker(block.element, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
            acceptNode: (node) =>
                node.nodeType === 3
                    ? NodeFilter.FILTER_ACCEPT
                    : (node as Element).classList.contains(spacerClass)
                      ? NodeFilter.FILTER_REJECT
                      : NodeFilter.FILTER_SKIP,
        });
        let line: MeasuredLine | null = null;
        // In a block holding a table, the cell the last text stood in (a row's first line starts a new one).
        const table = block.element.querySelector("td") !== null;
        let cell: Element | null = null;
        for (let node = walker.nextNode() as Text | null; node; node = walker.nextNode() as Text | null) {
            const length = node.data.length;
            if (length === 0) continue;
            this.range.setStart(node, 0);
            this.range.setEnd(node, length);
            const fragments = [...this.range.getClientRects()].filter((r) => r.bottom > r.top);
            const nodeCell = table ? (node.parentElement?.closest("td") ?? null) : null;
            const startsCell = nodeCell !== null && nodeCell !== cell;
            cell = nodeCell;
            let from = 0;
            for (let index = 0; index < fragments.length; index++) {
                const fragment = fragments[index];
                const top = fragment.top - contentTop;
                const bottom = fragment.bottom - contentTop;
                const height = bottom - top;
                if (line === null || top >= line.bottom - 0.3 * height) {
                    if (line !== null && enough?.(line)) return accept(line);
                    const previousBottom: number | null = line ? line.bottom : null;
                    const cellTop = startsCell && index === 0 ? this.lineBoxTop(node, fragment) - contentTop : null;
                    if (lazy) {
                        const made: MeasuredLine = { pos: Number.NaN, top, bottom, previousBottom, spacerTop: cellTop };
                        const text: Text = node;
                        const [at, lower] = [index, from];
                        pending.set(made, () => {
                            made.pos = this.posAt(text, at === 0 ? 0 : this.lineStartIn(text, fragments, at, lower));
                        });
                        line = made;
                    } else {
                        const start = index === 0 ? 0 : this.lineStartIn(node!, fragments, index, from);
                        from = start;
                        const pos = this.posAt(node!, start);
                        line = { pos, top, bottom, previousBottom, spacerTop: this.spacerTop(block.element, pos) ?? cellTop };
                    }
                    out.push(line);
                } else if (bottom > line.top + 0.3 * height) {
                    line.top = Math.min(line.top, top);
                    line.bottom = Math.max(line.bottom, bottom);
                }
            }
        }
        return out;
    }
}

/** The document's top-level blocks with their elements, in order. */
export function flowBlocks(view: EditorView): FlowBlock[] {
    const root = view.dom;
    const blocks: FlowBlock[] = [];
    const doc = view.state.doc;
    let element = root.firstElementChild;
    let offset = 0;
    for (let index = 0; index < doc.childCount; offset += doc.child(index).nodeSize, index++) {
        const node = doc.child(index);
        while (element && (element as ElementWithDesc).pmViewDesc?.node !== node) element = element.nextElementSibling;
        const found = element ?? (view.nodeDOM(offset) as Element | null);
        if (!found || found.nodeType !== 1) continue;
        if (element) element = element.nextElementSibling;
        const block = flowBlock(node, found, offset);
        if (block.pos > 0) blocks.push(block);
    }
    return blocks;
}

/** The top-level `node` at `offset`, drawn as `element`, as the page flow takes it. */
function flowBlock(node: FlowBlock["node"], element: Element, offset: number): FlowBlock {
    const leaf = node.isLeaf;
    return {
        node,
        element,
        pos: leaf ? offset : offset + 1,
        end: leaf ? offset : offset + node.nodeSize - 1,
        leaf,
        manualPageBreak: node.type.name === "horizontal_rule",
    };
}

/** What each editor measured of its flow. */
const flowCaches = new WeakMap<EditorView, FlowCache>();

function flowCacheOf(view: EditorView): FlowCache {
    let cache = flowCaches.get(view);
    if (!cache) {
        cache = new FlowCache();
        flowCaches.set(view, cache);
    }
    return cache;
}

/** Font loads so far per document: a font that arrives lays every block out again. */
const fontLoads = new WeakMap<Document, { count: number }>();

function fontGeneration(doc: Document): number {
    let entry = fontLoads.get(doc);
    if (!entry) {
        const counter = { count: 0 };
        entry = counter;
        fontLoads.set(doc, counter);
        const fonts = (doc as Document & { fonts?: EventTarget }).fonts;
        fonts?.addEventListener?.("loadingdone", () => (counter.count += 1));
    }
    return entry.count;
}

/**
 * Measures the root's blocks in the flow without spacers, each with a lookup of the line
 * that crosses a page boundary. What was measured before and still holds is not read again.
 */
export function measureBlocks(view: EditorView, metrics: PageMetrics = readPageMetrics(view.dom)): MeasuredBlock[] {
    const current = paginationKey.getState(view.state)?.breaks ?? [];
    return inFlowOrder(flowCacheOf(view).measure(flowBlocks(view), new DomFlowReader(view, metrics), current));
}

/** The blocks by top, then position (they mostly come so already). */
function inFlowOrder(blocks: MeasuredBlock[]): MeasuredBlock[] {
    for (let i = 1; i < blocks.length; i++) {
        const a = blocks[i - 1];
        const b = blocks[i];
        if (a.top > b.top || (a.top === b.top && a.pos > b.pos)) return blocks.sort((x, y) => x.top - y.top || x.pos - y.pos);
    }
    return blocks;
}

/** Sets the page count and the stack's height on the root, so the last page is drawn whole. */
export function applyPageStack(view: EditorView, metrics?: PageMetrics): void {
    // Reading the metrics forces a style pass, which on a long document costs more than a
    // keystroke may (the variables written here belong to the root alone, see the style
    // sheet). A change that keeps the page count does neither; a measuring round brings
    // fresh metrics.
    const pages = pageCount(view.state);
    const applied = appliedStacks.get(view.dom);
    // A new editor shows one page from the style sheet alone; writing that again before the
    // first measuring round would restyle the whole document right after its first style pass.
    if (!metrics && (applied ? applied.pages === pages : pages <= 1)) return;
    const height = `${pageStackHeight(metrics ?? readPageMetrics(view.dom), pages)}px`;
    if (applied?.pages === pages && applied.height === height) return;
    appliedStacks.set(view.dom, { pages, height });
    view.dom.style.setProperty("--editor-page-count", String(pages));
    view.dom.style.setProperty("--editor-page-stack-height", height);
}

/** What each editor root's page stack was last set to. */
const appliedStacks = new WeakMap<HTMLElement, { pages: number; height: string }>();

/** The last name every spacer's header of an editor root was last written with. */
const writtenHeaders = new WeakMap<HTMLElement, string>();

/**
 * Writes the last name into the first page's header and into every spacer's header.
 * A spacer takes the root's `data-mla-last-name` when it is drawn and keeps its page, so
 * once every header was written with a name, spacers drawn since carry it too: the
 * headers are walked again only when the name changes.
 */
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
    if (writtenHeaders.get(view.dom) === last) return;
    for (const span of view.dom.querySelectorAll<HTMLElement>(".pm-page-running-header")) {
        setText(span, `${last} ${span.dataset.page || "1"}`);
    }
    writtenHeaders.set(view.dom, last);
}

/**
 * Measures the laid-out document once. The new breaks when they differ from the current
 * ones; null when they agree (then the page stack is applied). With `fresh`, everything
 * is measured again rather than taken from earlier measurements. With `firstRound` (the
 * first measurement since a change), a break that moves inside its block holds the later
 * ones back for a round (`breaksToPlace`).
 */
export function measurePageBreaks(view: EditorView, { fresh = false, firstRound = false }: { fresh?: boolean; firstRound?: boolean } = {}): PageBreak[] | null {
    const metrics = readPageMetrics(view.dom);
    const current = paginationKey.getState(view.state)?.breaks ?? [];
    const cache = flowCacheOf(view);
    if (fresh) {
        cache.invalidate();
        settled.delete(view);
    }
    // Nothing changed since the last measurement that agreed: the same document and
    // breaks under the same layout key, and the last block where it was.
    const last = settled.get(view);
    if (last && last.breaks === current && last.doc === view.state.doc) {
        const reader = new DomFlowReader(view, metrics);
        if (reader.key() === last.key && cache.agrees(last.block, reader, current)) {
            applyPageStack(view, metrics);
            return null;
        }
    }
    const blocks = flowBlocks(view);
    const reader = new DomFlowReader(view, metrics);
    const measured = inFlowOrder(cache.measure(blocks, reader, current));
    // The blocks are measured without spacers, so the breaks are computed from none.
    const computed = computePageBreaks(measured, metrics.contentHeight, metrics.stride, metrics.marginY, metrics.gap, []);
    const breaks = firstRound ? breaksToPlace(computed, current, blocks) : computed;
    if (sameBreaks(breaks, current)) {
        settled.set(view, { breaks: current, doc: view.state.doc, key: reader.key(), block: blocks[blocks.length - 1] ?? null });
        applyPageStack(view, metrics);
        return null;
    }
    settled.delete(view);
    return breaks;
}

/**
 * Measures the lines of blocks not yet measured: one, then more while `more()` allows;
 * true when every block has its lines. Run when the page is idle, so that an edit that moves every later
 * block finds their lines already known.
 */
export function fillPageLines(view: EditorView, more: () => boolean): boolean {
    const current = paginationKey.getState(view.state)?.breaks ?? [];
    return flowCacheOf(view).fill(flowBlocks(view), new DomFlowReader(view, readPageMetrics(view.dom)), current, more);
}

/**
 * The breaks to put in place while the student types: the fresh ones down to the page after
 * the last one the window shows, and below that the ones in place (they follow their text
 * and are put right once the student pauses or scrolls to them). Moving a break redraws its
 * spacer, and a line more early in a long document moves every later break: that is the
 * slowest part of a keystroke there. With `pastFirstChange`, the pages from the first break
 * that moves on are near too, that many of them (a pause puts the far breaks in place a few
 * pages a frame). `fresh` itself when every break is near or the pages would not line up (a
 * far break now before a near one, or a page more or less that may come among the near
 * pages); null when the near ones stand already.
 *
 * A page more or less keeps the far breaks too wherever the near pages still line up with
 * them (`farAfterPageChange`): typing on a long document adds a page every few hundred words,
 * and putting every later break in place at once then cost a frame of its own.
 */
export function nearBreaks(
    view: EditorView,
    fresh: PageBreak[],
    metrics: PageMetrics = readPageMetrics(view.dom),
    pastFirstChange = 0,
): PageBreak[] | null {
    const current = paginationKey.getState(view.state)?.breaks ?? [];
    const shown = lastNearPage(view, metrics);
    if (shown === null) return fresh;
    let lastNear = shown;
    // The first break that is not the one in place (past the last of them when none moved).
    let first = 0;
    while (first < fresh.length && first < current.length && sameBreaks([fresh[first]], [current[first]])) first++;
    if (pastFirstChange > 0 && first < fresh.length) lastNear = Math.max(lastNear, fresh[first].page + pastFirstChange - 1);
    let near = 0;
    while (near < fresh.length && fresh[near].page <= lastNear) near++;
    if (near === fresh.length) return fresh;
    for (let i = 0; i < Math.min(fresh.length, current.length); i++) if (fresh[i].page !== current[i].page) return fresh;
    const far = fresh.length === current.length ? current.slice(near) : farAfterPageChange(view.state.doc, fresh, current, near, first);
    if (!far || far.length === 0 || (near > 0 && far[0].pos <= fresh[near - 1].pos)) return fresh;
    const breaks = [...fresh.slice(0, near), ...far];
    return sameBreaks(breaks, current) ? null : breaks;
}

/**
 * The last page near the window (the page after the last one it shows), or null when the
 * window or the page geometry is not known.
 */
export function lastNearPage(view: EditorView, metrics: PageMetrics = readPageMetrics(view.dom)): number | null {
    if (!(metrics.stride > 0)) return null;
    const root = view.dom;
    const win = root.ownerDocument.defaultView;
    const contentTop = root.getBoundingClientRect().top + (parseFloat(win?.getComputedStyle(root).paddingTop ?? "") || 0);
    const shownBottom = (win?.innerHeight ?? Infinity) - contentTop;
    if (!Number.isFinite(shownBottom)) return null;
    return Math.floor(Math.max(0, shownBottom) / metrics.stride) + 2;
}

/**
 * The breaks to put in place while the student works, measured from the blocks down to the
 * pages near the window only: the fresh ones down to the page after the last one the window
 * shows, and below them the ones in place (as `nearBreaks` keeps them while the student
 * types; a pause puts them right). Null when the near ones stand already.
 *
 * For a change that rewrote most blocks of a long document (a replace-all, or its undo):
 * nothing measured before holds for a rewritten block, so a whole measurement reads every
 * block's box and the lines of every block a page bottom crosses, in the frame after the
 * change. The blocks down to the near pages are measured as a whole measurement would
 * measure them, so the near breaks are those it would give.
 *
 * Undefined when only a whole measurement tells: the blocks read reach the document's end,
 * or not past the near pages' breaks (a block that runs over pages puts later pages' breaks
 * further down than their numbers say), or no break in place stands below the near ones.
 */
export function measureNearPageBreaks(view: EditorView, { firstRound = false }: { firstRound?: boolean } = {}): PageBreak[] | null | undefined {
    const metrics = readPageMetrics(view.dom);
    const lastNear = lastNearPage(view, metrics);
    if (lastNear === null) return undefined;
    const current = paginationKey.getState(view.state)?.breaks ?? [];
    const cache = flowCacheOf(view);
    const blocks = flowBlocks(view);
    // The break that begins page p stands above (p - 1) strides in the flow with spacers, and
    // the flow without them is shorter: reading down to (lastNear + 1) strides takes in the
    // break after the near pages too, unless a block runs over pages (checked below).
    const until = (lastNear + 1) * metrics.stride;
    const measured = inFlowOrder(cache.measure(blocks, new DomFlowReader(view, metrics), current, until));
    if (cache.whole) return undefined;
    settled.delete(view);
    // The breaks of the blocks read are those a whole measurement gives, up to the last one.
    const computed = computePageBreaks(measured, metrics.contentHeight, metrics.stride, metrics.marginY, metrics.gap, []);
    if (!computed.some((b) => b.page > lastNear)) return undefined;
    const placed = firstRound ? breaksToPlace(computed, current, blocks) : computed;
    const near = placed.filter((b) => b.page <= lastNear);
    const far = current.slice(near.length);
    if (far.length === 0 || (near.length > 0 && far[0].pos <= near[near.length - 1].pos)) return undefined;
    const breaks = [...near, ...far];
    return sameBreaks(breaks, current) ? null : breaks;
}

/**
 * The far breaks to keep when the page count differs between `fresh` and `current` by one
 * (see `nearBreaks`), or null when the near pages may not line up with them. A line more or
 * less moves every later break of its run of pages (up to the next manual page break, or the
 * document's end) by a line and adds or takes away the run's last page; the runs after it keep
 * their breaks, each a page later (or earlier). So with the run's end below the near pages and
 * the page that came or went below them too, the far breaks stay as they are; with the run's
 * end among the near pages, the far breaks are those in place, renumbered (their spacers are
 * kept, and `numberSpacers` gives their headers the new pages).
 */
function farAfterPageChange(
    doc: EditorState["doc"],
    fresh: readonly PageBreak[],
    current: readonly PageBreak[],
    near: number,
    first: number,
): PageBreak[] | null {
    const added = fresh.length - current.length;
    if (Math.abs(added) !== 1) return null;
    if (first >= near) return current.length > near ? current.slice(near) : null;
    const from = first > 0 ? fresh[first - 1].pos : 0;
    let end = Infinity;
    doc.nodesBetween(from, doc.content.size, (node, pos) => {
        if (end === Infinity && node.type.name === "horizontal_rule") end = pos;
        return end === Infinity && !node.isTextblock;
    });
    const lastNear = fresh[near - 1].pos;
    if (end > lastNear) {
        // The page that came is the run's last: a fresh break between the near ones and the
        // run's end. The one that went was the last in place before the run's end.
        const belowNear = added > 0 ? fresh.some((b) => b.pos > lastNear && b.pos < end) : near < current.length && current[near].pos < end;
        return belowNear && near < current.length ? current.slice(near) : null;
    }
    const moved = (b: PageBreak): PageBreak => ({ ...b, page: b.page + added });
    // The near breaks after the run's end must be those in place, a page on; all but the
    // manual break's own, whose spacer holds what the run's last page left empty.
    let own = true;
    for (let i = 0; i < near; i++) {
        if (fresh[i].pos <= end) continue;
        if (own) {
            own = false;
            continue;
        }
        const before = current[i - added];
        if (!before || !sameBreaks([fresh[i]], [moved(before)])) return null;
    }
    return near - added >= 0 ? current.slice(near - added).map(moved) : null;
}

/** Character boxes read to find where lines start, in this page. */
let characterReads = 0;

/** Layout reads made by an editor's measurements so far (characters: by every editor). */
export function pageLayoutReads(view: EditorView): { boxes: number; lines: number; characters: number } {
    return { ...flowCacheOf(view).reads, characters: characterReads };
}

/** The last measurement that agreed with the breaks in place, per editor. */
const settled = new WeakMap<EditorView, { breaks: PageBreak[]; doc: unknown; key: string; block: FlowBlock | null }>();

const metricsKey = (m: PageMetrics) => [m.contentHeight, m.marginY, m.gap, m.stride];

/**
 * What the student does on the page that ends a quiet spell (in the editor, changes of
 * the document or the selection count too): a measuring slice between the keys typed
 * into a find bar or a name field would hold up their frames as much as the editor's.
 */
export const inputEvents = ["keydown", "beforeinput", "compositionupdate", "pointerdown", "wheel"] as const;

/** What the page layout of an editor still has to do (see `paginationActivity`). */
export interface PaginationActivity {
    /** A measuring round waits for its frame. */
    measuring: boolean;
    /** Breaks below the window wait for a pause or a scroll. */
    deferred: boolean;
    /** A block's height is held while the student types into it. */
    held: boolean;
}

const paginationViews = new WeakMap<EditorView, PaginationView>();

/**
 * What the page layout of `view` still has to do, or null without the pagination plugin:
 * all false once the breaks stand where a measurement puts them and nothing waits. The
 * end-to-end tests wait for that state rather than for a time.
 */
export function paginationActivity(view: EditorView): PaginationActivity | null {
    return paginationViews.get(view)?.activity() ?? null;
}

class PaginationView {
    private frame: number | null = null;
    private timer: number | null = null;
    private rounds = 0;
    private observer: ResizeObserver | null = null;
    private fillTimer: number | null = null;
    /** When the student last pressed a key, clicked, scrolled or changed the document or the selection. */
    private lastInputAt = -Infinity;
    /** Breaks below the window wait for a pause (see `nearBreaks`). */
    private deferred = false;
    /** Frames that put waiting breaks in place since the last fresh cause. */
    private catchUpSteps = 0;
    /** A change rewrote many blocks since the last whole measurement. */
    private rewritten = false;
    /**
     * Since the last measurement: null when nothing asked for one; the index of the one
     * top-level block edits changed when only they did; -1 for anything else.
     */
    private typedBlock: number | null = null;

    constructor(private view: EditorView, private options: PaginationOptions) {
        paginationViews.set(view, this);
        const win = view.dom.ownerDocument.defaultView;
        for (const type of inputEvents) view.dom.ownerDocument.addEventListener(type, this.onInput, { capture: true, passive: true });
        // Captured, so that the block is held before the editor applies the typed text.
        view.dom.addEventListener("beforeinput", this.holdTypedBlock, { capture: true, passive: true });
        view.dom.ownerDocument.addEventListener("scroll", this.onScroll, { capture: true, passive: true });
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
        // A font that arrives lays the text out again.
        const fonts = (view.dom.ownerDocument as Document & { fonts?: EventTarget }).fonts;
        fonts?.addEventListener?.("loadingdone", this.onFonts);
        this.schedule(true);
    }

    private onFonts = () => this.schedule(true);

    activity(): PaginationActivity {
        return { measuring: this.frame !== null, deferred: this.deferred, held: heldBlocks.has(this.view) };
    }

    private now(): number {
        return this.view.dom.ownerDocument.defaultView?.performance.now() ?? performance.now();
    }

    private onInput = () => {
        this.lastInputAt = this.now();
    };

    /**
     * Text typed into a block a break stands in holds the block's height. A word pushed over
     * the line before the spacer makes the block a line taller, and the measurement then
     * moves the break a word back, which makes it as tall as before: laid out in between,
     * every later block would move down a line and back up within the frame, and the web
     * view would paint the whole window below the caret. Held, only the block's own lines
     * move; the measurement reads the flow as if the block took its own height (see
     * `DomFlowReader.overflow`) and lets it go before it puts the new breaks in place, so the
     * frame lays out the block's final height once.
     *
     * A measurement that finds the block as tall as it is held at keeps holding it (letting
     * go would lay the block out again for nothing at every key); any other measurement, a
     * new width or font, typing into another block or a pause lets it go.
     */
    private holdTypedBlock = (event: Event) => {
        const view = this.view;
        if ((event as InputEvent).inputType !== "insertText" || view.composing) return;
        const { $from, $to } = view.state.selection;
        if ($from.depth !== 1 || !$from.sameParent($to) || !$from.parent.isTextblock) return;
        const start = $from.before(1);
        const element = view.nodeDOM(start) as HTMLElement | null;
        if (!element || element.nodeType !== 1 || !element.style) return;
        if (heldBlocks.get(view)?.element === element) return;
        releaseHeldBlock(view);
        const end = $from.after(1);
        if (!(paginationKey.getState(view.state)?.breaks ?? []).some((b) => b.pos > start && b.pos < end)) return;
        const height = element.getBoundingClientRect().height;
        if (!(height > 0)) return;
        const styled = element.hasAttribute("style");
        writeQuietly(view, () => element.style.setProperty("max-height", `${height}px`));
        heldBlocks.set(view, { element, styled });
        // Measured (and let go if need be) at the next frame even if the text never arrives.
        this.schedule(false, true);
    };

    /** Scrolling may show pages whose breaks wait: the next measurement puts those in place. */
    private onScroll = () => {
        if (this.deferred) this.schedule(true);
    };

    update(view: EditorView, previous: EditorState): void {
        this.view = view;
        if (paginationKey.getState(view.state)?.sets !== paginationKey.getState(previous)?.sets) numberSpacers(view);
        applyPageStack(view);
        const docChanged = !view.state.doc.eq(previous.doc);
        if (docChanged || !view.state.selection.eq(previous.selection)) this.onInput();
        if (docChanged) {
            const index = changedBlock(previous.doc, view.state.doc);
            this.typedBlock = this.typedBlock === null || this.typedBlock === index ? index : -1;
            if (index < 0) {
                const { first, last } = rewrittenRange(previous.doc, view.state.doc);
                if (last - first >= manyRewrittenBlocks) this.rewritten = true;
            }
            this.schedule(true, true);
        }
    }

    destroy(): void {
        if (paginationViews.get(this.view) === this) paginationViews.delete(this.view);
        this.cancel();
        this.cancelFill();
        releaseHeldBlock(this.view);
        for (const type of inputEvents) this.view.dom.ownerDocument.removeEventListener(type, this.onInput, { capture: true });
        this.view.dom.removeEventListener("beforeinput", this.holdTypedBlock, { capture: true });
        this.view.dom.ownerDocument.removeEventListener("scroll", this.onScroll, { capture: true });
        this.observer?.disconnect();
        this.observer = null;
        const fonts = (this.view.dom.ownerDocument as Document & { fonts?: EventTarget }).fonts;
        fonts?.removeEventListener?.("loadingdone", this.onFonts);
    }

    /**
     * Measures on the next animation frame; a fresh cause starts a fresh count of rounds.
     * The web view may hold frames back for long (a window it does not paint), so a short
     * timer stands in when no frame comes first.
     */
    private schedule(fresh: boolean, typed = false): void {
        if (!typed) {
            this.typedBlock = -1;
            releaseHeldBlock(this.view);
        }
        if (fresh) {
            this.rounds = 0;
            this.catchUpSteps = 0;
        }
        this.cancelFill();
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

    /**
     * Once the student pauses, measures the lines of the blocks no page bottom crossed yet,
     * a few milliseconds at a time, so that an edit that moves every later block finds
     * their lines known. Runs no sooner than `delay` and only after a quiet spell; input
     * stops it at the next slice until the next quiet spell, a change or a measurement
     * waiting until the breaks settle again.
     */
    private scheduleFill(delay: number): void {
        const win = this.view.dom.ownerDocument.defaultView;
        if (!win || this.fillTimer !== null || this.frame !== null) return;
        this.fillTimer = win.setTimeout(this.fillSlice, Math.max(delay, this.lastInputAt + fillQuietMs - this.now()));
    }

    private fillSlice = () => {
        this.fillTimer = null;
        if (this.frame !== null || !this.view.dom.isConnected) return;
        const quiet = this.now() - this.lastInputAt;
        if (quiet < fillQuietMs) return this.scheduleFill(fillQuietMs - quiet);
        // A pause: the breaks that waited come first (measured again, all of them now).
        if (this.deferred) return this.schedule(true);
        // A held block is let go once the student pauses (see `holdTypedBlock`).
        releaseHeldBlock(this.view);
        const deadline = this.now() + fillSliceMs;
        if (!fillPageLines(this.view, () => this.now() < deadline)) this.scheduleFill(fillPauseMs);
    };

    private cancelFill(): void {
        if (this.fillTimer !== null) this.view.dom.ownerDocument.defaultView?.clearTimeout(this.fillTimer);
        this.fillTimer = null;
    }

    private cancel(): void {
        const win = this.view.dom.ownerDocument.defaultView;
        if (this.frame !== null) win?.cancelAnimationFrame?.(this.frame);
        if (this.timer !== null) win?.clearTimeout(this.timer);
        this.frame = null;
        this.timer = null;
    }

    /**
     * One round: measure, compute, and dispatch the breaks when they differ. A held block is
     * let go unless the round found every block as tall as it was.
     */
    measure(): void {
        let keepHolding = false;
        try {
            keepHolding = this.measureRound();
        } finally {
            if (!keepHolding) releaseHeldBlock(this.view);
        }
    }

    /** One round; true when it found the typed block as tall as it was and the held block not taller than held. */
    private measureRound(): boolean {
        const view = this.view;
        if (!view.dom.isConnected) return false;
        const typed = this.typedBlock;
        this.typedBlock = null;
        // Most keystrokes change one block and leave its height: every break then stands
        // where it should, and walking the whole flow would only find that out.
        if (typed !== null && typed >= 0 && blockKeepsItsHeight(view, typed)) {
            this.rounds = 0;
            this.scheduleFill(fillDelayMs);
            return heldBlockFits(view);
        }
        const typing = this.now() - this.lastInputAt < fillQuietMs;
        // After a change that rewrote many blocks, only the pages near the window are
        // measured until the student pauses (see `measureNearPageBreaks`).
        const near = typing && this.rewritten ? measureNearPageBreaks(view, { firstRound: this.rounds === 0 }) : undefined;
        let breaks: PageBreak[] | null;
        if (near !== undefined) {
            breaks = near;
            this.deferred = true;
        } else {
            this.rewritten = false;
            const fresh = measurePageBreaks(view, { firstRound: this.rounds === 0 });
            // While the student types, the breaks far below the window wait; once they pause,
            // they are put in place a few pages a frame (bounded: then all at once).
            breaks = fresh && nearBreaks(view, fresh, undefined, typing ? 0 : catchUpPages);
            const catchingUp = fresh !== null && breaks !== fresh && !typing;
            if (catchingUp && ++this.catchUpSteps > fresh.length / catchUpPages + maxMeasureRounds) breaks = fresh;
            this.deferred = breaks !== fresh;
        }
        if (breaks === null) {
            this.rounds = 0;
            this.scheduleFill(fillDelayMs);
            return false;
        }
        if (!(this.deferred && !typing)) {
            if (this.rounds >= maxMeasureRounds) {
                // A layout that keeps moving (a spacer that reflows what came before it): keep
                // the last breaks rather than measure forever.
                this.options.log?.("pagination.unsettled", { rounds: this.rounds, breaks: breaks.length });
                this.rounds = 0;
                return false;
            }
            this.rounds += 1;
        }
        const meta: PaginationMeta = { setBreaks: true, breaks };
        const tr = view.state.tr.setMeta(paginationKey, meta).setMeta("addToHistory", false);
        // A break put in place above the caret moves its line down by a page's margins and
        // gap: a caret the student sees (typing at the end of the last page, say) is kept in
        // the window. One they scrolled away from stays where it is.
        if (view.hasFocus() && caretInWindow(view)) tr.scrollIntoView();
        // Let go before the breaks move, so that one layout shows both.
        releaseHeldBlock(view);
        view.dispatch(tr);
        this.schedule(false);
        return false;
    }
}

/**
 * A change of this many top-level blocks or more rewrites the document: the blocks lay out
 * with collapsible spaces until the next pause (see the spaces plugin), and the pages are
 * measured near the window first (see `measureNearPageBreaks`).
 */
export const manyRewrittenBlocks = 32;

/**
 * The top-level blocks from the first to the last that differ between two documents, as
 * indices in `after` (`last` past the end; the blocks at either end that stayed are left out).
 */
export function rewrittenRange(before: EditorState["doc"], after: EditorState["doc"]): { first: number; last: number } {
    const shorter = Math.min(before.childCount, after.childCount);
    let first = 0;
    while (first < shorter && before.child(first) === after.child(first)) first += 1;
    let same = 0;
    while (same < shorter - first && before.child(before.childCount - 1 - same) === after.child(after.childCount - 1 - same)) same += 1;
    return { first, last: after.childCount - same };
}

/** The index of the one top-level block that differs between two documents, or -1. */
function changedBlock(before: EditorState["doc"], after: EditorState["doc"]): number {
    if (before.childCount !== after.childCount) return -1;
    let changed = -1;
    for (let i = 0; i < after.childCount; i++) {
        if (before.child(i) === after.child(i)) continue;
        if (changed >= 0) return -1;
        changed = i;
    }
    return changed;
}

/**
 * Whether the top-level block at `index` takes the height it was last measured at (one
 * read; see `FlowCache.keepsItsHeight` for a block a break stands in).
 */
function blockKeepsItsHeight(view: EditorView, index: number): boolean {
    const doc = view.state.doc;
    if (index >= doc.childCount) return false;
    let offset = 0;
    for (let i = 0; i < index; i++) offset += doc.child(i).nodeSize;
    const element = view.nodeDOM(offset) as Element | null;
    if (!element || element.nodeType !== 1) return false;
    const breaks = paginationKey.getState(view.state)?.breaks ?? [];
    const reader = new DomFlowReader(view, readPageMetrics(view.dom));
    return flowCacheOf(view).keepsItsHeight(flowBlock(doc.child(index), element, offset), reader, breaks);
}

/** Whether the caret stands inside the window (the layout was just measured: reading it is cheap). */
function caretInWindow(view: EditorView): boolean {
    const win = view.dom.ownerDocument.defaultView;
    if (!win) return false;
    try {
        const caret = view.coordsAtPos(view.state.selection.head);
        return caret.bottom > 0 && caret.top < win.innerHeight;
    } catch {
        return false;
    }
}

export function paginationPlugin(options: PaginationOptions = {}): Plugin<PaginationState> {
    return new Plugin<PaginationState>({
        key: paginationKey,
        state: {
            init: (_, state) => ({ breaks: [], decorations: DecorationSet.empty, docSize: state.doc.content.size, sets: 0 }),
            apply: (tr, value, _old, state) => applyPagination(tr, value, state),
        },
        props: {
            decorations: (state) => paginationKey.getState(state)?.decorations,
        },
        view: (view) => new PaginationView(view, options),
    });
}
