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

test("a faster system clock reads ahead and shortens the waits of new and waiting timers", () => {
    let real = 100;
    const pending = new Map<number, { run: () => void; ms: number }>();
    let handle = 0;
    const host = {
        performance: { now: () => real },
        Date: { now: () => 5_000 },
        setTimeout: (run: () => void, ms: number) => (pending.set(++handle, { run, ms }), handle),
        clearTimeout: (h: number) => void pending.delete(h),
    } as unknown as typeof globalThis;
    const waits = () => [...pending.values()].map((p) => p.ms).sort((a, b) => a - b);
    const clock = createSystemClock(host);
    const fired: string[] = [];
    clock.setInterval(() => fired.push("sync"), 30_000); // due at 30 100
    real = 200;
    assert.equal(clock.mono(), 200);
    clock.setSpeed(10);
    real = 300;
    assert.equal(clock.mono(), 200 + 1000, "no jump at the change, then ten times as fast");
    assert.equal(clock.wall(), 5_000 + 1100);
    assert.deepEqual(waits(), [2990], "the waiting interval now waits a tenth of its rest");
    clock.setTimeout(() => fired.push("save"), 4000);
    assert.deepEqual(waits(), [400, 2990]);

    clock.advance(30_000); // both are due now: advance() re-arms them with no wait
    const due = [...pending.entries()];
    assert.deepEqual(due.map(([, p]) => p.ms), [0, 0]);
    for (const [h, p] of due) {
        pending.delete(h);
        p.run();
    }
    assert.deepEqual(fired.sort(), ["save", "sync"]);
    assert.deepEqual(waits(), [2890], "only the interval waits again, keeping its phase (due at 60 100)");
    assert.equal(clock.speed(), 10);
    clock.setSpeed(0); // refused
    assert.equal(clock.speed(), 10);
});
