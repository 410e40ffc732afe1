import assert from "node:assert/strict";
import { test } from "node:test";
import { EditorState, type Transaction } from "prosemirror-state";
import { documentPlainText, parseStoredMarkdown } from "../src/editor/markdown";
import {
    clearSpellCheck,
    forgetSpellingAnswers,
    runSpellCheck,
    scheduleSpellCheck,
    spellingDecorationsKey,
    spellingPlugin,
    type SpellCheckDeps,
} from "../src/editor/spelling";

function setup(markdown: string, answer: (text: string) => Promise<unknown> | unknown) {
    forgetSpellingAnswers();
    const view = {
        state: EditorState.create({ doc: parseStoredMarkdown(markdown), plugins: [spellingPlugin()] }),
        dispatch(tr: Transaction) {
            view.state = view.state.apply(tr);
        },
    };
    const timers: Array<{ run: () => void; ms: number; cleared: boolean }> = [];
    const requests: string[] = [];
    const logs: string[] = [];
    let enabled = true;
    const deps: SpellCheckDeps = {
        state: { editorView: view, editorSpellcheckTimer: 0, editorSpellcheckRequestId: 0 },
        enabled: () => enabled,
        language: "en-US",
        invoke: async (_command, args) => {
            const text = (args.request as { text: string }).text;
            requests.push(text);
            return answer(text);
        },
        log: (event) => void logs.push(event),
        setTimeout: (run, ms) => {
            const timer = { run, ms, cleared: false };
            timers.push(timer);
            return timer;
        },
        clearTimeout: (timer) => void ((timer as { cleared: boolean }).cleared = true),
    };
    const underlined = () =>
        spellingDecorationsKey
            .getState(view.state)!
            .decorations.find()
            .map((d) => view.state.doc.textBetween(d.from, d.to));
    return { view, deps, timers, requests, logs, underlined, setEnabled: (on: boolean) => (enabled = on) };
}

const misspelt = (word: string) => (text: string) => {
    const start = text.indexOf(word);
    return start < 0 ? [] : [{ start, end: start + word.length }];
};

test("typing waits for a 700 ms pause; the answer underlines the word, also after a rule", async () => {
    const { deps, timers, requests, underlined } = setup("Intro.\n\n---\n\nA wrdo here.", misspelt("wrdo"));
    scheduleSpellCheck(deps);
    scheduleSpellCheck(deps);
    assert.deepEqual(
        timers.map((t) => [t.ms, t.cleared]),
        [
            [700, true],
            [700, false],
        ],
    );
    assert.equal(requests.length, 0);
    timers[1].run();
    await new Promise((resolve) => setImmediate(resolve));
    assert.deepEqual(underlined(), ["wrdo"]);
});

test("an answer for a text that changed meanwhile is dropped", async () => {
    let release: (value: unknown) => void = () => undefined;
    const { view, deps, underlined } = setup("A wrdo.", () => new Promise((resolve) => (release = resolve)));
    const check = runSpellCheck(deps);
    view.dispatch(view.state.tr.insertText("x", 1));
    release([{ start: 2, end: 6 }]);
    await check;
    assert.deepEqual(underlined(), []);
});

test("blank documents send nothing; failures log once and draw nothing; toggling off clears at once", async () => {
    const blank = setup("   ", () => []);
    await runSpellCheck(blank.deps);
    assert.deepEqual(blank.requests, []);

    const failing = setup("A wrdo.", () => {
        throw "spell checker unavailable";
    });
    await runSpellCheck(failing.deps);
    assert.deepEqual(failing.logs, ["spellcheck.failed"]);
    assert.deepEqual(failing.underlined(), []);

    let release: (value: unknown) => void = () => undefined;
    const toggled = setup("A wrdo.", () => new Promise((resolve) => (release = resolve)));
    await runSpellCheck({ ...toggled.deps, invoke: async () => [{ start: 2, end: 6 }] });
    assert.deepEqual(toggled.underlined(), ["wrdo"]);
    const inFlight = runSpellCheck(toggled.deps);
    toggled.setEnabled(false);
    scheduleSpellCheck(toggled.deps);
    assert.deepEqual(toggled.underlined(), []);
    release([{ start: 2, end: 6 }]);
    await inFlight;
    assert.deepEqual(toggled.underlined(), [], "an answer in flight when the toggle went off is dropped");
});

test("ranges: backwards, negative or past the end draw nothing and throw nothing; typing maps the underline", () => {
    const { view, deps, underlined } = setup("One wrdo two.", () => []);
    view.dispatch(
        view.state.tr.setMeta(spellingDecorationsKey, {
            ranges: [{ start: 4, end: 8 }, { start: 9, end: 3 }, { start: -4, end: -1 }, { start: 400, end: 900 }, "junk"],
        }),
    );
    assert.deepEqual(underlined(), ["wrdo"]);
    view.dispatch(view.state.tr.insertText("Well ", 1));
    assert.deepEqual(underlined(), ["wrdo"]);
    clearSpellCheck(deps);
    assert.deepEqual(underlined(), []);
});

test("new underlines keep those in place and draw exactly the ranges given", () => {
    const { view, underlined } = setup(Array.from({ length: 12 }, (_, i) => `line ${i} has wrdo${i} and tehh${i}`).join("\n\n"), () => []);
    // The ranges of the words that start with one of `stems`, found in the plain text.
    const rangesOf = (...stems: string[]) => {
        const text = documentPlainText(view.state.doc);
        return [...text.matchAll(/\S+/g)]
            .filter((m) => stems.some((stem) => m[0].startsWith(stem)))
            .map((m) => ({ start: m.index, end: m.index + m[0].length }));
    };
    const set = (ranges: unknown[]) => view.dispatch(view.state.tr.setMeta(spellingDecorationsKey, { ranges }));
    const decorations = () => spellingDecorationsKey.getState(view.state)!.decorations;
    const words = (...stems: string[]) => rangesOf(...stems).map((r) => documentPlainText(view.state.doc).slice(r.start, r.end));
    const expect = (what: string, ...stems: string[]) =>
        assert.deepEqual([...underlined()].sort(), [...words(...stems)].sort(), what);

    set(rangesOf("wrdo"));
    expect("the first answer", "wrdo");
    set([...rangesOf("wrdo").slice(1), ...rangesOf("tehh3")]);
    expect("one went, one came", "wrdo1", "wrdo2", "wrdo3", "wrdo4", "wrdo5", "wrdo6", "wrdo7", "wrdo8", "wrdo9", "tehh3");
    const kept = decorations();
    set(rangesOf("wrdo1", "wrdo2", "wrdo3", "wrdo4", "wrdo5", "wrdo6", "wrdo7", "wrdo8", "wrdo9", "tehh3"));
    assert.equal(decorations(), kept, "the same underlines made a new set");
    // Typing moves the underlines; deleting an underlined word takes its underline away. The
    // next answer brings back what the text still holds.
    view.dispatch(view.state.tr.insertText("new words ", 1));
    const at = documentPlainText(view.state.doc).indexOf("wrdo5");
    view.dispatch(view.state.tr.delete(at + 1, at + 1 + "wrdo5".length));
    set(rangesOf("wrdo", "tehh3"));
    expect("after typing and a deletion", "wrdo", "tehh3");
    set(rangesOf("tehh"));
    expect("every underline changed", "tehh");
    set([]);
    assert.deepEqual(underlined(), []);
});

test("after a change only the changed paragraph goes to the spell checker, and the offsets still fit", async () => {
    const paragraphs = ["First wrdo here.", "Second paragraph fine.", "Third teh end."];
    const { view, deps, requests, underlined } = setup(paragraphs.join("\n\n"), (text: string) =>
        ["wrdo", "teh", "zzz"].flatMap((word) => misspelt(word)(text).map((r) => r)),
    );
    await runSpellCheck(deps);
    assert.equal(requests.length, 1, "a new document is checked in one call");
    assert.deepEqual(underlined(), ["wrdo", "teh"]);
    const secondStart = view.state.doc.child(0).nodeSize + 1;
    view.dispatch(view.state.tr.insertText("zzz ", secondStart));
    await runSpellCheck(deps);
    assert.deepEqual(requests.slice(1), ["zzz Second paragraph fine."]);
    assert.deepEqual(underlined(), ["wrdo", "zzz", "teh"]);
});

test("a long document shown without underlines gets each answer's as it arrives; one with underlines keeps them until the last answer", async () => {
    // Paragraphs long enough that the spell checker is asked in several calls.
    const filler = "plain words ".repeat(700);
    const paragraphs = ["first wrdo", "second teh", "third zzz"].map((ending) => `${filler}${ending}`);
    const pending: Array<() => void> = [];
    const answer = (text: string) =>
        new Promise((resolve) => {
            const ranges = ["wrdo", "teh", "zzz"].flatMap((word) => misspelt(word)(text));
            pending.push(() => resolve(ranges));
        });
    const { view, deps, requests, underlined } = setup(paragraphs.join("\n\n"), answer);
    const settle = () => new Promise((resolve) => setImmediate(resolve));
    const answerNext = async () => {
        pending.shift()!();
        await settle();
    };

    const check = runSpellCheck(deps);
    await settle();
    assert.equal(requests.length, 1);
    await answerNext();
    assert.deepEqual(underlined(), ["wrdo"], "the first answer is drawn before the next one arrives");
    await answerNext();
    assert.deepEqual(underlined(), ["wrdo", "teh"]);
    await answerNext();
    await check;
    assert.equal(requests.length, 3, "three calls");
    const drawn = spellingDecorationsKey.getState(view.state)!;
    assert.deepEqual(underlined(), ["wrdo", "teh", "zzz"]);
    // The whole answer, drawn at once, is what the answers drew one by one.
    const whole = EditorState.create({ doc: view.state.doc, plugins: [spellingPlugin()] });
    const fresh = whole.apply(whole.tr.setMeta(spellingDecorationsKey, { ranges: drawn.ranges }));
    const stretches = (state: EditorState) =>
        spellingDecorationsKey
            .getState(state)!
            .decorations.find()
            .map((d) => [d.from, d.to]);
    assert.deepEqual(stretches(view.state), stretches(fresh));

    // Every paragraph changed: the underlines shown stay until the last answer replaces them.
    const tr = view.state.tr;
    view.state.doc.forEach((_node, offset) => void tr.insertText("x", tr.mapping.map(offset + 1)));
    view.dispatch(tr);
    const again = runSpellCheck(deps);
    await settle();
    await answerNext();
    await answerNext();
    assert.deepEqual(underlined(), ["wrdo", "teh", "zzz"], "underlines changed before the whole answer came");
    await answerNext();
    await again;
    assert.equal(requests.length, 6);
    assert.deepEqual(underlined(), ["wrdo", "teh", "zzz"]);
});

test("a check that passes the size of the answer store keeps the underlines of the document shown", async () => {
    // More paragraphs than the store holds answers for; every thousandth is misspelt.
    const paragraphs = Array.from({ length: 20_001 }, (_, i) => (i % 1000 === 0 ? `wrdo${i}` : `fine${i}`));
    const { view, deps, underlined } = setup(paragraphs.join("\n\n"), (text: string) =>
        [...text.matchAll(/wrdo\d+/g)].map((m) => ({ start: m.index, end: m.index + m[0].length })),
    );
    await runSpellCheck(deps);
    const all = paragraphs.filter((p) => p.startsWith("wrdo"));
    assert.deepEqual(underlined(), all);
    // One paragraph changes: only it is asked about, and every other underline stays.
    view.dispatch(view.state.tr.insertText("x", view.state.doc.child(0).nodeSize + 1));
    await runSpellCheck(deps);
    assert.deepEqual(underlined(), all);
});

test("a paragraph longer than one request is sent in pieces cut between words", async () => {
    const words = Array.from({ length: 9000 }, (_, i) => (i % 700 === 0 ? `wrdo${i}` : "word"));
    const long = words.join(" ");
    const wordy = setup(`Short wrdo.\n\n${long}`, (text: string) =>
        [...text.matchAll(/wrdo\d*/g)].map((m) => ({ start: m.index, end: m.index + m[0].length })),
    );
    await runSpellCheck(wordy.deps);
    assert.ok(wordy.requests.length > 1);
    for (const request of wordy.requests) assert.ok(request.length <= 16_000, `a request of ${request.length} units`);
    // Every word went whole in exactly one piece, and each misspelt one is underlined.
    const sent = wordy.requests.flatMap((r) => r.split(/\s+/)).filter((w) => w !== "");
    assert.deepEqual(sent.sort(), ["Short", "wrdo.", ...words].sort());
    assert.deepEqual(wordy.underlined(), ["wrdo", ...words.filter((w) => w.startsWith("wrdo"))]);

    // A run with no blank in it is cut at a word boundary, or where it must, never inside a character.
    for (const run of ["𝐀".repeat(12_000), "漢字仮名交じり文".repeat(3000)]) {
        const unbroken = setup(run, () => []);
        await runSpellCheck(unbroken.deps);
        assert.equal(unbroken.requests.join(""), run);
        for (const request of unbroken.requests) {
            assert.ok(request.length <= 16_000, `a request of ${request.length} units`);
            assert.ok(!/[\uD800-\uDBFF]$/.test(request), "a piece ends inside a character");
        }
    }
});
