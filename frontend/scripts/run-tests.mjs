// Runs the front end's unit tests: type-checks the sources, bundles each test file
// with esbuild and runs them with node's test runner. The last line printed is
// "N passed, N failed", counting the type check as one test.
import * as esbuild from "esbuild";
import { spawnSync } from "node:child_process";
import { mkdtemp, readdir, rm } from "node:fs/promises";
import path from "node:path";
import { run } from "node:test";
import { spec } from "node:test/reporters";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
let passed = 0;
let failed = 0;

const tsc = spawnSync(process.execPath, [path.join(root, "node_modules/typescript/bin/tsc"), "--noEmit", "-p", root], {
    encoding: "utf8",
});
if (tsc.status === 0) {
    passed += 1;
    console.log("✔ type check");
} else {
    failed += 1;
    console.log("✖ type check\n" + tsc.stdout + tsc.stderr);
}

const wanted = process.argv.slice(2);
const tests = (await readdir(path.join(root, "test")))
    .filter((name) => name.endsWith(".test.ts"))
    .filter((name) => wanted.length === 0 || wanted.some((w) => name.includes(w)))
    .sort();
// The bundles live inside node_modules so that the packages left out of them (jsdom, which
// cannot be bundled) resolve from the project's own node_modules.
const outdir = await mkdtemp(path.join(root, "node_modules", ".inkwarden-tests-"));
try {
    await esbuild.build({
        absWorkingDir: root,
        entryPoints: tests.map((name) => path.join("test", name)),
        bundle: true,
        platform: "node",
        format: "esm",
        target: ["node20"],
        outdir,
        outExtension: { ".js": ".mjs" },
        sourcemap: "inline",
        external: ["jsdom"],
        define: { __INKWARDEN_AUTOMATION__: "true" },
        logLevel: "warning",
    });
    const files = tests.map((name) => path.join(outdir, name.replace(/\.ts$/, ".mjs")));
    const stream = run({ files, concurrency: false });
    stream.on("test:pass", (data) => {
        if (data.details?.type !== "suite") passed += 1;
    });
    stream.on("test:fail", (data) => {
        if (data.details?.type !== "suite") failed += 1;
    });
    const out = stream.compose(spec);
    for await (const chunk of out) process.stdout.write(chunk);
} catch (error) {
    failed += 1;
    console.log(`✖ the tests could not be built or run: ${error?.stack ?? error}`);
} finally {
    await rm(outdir, { recursive: true, force: true });
}

console.log(`${passed} passed, ${failed} failed`);
process.exitCode = failed === 0 ? 0 : 1;
