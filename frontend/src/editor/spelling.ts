// Spelling in the editor: after each pause in typing the document's plain text goes to the
// core's spell checker, and the misspelt ranges it answers are drawn as wavy underlines.
// While the student types, the underlines are mapped through the changes; the next answer
// replaces them. The footer's toggle turns this and the web view's own checking on and off.
import type { Node as PMNode } from "prosemirror-model";
import { Plugin, PluginKey, type EditorState, type Transaction } from "prosemirror-state";
import { Decoration, DecorationSet } from "prosemirror-view";
import { followingSet } from "./decorationsets";
import { documentPlainText } from "./markdown";
import type { Page } from "../page";
import { plainOffsetToDocPos } from "./offsets";
import { applyEditorTextAssistance, disableTextAssistance } from "./assistance";

export { applyEditorTextAssistance, applyTextAssistance, disableTextAssistance } from "./assistance";

export interface SpellingRange {
    start: number;
    end: number;
}

export interface SpellingState {
    ranges: SpellingRange[];
    decorations: DecorationSet;
}

export const spellingDecorationsKey = new PluginKey<SpellingState>("spellingDecorations");

export const SPELL_CHECK_PAUSE_MS = 700;

export function normalizeSpellingRange(raw: unknown): SpellingRange {
    const r = (typeof raw === "object" && raw !== null ? raw : {}) as Record<string, unknown>;
    const number = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : null);
    const start = Math.max(0, number(r.start) ?? 0);
    const end = Math.max(start, number(r.end) ?? start);
    return { start, end };
}

function decorationsOf(doc: PMNode, ranges: readonly SpellingRange[]): Decoration[] {
    const decorations: Decoration[] = [];
    for (const range of ranges) {
        const from = plainOffsetToDocPos(doc, range.start, 1);
        const to = plainOffsetToDocPos(doc, range.end, -1);
        if (to <= from) continue;
        decorations.push(
            Decoration.inline(
                from,
                to,
                { class: "pm-spelling-error", "data-spelling-error": "true" },
                { inclusiveStart: false, inclusiveEnd: false },
            ),
        );
    }
    return decorations;
}

/** Underlines differ only in where they stand. */
const stretchOf = (d: Decoration) => `${d.from}:${d.to}`;

export interface SpellingHooks {
    /** Called once the editor exists and after every change of the document. */
    schedule(options?: { immediate?: boolean }): void;
}

export function spellingPlugin(hooks?: SpellingHooks): Plugin<SpellingState> {
    return new Plugin<SpellingState>({
        key: spellingDecorationsKey,
        state: {
            init: () => ({ ranges: [], decorations: DecorationSet.empty }),
            apply(tr, value, _old, newState) {
                const meta = tr.getMeta(spellingDecorationsKey) as { ranges?: unknown; added?: unknown } | undefined;
                if (meta && Array.isArray(meta.added)) {
                    const added = meta.added.map(normalizeSpellingRange);
                    const decorations = value.decorations.add(newState.doc, decorationsOf(newState.doc, added));
                    return { ranges: [...value.ranges, ...added], decorations };
                }
                if (meta && Array.isArray(meta.ranges)) {
                    const ranges = meta.ranges.map(normalizeSpellingRange);
                    const previous = tr.docChanged ? value.decorations.map(tr.mapping, tr.doc) : value.decorations;
                    // After a pause most underlines stand where they stood.
                    const decorations = followingSet(newState.doc, decorationsOf(newState.doc, ranges), previous, stretchOf);
                    return { ranges, decorations };
                }
                if (!tr.docChanged) return value;
                return { ranges: value.ranges, decorations: value.decorations.map(tr.mapping, tr.doc) };
            },
        },
        props: {
            decorations: (state) => spellingDecorationsKey.getState(state)?.decorations ?? DecorationSet.empty,
        },
        view: () => {
            // The check for a new editor waits until its view is in place.
            if (hooks) queueMicrotask(() => hooks.schedule({ immediate: true }));
            return {
                update(view, previous) {
                    if (hooks && !view.state.doc.eq(previous.doc)) hooks.schedule();
                },
            };
        },
    });
}

interface SpellingView {
    state: EditorState;
    dispatch(tr: Transaction): void;
}

export interface SpellCheckState {
    editorView: SpellingView | null | unknown;
    editorSpellcheckTimer: unknown;
    editorSpellcheckRequestId: number;
}

export interface SpellCheckDeps {
    state: SpellCheckState;
    /** Whether the footer's toggle is on (on when the toggle is missing). */
    enabled(): boolean;
    language: string;
    invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
    log(event: string, details: Record<string, unknown>): void;
    setTimeout(run: () => void, ms: number): unknown;
    clearTimeout(timer: unknown): void;
}

function setRanges(view: SpellingView, ranges: unknown[]): void {
    view.dispatch(view.state.tr.setMeta(spellingDecorationsKey, { ranges }).setMeta("addToHistory", false));
}

/** Draws more underlines beside those shown. */
function addRanges(view: SpellingView, ranges: SpellingRange[]): void {
    if (ranges.length) view.dispatch(view.state.tr.setMeta(spellingDecorationsKey, { added: ranges }).setMeta("addToHistory", false));
}

function cancelTimer(deps: SpellCheckDeps): void {
    if (deps.state.editorSpellcheckTimer) deps.clearTimeout(deps.state.editorSpellcheckTimer);
    deps.state.editorSpellcheckTimer = 0;
}

/** Removes every underline and drops the answers still on their way. */
export function clearSpellCheck(deps: SpellCheckDeps): void {
    cancelTimer(deps);
    deps.state.editorSpellcheckRequestId += 1;
    const view = deps.state.editorView as SpellingView | null;
    if (view) setRanges(view, []);
}

/**
 * Misspelt ranges already known per stretch of text between blank lines. Words never span a
 * blank line, so a stretch's ranges do not depend on the text around it: after a pause only
 * the stretches the student changed go to the spell checker, and a long document costs one
 * full check when it opens instead of one per pause.
 *
 * Each entry notes the check that last used it. Past the limit the least recently used are
 * dropped, but never those of the document being checked: its underlines are drawn from them.
 */
interface Known {
    ranges: SpellingRange[];
    /** The number of the check that last used it. */
    used: number;
}
const knownRanges = new Map<string, Known>();
let checks = 0;
const KNOWN_RANGES_LIMIT = 20_000;
/** Text sent in one call, in UTF-16 units: keeps each call short on the core's main thread. */
export const REQUEST_UNITS = 16_000;

interface Stretch {
    start: number;
    text: string;
}

function stretchesOf(text: string, language: string): Stretch[] {
    const stretches: Stretch[] = [];
    let start = 0;
    for (;;) {
        const gap = text.indexOf("\n\n", start);
        const end = gap === -1 ? text.length : gap;
        if (/\S/.test(text.slice(start, end))) {
            const stretch = { start, text: text.slice(start, end) };
            if (stretch.text.length <= REQUEST_UNITS) stretches.push(stretch);
            else stretches.push(...piecesOf(stretch, REQUEST_UNITS, language));
        }
        if (gap === -1) return stretches;
        start = gap + 2;
    }
}

const isSpace = (unit: number) => unit === 0x20 || unit === 0x09 || unit === 0x0a || unit === 0xa0 || unit === 0x3000 || (unit >= 0x2000 && unit <= 0x200a);

/**
 * Where a piece of `text` that starts at `from` ends, at most `max` units on: before the
 * last blank that fits; in a run without blanks (a script written without spaces, a long
 * address) at the last word boundary that fits; else at the limit, never between the two
 * halves of a character.
 */
function cutOf(text: string, from: number, max: number, language: string): number {
    const limit = from + max;
    for (let i = limit; i > from; i -= 1) if (isSpace(text.charCodeAt(i))) return i;
    if (typeof Intl.Segmenter === "function") {
        // The window reaches a little past the limit, so that the limit itself is not taken for a boundary.
        const window = text.slice(from, Math.min(text.length, limit + 32));
        let boundary = 0;
        for (const { index } of new Intl.Segmenter(language, { granularity: "word" }).segment(window)) {
            if (index > max) break;
            boundary = index;
        }
        if (boundary > 0) return from + boundary;
    }
    const high = text.charCodeAt(limit - 1);
    return high >= 0xd800 && high <= 0xdbff ? limit - 1 : limit;
}

/** A paragraph too long for one call, cut into pieces of at most `max` units between words. */
function piecesOf(stretch: Stretch, max: number, language: string): Stretch[] {
    const { text } = stretch;
    const pieces: Stretch[] = [];
    let from = 0;
    while (from < text.length) {
        const end = text.length - from <= max ? text.length : cutOf(text, from, max, language);
        const piece = text.slice(from, end);
        if (/\S/.test(piece)) pieces.push({ start: stretch.start + from, text: piece });
        from = end;
        while (from < text.length && isSpace(text.charCodeAt(from))) from += 1;
    }
    return pieces;
}

/**
 * Drops the least recently used answers once the store passes its limit, down to nine tenths
 * of it (so that the next checks do not each drop a few), except those of the texts in `keep`.
 */
function evictKnownRanges(keep: ReadonlySet<string>): void {
    if (knownRanges.size <= KNOWN_RANGES_LIMIT) return;
    const others = [...knownRanges].filter(([text]) => !keep.has(text)).sort((a, b) => a[1].used - b[1].used);
    const target = Math.floor(KNOWN_RANGES_LIMIT * 0.9);
    for (const [text] of others) {
        if (knownRanges.size <= target) return;
        knownRanges.delete(text);
    }
}

/**
 * Asks the core about the stretches not yet known, a few thousand words per call; `answered`
 * hears which texts each answer made known.
 */
async function checkUnknown(
    deps: SpellCheckDeps,
    stretches: Stretch[],
    stillWanted: () => boolean,
    answered: (texts: ReadonlySet<string>) => void,
): Promise<boolean> {
    const check = ++checks;
    const texts = new Set(stretches.map((s) => s.text));
    const unknown: string[] = [];
    for (const text of texts) {
        const known = knownRanges.get(text);
        if (known) known.used = check;
        else unknown.push(text);
    }
    for (let i = 0; i < unknown.length; ) {
        const batch: string[] = [];
        let units = 0;
        while (i < unknown.length && (batch.length === 0 || units + unknown[i].length <= REQUEST_UNITS)) {
            units += unknown[i].length + 2;
            batch.push(unknown[i++]);
        }
        const joined = batch.join("\n\n");
        const answer = await deps.invoke("check_spelling", { request: { text: joined, language: deps.language } });
        if (!stillWanted()) return false;
        const ranges = (Array.isArray(answer) ? answer : []).map(normalizeSpellingRange);
        let offset = 0;
        for (const text of batch) {
            const end = offset + text.length;
            knownRanges.set(text, {
                ranges: ranges.filter((r) => r.start >= offset && r.end <= end).map((r) => ({ start: r.start - offset, end: r.end - offset })),
                used: check,
            });
            offset = end + 2;
        }
        evictKnownRanges(texts);
        answered(new Set(batch));
    }
    return true;
}

/** Checks the plain text now; only the answer for the text still shown is drawn. */
export async function runSpellCheck(deps: SpellCheckDeps): Promise<void> {
    deps.state.editorSpellcheckTimer = 0;
    const view = deps.state.editorView as SpellingView | null;
    if (!view || !deps.enabled()) {
        clearSpellCheck(deps);
        return;
    }
    const id = deps.state.editorSpellcheckRequestId + 1;
    deps.state.editorSpellcheckRequestId = id;
    const text = documentPlainText(view.state.doc);
    const stretches = stretchesOf(text, deps.language);
    if (stretches.length === 0) {
        setRanges(view, []);
        return;
    }
    const current = () => deps.state.editorView as SpellingView | null;
    const stillWanted = () => {
        const now = current();
        return deps.state.editorSpellcheckRequestId === id && !!now && documentPlainText(now.state.doc) === text;
    };
    // A document shown without underlines (a long one just opened) gets those already known
    // at once and each answer's as it arrives: drawn all together, they would lay out most of
    // its paragraphs in one frame. One that shows underlines keeps them until the whole answer
    // replaces them.
    const progressive = (spellingDecorationsKey.getState(view.state)?.decorations.find().length ?? 0) === 0;
    if (progressive) setRanges(view, rangesOf(stretches.filter((s) => knownRanges.has(s.text))));
    const answered = (texts: ReadonlySet<string>) => {
        const now = current();
        if (progressive && now && stillWanted()) addRanges(now, rangesOf(stretches.filter((s) => texts.has(s.text))));
    };
    try {
        if (!(await checkUnknown(deps, stretches, stillWanted, answered))) return;
    } catch (error) {
        deps.log("spellcheck.failed", { error: typeof error === "string" ? error : String((error as Error)?.message ?? error) });
        const view = current();
        if (view && deps.state.editorSpellcheckRequestId === id) setRanges(view, []);
        return;
    }
    if (!progressive && stillWanted()) setRanges(current() as SpellingView, rangesOf(stretches));
}

/** The known misspelt ranges of `stretches`, as offsets in the whole text. */
function rangesOf(stretches: readonly Stretch[]): SpellingRange[] {
    return stretches.flatMap((s) => (knownRanges.get(s.text)?.ranges ?? []).map((r) => ({ start: r.start + s.start, end: r.end + s.start })));
}

/** Forgets what the spell checker said (tests; a change of language). */
export function forgetSpellingAnswers(): void {
    knownRanges.clear();
}

/** Checks after the next pause in typing, or at once. */
export function scheduleSpellCheck(deps: SpellCheckDeps, { immediate = false } = {}): void {
    cancelTimer(deps);
    if (!deps.state.editorView) return;
    if (!deps.enabled()) {
        clearSpellCheck(deps);
        return;
    }
    if (immediate) {
        void runSpellCheck(deps);
        return;
    }
    deps.state.editorSpellcheckTimer = deps.setTimeout(() => void runSpellCheck(deps), SPELL_CHECK_PAUSE_MS);
}

/**
 * The spell checker of the page: the footer's toggle, the schedule, the text-assistance
 * attributes; it fills in the page's `scheduleSpellCheck` and `clearSpellCheck`.
 */
export function installSpelling(page: Page, language: string): SpellingHooks {
    const { state, elements } = page;
    const toggle = elements.spellcheckToggle;
    const deps: SpellCheckDeps = {
        state,
        enabled: () => (toggle ? toggle.checked : true),
        language,
        invoke: (command, args) => page.invoke(command, args),
        log: (event, details) => page.log(event, details as never),
        setTimeout: (run, ms) => page.clock.setTimeout(run, ms),
        clearTimeout: (timer) => page.clock.clearTimeout(timer as never),
    };
    const applyAssistance = () => {
        const view = state.editorView as { dom?: Element } | null;
        applyEditorTextAssistance(elements.editor ?? null, view?.dom ?? null, language, deps.enabled());
    };
    toggle?.addEventListener("change", () => {
        applyAssistance();
        scheduleSpellCheck(deps, { immediate: true });
    });
    for (const element of page.document.querySelectorAll('input, textarea, [contenteditable="true"]')) {
        disableTextAssistance(element);
    }
    const hooks: SpellingHooks = {
        schedule: (options) => {
            if (options?.immediate) applyAssistance();
            scheduleSpellCheck(deps, options);
        },
    };
    page.actions.scheduleSpellCheck = hooks.schedule;
    page.actions.clearSpellCheck = () => clearSpellCheck(deps);
    return hooks;
}
