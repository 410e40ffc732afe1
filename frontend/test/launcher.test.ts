import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { installLauncher } from "../src/launcher";
import type { Assignment, BootstrapPayload } from "../src/state";
import { settle, testPage, type TestPage } from "./page-fixture";

// The page's clock reads Monday 2026-12-14, 09:00 local time.
const everyMonday = [{ label: "w", days: { monday: true }, start_hour: 8, start_minute: 0, end_hour: 10, end_minute: 0 }];
const never = [{ label: "w", days: { sunday: true }, start_hour: 8, start_minute: 0, end_hour: 9, end_minute: 0 }];

function bootstrap(assignments: Assignment[] = [], names = ["Ada Lovelace"]): BootstrapPayload {
    return {
        memberships: names.map((name, i) => ({
            classroom_id: `c${i + 1}`,
            classroom_name: i === 0 ? "Biology <b>7</b>" : `Class ${i + 1}`,
            join_code: `CODE-${i + 1}`,
            student_name: name,
        })),
        assignments,
    };
}

const rows: Assignment[] = [
    { id: "open", title: "<img src=x onerror=alert(1)>", classroom_id: "c1", prompt: "Write. Then more.", windows: everyMonday },
    { id: "closed", title: "Closed one", classroom_id: "c1", course: "English", windows: never },
    { id: "revoked", title: "Revoked", classroom_id: "c1", windows: everyMonday, access_revoked: true },
    {
        id: "asked",
        title: "Asked",
        classroom_id: "c1",
        windows: never,
        student_access_request: { student_name: "Ada Lovelace", requested_at: "2026-12-14T08:00:00Z", note: "" },
    },
];

function launcherPage(held: BootstrapPayload | null, answers: TestPage["answers"] = {}) {
    const fixture = testPage(answers);
    fixture.page.state.bootstrap = held;
    const launcher = installLauncher(fixture.page);
    fixture.page.actions.renderLauncher = launcher.renderLauncher;
    const doc = fixture.dom.window.document;
    const q = (css: string) => doc.querySelector<HTMLElement>(css);
    const texts = (css: string) => [...doc.querySelectorAll(css)].map((e) => e.textContent);
    const click = (css: string) => q(css)!.dispatchEvent(new fixture.dom.window.MouseEvent("click", { bubbles: true }));
    return { ...fixture, launcher, doc, q, texts, click };
}

describe("launcher screens", () => {
    test("no class yet: the empty text, the greeting without a name, and the classes screen", () => {
        const { launcher, q, texts, doc } = launcherPage({ memberships: [], assignments: [] });
        launcher.renderLauncher();
        assert.deepEqual(texts("#classroom-list .selection-empty"), ["You have not joined any classes yet."]);
        assert.equal(q("#classroom-count")?.textContent, "0 enrolled");
        assert.equal(q("#launcher-kicker")?.textContent, "Monday · December 14, 2026");
        assert.equal(q("#launcher-heading")?.textContent, "Good morning.");
        assert.equal(q("#launcher-subhead")?.textContent, "Pick a class to see what's open.");
        assert.equal(doc.body.dataset.appView, "classes");
        assert.equal(q("#assignment-stage")?.classList.contains("is-hidden"), true);
        assert.equal(q("#leave-class-button")?.classList.contains("is-hidden"), true);
    });

    test("a class card and its assignment rows, with data shown as text and the right labels", () => {
        const { launcher, q, texts, doc, click, page } = launcherPage(bootstrap(rows));
        launcher.renderLauncher();
        assert.equal(q("#launcher-heading")?.textContent, "Good morning, Ada Lovelace.");
        assert.equal((q("#student-name") as HTMLInputElement).readOnly, true);
        assert.deepEqual(texts(".selection-card-button .selection-title"), ["Biology <b>7</b>"]);
        assert.equal(doc.querySelector(".selection-card-button b"), null, "no markup from data");
        assert.deepEqual(texts(".selection-meta-spread span"), ["CODE-1", "1 open"]);
        assert.deepEqual(texts("#memberships-launcher div"), ["Biology <b>7</b> (CODE-1)"]);

        click("[data-classroom-select='c1']");
        assert.equal(doc.body.dataset.appView, "assignments");
        assert.equal(q("#launcher-heading")?.textContent, "Biology <b>7</b>");
        assert.equal(q("#launcher-kicker")?.classList.contains("is-hidden"), true);
        assert.equal(q("#classroom-stage")?.classList.contains("is-hidden"), true);
        assert.equal(q("#assignment-stage-summary")?.textContent, "Choose one below");
        assert.equal(doc.querySelector("#assignment-list img"), null, "a title holding markup stays text");
        assert.deepEqual(texts(".assignment-order"), ["01", "02", "03", "04"]);
        assert.deepEqual(texts(".assignment-open-pill"), ["Start", "Closed", "Approval needed", "Requested"]);
        assert.deepEqual(texts(".assignment-row-main .selection-meta"), ["Write.", "English", "", ""]);
        const buttons = [...doc.querySelectorAll<HTMLButtonElement>(".selection-card-assignment")];
        assert.deepEqual(buttons.map((b) => b.disabled), [false, true, true, true]);
        assert.deepEqual(
            buttons.map((b) => [b.getAttribute("aria-label"), b.dataset.tooltip, b.getAttribute("title")]),
            [
                ["Open <img src=x onerror=alert(1)>", "open <img src=x onerror=alert(1)>", null],
                ["This assignment is not open right now.", "assignment closed", null],
                ["This assignment is not open right now.", "assignment closed", null],
                ["This assignment is not open right now.", "request pending", null],
            ],
        );
        assert.deepEqual(texts(".assignment-request-button"), ["Request access", "Request access", "Request sent"]);
        assert.deepEqual(texts(".assignment-request-meta"), ["Teacher has your request."]);

        // A redraw from the same data keeps the rows (and a press on one); changed data redraws.
        const first = q("[data-assignment-open='open']");
        launcher.renderLauncher();
        assert.equal(q("[data-assignment-open='open']"), first);
        page.state.bootstrap = bootstrap(rows.map((a) => (a.id === "open" ? { ...a, title: "Renamed" } : a)));
        launcher.renderLauncher();
        assert.notEqual(q("[data-assignment-open='open']"), first);
        assert.equal(texts(".assignment-row-main .selection-title")[0], "Renamed");
    });

    test("a class without assignments, and back to all classes", () => {
        const { launcher, q, texts, page, click } = launcherPage(bootstrap([], ["Ada Lovelace", "Ada Lovelace"]));
        launcher.renderLauncher();
        assert.deepEqual(texts(".selection-status"), ["No assignments", "No assignments"]);
        click("[data-classroom-select='c2']");
        assert.equal(q("#assignment-stage-summary")?.textContent, "Waiting for your teacher");
        assert.deepEqual(texts("#assignment-list .selection-empty"), ["No assignments are available in this class yet."]);
        click("#change-class-button");
        assert.equal(page.state.selectedClassroomId, "");
        assert.equal(page.state.assignmentNavigationToken, 1);
        assert.equal(texts(".selection-card-button").length, 2);
    });
});

describe("joining", () => {
    test("the code and the name are checked before anything is sent", async () => {
        const cases: Array<[BootstrapPayload, string, string, string]> = [
            [bootstrap([], []), "", "Ada Lovelace", "Please enter a classroom code"],
            [bootstrap([], []), "BIO-1", "  ", "Please enter your name"],
            [bootstrap([], []), "BIO-1", "Ada", "Please enter your first and last name"],
        ];
        for (const [held, code, name, message] of cases) {
            const { launcher, q, alerts, calls } = launcherPage(held);
            launcher.renderLauncher();
            (q("#join-code") as HTMLInputElement).value = code;
            (q("#student-name") as HTMLInputElement).value = name;
            await launcher.join();
            assert.deepEqual(alerts, [message]);
            assert.deepEqual(calls, []);
        }
    });

    test("a join sends the trimmed code and collapsed name after two frames, then draws the answer", async () => {
        const answer = bootstrap([], ["Ada Lovelace"]);
        const { launcher, q, calls, clock, texts } = launcherPage(bootstrap([], []), { join_classroom: () => answer });
        launcher.renderLauncher();
        (q("#join-code") as HTMLInputElement).value = "  bio-1 ";
        (q("#student-name") as HTMLInputElement).value = " Ada   Lovelace ";
        const joining = launcher.join();
        assert.equal(q("#join-button")?.textContent, "Joining...");
        assert.equal((q("#join-button") as HTMLButtonElement).disabled, true);
        await settle();
        assert.deepEqual(calls, [], "waits for two animation frames");
        clock.advance(40);
        await joining;
        assert.deepEqual(calls, [{ command: "join_classroom", args: { request: { code: "bio-1", student_name: "Ada Lovelace" } } }]);
        assert.equal((q("#join-code") as HTMLInputElement).value, "");
        assert.equal(q("#join-button")?.textContent, "Join");
        assert.equal((q("#join-button") as HTMLButtonElement).disabled, false);
        assert.deepEqual(texts(".selection-title"), ["Biology <b>7</b>"]);
    });

    test("with a membership the membership's name is used; a refused join is shown and the button restored", async () => {
        const { launcher, q, calls, clock, alerts } = launcherPage(bootstrap([], ["Grace Hopper"]), {
            join_classroom: () => {
                throw "student config request failed: 404 Not Found";
            },
        });
        launcher.renderLauncher();
        assert.equal((q("#student-name") as HTMLInputElement).value, "Grace Hopper");
        (q("#join-code") as HTMLInputElement).value = "X-2";
        const joining = launcher.join();
        await settle();
        clock.advance(40);
        await joining;
        assert.deepEqual((calls[0].args as { request: unknown }).request, { code: "X-2", student_name: "Grace Hopper" });
        assert.deepEqual(alerts, ["Failed to join classroom: student config request failed: 404 Not Found"]);
        assert.equal((q("#join-button") as HTMLButtonElement).disabled, false);
    });
});

describe("leaving", () => {
    test("cancel sends nothing; accept removes the class at once and takes the core's answer", async () => {
        const held = bootstrap(rows, ["Ada Lovelace", "Ada Lovelace"]);
        const { launcher, confirms, confirmAnswers, calls, page, texts } = launcherPage(held, {
            leave_classroom: () => bootstrap([], ["Ada Lovelace"]),
        });
        launcher.renderLauncher();
        confirmAnswers.push(false);
        await launcher.leave("c1");
        assert.deepEqual(confirms, ["Leave Biology <b>7</b>?"]);
        assert.deepEqual(calls, []);
        assert.equal(texts(".selection-card-button").length, 2);

        const leaving = launcher.leave("c1");
        assert.deepEqual(page.state.bootstrap?.memberships.map((m) => m.classroom_id), ["c2"], "shown at once");
        assert.equal(page.state.bootstrap?.assignments.length, 0);
        await leaving;
        assert.deepEqual(calls, [{ command: "leave_classroom", args: { request: { classroom_id: "c1" } } }]);
        assert.equal(texts(".selection-card-button").length, 1);
    });

    test("a refused leave puts the class and the selection back", async () => {
        const held = bootstrap(rows);
        const { launcher, page, alerts, click } = launcherPage(held, {
            leave_classroom: () => {
                throw "disk full";
            },
        });
        launcher.renderLauncher();
        click("[data-classroom-select='c1']");
        await launcher.leave(page.state.selectedClassroomId);
        assert.deepEqual(alerts, ["Could not leave class: disk full"]);
        assert.equal(page.state.bootstrap, held);
        assert.equal(page.state.selectedClassroomId, "c1");
    });
});

describe("access requests and opening", () => {
    test("a request is sent once, shows 'Requesting...' while in flight, then 'Request sent'", async () => {
        let release: (value: unknown) => void = () => undefined;
        const asked = structuredClone(rows);
        asked[1].student_access_request = { student_name: "Ada Lovelace", requested_at: null, note: "" };
        const { launcher, page, calls, texts, click, count } = launcherPage(bootstrap(rows), {
            request_assignment_access: () => new Promise((resolve) => (release = resolve)),
            sync_bootstrap: () => bootstrap(asked),
        });
        launcher.renderLauncher();
        click("[data-classroom-select='c1']");
        click("[data-assignment-request='closed']");
        click("[data-assignment-request='closed']");
        assert.deepEqual(texts(".assignment-request-button").slice(0, 1), ["Requesting..."]);
        assert.equal(count("request_assignment_access"), 1);
        assert.deepEqual(calls[0].args, { request: { assignment_id: "closed", student_name: "Ada Lovelace", note: "" } });
        release(bootstrap(asked));
        await settle();
        assert.equal(page.state.accessRequestsInFlight.size, 0);
        assert.deepEqual(texts(".assignment-request-button").slice(0, 1), ["Request sent"]);
        assert.deepEqual(texts(".assignment-request-meta").slice(0, 1), ["Waiting for teacher approval."]);
        assert.equal(count("sync_bootstrap"), 1, "a sync follows");
    });

    test("a failed request is shown and the button offered again", async () => {
        const { launcher, page, alerts, texts, click } = launcherPage(bootstrap(rows), {
            request_assignment_access: () => {
                throw "access request failed: 500 Internal Server Error";
            },
        });
        launcher.renderLauncher();
        click("[data-classroom-select='c1']");
        await launcher.requestAccess("closed");
        assert.deepEqual(alerts, ["Could not request access: access request failed: 500 Internal Server Error"]);
        assert.equal(page.state.accessRequestsInFlight.size, 0);
        assert.deepEqual(texts(".assignment-request-button").slice(0, 1), ["Request access"]);
    });

    test("opening: a row closed since it was drawn is refused on the page; a failed load restores the row", async () => {
        const { launcher, page, alerts, logged, clock, q, click } = launcherPage(bootstrap(rows));
        const opened: string[] = [];
        page.actions.loadAssignment = async (id) => {
            opened.push(id);
            throw "Assignment is closed right now.";
        };
        page.actions.accessMessage = () => "not open";
        launcher.renderLauncher();
        click("[data-classroom-select='c1']");
        const row = q("[data-assignment-open='open']") as HTMLButtonElement;
        await launcher.openAssignment("open", row);
        assert.deepEqual(opened, ["open"]);
        assert.deepEqual(alerts, ["Could not open this assignment right now: Assignment is closed right now."]);
        assert.equal(row.disabled, false);
        assert.equal(row.classList.contains("is-loading"), false);
        assert.equal(row.querySelector(".assignment-open-pill")?.textContent, "Start");
        assert.equal(logged.at(-1)?.event, "loadAssignment.failedFromLauncher");

        clock.advance(2 * 3600_000); // 11:00: the window has closed
        await launcher.openAssignment("open", row);
        assert.deepEqual(opened, ["open"], "the core is not asked");
        assert.deepEqual(alerts.at(-1), "not open");
        assert.deepEqual(logged.at(-1), { event: "loadAssignment.blockedClosedClient", details: { assignmentId: "open" } });
    });
});
