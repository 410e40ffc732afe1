// Property tests of the stored form: every document the schema can hold is written and
// read back as the same document, and every stored text, once read, is written and read
// back without further change. Runs a fixed seed in the unit tests; set
// INKWARDEN_PROPERTY_RUNS (and INKWARDEN_PROPERTY_SEED) for a longer run.
import assert from "node:assert/strict";
import { test } from "node:test";
import fc from "fast-check";
import type { Node as PMNode } from "prosemirror-model";
import { parseStoredMarkdown, serializeEditorDocument, serializeWholeDocument } from "../src/editor/markdown";
import { canonical, documentArb, shown, storedArb } from "./markdown-documents";

const runs = Number(process.env.INKWARDEN_PROPERTY_RUNS ?? 2500);
const seed = Number(process.env.INKWARDEN_PROPERTY_SEED ?? 20261218);

function describe(doc: PMNode): string {
    return shown(doc.toJSON());
}

test("every document the schema holds is written and read back as the same document", () => {
    fc.assert(
        fc.property(documentArb, (doc) => {
            doc.check();
            const written = serializeEditorDocument(doc);
            const read = parseStoredMarkdown(written);
            const expected = canonical(doc);
            if (!read.eq(expected)) {
                const whole = serializeWholeDocument(doc);
                assert.fail(`whole ${shown(whole)} reread ${describe(parseStoredMarkdown(whole))}\nstored text ${shown(written)}\nread   ${describe(read)}\nwanted ${describe(expected)}`);
            }
            assert.equal(serializeWholeDocument(doc), written);
        }),
        { numRuns: runs, seed },
    );
});

test("a stored text once read is written and read back without further change", () => {
    fc.assert(
        fc.property(storedArb, (text) => {
            let first: PMNode;
            try {
                first = parseStoredMarkdown(text);
            } catch {
                return; // refused as the reader refuses it; nothing to write
            }
            const written = serializeEditorDocument(first);
            const again = parseStoredMarkdown(written);
            const expected = canonical(first);
            if (!canonical(again).eq(expected)) {
                assert.fail(`text ${shown(text)}\nwritten ${shown(written)}\nread   ${describe(again)}\nwanted ${describe(expected)}`);
            }
            // From the second reading on, nothing changes at all.
            const third = parseStoredMarkdown(serializeEditorDocument(again));
            if (!third.eq(again)) assert.fail(`text ${shown(text)}\nread again ${describe(third)}\nwanted ${describe(again)}`);
        }),
        { numRuns: runs, seed },
    );
});
