import assert from "node:assert/strict";
import { test } from "node:test";
import { JSDOM } from "jsdom";
import { anchorAnnotations, type FeedbackAnnotation } from "../src/feedback/model";
import { renderFeedbackPanel, type FeedbackPanelState } from "../src/feedback/panel";

const dom = new JSDOM("<!doctype html><div id='panel' class='is-hidden'></div>");
(globalThis as unknown as { document: Document }).document = dom.window.document;
const panel = dom.window.document.getElementById("panel") as HTMLElement;

function render(assignment: unknown, text = "", state: Partial<FeedbackPanelState> = {}) {
    const synced: FeedbackAnnotation[][] = [];
    renderFeedbackPanel(
        panel,
        { assignment, feedbackExpanded: false, resolvedFeedbackAnnotationKeys: new Set(), ...state },
        {
            syncEditorAnnotations: (open) => {
                synced.push(open);
                return anchorAnnotations(open, text);
            },
            currentPlainText: () => text,
        },
    );
    return synced;
}

const texts = (selector: string) => [...panel.querySelectorAll(selector)].map((node) => node.textContent);

test("a grade alone: 'Teacher feedback' with the mark and the collapsed toggle", () => {
    render({ id: "a", student_feedback: { grade_label: "B+", grade_score: "87" } });
    assert.equal(panel.classList.contains("is-hidden"), false);
    assert.deepEqual(texts(".assignment-feedback-title"), ["Teacher feedback"]);
    assert.deepEqual(texts(".assignment-feedback-label"), ["Teacher mark"]);
    assert.deepEqual(texts(".assignment-feedback-text"), ["B+ 87"]);
    assert.deepEqual(texts("[data-feedback-toggle]"), ["Show feedback"]);
    assert.equal(panel.querySelector("[data-feedback-toggle]")?.getAttribute("aria-expanded"), "false");
});

test("a rubric shown without feedback: points, and a marked score against the criterion's points", () => {
    const rubric = [{ id: "thesis", title: "Thesis", description: "Claim", points: 4 }];
    const policy = { show_rubric_to_student: true };
    render({ id: "a", rubric, policy }, "", { feedbackExpanded: true });
    assert.deepEqual(texts(".assignment-feedback-title"), ["Assignment rubric"]);
    assert.deepEqual(texts("[data-feedback-toggle]"), ["Hide rubric"]);
    assert.ok(panel.classList.contains("is-expanded"));
    assert.match(panel.querySelector(".assignment-feedback-rubric")?.textContent ?? "", /Points 4/);
    render({ id: "a", rubric, policy, student_feedback: { rubric_scores: { thesis: 3 } } });
    assert.match(panel.querySelector(".assignment-feedback-rubric")?.textContent ?? "", /Marked score 3\/4/);
});

test("teacher texts are shown as text, never as markup", () => {
    const hostile = `<img src=x onerror="alert(1)"><b>bold</b>`;
    const text = `Intro ${hostile} end`;
    render(
        {
            id: "a",
            rubric: [{ id: "c", title: hostile, description: hostile }],
            policy: { show_rubric_to_student: true },
            student_feedback: {
                teacher_comment: hostile,
                inline_annotations: [{ id: "n", start: 6, end: 6 + hostile.length, quote: hostile, note: hostile, replacement: hostile }],
            },
        },
        text,
    );
    assert.equal(panel.querySelectorAll("img").length, 0);
    assert.equal(panel.querySelectorAll("b").length, 0);
    assert.ok((panel.textContent ?? "").includes(hostile));
});

test("inline notes: highlights in the annotated draft, markers for collapsed ones, resolved ones left out", () => {
    const text = "The cat sat on the mat.";
    const assignment = {
        id: "a",
        student_feedback: {
            inline_annotations: [
                { id: "n1", start: 4, end: 7, quote: "cat", note: "Which cat?" },
                { id: "n2", type: "suggestion", start: 4, end: 14, quote: "cat sat on", replacement: "dog" },
                { id: "n3", start: 900, end: 990, quote: "gone", note: "Past the end" },
                { id: "n4", start: 19, end: 22, quote: "mat", note: "Resolved already" },
            ],
        },
    };
    const synced = render(assignment, text, { resolvedFeedbackAnnotationKeys: new Set(["id:n4"]) });
    assert.deepEqual(
        synced[0].map((a) => a.id),
        ["n1", "n2", "n3"],
    );
    assert.deepEqual(texts("mark"), ["cat", " sat on"], "overlapping notes never repeat text");
    assert.equal(panel.querySelectorAll(".assignment-feedback-anchor-marker").length, 1);
    assert.equal(panel.querySelector(".assignment-feedback-draft")?.textContent, text);
    assert.deepEqual(
        [...panel.querySelectorAll("[data-feedback-resolve]")].map((b) => b.getAttribute("data-feedback-resolve")),
        ["id:n1", "id:n2", "id:n3"],
    );
    assert.deepEqual(texts(".assignment-feedback-replacement"), ["Suggested replacement dog"]);
});

test("nothing to show, or no assignment: the panel is emptied and hidden and the editor gets no notes", () => {
    for (const assignment of [null, { id: "a" }, { id: "a", student_feedback: { inline_annotations: [{ id: "x" }] } }]) {
        const synced = render(assignment, "text");
        assert.ok(panel.classList.contains("is-hidden"));
        assert.equal(panel.childNodes.length, 0);
        assert.deepEqual(synced.at(-1), []);
    }
});
