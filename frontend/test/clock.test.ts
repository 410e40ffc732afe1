import assert from "node:assert/strict";
import { test } from "node:test";
import { createManualClock, createSystemClock, twoFrames } from "../src/clock";

test("the manual clock runs due timers in time order, repeats intervals and skips cleared ones", () => {
    const clock = createManualClock({ mono: 0, wall: 1_000_000 });
    const seen: string[] = [];
    const every = clock.setInterval(() => seen.push(`tick@${clock.mono()}`), 400);
    clock.setTimeout(() => seen.push(`once@${clock.mono()}`), 1000);
    const dropped = clock.setTimeout(() => seen.push("dropped"), 500);
    clock.clearTimeout(dropped);
    // A timer set by a running timer falls due in the same advance when its time comes.
    clock.setTimeout(() => clock.setTimeout(() => seen.push(`nested@${clock.mono()}`), 100), 300);
    clock.advance(1200);
    assert.deepEqual(seen, ["tick@400", "nested@400", "tick@800", "once@1000", "tick@1200"]);
    assert.equal(clock.wall(), 1_001_200);
    clock.clearInterval(every);
    clock.advance(10_000);
    assert.equal(seen.length, 5);
    assert.equal(clock.pending(), 0);
});

test("two frames resolve after the second frame, not the first", async () => {
    const clock = createManualClock();
    let done = false;
    void twoFrames(clock).then(() => (done = true));
    clock.advance(16);
    await new Promise((r) => setImmediate(r));
    assert.equal(done, false);
    clock.advance(16);
    await new Promise((r) => setImmediate(r));
    assert.equal(done, true);
});

test("a faster system clock reads ahead and shortens the real wait of new timers", async () => {
    let real = 100;
    const waits: number[] = [];
    const host = {
        performance: { now: () => real },
        Date: { now: () => 5_000 },
        setTimeout: (_: () => void, ms: number) => (waits.push(ms), 1),
        clearTimeout: () => undefined,
        setInterval: (_: () => void, ms: number) => (waits.push(ms), 2),
        clearInterval: () => undefined,
    } as unknown as typeof globalThis;
    const clock = createSystemClock(host);
    real = 200;
    assert.equal(clock.mono(), 200);
    clock.setSpeed(10);
    real = 300;
    assert.equal(clock.mono(), 200 + 1000, "no jump at the change, then ten times as fast");
    assert.equal(clock.wall(), 5_000 + 1100);
    clock.setTimeout(() => undefined, 4000);
    clock.setInterval(() => undefined, 30_000);
    assert.deepEqual(waits, [400, 3000]);
    clock.advance(60_000);
    assert.equal(clock.mono(), 61_200);
    clock.setSpeed(0); // refused
    assert.equal(clock.speed(), 10);
});
