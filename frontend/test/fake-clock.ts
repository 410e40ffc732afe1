// A clock for tests: time moves only when the test advances it, and the timers due on
// the way fire in order, with promise callbacks settled between them.
import type { Clock, TimerHandle } from "../src/workspace/types";

interface Timer {
    id: number;
    at: number;
    every: number;
    callback: () => void;
}

export class FakeClock implements Clock {
    private monoMs: number;
    private readonly wallStart: number;
    private readonly monoStart: number;
    private timers = new Map<number, Timer>();
    private nextId = 1;

    constructor(monoMs = 10_000, wallMs = Date.UTC(2026, 4, 17, 9, 0, 0)) {
        this.monoMs = monoMs;
        this.monoStart = monoMs;
        this.wallStart = wallMs;
    }

    mono(): number {
        return this.monoMs;
    }
    wall(): number {
        return this.wallStart + (this.monoMs - this.monoStart);
    }
    setTimeout(callback: () => void, ms: number): TimerHandle {
        const id = this.nextId++;
        this.timers.set(id, { id, at: this.monoMs + Math.max(0, ms), every: 0, callback });
        return id;
    }
    setInterval(callback: () => void, ms: number): TimerHandle {
        const id = this.nextId++;
        this.timers.set(id, { id, at: this.monoMs + Math.max(1, ms), every: Math.max(1, ms), callback });
        return id;
    }
    clearTimeout(handle: TimerHandle | null | undefined): void {
        if (handle != null) this.timers.delete(Number(handle));
    }
    clearInterval(handle: TimerHandle | null | undefined): void {
        this.clearTimeout(handle);
    }
    nextFrame(callback: () => void): void {
        this.setTimeout(callback, 16);
    }

    /** Number of timers waiting. */
    get pendingTimers(): number {
        return this.timers.size;
    }

    /** Moves time forward by `ms`, firing every timer that falls due on the way. */
    async advance(ms: number): Promise<void> {
        const end = this.monoMs + ms;
        await flush();
        for (;;) {
            let next: Timer | undefined;
            for (const timer of this.timers.values()) {
                if (timer.at <= end && (!next || timer.at < next.at || (timer.at === next.at && timer.id < next.id))) {
                    next = timer;
                }
            }
            if (!next) break;
            this.monoMs = Math.max(this.monoMs, next.at);
            if (next.every > 0) next.at += next.every;
            else this.timers.delete(next.id);
            next.callback();
            await flush();
        }
        this.monoMs = end;
        await flush();
    }
}

/** Lets every pending promise callback run. */
export async function flush(): Promise<void> {
    for (let i = 0; i < 20; i += 1) await Promise.resolve();
    await new Promise((resolve) => setImmediate(resolve));
}
