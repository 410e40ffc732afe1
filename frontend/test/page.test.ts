import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";

// Bundled into a temporary folder, so the package is found from the working directory.
const root = process.cwd().endsWith("frontend") ? process.cwd() : path.join(process.cwd(), "frontend");
const page = readFileSync(path.join(root, "index.html"), "utf8");
const ids = [...page.matchAll(/\sid="([^"]+)"/g)].map((m) => m[1]);

test("every element id is unique and every id the scripts look up is in the page", () => {
    const repeated = ids.filter((id, i) => ids.indexOf(id) !== i);
    assert.deepEqual(repeated, []);
    const sources = readdirSync(path.join(root, "src")).filter((f) => f.endsWith(".ts"));
    const wanted = new Set<string>();
    for (const file of sources) {
        const text = readFileSync(path.join(root, "src", file), "utf8");
        for (const m of text.matchAll(/(?:byId|getElementById)(?:<[^>]+>)?\("([^"]+)"\)/g)) wanted.add(m[1]);
    }
    assert.ok(wanted.size > 0);
    assert.deepEqual([...wanted].filter((id) => !ids.includes(id)), []);
});

test("the built page references its hashed script and style sheet and has no inline script", () => {
    const out = mkdtempSync(path.join(os.tmpdir(), "inkwarden-build-"));
    try {
        execFileSync(process.execPath, [path.join(root, "scripts/build.mjs"), "--outdir", out], { stdio: "pipe" });
        const built = readFileSync(path.join(out, "index.html"), "utf8");
        const assets = readdirSync(path.join(out, "assets")).sort();
        assert.equal(assets.length, 2);
        const js = assets.find((f) => f.endsWith(".js")) ?? "";
        const css = assets.find((f) => f.endsWith(".css")) ?? "";
        assert.match(js, /^index-[A-Z0-9]+\.js$/);
        assert.match(css, /^index-[A-Z0-9]+\.css$/);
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
    } finally {
        rmSync(out, { recursive: true, force: true });
    }
});
