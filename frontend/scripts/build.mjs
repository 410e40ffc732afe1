// Builds the page into one folder: index.html, the module script, the chunks it loads on first
// use and the style sheet under assets/ with content hashes in their names, and the icon.
// What the launcher does not need on its first frame (the editor's code, the PDF reader) is
// imported dynamically and split into chunks of its own, so that a start parses only the entry
// script and what it shares with them; the program embeds and serves every file of the folder.
//   node scripts/build.mjs [--outdir DIR] [--automation] [--support-email ADDRESS]
//                          [--backend-origin ORIGIN]
// DIR defaults to frontend-dist beside this package. --automation builds the page of the
// end-to-end test build: it defines __INKWARDEN_AUTOMATION__ true, which keeps the test hooks
// (window.__inkwarden) in the bundle; every other build defines it false and esbuild drops them.
// ADDRESS is the built-in support address the support form writes to (the program's own setting).
import * as esbuild from "esbuild";
import { copyFile, mkdir, readFile, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const args = process.argv.slice(2);
const outIndex = args.indexOf("--outdir");
const outdir = path.resolve(outIndex >= 0 ? args[outIndex + 1] : path.join(root, "frontend-dist"));
const automation = args.includes("--automation");
const supportIndex = args.indexOf("--support-email");
const supportEmail = supportIndex >= 0 ? args[supportIndex + 1] : "support@inkwarden.example";
// The backend origin built into the program: the page's event streams connect to it.
const originIndex = args.indexOf("--backend-origin");
const originArg = originIndex >= 0 ? (args[originIndex + 1] ?? "") : "";
const backendOrigin = originArg.startsWith("--") ? "" : originArg;

await rm(outdir, { recursive: true, force: true });
await mkdir(path.join(outdir, "assets"), { recursive: true });

const result = await esbuild.build({
    absWorkingDir: root,
    entryPoints: [
        { in: "src/main.ts", out: "index" },
        { in: "style.css", out: "index" },
    ],
    bundle: true,
    format: "esm",
    splitting: true,
    target: ["es2022"],
    minify: true,
    legalComments: "none",
    outdir: path.join(outdir, "assets"),
    // index-*.js and index-*.css; every other script is a chunk-*.js: a dynamically imported
    // module (the editor's code, the PDF reader, its worker) or code that two of them share.
    entryNames: "[name]-[hash]",
    chunkNames: "chunk-[hash]",
    // The page's own fonts travel with it, so it looks the same without a network.
    loader: { ".woff2": "file" },
    assetNames: "[name]-[hash]",
    metafile: true,
    define: {
        __INKWARDEN_AUTOMATION__: automation ? "true" : "false",
        __INKWARDEN_SUPPORT_EMAIL__: JSON.stringify(supportEmail),
        __INKWARDEN_BACKEND_ORIGIN__: JSON.stringify(backendOrigin),
    },
    logLevel: "warning",
});

// The names esbuild gave the entry script and the style sheet, and the chunks the script
// imports before it runs: the page asks for those at once instead of after parsing the script.
let script = "";
let style = "";
let preloads = [];
for (const [file, meta] of Object.entries(result.metafile.outputs)) {
    const name = "/assets/" + path.basename(file);
    if (meta.entryPoint === "src/main.ts") {
        script = name;
        preloads = meta.imports
            .filter((entry) => entry.kind === "import-statement")
            .map((entry) => "/assets/" + path.basename(entry.path));
    }
    if (meta.entryPoint === "style.css") style = name;
}
if (!script || !style) throw new Error("the build produced no script or no style sheet");
// The Latin faces of the page's fonts: the launcher's first frame draws its text in them, so
// the page asks for them beside the style sheet instead of when the first layout finds them.
const fonts = Object.keys(result.metafile.outputs)
    .map((file) => path.basename(file))
    .filter((name) => /-latin-wght-normal-[A-Z0-9]+\.woff2$/.test(name))
    .sort();
const scriptTags = [
    ...fonts.map((font) => `<link rel="preload" href="/assets/${font}" as="font" type="font/woff2" crossorigin />`),
    ...preloads.map((chunk) => `<link rel="modulepreload" href="${chunk}" />`),
    `<script type="module" src="${script}"></script>`,
].join("\n    ");

const page = await readFile(path.join(root, "index.html"), "utf8");
const built = page
    .replace('<script type="module" src="./src/main.ts"></script>', scriptTags)
    .replace('<link rel="stylesheet" href="./style.css" />', `<link rel="stylesheet" href="${style}" />`);
if (!built.includes(script) || !built.includes(style)) {
    throw new Error("index.html lacks the script or style sheet reference to replace");
}
await writeFile(path.join(outdir, "index.html"), built);
await copyFile(path.join(root, "icon.png"), path.join(outdir, "icon.png"));
