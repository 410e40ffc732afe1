// How the editor lays out the spaces of its paragraphs, headings and table cells. The editor
// keeps every space as typed (`white-space: pre-wrap`), and the web view lays such text out
// without its cache of word widths: the first layout of a long document costs several times
// what it costs with collapsible spaces. So paragraphs, headings and table cells, at the top
// level or in a list or a quote, collapse their spaces by default (the style sheet), and this
// plugin marks the few that must keep them: a
// block whose spaces would lay out differently collapsed (two spaces in a row, a space at
// either end or beside a line break, a tab, an alignment other than left), and the blocks
// that hold an end of the selection, so the web view's own editing never turns a space into
// a no-break space where the student types. Marking the few rather than the many keeps the
// marks cheap to follow on every keystroke of a long document.
//
// Collapsible spaces have a cost of their own: after every keystroke and caret move the web
// view reads the whole editable text for the input method, and it reads collapsible text
// box by box, about twice as slowly as text whose spaces are kept. So once the document has
// been laid out, the plugin's view moves those blocks over to kept spaces a
// few at a time while the student pauses (`keptSpacesClass`, set on the elements directly so
// that no decoration has to follow them). A change of font, size or zoom lays every block out
// afresh, which kept spaces make several times slower, so such a change first moves them all
// back, and the move starts again at the next pause. A block split by a page break keeps
// collapsible spaces: the break moves inside it as the lines above change.
import type { Node as PMNode } from "prosemirror-model";
import { Plugin, PluginKey, type EditorState, type Selection, type Transaction } from "prosemirror-state";
import { Decoration, DecorationSet, type EditorView } from "prosemirror-view";
import { inputEvents, manyRewrittenBlocks, narrowWindowQuery, rewrittenRange, spacerClass, writeQuietly } from "./pagination";
import { textLayoutStyle } from "./surface";

export const keepSpacesClass = "pm-keep-spaces";
/** Set on a paragraph or heading moved over to kept spaces after the first layout. */
export const keptSpacesClass = "pm-spaces-kept";

export const plainSpacesKey = new PluginKey<DecorationSet>("plainSpaces");

const known = new WeakMap<PMNode, boolean>();

/** Characters that collapse or break differently when spaces are collapsible. */
const unsafe = /[\t\n\r\f]| {2}/;

/**
 * Whether a block lays out the same with collapsible spaces as with spaces kept: a
 * left-aligned paragraph or heading whose text has no tab, line feed or run of spaces, no
 * space at its start or end, and none beside an inline node such as a line break.
 */
export function spacesCollapseAlike(node: PMNode): boolean {
    let alike = known.get(node);
    if (alike !== undefined) return alike;
    alike = collapsedByDefault(node) && (!node.attrs.align || node.attrs.align === "left");
    let previous: "start" | "space" | "other" = "start";
    for (let i = 0; alike && i < node.childCount; i += 1) {
        const child = node.child(i);
        if (!child.isText) {
            if (previous === "space") alike = false;
            previous = "start";
            continue;
        }
        const text = child.text ?? "";
        if (text === "") continue;
        if (unsafe.test(text) || (text.startsWith(" ") && previous !== "other")) alike = false;
        previous = text.endsWith(" ") ? "space" : "other";
    }
    if (previous === "space") alike = false;
    known.set(node, alike);
    return alike;
}

/** Where each top-level block of a document starts, and the end of the last one. */
const blockStarts = new WeakMap<PMNode, number[]>();

function topLevelStarts(doc: PMNode): number[] {
    let starts = blockStarts.get(doc);
    if (!starts) {
        starts = [0];
        for (let i = 0; i < doc.childCount; i += 1) starts.push(starts[i] + doc.child(i).nodeSize);
        blockStarts.set(doc, starts);
    }
    return starts;
}

/**
 * The top-level block at `pos` (the one it lies in, or the one starting there) as
 * [start, end], or null past the last one. Found by halving, since a change of many
 * stretches (a replace-all) asks for thousands of them.
 */
function blockAt(doc: PMNode, pos: number): [number, number] | null {
    const starts = topLevelStarts(doc);
    const at = Math.max(0, Math.min(pos, doc.content.size));
    if (at >= starts[starts.length - 1]) return null;
    let low = 0;
    let high = starts.length - 2;
    while (low < high) {
        const middle = (low + high + 1) >> 1;
        if (starts[middle] <= at) low = middle;
        else high = middle - 1;
    }
    return [starts[low], starts[low + 1]];
}

/** The top-level blocks holding either end of the selection. */
function selectedBlocks(doc: PMNode, selection: Selection): Array<[number, number]> {
    const out: Array<[number, number]> = [];
    for (const pos of [selection.from, selection.to]) {
        const block = blockAt(doc, pos);
        if (block) out.push(block);
    }
    return out;
}

/**
 * Where the blocks holding either end of the selection start: the textblock around an end
 * (in a list, a quote or a table too), or the top-level block at an end between blocks.
 */
function selectedStarts(doc: PMNode, selection: Selection): number[] {
    return [selection.$from, selection.$to].map(($pos) =>
        $pos.depth >= 1 && $pos.parent.isTextblock ? $pos.before() : (blockAt(doc, $pos.pos)?.[0] ?? -1),
    );
}

/** Whether the style sheet collapses the spaces of a block of this kind. */
function collapsedByDefault(node: PMNode): boolean {
    const name = node.type.name;
    return name === "paragraph" || name === "heading" || name === "table_cell";
}

/** The marks of the blocks inside the top-level blocks that start in [from, to) (all when not given). */
function marksWithin(doc: PMNode, selection: Selection, from = 0, to = doc.content.size): Decoration[] {
    const selected = selectedStarts(doc, selection);
    const decorations: Decoration[] = [];
    const look = (node: PMNode, pos: number) => {
        if (collapsedByDefault(node) && (selected.includes(pos) || !spacesCollapseAlike(node))) {
            decorations.push(Decoration.node(pos, pos + node.nodeSize, { class: keepSpacesClass }));
        }
    };
    let offset = 0;
    for (let i = 0; i < doc.childCount && offset < to; i += 1) {
        const node = doc.child(i);
        if (offset >= from) {
            if (node.isTextblock) look(node, offset);
            else {
                node.descendants((child, at) => {
                    if (!child.isTextblock) return true;
                    look(child, offset + 1 + at);
                    return false;
                });
            }
        }
        offset += node.nodeSize;
    }
    return decorations;
}

/** The marks for a whole document. */
export function plainSpacesFor(state: Pick<EditorState, "doc" | "selection">): DecorationSet {
    return DecorationSet.create(state.doc, marksWithin(state.doc, state.selection));
}

/**
 * Follows a transaction: the marks move with the text, and the blocks the change replaced
 * and those that held or now hold an end of the selection are looked at again.
 */
export function applyPlainSpaces(tr: Transaction, set: DecorationSet, previous: EditorState, next: EditorState): DecorationSet {
    if (!tr.docChanged && previous.selection.eq(next.selection)) return set;
    const doc = next.doc;
    const stretches: Array<[number, number]> = [];
    if (tr.docChanged) {
        const start = previous.doc.content.findDiffStart(doc.content);
        const end = previous.doc.content.findDiffEnd(doc.content);
        if (start !== null && end) stretches.push([Math.min(start, end.b), Math.max(start, end.b)]);
        // A step may replace a block's edge with the same content: the documents then agree,
        // but the block's mark did not survive the mapping.
        tr.mapping.maps.forEach((map, index) => {
            const after = tr.mapping.slice(index + 1);
            map.forEach((_from, _to, newFrom, newTo) => stretches.push([after.map(newFrom, -1), after.map(newTo, 1)]));
        });
    }
    for (const [from, to] of selectedBlocks(previous.doc, previous.selection)) {
        stretches.push([tr.mapping.map(from, 1), tr.mapping.map(to, -1)]);
    }
    stretches.push(...selectedBlocks(doc, next.selection));
    let marks = tr.docChanged ? set.map(tr.mapping, doc) : set;
    // The stretches as whole top-level blocks (up to the end of the one at a stretch's end),
    // in order and merged where they meet.
    const size = doc.content.size;
    const ranges = stretches
        .map(([a, b]): [number, number] => {
            const from = blockAt(doc, a)?.[0] ?? Math.min(a, size);
            return [from, Math.max(from, blockAt(doc, Math.max(from, Math.min(b, size)))?.[1] ?? size)];
        })
        .sort((x, y) => x[0] - y[0]);
    const merged: Array<[number, number]> = [];
    for (const range of ranges) {
        const last = merged[merged.length - 1];
        if (last && range[0] <= last[1]) last[1] = Math.max(last[1], range[1]);
        else merged.push(range);
    }
    for (const [from, to] of merged) {
        const old = marks.find(from, to).filter((d) => d.from >= from && d.from < to);
        const fresh = marksWithin(doc, next.selection, from, to);
        // Typing inside the selection's block mostly leaves every mark as it was.
        if (sameStretches(old, fresh)) continue;
        marks = marks.remove(old).add(doc, fresh);
    }
    return marks;
}

function sameStretches(a: Decoration[], b: Decoration[]): boolean {
    if (a.length !== b.length) return false;
    const order = (x: Decoration, y: Decoration) => x.from - y.from;
    const left = [...a].sort(order);
    const right = [...b].sort(order);
    return left.every((d, i) => d.from === right[i].from && d.to === right[i].to);
}

/** How long the page must go without input before blocks are moved over to kept spaces. */
export const keepQuietMs = 1000;
/** About how long one slice of the move may take, and the pause between slices. */
const KEEP_SLICE_MS = 16;
const KEEP_PAUSE_MS = 16;
/** The most blocks one slice moves over. */
const KEEP_MOST_PER_SLICE = 64;

/** The elements the style sheet collapses by default. */
const collapsedTags = new Set(["P", "H1", "H2", "H3", "H4", "H5", "H6", "TD"]);
const collapsedSelector = [...collapsedTags].join(", ").toLowerCase();

/** Moves the paragraphs, headings and cells of an editor over to kept spaces while the student pauses. */
export class KeptSpaces {
    private timer: number | null = null;
    private lastInputAt: number;
    /** The index among the root's children where the next slice looks. */
    private cursor = 0;
    /** The paragraphs and cells of the list, quote or table a slice last came to, and the next of them. */
    private inside: Element[] = [];
    private insideNext = 0;
    private perSlice = 4;
    private readonly styles: MutationObserver | null = null;
    /** The page breaks' spacers in the document, as the web view keeps them up to date. */
    private readonly spacers: HTMLCollectionOf<Element>;
    /** The block each spacer stood in at the last update. */
    private readonly splitBlocks: Array<Element | null> = [];
    private readonly media: MediaQueryList | null = null;

    constructor(private readonly view: EditorView) {
        this.spacers = view.dom.getElementsByClassName(spacerClass);
        this.lastInputAt = this.now();
        const doc = view.dom.ownerDocument;
        const win = doc.defaultView;
        for (const type of inputEvents) doc.addEventListener(type, this.onInput, { capture: true, passive: true });
        // The font, size, line height and zoom are set on the editor's container.
        const mount = view.dom.parentElement;
        if (mount && win && typeof win.MutationObserver === "function") {
            this.styles = new win.MutationObserver(this.onStyle);
            this.styles.observe(mount, { attributes: true, attributeFilter: ["style", "class"], attributeOldValue: true });
        }
        this.media = typeof win?.matchMedia === "function" ? win.matchMedia(narrowWindowQuery) : null;
        this.media?.addEventListener?.("change", this.release);
        (doc as Document & { fonts?: EventTarget }).fonts?.addEventListener?.("loadingdone", this.release);
        this.schedule(keepQuietMs);
    }

    private now(): number {
        return this.view.dom.ownerDocument.defaultView?.performance.now() ?? performance.now();
    }

    private onInput = () => {
        this.lastInputAt = this.now();
    };

    private onStyle = (records: MutationRecord[]) => {
        const changed = (r: MutationRecord) => {
            const now = (r.target as Element).getAttribute(r.attributeName ?? "");
            return r.attributeName === "style" ? textLayoutStyle(r.oldValue) !== textLayoutStyle(now) : r.oldValue !== now;
        };
        if (records.some(changed)) this.release();
    };

    /**
     * A block that a page break now stands inside collapses its spaces again: the break moves
     * whenever the lines above it change, and each move lays the block out anew, which kept
     * spaces make several times dearer. A changed document may hold new elements: they are
     * looked at from the top at the next pause.
     */
    update(view: EditorView, previous: EditorState): void {
        const split: Element[] = [];
        let moved = this.spacers.length !== this.splitBlocks.length;
        for (let i = 0; i < this.spacers.length; i += 1) {
            const block = this.spacers[i].parentElement;
            if (block !== this.splitBlocks[i]) moved = true;
            this.splitBlocks[i] = block;
            if (block && block.classList.contains(keptSpacesClass)) split.push(block);
        }
        this.splitBlocks.length = this.spacers.length;
        if (split.length) writeQuietly(view, () => split.forEach((e) => e.classList.remove(keptSpacesClass)));
        if (view.state.doc !== previous.doc) this.releaseRewritten(view, previous.doc);
        // A block a break left may keep its spaces again.
        if (view.state.doc === previous.doc && !moved) return;
        this.lastInputAt = this.now();
        this.restart();
        this.schedule(keepQuietMs);
    }

    /**
     * A change that rewrote many blocks (a replace-all, or its undo) lays all of them out
     * anew, which kept spaces make several times dearer: those blocks collapse their spaces
     * again before the web view lays them out, and move back over at the next pause. A
     * change of a few blocks (typing) leaves them as they are.
     */
    private releaseRewritten(view: EditorView, previous: PMNode): void {
        const doc = view.state.doc;
        const { first, last } = rewrittenRange(previous, doc);
        if (last - first < manyRewrittenBlocks) return;
        // Blocks between them that still stand where they stood are left alone.
        const rewritten = new Set<PMNode>();
        for (let i = first; i < last; i += 1) {
            const node = doc.child(i);
            if (doc.childCount !== previous.childCount || node !== previous.child(i)) rewritten.add(node);
        }
        // The view's own record on each element names its node: one pass over the elements
        // rather than a search for each block's.
        const elements: Element[] = [];
        for (const element of view.dom.children) {
            const node = (element as Element & { pmViewDesc?: { node?: PMNode } }).pmViewDesc?.node;
            if (!node || !rewritten.has(node)) continue;
            if (element.classList.contains(keptSpacesClass)) elements.push(element);
            if (!node.isTextblock) elements.push(...element.querySelectorAll(`.${keptSpacesClass}`));
        }
        if (elements.length) writeQuietly(view, () => elements.forEach((e) => e.classList.remove(keptSpacesClass)));
    }

    private restart(): void {
        this.cursor = 0;
        this.inside = [];
        this.insideNext = 0;
    }

    /** Every block collapses its spaces again until the next pause (before a layout of all of them). */
    release = () => {
        const kept = this.view.dom.querySelectorAll(`.${keptSpacesClass}`);
        if (kept.length) writeQuietly(this.view, () => kept.forEach((e) => e.classList.remove(keptSpacesClass)));
        this.restart();
        this.lastInputAt = this.now();
        this.schedule(keepQuietMs);
    };

    private schedule(delay: number): void {
        const win = this.view.dom.ownerDocument.defaultView;
        if (!win || this.view.isDestroyed) return;
        if (this.timer !== null) win.clearTimeout(this.timer);
        this.timer = win.setTimeout(this.slice, Math.max(0, delay));
    }

    private slice = () => {
        this.timer = null;
        if (this.view.isDestroyed) return;
        const wait = this.lastInputAt + keepQuietMs - this.now();
        if (wait > 0) return this.schedule(wait);
        const children = this.view.dom.children;
        const started = this.now();
        const moving: Element[] = [];
        const look = (element: Element) => {
            if (element.classList.contains(keptSpacesClass)) return;
            if (!element.querySelector(`:scope > .${spacerClass}`)) moving.push(element);
        };
        while (moving.length < this.perSlice) {
            if (this.insideNext < this.inside.length) {
                look(this.inside[this.insideNext++]);
                continue;
            }
            if (this.cursor >= children.length) break;
            const element = children[this.cursor];
            this.cursor += 1;
            // A list, a quote or a table: its paragraphs and cells come next.
            if (collapsedTags.has(element.tagName)) look(element);
            else [this.inside, this.insideNext] = [[...element.querySelectorAll(collapsedSelector)], 0];
        }
        if (moving.length) {
            writeQuietly(this.view, () => moving.forEach((e) => e.classList.add(keptSpacesClass)));
            // Lays the moved blocks out now, inside the slice, and learns what a block costs.
            void (this.view.dom as HTMLElement).offsetHeight;
            const spent = Math.max(1, this.now() - started);
            const fit = Math.floor((moving.length * KEEP_SLICE_MS) / spent);
            this.perSlice = Math.max(1, Math.min(KEEP_MOST_PER_SLICE, fit, 2 * moving.length));
        }
        if (this.cursor < children.length || this.insideNext < this.inside.length) this.schedule(KEEP_PAUSE_MS);
    };

    destroy(): void {
        const doc = this.view.dom.ownerDocument;
        const win = doc.defaultView;
        if (this.timer !== null) win?.clearTimeout(this.timer);
        this.timer = null;
        for (const type of inputEvents) doc.removeEventListener(type, this.onInput, { capture: true });
        this.styles?.disconnect();
        this.media?.removeEventListener?.("change", this.release);
        (doc as Document & { fonts?: EventTarget }).fonts?.removeEventListener?.("loadingdone", this.release);
    }
}

export function plainSpacesPlugin(): Plugin<DecorationSet> {
    return new Plugin<DecorationSet>({
        key: plainSpacesKey,
        state: {
            init: (_, state) => plainSpacesFor(state),
            apply: (tr, set, previous, next) => applyPlainSpaces(tr, set, previous, next),
        },
        props: {
            decorations: (state) => plainSpacesKey.getState(state),
        },
        view: (view) => new KeptSpaces(view),
    });
}
