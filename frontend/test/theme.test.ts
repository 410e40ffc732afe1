import assert from "node:assert/strict";
import { test } from "node:test";
import { JSDOM } from "jsdom";
import { DARK_MODE_KEY, storedDarkMode, toggleDarkMode } from "../src/theme";
import { fakeStorage } from "./support";

test("dark mode: only a stored '1' is dark; a toggle swaps the classes, the button and the stored value", () => {
    const cases: Array<[string | null, boolean]> = [["1", true], ["0", false], ["true", false], ["", false], [null, false]];
    for (const [value, dark] of cases) {
        const store = fakeStorage(value === null ? {} : { [DARK_MODE_KEY]: value });
        assert.equal(storedDarkMode(store), dark, String(value));
    }
    const dom = new JSDOM("<body class='light-mode'><button id='t'></button></body>");
    const body = dom.window.document.body;
    const button = dom.window.document.getElementById("t")!;
    const store = fakeStorage();
    assert.equal(toggleDarkMode(body, button, store), true);
    assert.equal(body.className, "dark-mode");
    assert.deepEqual(
        [button.textContent, button.getAttribute("aria-label"), button.dataset.tooltip, button.getAttribute("title")],
        ["☀", "Light mode", "light mode", null],
    );
    assert.equal(store.getItem(DARK_MODE_KEY), "1");
    // A store that refuses writes still lets the mode change for this run.
    assert.equal(toggleDarkMode(body, button, fakeStorage({}, true)), false);
    assert.equal(body.className, "light-mode");
    assert.equal(button.getAttribute("aria-label"), "Dark mode");
});
