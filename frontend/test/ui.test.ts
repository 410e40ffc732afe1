import assert from "node:assert/strict";
import { test } from "node:test";
import { JSDOM } from "jsdom";
import { installPressedState, setButtonLabel, tooltipPosition } from "../src/ui";

test("a tooltip sits centred 8 px above its button, inside the window, or below when there is no room", () => {
    const view = { width: 1000, height: 800 };
    const tip = { width: 100, height: 24 };
    const cases: Array<[{ left: number; top: number; width: number; height: number }, { left: number; top: number; below: boolean }]> = [
        [{ left: 450, top: 300, width: 100, height: 30 }, { left: 450, top: 268, below: false }],
        [{ left: 0, top: 300, width: 40, height: 30 }, { left: 8, top: 268, below: false }],
        [{ left: 980, top: 300, width: 20, height: 30 }, { left: 892, top: 268, below: false }],
        [{ left: 450, top: 10, width: 100, height: 30 }, { left: 450, top: 48, below: true }],
    ];
    for (const [anchor, at] of cases) assert.deepEqual(tooltipPosition(anchor, tip, view), at);
});

test("the label setter gives the tooltip in lower case and the title, and drops an empty tooltip", () => {
    const dom = new JSDOM("<button id='b'></button>");
    const button = dom.window.document.getElementById("b")!;
    setButtonLabel(button, "Open Resources");
    assert.deepEqual([button.textContent, button.dataset.tooltip, button.title], ["Open Resources", "open resources", "Open Resources"]);
    setButtonLabel(button, " ", "Nothing");
    assert.deepEqual([button.dataset.tooltip, button.title], [undefined, "Nothing"]);
});

test("pressed state: only the primary button on an enabled pressable, until release", () => {
    const dom = new JSDOM("<button id='b'>x</button><button id='d' disabled>y</button><div class='selection-card is-disabled' id='c'></div>");
    const doc = dom.window.document;
    installPressedState(doc);
    const fire = (id: string, type: string, init: Record<string, unknown> = {}) =>
        doc.getElementById(id)!.dispatchEvent(new dom.window.MouseEvent(type, { bubbles: true, ...init }));
    fire("b", "pointerdown", { button: 2 });
    assert.equal(doc.querySelector(".is-pressed"), null, "not for the secondary button");
    fire("b", "pointerdown", { button: 0 });
    assert.equal(doc.querySelector(".is-pressed")?.id, "b");
    fire("b", "pointerup");
    assert.equal(doc.querySelector(".is-pressed"), null);
    fire("d", "pointerdown", { button: 0 });
    fire("c", "pointerdown", { button: 0 });
    assert.equal(doc.querySelector(".is-pressed"), null, "not for disabled ones");
});
