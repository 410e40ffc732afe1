import assert from "node:assert/strict";
import { test } from "node:test";
import { refreshBootstrap, syncBootstrapFromBackend } from "../src/bootstrap";
import { createSystemClock } from "../src/clock";
import { installEditorTestHooks } from "../src/editor/testing";
import { installTestHooks, type TestHooks } from "../src/testhooks";
import { settle, testPage } from "./page-fixture";

const emptyBootstrap = { assignments: [], memberships: [], app_version: "0.1.1", app_release_id: "0.1.1-20260517.025420" };

/** A page with the automation hooks whose bootstrap answers the test releases itself. */
function hookedPage() {
    const waiting: Array<(value: unknown) => void> = [];
    const answer = () => new Promise((resolve) => waiting.push(resolve));
    const fixture = testPage({ load_bootstrap: answer, sync_bootstrap: answer });
    const { page, dom } = fixture;
    const g = globalThis as Record<string, unknown>;
    for (const name of ["window", "document", "navigator", "Node", "HTMLElement", "getComputedStyle", "MutationObserver"]) {
        if (g[name] === undefined) g[name] = (dom.window as unknown as Record<string, unknown>)[name];
    }
    dom.window.Range.prototype.getClientRects = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
    dom.window.Range.prototype.getBoundingClientRect = () => new dom.window.DOMRect();
    const closes: unknown[] = [];
    page.actions.closeAssignment = async (options) => {
        closes.push(options);
        page.state.assignment = null;
    };
    installTestHooks(page, createSystemClock());
    installEditorTestHooks(page);
    const hooks = (page.window as unknown as { __inkwarden: TestHooks }).__inkwarden;
    return { ...fixture, waiting, closes, openEditor: hooks.extra.openEditor };
}

test("the editor opened by the automation hook stays open when bootstrap answers sent before it arrive", async () => {
    const { page, waiting, closes, openEditor } = hookedPage();
    // The start-up order: a load, then a sync still running when the hook opens the editor,
    // and a timer's load sent in the same moment.
    const load = refreshBootstrap(page);
    await settle();
    waiting[0](emptyBootstrap);
    await load;
    const sync = syncBootstrapFromBackend(page);
    const timerLoad = refreshBootstrap(page);
    await settle();
    openEditor("Some text.", { id: "essay-1", policy: {}, editor_policy: {} });
    waiting[1](emptyBootstrap);
    waiting[2](emptyBootstrap);
    await Promise.all([sync, timerLoad]);
    assert.deepEqual(closes, [], "an earlier answer closed the editor");
    assert.equal(page.state.assignment?.id, "essay-1");
    assert.equal(page.state.bootstrapSyncInFlight, false);

    // A load sent after the open is applied, and closes the record no class lists as it would
    // any removed assignment.
    const later = refreshBootstrap(page);
    await settle();
    waiting[3](emptyBootstrap);
    await later;
    assert.equal(closes.length, 1);
});
