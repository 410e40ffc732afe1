import assert from "node:assert/strict";
import { test } from "node:test";
import { lazyEditorPort, loadEditing, loadedEditing, provideEditing, setEditingImport, type Editing } from "../src/editor/loader";

/** An editing module whose port records what the workspace asked of it. */
function fakeEditing(created: string[]): Editing {
    return {
        port: {
            create: (markdown) => void created.push(markdown),
            destroy: () => undefined,
            exists: () => created.length > 0,
            applyStyle: () => undefined,
            beginHistory: () => undefined,
            recordHistory: () => undefined,
            resetHistory: () => undefined,
            snapshot: () => undefined,
            scheduleSnapshot: () => undefined,
            plainText: () => created.join(""),
        },
        pasteIntoEditor: () => false,
        toggleMark: () => undefined,
        stepFontSize: () => undefined,
        syncEditorAnnotations: () => [],
        currentPlainText: () => "",
        stripStoredMarkers: (text) => text,
        renderMarkdownText: () => undefined,
    };
}

test("the editor's code loads once however often it is asked for, and the port works once it has", async () => {
    const page = {};
    const created: string[] = [];
    let imports = 0;
    setEditingImport(page, async () => {
        imports += 1;
        provideEditing(page, fakeEditing(created));
    });
    const port = lazyEditorPort(page);
    // Before the load: no editor, nothing to make one with, nothing written.
    assert.equal(port.exists(), false);
    assert.equal(port.plainText(), "");
    assert.throws(() => port.create("Text."), /not loaded/);
    assert.equal(loadedEditing(page), null);

    const [a, b] = await Promise.all([loadEditing(page), port.ready()]);
    assert.equal(a, b);
    assert.equal(imports, 1);
    port.create("Text.");
    assert.deepEqual(created, ["Text."]);
    assert.equal(port.exists(), true);
    await loadEditing(page);
    assert.equal(imports, 1);
});

test("a load that failed is tried again on the next request; a page without the editor refuses at once", async () => {
    const page = {};
    let attempts = 0;
    setEditingImport(page, async () => {
        attempts += 1;
        if (attempts === 1) throw new Error("the chunk did not arrive");
        provideEditing(page, fakeEditing([]));
    });
    await assert.rejects(loadEditing(page), /did not arrive/);
    assert.ok(await loadEditing(page));
    assert.equal(attempts, 2);

    // An import that does not install the code is a failure too, not an editor that never comes.
    const silent = {};
    setEditingImport(silent, async () => undefined);
    await assert.rejects(loadEditing(silent), /did not install/);
    await assert.rejects(loadEditing({}), /not part of this page/);
});
