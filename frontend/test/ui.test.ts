import assert from "node:assert/strict";
import { test } from "node:test";
import { JSDOM } from "jsdom";
import {
    installFloatingTooltips,
    installPressedState,
    installTopBarRoom,
    setButtonLabel,
    setTooltip,
    tooltipPosition,
    topBarRoom,
} from "../src/ui";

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

test("one tooltip at a time: an element with the page's tooltip has its name in aria-label and no title", () => {
    const dom = new JSDOM("<button id='b'></button>");
    const button = dom.window.document.getElementById("b")!;
    const seen = () => [button.textContent, button.dataset.tooltip, button.getAttribute("aria-label"), button.getAttribute("title")];
    setButtonLabel(button, "Open Resources");
    assert.deepEqual(seen(), ["Open Resources", "open resources", "Open Resources", null]);
    // Without a tooltip of the page's, the native one is the only one: the name is the title.
    setButtonLabel(button, " ", "Nothing");
    assert.deepEqual(seen(), [" ", undefined, null, "Nothing"]);
    setTooltip(button, "open Essay One", "Open Essay One");
    assert.deepEqual(seen(), [" ", "open Essay One", "Open Essay One", null]);
});

test("the floating tooltip goes when its button is removed or hidden under a still pointer", async () => {
    const dom = new JSDOM(
        "<div id='launcher'><button id='row' data-tooltip='open Essay One'>Essay One</button></div>" +
            "<div id='workspace' class='is-hidden'><button id='close' data-tooltip='close'>x</button></div>",
        { pretendToBeVisual: true },
    );
    const doc = dom.window.document;
    installFloatingTooltips(doc);
    const tip = doc.querySelector(".floating-tooltip") as HTMLElement;
    const over = (id: string) =>
        doc.getElementById(id)!.dispatchEvent(new dom.window.MouseEvent("pointerover", { bubbles: true }));
    const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
    const cases: Array<[string, () => void]> = [
        ["the launcher hidden", () => doc.getElementById("launcher")!.classList.add("is-hidden")],
        ["the row hidden", () => (doc.getElementById("row")!.hidden = true)],
        ["the row removed", () => doc.getElementById("row")!.remove()],
        ["the launcher's rows redrawn", () => doc.getElementById("launcher")!.replaceChildren()],
    ];
    for (const [name, change] of cases) {
        doc.getElementById("launcher")!.className = "";
        doc.getElementById("launcher")!.replaceChildren(
            Object.assign(doc.createElement("button"), { id: "row", textContent: "Essay One" }),
        );
        doc.getElementById("row")!.dataset.tooltip = "open Essay One";
        over("row");
        assert.deepEqual([tip.hidden, tip.textContent], [false, "open Essay One"], name);
        doc.getElementById("workspace")!.classList.remove("is-hidden");
        await settle();
        assert.equal(tip.hidden, false, `${name}: hidden by an unrelated change`);
        change();
        await settle();
        assert.equal(tip.hidden, true, `${name}: the tooltip outlived its button`);
        doc.getElementById("workspace")!.classList.add("is-hidden");
    }
    // A button that is not shown gets no tooltip.
    over("close");
    assert.equal(tip.hidden, true);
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

test("the top bar's height is kept for scrolling, and follows the bar when it grows", () => {
    const dom = new JSDOM("<div class='student-topbar'></div>");
    const doc = dom.window.document;
    const bar = doc.querySelector(".student-topbar") as HTMLElement;
    let height = 53.5;
    bar.getBoundingClientRect = () => ({ height }) as DOMRect;
    let resized: () => void = () => undefined;
    (dom.window as unknown as { ResizeObserver: unknown }).ResizeObserver = class {
        constructor(callback: () => void) {
            resized = callback;
        }
        observe() {}
    };
    assert.equal(topBarRoom(doc), 0);
    installTopBarRoom(doc, bar);
    assert.deepEqual([doc.documentElement.style.getPropertyValue("--topbar-room"), topBarRoom(doc)], ["54px", 54]);
    height = 96;
    resized();
    assert.equal(topBarRoom(doc), 96);
});
