// The page's clock and timers. Every schedule of the page takes one of these instead of
// calling Date, performance or the window's timers itself, so that unit tests can run hours
// of schedule in milliseconds (`createManualClock`) and the automation build can run the
// real one faster (`setSpeed`).

/** A timer handle; only meaningful to the clock that made it. */
export type TimerId = number;

export interface Clock {
    /** Monotonic milliseconds (never jumps back; unrelated to the date). */
    mono(): number;
    /** Wall-clock milliseconds since the epoch. */
    wall(): number;
    setTimeout(run: () => void, ms: number): TimerId;
    clearTimeout(id: TimerId | null | undefined): void;
    setInterval(run: () => void, ms: number): TimerId;
    clearInterval(id: TimerId | null | undefined): void;
    /** Runs `run` before the next repaint (an animation frame). */
    nextFrame(run: () => void): void;
}

/** A clock whose pace and position the automation build can change. */
export interface SystemClock extends Clock {
    /** How many clock milliseconds pass per real millisecond (1 = real time); timers started later use it. */
    setSpeed(speed: number): void;
    speed(): number;
    /** Moves both readings forward at once (timers already waiting keep their real due time). */
    advance(ms: number): void;
}

/** The clock of the page: performance.now, Date.now and the window's timers. */
export function createSystemClock(host: typeof globalThis = globalThis): SystemClock {
    const realMono = () => host.performance.now();
    let pace = 1;
    let anchorReal = realMono();
    let anchorMono = anchorReal;
    const wallMinusMono = host.Date.now() - anchorMono;
    const mono = () => anchorMono + (realMono() - anchorReal) * pace;
    const realDelay = (ms: number) => Math.max(0, ms / pace);
    return {
        mono,
        wall: () => mono() + wallMinusMono,
        setTimeout: (run, ms) => host.setTimeout(run, realDelay(ms)) as unknown as TimerId,
        clearTimeout: (id) => {
            if (id != null) host.clearTimeout(id as never);
        },
        setInterval: (run, ms) => host.setInterval(run, realDelay(ms)) as unknown as TimerId,
        clearInterval: (id) => {
            if (id != null) host.clearInterval(id as never);
        },
        nextFrame: (run) => {
            if (typeof host.requestAnimationFrame === "function") host.requestAnimationFrame(() => run());
            else host.setTimeout(run, 16);
        },
        setSpeed(speed) {
            if (!(speed > 0) || !Number.isFinite(speed)) return;
            anchorMono = mono();
            anchorReal = realMono();
            pace = speed;
        },
        speed: () => pace,
        advance(ms) {
            if (ms > 0) anchorMono += ms;
        },
    };
}

/** A clock that moves only when told to: `advance` runs the timers that fall due, in order. */
export interface ManualClock extends Clock {
    advance(ms: number): void;
    /** Sets the wall reading (the monotonic one is not changed). */
    setWall(ms: number): void;
    /** Timers still waiting. */
    pending(): number;
}

interface ManualTimer {
    id: number;
    due: number;
    every: number;
    run: () => void;
}

export function createManualClock(start = { mono: 1000, wall: Date.UTC(2026, 11, 14, 15, 0, 0) }): ManualClock {
    let now = start.mono;
    let wallOffset = start.wall - start.mono;
    let nextId = 1;
    const timers = new Map<number, ManualTimer>();
    const add = (run: () => void, ms: number, every: number): TimerId => {
        const id = nextId++;
        timers.set(id, { id, due: now + Math.max(0, ms), every, run });
        return id;
    };
    const clear = (id: TimerId | null | undefined) => {
        if (id != null) timers.delete(id);
    };
    return {
        mono: () => now,
        wall: () => now + wallOffset,
        setTimeout: (run, ms) => add(run, ms, 0),
        clearTimeout: clear,
        setInterval: (run, ms) => add(run, Math.max(1, ms), Math.max(1, ms)),
        clearInterval: clear,
        nextFrame: (run) => void add(run, 16, 0),
        advance(ms) {
            const end = now + Math.max(0, ms);
            for (;;) {
                let next: ManualTimer | undefined;
                for (const timer of timers.values()) {
                    if (timer.due <= end && (!next || timer.due < next.due || (timer.due === next.due && timer.id < next.id))) {
                        next = timer;
                    }
                }
                if (!next) break;
                now = Math.max(now, next.due);
                if (next.every > 0) next.due += next.every;
                else timers.delete(next.id);
                next.run();
            }
            now = end;
        },
        setWall(ms) {
            wallOffset = ms - now;
        },
        pending: () => timers.size,
    };
}

/** A promise that resolves after the second of two consecutive animation frames. */
export function twoFrames(clock: Clock): Promise<void> {
    return new Promise((resolve) => clock.nextFrame(() => clock.nextFrame(() => resolve())));
}
