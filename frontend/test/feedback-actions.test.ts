import assert from "node:assert/strict";
import { test } from "node:test";
import {
    clearAnsweredFeedbackRequest,
    feedbackButtonView,
    readResolvedKeys,
    requestFeedback,
    resolveFeedbackAnnotation,
    type FeedbackDeps,
    type FeedbackState,
} from "../src/feedback/actions";

function memoryStorage(initial: Record<string, string> = {}) {
    const items = new Map(Object.entries(initial));
    return {
        items,
        getItem: (key: string) => items.get(key) ?? null,
        setItem: (key: string, value: string) => void items.set(key, value),
    };
}

function setup(answers: Record<string, (args: Record<string, unknown>) => unknown> = {}, promptAnswer: string | null = "") {
    const state: FeedbackState = {
        assignment: { id: "a1", title: "Essay" },
        bootstrap: { assignments: [{ id: "a1" }] },
        resolvedFeedbackAnnotationKeys: new Set(),
        feedbackAnnotationFingerprint: "old",
        feedbackExpanded: false,
    };
    const calls: Array<[string, Record<string, unknown>]> = [];
    const events: string[] = [];
    const storage = memoryStorage();
    const deps: FeedbackDeps = {
        state,
        storage,
        invoke: async (command, args) => {
            calls.push([command, args]);
            const answer = answers[command];
            if (!answer) throw `unknown command ${command}`;
            return answer(args);
        },
        log: (event) => void events.push(`log:${event}`),
        studentName: () => "Ada Lovelace",
        studentKey: () => "ada lovelace",
        wallNow: () => new Date("2026-12-16T10:00:00Z"),
        alert: (message) => void events.push(`alert:${message}`),
        prompt: () => promptAnswer,
        setSaveStatus: (text) => void events.push(`status:${text}`),
        renderPanel: () => void events.push("panel"),
        renderHeader: () => void events.push("header"),
        focusEditor: () => undefined,
        refreshActiveAssignment: async () => undefined,
        applyBootstrap: (payload) => void (state.bootstrap = payload as FeedbackState["bootstrap"]),
    };
    return { state, deps, calls, events, storage };
}

test("resolving stores the sorted keys per assignment and student and keeps them when the core fails", async () => {
    const { state, deps, calls, events, storage } = setup();
    await resolveFeedbackAnnotation(deps, " id:b ");
    await resolveFeedbackAnnotation(deps, "id:a");
    await resolveFeedbackAnnotation(deps, "   ");
    const key = "inkwarden-feedback-resolved:a1:ada lovelace";
    assert.equal(storage.items.get(key), '["id:a","id:b"]');
    assert.deepEqual([...readResolvedKeys(storage, key)].sort(), ["id:a", "id:b"]);
    assert.equal(state.feedbackAnnotationFingerprint, "");
    assert.deepEqual(calls[0], [
        "resolve_feedback_annotation",
        { request: { assignment_id: "a1", student_name: "Ada Lovelace", annotation_key: "id:b" } },
    ]);
    assert.equal(calls.length, 2);
    assert.equal(events.filter((e) => e === "log:feedback.resolve.syncFailed").length, 2);
});

test("stored resolved keys: bad JSON, non-arrays and unusable storage give an empty set", () => {
    const cases: Array<[string | null, string[]]> = [
        ['["x","",3]', ["x", "3"]],
        ["{not json", []],
        ['{"a":1}', []],
        [null, []],
    ];
    for (const [stored, keys] of cases) {
        const storage = memoryStorage(stored === null ? {} : { k: stored });
        assert.deepEqual([...readResolvedKeys(storage, "k")], keys, String(stored));
    }
    const broken = { getItem: () => { throw new Error("denied"); }, setItem: () => undefined };
    assert.deepEqual([...readResolvedKeys(broken, "k")], []);
});

test("a feedback request: cancelled prompt sends an empty note, the button changes, a second click does nothing", async () => {
    let release: (value: unknown) => void = () => undefined;
    const { state, deps, calls } = setup(
        { request_assignment_feedback: () => new Promise((resolve) => (release = resolve)) },
        null,
    );
    const first = requestFeedback(deps);
    assert.deepEqual(feedbackButtonView(state.assignment).text, "Feedback requested");
    await requestFeedback(deps); // already requested in the page: refused with an alert, no call
    assert.equal(calls.length, 1);
    assert.deepEqual(calls[0][1], { request: { assignment_id: "a1", student_name: "Ada Lovelace", note: "" } });
    release({ assignments: [{ id: "a1", student_feedback_request: { requested_at: "2026-12-16T10:00:00Z" } }] });
    await first;
    assert.equal(state.bootstrap?.assignments[0].student_feedback_request !== undefined, true);
});

test("a failed feedback request is undone and the student told", async () => {
    const { state, deps, events } = setup({
        request_assignment_feedback: () => {
            throw "request feedback failed: 500 Internal Server Error";
        },
    });
    await requestFeedback(deps);
    assert.equal(state.assignment?.student_feedback_request, null);
    assert.ok(events.includes("alert:Could not request feedback: request feedback failed: 500 Internal Server Error"));
    assert.equal(feedbackButtonView(state.assignment).text, "Request feedback");
});

test("writing after a request clears it; writing before it or an unreadable time does not", () => {
    const cases: Array<[string, string | number, boolean]> = [
        ["2026-12-16T10:00:00Z", "2026-12-16T10:05:00Z", true],
        ["2026-12-16T10:00:00Z", "2026-12-16T09:59:00Z", false],
        ["not a time", "2026-12-16T10:05:00Z", false],
        ["2026-12-16T10:00:00Z", "garbage", false],
    ];
    for (const [requestedAt, activity, cleared] of cases) {
        const { state, deps } = setup();
        state.assignment!.student_feedback_request = { requested_at: requestedAt };
        clearAnsweredFeedbackRequest(deps, "a1", activity);
        assert.equal(state.assignment!.student_feedback_request === null, cleared, `${requestedAt} / ${activity}`);
    }
});
