import assert from "node:assert/strict";
import { test } from "node:test";

import {
    describeWritingState,
    formatRemaining,
    isEditorLocked,
    timeLeft,
    type AccessInputs,
} from "../src/workspace/access";

const NOW = Date.UTC(2026, 4, 17, 9, 0, 0);

test("time left: the pill's text, tone and title", () => {
    const end = (ms: number) => new Date(NOW + ms);
    const cases: Array<[boolean, boolean, Date | null, string, string]> = [
        [false, false, null, "Time left", "default"],
        [true, true, null, "Time left: --", "default"],
        [true, false, null, "Time left: Closed", "danger"],
        [true, true, end(4 * 60_000 - 1000), "Time left: 3m 59s", "danger"],
        [true, true, end(5 * 60_000), "Time left: 5m 0s", "danger"],
        [true, true, end(5 * 60_000 + 1000), "Time left: 5m 1s", "default"],
        [true, true, end(3_900_000 + 999), "Time left: 1h 5m", "default"],
        [true, true, end(42_500), "Time left: 42s", "danger"],
        [true, true, end(-10_000), "Time left: 0s", "danger"],
    ];
    for (const [open, scheduleOpen, at, text, tone] of cases) {
        const shown = timeLeft(open, scheduleOpen, at, NOW, () => "then");
        assert.equal(shown.text, text);
        assert.equal(shown.tone, tone, text);
        assert.equal(shown.title, at ? "Editing ends then" : "", text);
    }
    assert.equal(formatRemaining(7_200_000), "2h 0m");
});

const base: AccessInputs = {
    assignment: { id: "a1", policy: {} },
    scheduleOpen: true,
    sessionEndAt: null,
    inputAllowed: true,
    backendReachable: true,
    windowFocused: true,
    hidden: false,
    saveInFlight: false,
    saveQueued: false,
    isDirty: false,
    now: NOW,
};

test("writing state and lock: the first matching row wins, and only a missing required connection locks", () => {
    const online = { assignment: { id: "a1", policy: { allow_offline_editing: false } } };
    const lockdown = { assignment: { id: "a1", policy: { require_lockdown: true } } };
    const cases: Array<[Partial<AccessInputs>, string, string, boolean]> = [
        [{ assignment: null }, "No assignment loaded", "Choose a classroom and assignment to start writing.", false],
        [{ saveInFlight: true, isDirty: true }, "Saving locally", "Your latest trusted edits are being stored now.", false],
        [{ isDirty: true }, "Unsaved local changes", "Your draft has local edits waiting for the next save pass.", false],
        [{ ...online, backendReachable: false, inputAllowed: false }, "Temporarily blocked",
            "This assignment requires a live Inkwarden connection before typing can continue.", true],
        [{ backendReachable: false }, "Typing allowed", "Writing is available and your draft is saved locally.", false],
        [{ ...lockdown, windowFocused: false, inputAllowed: false }, "Temporarily blocked",
            "Bring the writing window back into focus to continue typing.", false],
        [{ hidden: true, inputAllowed: false }, "Temporarily blocked",
            "Bring the writing window back into focus to continue typing.", false],
        [{}, "Typing allowed", "Writing is available and your draft is saved locally.", false],
        [{ inputAllowed: false }, "Temporarily blocked",
            "Typing will reopen as soon as the writing window is eligible again.", false],
        [{ scheduleOpen: false, inputAllowed: false }, "Temporarily blocked",
            "This assignment is currently outside its allowed writing window.", false],
        [{ sessionEndAt: new Date(NOW - 1), inputAllowed: false, ...online, backendReachable: false }, "Temporarily blocked",
            "This assignment is currently outside its allowed writing window.", false],
    ];
    for (const [change, label, detail, locked] of cases) {
        const inputs = { ...base, ...change } as AccessInputs;
        const w = describeWritingState(inputs);
        assert.deepEqual([w.label, w.detail], [label, detail], JSON.stringify(change));
        assert.equal(isEditorLocked(inputs), locked, JSON.stringify(change));
    }
});
