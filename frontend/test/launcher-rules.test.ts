import assert from "node:assert/strict";
import { test } from "node:test";
import {
    classStatus,
    clockText,
    greeting,
    isAssignmentOpenNow,
    isWindowOpenAt,
    kickerDate,
    promptExcerpt,
    rowLabel,
    windowText,
} from "../src/launcher/rules";
import type { Assignment, AssignmentWindow } from "../src/state";

// Local times: 2026-12-14 is a Monday.
const at = (day: number, hour: number, minute = 0) => new Date(2026, 11, day, hour, minute);
const days = (...set: string[]) => Object.fromEntries(set.map((d) => [d, true]));
const win = (
    start: [number, number],
    end: [number, number],
    set: string[],
    end_date: string | null = null,
): AssignmentWindow => ({
    label: "w",
    days: days(...set),
    end_date,
    start_hour: start[0],
    start_minute: start[1],
    end_hour: end[0],
    end_minute: end[1],
});

test("weekly windows: overnight occurrences belong to their first day; end date or a day not set closes", () => {
    const overnight = win([22, 0], [2, 0], ["monday"]);
    const morning = win([8, 0], [9, 30], ["monday", "tuesday"]);
    const cases: Array<[string, AssignmentWindow, Date, boolean]> = [
        ["overnight, Monday evening", overnight, at(14, 23, 30), true],
        ["overnight, after midnight into Tuesday", overnight, at(15, 1, 0), true],
        ["overnight, at its end minute", overnight, at(15, 2, 0), true],
        ["overnight, Tuesday evening (Tuesday not set)", overnight, at(15, 23, 30), false],
        ["overnight, Tuesday evening with Tuesday set", win([22, 0], [2, 0], ["monday", "tuesday"]), at(15, 23, 30), true],
        ["overnight, Monday midday", overnight, at(14, 12, 0), false],
        ["ends 09:30, at 09:30", morning, at(14, 9, 30), true],
        ["ends 09:30, at 09:31", morning, at(14, 9, 31), false],
        ["starts 08:00, at 07:59", morning, at(14, 7, 59), false],
        ["a day not set", morning, at(16, 8, 30), false],
        ["end date passed, day set", win([8, 0], [9, 30], ["monday"], "2026-12-13"), at(14, 8, 30), false],
        ["end date passed, day not set either", win([8, 0], [9, 30], ["sunday"], "2026-12-13"), at(14, 8, 30), false],
        ["on its end date", win([8, 0], [9, 30], ["sunday"], "2026-12-13"), at(13, 8, 30), true],
        ["overnight on the end date's evening, seen after midnight", win([22, 0], [2, 0], ["sunday"], "2026-12-13"), at(14, 1, 0), true],
        ["overnight from the day after the end date", win([22, 0], [2, 0], ["monday"], "2026-12-13"), at(14, 23, 0), false],
    ];
    for (const [name, window, time, open] of cases) assert.equal(isWindowOpenAt(window, time), open, name);
});

test("an assignment is closed when revoked, open under an extension in force, else by its windows", () => {
    const now = at(14, 12, 0);
    const inTwoHours = new Date(now.getTime() + 2 * 3600_000).toISOString();
    const anHourAgo = new Date(now.getTime() - 3600_000).toISOString();
    const closedWindow = [win([8, 0], [9, 0], ["monday"])];
    const base: Assignment = { id: "a", title: "Essay", windows: closedWindow };
    const cases: Array<[string, Assignment, boolean, string]> = [
        ["closed window", base, false, "MON · 8:00 AM–9:00 AM"],
        ["student extension ahead", { ...base, student_temporary_access_until: { "ada lovelace": inTwoHours } }, true, "Extended until 2:00 PM"],
        ["another student's extension", { ...base, student_temporary_access_until: { "grace hopper": inTwoHours } }, false, "MON · 8:00 AM–9:00 AM"],
        ["extension for everyone", { ...base, temporary_access_until: inTwoHours }, true, "Extended until 2:00 PM"],
        ["extension passed", { ...base, temporary_access_until: anHourAgo }, false, "MON · 8:00 AM–9:00 AM"],
        ["unparsable extension", { ...base, temporary_access_until: "soon" }, false, "MON · 8:00 AM–9:00 AM"],
        ["revoked under an extension", { ...base, access_revoked: true, temporary_access_until: inTwoHours }, false, "Extended until 2:00 PM"],
        ["no windows", { id: "a", windows: [] }, false, "Scheduled by teacher"],
        ["open window", { id: "a", windows: [win([11, 0], [13, 5], ["monday", "wednesday", "friday"])] }, true, "MON · WED · FRI · 11:00 AM–1:05 PM"],
        ["no day set", { id: "a", windows: [win([0, 0], [12, 0], [])] }, false, "OPEN · 12:00 AM–12:00 PM"],
        ["out-of-range hours are clamped in the text", { id: "a", windows: [win([7, 75], [30, 0], ["sunday"])] }, false, "SUN · 7:59 AM–11:00 PM"],
    ];
    for (const [name, assignment, open, text] of cases) {
        assert.equal(isAssignmentOpenNow(assignment, now, "ada lovelace"), open, name);
        assert.equal(windowText(assignment, now, "ada lovelace"), text, name);
    }
});

test("row labels, class status and times of day", () => {
    const request = { student_name: "Ada", requested_at: null, note: "" };
    const labels: Array<[Partial<Assignment>, boolean, string]> = [
        [{ access_revoked: true }, false, "Approval needed"],
        [{ access_revoked: true, student_access_request: request }, false, "Approval needed"],
        [{}, true, "Start"],
        [{ student_access_request: request }, true, "Start"],
        [{ student_access_request: request }, false, "Requested"],
        [{ student_access_request: null }, false, "Closed"],
    ];
    for (const [fields, openable, label] of labels) assert.equal(rowLabel({ id: "a", ...fields }, openable), label);
    assert.deepEqual([classStatus(2, 3), classStatus(0, 3), classStatus(0, 0)], ["2 open", "Closed", "No assignments"]);
    assert.deepEqual(
        [clockText(0, 0), clockText(12, 5), clockText(23, 59), clockText(-1, -3), clockText(99, 99)],
        ["12:00 AM", "12:05 PM", "11:59 PM", "12:00 AM", "11:59 PM"],
    );
});

test("prompt excerpts: the first sentence within 141 characters, else the first 140", () => {
    const long = "x".repeat(300);
    const cases: Array<[string, string]> = [
        ["Describe a place.  Say why it matters.", "Describe a place."],
        ["Why  does\n it matter? Explain.", "Why does it matter?"],
        ["Version 2.0 is out! Try it", "Version 2.0 is out!"],
        ["Ends with a mark.", "Ends with a mark."],
        [long, "x".repeat(140)],
        ["y".repeat(140) + ". Next", "y".repeat(140) + "."],
        ["z".repeat(141) + ". Next", "z".repeat(140)],
        ["", ""],
    ];
    for (const [prompt, excerpt] of cases) assert.equal(promptExcerpt(prompt), excerpt, prompt.slice(0, 30));
});

test("launcher greeting and date by local time", () => {
    assert.equal(kickerDate(at(14, 9)), "Monday · December 14, 2026");
    const cases: Array<[Date, string, string]> = [
        [at(14, 11, 59), "Ada Lovelace", "Good morning, Ada Lovelace."],
        [at(14, 12, 0), "", "Good afternoon."],
        [at(14, 17, 59), "Ada", "Good afternoon, Ada."],
        [at(14, 18, 0), "", "Good evening."],
    ];
    for (const [time, name, text] of cases) assert.equal(greeting(time, name), text);
});
