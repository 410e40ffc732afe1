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
    /** How many clock milliseconds pass per real millisecond (1 = real time); waiting timers follow. */
    setSpeed(speed: number): void;
    speed(): number;
    /** Moves both readings forward at once; timers that fall due run. */
    advance(ms: number): void;
}

interface SystemTimer {
    due: number;
    every: number;
    run: () => void;
    handle: unknown;
}

/**
 * The clock of the page: performance.now, Date.now and the window's timers. Each timer keeps
 * its due time on this clock and waits on one window timer at a time, so a change of pace or
 * a jump forward reaches the timers that are already waiting.
 */
export function createSystemClock(host: typeof globalThis = globalThis): SystemClock {
    const realMono = () => host.performance.now();
    let pace = 1;
    let anchorReal = realMono();
    let anchorMono = anchorReal;
    const wallMinusMono = host.Date.now() - anchorMono;
    const mono = () => anchorMono + (realMono() - anchorReal) * pace;
    const timers = new Map<number, SystemTimer>();
    let nextId = 1;

    const arm = (id: number, timer: SystemTimer) => {
        if (timer.handle != null) host.clearTimeout(timer.handle as never);
        const wait = Math.max(0, (timer.due - mono()) / pace);
        timer.handle = host.setTimeout(() => fire(id), wait);
    };
    const fire = (id: number) => {
        const timer = timers.get(id);
        if (!timer) return;
        timer.handle = null;
        if (timer.due > mono() + 0.5) return arm(id, timer); // woke early after a change of pace
        if (timer.every > 0) {
            timer.due = Math.max(timer.due + timer.every, mono());
            arm(id, timer);
        } else {
            timers.delete(id);
        }
        timer.run();
    };
    const add = (run: () => void, ms: number, every: number): TimerId => {
        const id = nextId++;
        const timer: SystemTimer = { due: mono() + Math.max(0, ms), every, run, handle: null };
        timers.set(id, timer);
        arm(id, timer);
        return id;
    };
    const clear = (id: TimerId | null | undefined) => {
        const timer = id == null ? undefined : timers.get(id);
        if (!timer) return;
        if (timer.handle != null) host.clearTimeout(timer.handle as never);
        timers.delete(id!);
    };
    const rearmAll = () => {
        for (const [id, timer] of timers) arm(id, timer);
    };
    return {
        mono,
        wall: () => mono() + wallMinusMono,
        setTimeout: (run, ms) => add(run, ms, 0),
        clearTimeout: clear,
        setInterval: (run, ms) => add(run, ms, Math.max(1, ms)),
        clearInterval: clear,
        nextFrame: (run) => {
            if (typeof host.requestAnimationFrame === "function") host.requestAnimationFrame(() => run());
            else host.setTimeout(run, 16);
        },
        setSpeed(speed) {
            if (!(speed > 0) || !Number.isFinite(speed)) return;
            anchorMono = mono();
            anchorReal = realMono();
            pace = speed;
            rearmAll();
        },
        speed: () => pace,
        advance(ms) {
            if (!(ms > 0)) return;
            anchorMono += ms;
            rearmAll();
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
