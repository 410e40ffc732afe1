// The launcher's rules as pure functions of their inputs: whether an assignment is open now
// for the student, the texts of its window and of its row, the prompt excerpt and the
// greeting. Times are read in the page's local time zone.
import type { ActiveDays, Assignment, AssignmentWindow, Membership } from "../state";

/** The weekdays as the record keys them, Monday first (the order the window text uses). */
export const WEEKDAYS: ReadonlyArray<keyof ActiveDays> = [
    "monday",
    "tuesday",
    "wednesday",
    "thursday",
    "friday",
    "saturday",
    "sunday",
];
/** The weekday key of a JavaScript day number (0 is Sunday). */
const DAY_KEYS: ReadonlyArray<keyof ActiveDays> = [
    "sunday",
    "monday",
    "tuesday",
    "wednesday",
    "thursday",
    "friday",
    "saturday",
];

const pad2 = (n: number) => String(n).padStart(2, "0");

/** A local calendar date as YYYY-MM-DD. */
export function localDateText(date: Date): string {
    return `${String(date.getFullYear()).padStart(4, "0")}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

const minuteOf = (hour: unknown, minute: unknown) => Number(hour ?? 0) * 60 + Number(minute ?? 0);

/**
 * Whether a weekly window is open at a local time. An occurrence that runs past midnight
 * belongs to the day it began. The window is closed on a day after its end date, and closed
 * on a day its weekdays do not include: either one closes it.
 */
export function isWindowOpenAt(window: AssignmentWindow, at: Date): boolean {
    const start = minuteOf(window.start_hour, window.start_minute);
    const end = minuteOf(window.end_hour, window.end_minute);
    const now = at.getHours() * 60 + at.getMinutes();
    const overnight = start > end;
    const day = new Date(at.getTime());
    if (overnight && now <= end) day.setDate(day.getDate() - 1);
    const endDate = typeof window.end_date === "string" ? window.end_date : "";
    if (endDate && localDateText(day) > endDate) return false;
    if (!window.days?.[DAY_KEYS[day.getDay()]]) return false;
    return overnight ? now >= start || now <= end : start <= now && now <= end;
}

function parseTime(value: unknown): Date | null {
    if (typeof value !== "string" || !value.trim()) return null;
    const date = new Date(value);
    return Number.isNaN(date.getTime()) ? null : date;
}

/** The end of a temporary extension in force at `at` for the student, or null. */
export function extensionEnd(assignment: Assignment, at: Date, studentKey: string): Date | null {
    const personal = assignment.student_temporary_access_until;
    const candidates = [
        personal && typeof personal === "object" ? personal[studentKey] : undefined,
        assignment.temporary_access_until,
    ];
    let latest: Date | null = null;
    for (const candidate of candidates) {
        const end = parseTime(candidate);
        if (end && end.getTime() >= at.getTime() && (!latest || end > latest)) latest = end;
    }
    return latest;
}

/** The page's own test of whether the student may open the assignment at `at`. */
export function isAssignmentOpenNow(assignment: Assignment, at: Date, studentKey: string): boolean {
    if (assignment.access_revoked) return false;
    if (extensionEnd(assignment, at, studentKey)) return true;
    return (assignment.windows ?? []).some((window) => isWindowOpenAt(window, at));
}

/** A time of day as "8:00 AM": the hour clamped to 0-23 and the minute to 0-59. */
export function clockText(hour: unknown, minute: unknown): string {
    const clamp = (value: unknown, max: number) => Math.min(max, Math.max(0, Math.trunc(Number(value) || 0)));
    const h = clamp(hour, 23);
    const m = clamp(minute, 59);
    return `${h % 12 === 0 ? 12 : h % 12}:${pad2(m)} ${h < 12 ? "AM" : "PM"}`;
}

/** The window text of an assignment: its extension, its first window, or the teacher's schedule. */
export function windowText(assignment: Assignment, at: Date, studentKey: string): string {
    const extended = extensionEnd(assignment, at, studentKey);
    if (extended) return `Extended until ${clockText(extended.getHours(), extended.getMinutes())}`;
    const first = (assignment.windows ?? [])[0];
    if (!first) return "Scheduled by teacher";
    const days = WEEKDAYS.filter((day) => first.days?.[day]).map((day) => day.slice(0, 3).toUpperCase());
    const dayText = days.length ? days.join(" · ") : "OPEN";
    return `${dayText} · ${clockText(first.start_hour, first.start_minute)}–${clockText(first.end_hour, first.end_minute)}`;
}

/** An access request counts when the record holds one as an object. */
export function hasAccessRequest(assignment: Assignment): boolean {
    const request = assignment.student_access_request;
    return !!request && typeof request === "object" && !Array.isArray(request);
}

/** The label of an assignment row. */
export function rowLabel(assignment: Assignment, openable: boolean): string {
    if (assignment.access_revoked) return "Approval needed";
    if (openable) return "Start";
    if (hasAccessRequest(assignment)) return "Requested";
    return "Closed";
}

/** The first sentence of the prompt when it ends within 141 characters, else its first 140. */
export function promptExcerpt(prompt: unknown): string {
    const chars = Array.from(String(prompt ?? "").replace(/\s+/g, " ").trim());
    const limit = Math.min(chars.length, 141);
    for (let i = 0; i < limit; i += 1) {
        if ((chars[i] === "." || chars[i] === "!" || chars[i] === "?") && (i + 1 === chars.length || chars[i + 1] === " ")) {
            return chars.slice(0, i + 1).join("");
        }
    }
    return chars.slice(0, 140).join("");
}

/** The meta line's second half of a class card. */
export function classStatus(openNow: number, assignmentCount: number): string {
    if (openNow > 0) return `${openNow} open`;
    return assignmentCount > 0 ? "Closed" : "No assignments";
}

const WEEKDAY_NAMES = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];
const MONTH_NAMES = [
    "January",
    "February",
    "March",
    "April",
    "May",
    "June",
    "July",
    "August",
    "September",
    "October",
    "November",
    "December",
];

/** Today as "Monday · December 14, 2026". */
export function kickerDate(at: Date): string {
    return `${WEEKDAY_NAMES[at.getDay()]} · ${MONTH_NAMES[at.getMonth()]} ${at.getDate()}, ${at.getFullYear()}`;
}

/** "Good morning, Ada Lovelace." or "Good evening." */
export function greeting(at: Date, name: string): string {
    const hour = at.getHours();
    const words = hour < 12 ? "Good morning" : hour < 18 ? "Good afternoon" : "Good evening";
    return name ? `${words}, ${name}.` : `${words}.`;
}

/** "Biology (BIO-1234)", the class's line in the memberships list. */
export function membershipLine(membership: Membership): string {
    return `${membership.classroom_name ?? ""} (${membership.join_code ?? ""})`;
}

/** The position of a row as two digits from "01". */
export function orderText(index: number): string {
    return pad2(index + 1);
}
