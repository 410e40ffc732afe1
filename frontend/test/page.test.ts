import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";
import { elementIds } from "../src/elements";

// Bundled into a temporary folder, so the package is found from the working directory.
const root = process.cwd().endsWith("frontend") ? process.cwd() : path.join(process.cwd(), "frontend");
const page = readFileSync(path.join(root, "index.html"), "utf8");
const ids = [...page.matchAll(/\sid="([^"]+)"/g)].map((m) => m[1]);

function sourceFiles(dir: string): string[] {
    return readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
        entry.isDirectory() ? sourceFiles(path.join(dir, entry.name)) : entry.name.endsWith(".ts") ? [path.join(dir, entry.name)] : [],
    );
}

test("every element id is unique, the element table names exactly the page's ids, and lookups by id find one", () => {
    const repeated = ids.filter((id, i) => ids.indexOf(id) !== i);
    assert.deepEqual(repeated, []);
    const table = Object.values(elementIds).map((entry) => entry.id);
    assert.deepEqual([...table].sort(), [...ids].sort());
    const wanted = new Set<string>();
    for (const file of sourceFiles(path.join(root, "src"))) {
        const text = readFileSync(file, "utf8");
        for (const m of text.matchAll(/(?:byId|getElementById)(?:<[^>]+>)?\("([^"]+)"\)/g)) wanted.add(m[1]);
    }
    assert.deepEqual([...wanted].filter((id) => !ids.includes(id)), []);
});

test("no element with the page's tooltip has a title (the web view would show that one too)", () => {
    const tags = [...page.matchAll(/<[a-z]+\b[^>]*\sdata-tooltip="[^"]*"[^>]*>/g)].map((m) => m[0]);
    assert.ok(tags.length > 20);
    assert.deepEqual(tags.filter((tag) => /\stitle="/.test(tag)), []);
});

test("the style sheet imports one existing file per region of the page", () => {
    const sheet = readFileSync(path.join(root, "style.css"), "utf8");
    const imports = [...sheet.matchAll(/@import "\.\/styles\/([a-z-]+\.css)";/g)].map((m) => m[1]);
    assert.ok(imports.includes("base.css") && imports.includes("launcher.css"));
    const present = readdirSync(path.join(root, "styles"));
    assert.deepEqual(imports.filter((f) => !present.includes(f)), []);
    assert.deepEqual(present.filter((f) => !imports.includes(f)), [], "every module sheet is imported");
});

interface Build {
    out: string;
    /** The built index.html. */
    built: string;
    /** The file names in its assets folder. */
    assets: string[];
    /** The text of a file in its assets folder. */
    text: (file: string) => string;
}

const builds = new Map<boolean, Build>();
after(() => builds.forEach((build) => rmSync(build.out, { recursive: true, force: true })));

/** The page built into a temporary folder, once for all the tests that look at it. */
function builtPage(automation = false): Build {
    let build = builds.get(automation);
    if (!build) {
        const out = mkdtempSync(path.join(os.tmpdir(), "inkwarden-build-"));
        const args = [path.join(root, "scripts/build.mjs"), "--outdir", out, ...(automation ? ["--automation"] : [])];
        execFileSync(process.execPath, args, { stdio: "pipe" });
        build = {
            out,
            built: readFileSync(path.join(out, "index.html"), "utf8"),
            assets: readdirSync(path.join(out, "assets")),
            text: (file) => readFileSync(path.join(out, "assets", file), "utf8"),
        };
        builds.set(automation, build);
    }
    return build;
}

/** The text of every script of the built page. */
function builtScript(automation: boolean): string {
    const { assets, text } = builtPage(automation);
    const scripts = assets.filter((f) => f.endsWith(".js"));
    assert.ok(scripts.length > 0, "the build produced no script");
    return scripts.map(text).join("\n");
}

test("only the automation build's page carries the test hooks", () => {
    const hooks = /__inkwarden(?![A-Za-z])/;
    const release = builtScript(false);
    assert.ok(!hooks.test(release), "the release page names window.__inkwarden");
    assert.ok(!release.includes("__INKWARDEN_AUTOMATION__"), "the build left the switch undefined");
    assert.ok(hooks.test(builtScript(true)), "the automation page lacks window.__inkwarden");
});

test("the built page references its hashed script and style sheet and has no inline script", () => {
    const { out, built, assets: files } = builtPage();
    const assets = [...files].sort();
    // The entry script, its chunks, the style sheet and the page's own fonts, nothing else.
    assert.deepEqual(assets.filter((f) => !/\.(js|css|woff2)$/.test(f)), []);
    assert.deepEqual(assets.filter((f) => /\.(js|css)$/.test(f) && !/^(index|chunk)-[A-Z0-9]+\.(js|css)$/.test(f)), []);
    const entries = assets.filter((f) => f.startsWith("index-"));
    assert.equal(entries.length, 2);
    const js = entries.find((f) => f.endsWith(".js")) ?? "";
    const css = entries.find((f) => f.endsWith(".css")) ?? "";
    assert.ok(built.includes(`<script type="module" src="/assets/${js}"></script>`));
    assert.ok(built.includes(`<link rel="stylesheet" href="/assets/${css}" />`));
    assert.ok(readdirSync(out).includes("icon.png"));
    assert.match(built, /<title>Inkwarden EDU Student<\/title>/);
    // The policy admits only the page's own script file: no inline code, no handler attributes.
    const scripts = [...built.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    assert.equal(scripts.length, 1);
    assert.equal(scripts[0][2].trim(), "");
    assert.doesNotMatch(built, /\son[a-z]+=/i);
    assert.doesNotMatch(built, /javascript:/i);
    // Everything the head links to is the page's own: the fonts travel with it, and a start
    // asks no other host for anything (a preconnect would look up and connect to one).
    const links = [...built.matchAll(/<link\b[^>]*\bhref="([^"]*)"/g)].map((m) => m[1]);
    assert.deepEqual(links.filter((href) => !href.startsWith("/")), []);
});

test("the PDF reader is a chunk of its own that the entry script loads on first use", () => {
    const { built, assets, text } = builtPage();
    const entry = /<script type="module" src="\/assets\/([^"]+)"><\/script>/.exec(built)?.[1] ?? "";
    assert.ok(assets.includes(entry), "the page names no built entry script");
    // pdf.js's own texts: in a chunk, not in what every start parses.
    const pdfjs = /WorkerMessageHandler|Invalid PDF/;
    assert.ok(!pdfjs.test(text(entry)), "the entry script holds the PDF reader");
    const readers = assets.filter((f) => f.endsWith(".js") && pdfjs.test(text(f)));
    assert.ok(readers.length > 0, "no chunk holds the PDF reader");
    assert.ok(readers.every((f) => f.startsWith("chunk-")));
    assert.ok(text(entry).length < 1_000_000, `the entry script is ${text(entry).length} bytes`);
    // Every script the scripts import is built (and so embedded and served), and what the
    // entry imports before it runs is asked for together with it.
    for (const file of assets.filter((f) => f.endsWith(".js"))) {
        const source = text(file);
        const named = [...source.matchAll(/(?:from\s*|import\s*\(?\s*)"\.\/([^"]+\.js)"/g)].map((m) => m[1]);
        assert.deepEqual(named.filter((name) => !assets.includes(name)), [], `${file} imports a missing chunk`);
    }
    const staticImports = [...text(entry).matchAll(/(?:from\s*|import\s*)"\.\/([^"]+\.js)"/g)].map((m) => m[1]);
    for (const chunk of staticImports) {
        assert.ok(built.includes(`<link rel="modulepreload" href="/assets/${chunk}" />`), `${chunk} is not preloaded`);
    }
});

test("the Latin faces of the page's fonts are asked for beside the style sheet, in the mode their use fetches them", () => {
    const { built, assets, text } = builtPage();
    const sheet = text(assets.find((f) => /^index-.*\.css$/.test(f)) ?? "");
    const faces = [...new Set([...sheet.matchAll(/url\("\.\/([^"]+-latin-wght-normal-[A-Z0-9]+\.woff2)"\)/g)].map((m) => m[1]))];
    assert.ok(faces.length >= 3, `the style sheet names ${faces.join(", ")}`);
    // A font preload without crossorigin is not the request the style sheet makes: the
    // font would be fetched twice.
    const preloaded = [...built.matchAll(/<link rel="preload" href="\/assets\/([^"]+)" as="font" type="font\/woff2" crossorigin \/>/g)].map(
        (m) => m[1],
    );
    assert.deepEqual(preloaded.sort(), faces.sort());
    assert.equal((built.match(/rel="preload"/g) ?? []).length, preloaded.length, "a preload of another form");
});

test("the editor's code is a chunk of its own: a start parses only what the launcher needs", () => {
    const { built, assets, text } = builtPage();
    // What a start loads: the entry script and the chunks the page preloads for it.
    const atStart = [...built.matchAll(/<(?:script type="module" src|link rel="modulepreload" href)="\/assets\/([^"]+)"/g)].map((m) => m[1]);
    assert.ok(atStart.length > 0 && atStart.every((f) => assets.includes(f)), atStart.join(", "));
    // ProseMirror's and markdown-it's own texts.
    const editor = [/ProseMirror-hideselection/, /linkify/];
    for (const file of atStart) {
        for (const pattern of editor) assert.doesNotMatch(text(file), pattern, `${file} holds the editor's code`);
    }
    for (const pattern of editor) {
        assert.ok(assets.some((f) => f.endsWith(".js") && !atStart.includes(f) && pattern.test(text(f))), `no chunk has ${pattern}`);
    }
    const startBytes = atStart.reduce((sum, f) => sum + text(f).length, 0);
    assert.ok(startBytes < 200_000, `a start parses ${startBytes} bytes of script`);
});
