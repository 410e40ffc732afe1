// Compares the stored text the writer writes now with the text an earlier version of it
// wrote, block by block and for both list markers, on random documents of the schema and
// on documents read from random stored texts (the generators of the property tests). A
// change to the writer that is meant to keep its output keeps every byte of it.
//
//     node scripts/compare-writer.mjs <git revision> [runs] [seed]
//
// Prints the first block written differently, shrunk to a small case, or how many
// documents were compared.
import * as esbuild from "esbuild";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const [revision, runsArg, seedArg] = process.argv.slice(2);
if (!revision) {
    console.error("usage: node scripts/compare-writer.mjs <git revision> [runs] [seed]");
    process.exit(2);
}
const runs = Number(runsArg ?? 5000);
const seed = Number(seedArg ?? 20261218);

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const repository = execFileSync("git", ["rev-parse", "--show-toplevel"], { cwd: root, encoding: "utf8" }).trim();
// Inside node_modules, so that the earlier sources find the project's packages.
const dir = mkdtempSync(path.join(root, "node_modules", ".inkwarden-compare-"));
try {
    const archive = execFileSync("git", ["archive", revision, "frontend/src"], { cwd: repository, maxBuffer: 1 << 30 });
    execFileSync("tar", ["-x", "-C", dir], { input: archive });
    const entry = path.join(dir, "entry.ts");
    writeFileSync(
        entry,
        `export { writeTopBlock as earlierWrite } from ${JSON.stringify(path.join(dir, "frontend/src/editor/writer"))};
export { nextVariant, writeTopBlock } from ${JSON.stringify(path.join(root, "src/editor/writer"))};
export { parseStoredMarkdown } from ${JSON.stringify(path.join(root, "src/editor/markdown"))};
export { documentArb, shown, storedArb } from ${JSON.stringify(path.join(root, "test/markdown-documents"))};
export { default as fc } from "fast-check";`,
    );
    await esbuild.build({
        entryPoints: [entry],
        bundle: true,
        platform: "node",
        format: "esm",
        outfile: path.join(dir, "entry.mjs"),
        define: { __INKWARDEN_AUTOMATION__: "false" },
        logLevel: "warning",
    });
    const { earlierWrite, nextVariant, writeTopBlock, parseStoredMarkdown, documentArb, shown, storedArb, fc } = await import(
        pathToFileURL(path.join(dir, "entry.mjs")).href
    );

    /** Throws at the first top-level block that the two versions write differently. */
    function compare(doc) {
        let previous = null;
        let previousVariant = 0;
        doc.forEach((node) => {
            for (const variant of [0, 1]) {
                const before = earlierWrite(node, variant);
                const now = writeTopBlock(node, variant);
                if (before !== now) throw new Error(`block ${shown(node.toJSON())}\nearlier ${shown(before)}\nnow     ${shown(now)}`);
            }
            previousVariant = nextVariant(previous, node, previousVariant);
            previous = node;
        });
    }

    const documents = fc.check(fc.property(documentArb, compare), { numRuns: runs, seed });
    const texts = fc.check(
        fc.property(storedArb, (text) => {
            let doc;
            try {
                doc = parseStoredMarkdown(text);
            } catch {
                return; // refused as the reader refuses it
            }
            compare(doc);
        }),
        { numRuns: runs, seed },
    );
    let failed = false;
    for (const [what, result] of [["documents", documents], ["documents read from stored texts", texts]]) {
        if (result.failed) {
            failed = true;
            const cause = result.errorInstance instanceof Error ? result.errorInstance.message : String(result.error ?? "");
            console.log(`✖ ${what}: the smallest case found\n${cause}\n${fc.defaultReportMessage(result)}`);
        } else console.log(`✔ ${what}: ${result.numRuns} written alike by ${revision} and now`);
    }
    process.exitCode = failed ? 1 : 0;
} finally {
    rmSync(dir, { recursive: true, force: true });
}
