// A page for unit tests: the real index.html in jsdom, a manual clock, a scripted bridge
// and a recording debug log, wired into the page context the modules receive.
import { readFileSync } from "node:fs";
import path from "node:path";
import { JSDOM } from "jsdom";
import { createManualClock, type ManualClock } from "../src/clock";
import { createPage, type Invoke, type Page } from "../src/page";

const root = process.cwd().endsWith("frontend") ? process.cwd() : path.join(process.cwd(), "frontend");
const markup = readFileSync(path.join(root, "index.html"), "utf8").replace(/<script[\s\S]*?<\/script>/g, "");

export type Answer = (args: Record<string, unknown> | undefined) => unknown;

export interface TestPage {
    page: Page;
    clock: ManualClock;
    dom: JSDOM;
    calls: Array<{ command: string; args: Record<string, unknown> | undefined }>;
    logged: Array<{ event: string; details: Record<string, unknown> }>;
    alerts: string[];
    confirms: string[];
    /** What the next confirm dialogs answer (default: true). */
    confirmAnswers: boolean[];
    answers: Record<string, Answer>;
    count(command: string): number;
}

/** Lets pending promise callbacks run. */
export const settle = async (rounds = 3) => {
    for (let i = 0; i < rounds; i += 1) await new Promise((resolve) => setImmediate(resolve));
};

export function testPage(answers: Record<string, Answer> = {}, wall = new Date(2026, 11, 14, 9, 0)): TestPage {
    const dom = new JSDOM(markup);
    const clock = createManualClock({ mono: 1000, wall: wall.getTime() });
    const fixture: TestPage = {
        page: undefined as unknown as Page,
        clock,
        dom,
        calls: [],
        logged: [],
        alerts: [],
        confirms: [],
        confirmAnswers: [],
        answers,
        count: (command) => fixture.calls.filter((c) => c.command === command).length,
    };
    const invoke: Invoke = async <T>(command: string, args?: Record<string, unknown>) => {
        fixture.calls.push({ command, args });
        const answer = fixture.answers[command];
        if (!answer) throw `unknown command ${command}`;
        return (await answer(args)) as T;
    };
    const win = dom.window as unknown as Window & typeof globalThis;
    win.alert = (message?: unknown) => void fixture.alerts.push(String(message));
    win.confirm = (message?: string) => {
        fixture.confirms.push(String(message));
        return fixture.confirmAnswers.length ? fixture.confirmAnswers.shift()! : true;
    };
    fixture.page = createPage({
        document: dom.window.document,
        window: win,
        clock,
        invoke,
        log: (event, details = {}) => void fixture.logged.push({ event, details }),
    });
    return fixture;
}
