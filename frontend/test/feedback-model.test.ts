import assert from "node:assert/strict";
import { test } from "node:test";
import {
    anchorAnnotation,
    anchorAnnotations,
    annotationResolveKey,
    annotationStatusLabel,
    buildFeedbackModel,
    findContextAnchor,
    openAnnotations,
    scoreForCriterion,
    scoreText,
    type FeedbackAnnotation,
} from "../src/feedback/model";
import { readSupportForm, supportBody, supportMailtoUrl } from "../src/feedback/support";

function annotation(overrides: Partial<FeedbackAnnotation> = {}): FeedbackAnnotation {
    const base: FeedbackAnnotation = {
        id: "a1",
        type: "comment",
        start: 0,
        end: 0,
        originalStart: 0,
        originalEnd: 0,
        quote: "",
        note: "note",
        replacement: "",
        contextBefore: "",
        contextAfter: "",
        resolved_by_student: false,
        resolvedAt: null,
        resolvedBy: "",
        resolveKey: "",
    };
    return { ...base, ...overrides };
}

test("resolve keys: by id when there is one, else by the annotation's original place and words", () => {
    const cases: Array<[Record<string, unknown>, string]> = [
        [{ id: "  n7 ", start: 3 }, "id:n7"],
        [{ type: "comment", original_start: 10, original_end: 20, quote: "x", note: "y" }, "inline:comment:10:20:x:y:"],
        [{ type: "suggestion", start: 4, quote: " q ", replacement: "r" }, "inline:suggestion:4:4:q::r"],
        [{ type: "odd", start: -5, end: "7" }, "inline:comment:0:0:::"],
        [{ originalStart: 2, originalEnd: 9, quote: "w" }, "inline:comment:2:9:w::"],
    ];
    for (const [raw, key] of cases) assert.equal(annotationResolveKey(raw), key, JSON.stringify(raw));
});

test("the feedback model: mark and comment sections, rubric criteria and scores, annotations", () => {
    const model = buildFeedbackModel({
        policy: { show_rubric_to_student: true },
        rubric: [
            { id: "rubric_thesis", title: "Thesis", description: "A clear claim", points: 4 },
            { id: "", title: "rubric_1", description: "Evidence", points: 0 },
            { title: "  ", description: " " },
        ],
        student_feedback: {
            grade_label: " B+ ",
            grade_score: 87,
            teacher_comment: "  Good start. ",
            rubric_scores: { "rubric:thesis": 3, "rubric:zz": "2", " ": 1, none: "" },
            inline_annotations: [
                { id: "x", start: 1, end: 4, quote: "abc", context_before: "b".repeat(30), context_after: "a".repeat(30) },
                { quote: " ", note: "", replacement: "" },
                "not an object",
            ],
        },
    });
    assert.deepEqual(model.sections, [
        { label: "Teacher mark", text: "B+ 87" },
        { label: "Teacher comment", text: "Good start." },
    ]);
    assert.deepEqual(
        model.rubricCriteria.map((c) => [c.id, c.label, c.points]),
        [
            ["rubric_thesis", "Thesis", 4],
            ["rubric_1", "Criterion 2", 1],
        ],
    );
    assert.deepEqual(
        model.rubricScores.map((s) => [s.id, s.label, s.score, s.points]),
        [
            ["rubric:thesis", "Thesis", "3", 4],
            ["rubric:zz", "Rubric criterion", "2", null],
        ],
    );
    assert.equal(model.annotations.length, 1);
    assert.equal(model.annotations[0].contextBefore.length, 24);
    assert.equal(model.annotations[0].contextAfter.length, 24);
    assert.equal(model.visible, true);
    assert.equal(scoreText(model.rubricScores[0]), "3/4");
    assert.equal(scoreForCriterion(model.rubricScores, model.rubricCriteria[0])?.id, "rubric:thesis");
});

test("a rubric hidden from the student shows nothing without feedback; scores still find criteria", () => {
    const rubric = [{ id: "c1", title: "Style", points: 2 }];
    assert.equal(buildFeedbackModel({ rubric, policy: { show_rubric_to_student: false } }).visible, false);
    const withScore = buildFeedbackModel({ rubric, student_feedback: { rubric_scores: { style: 2 } } });
    assert.deepEqual(withScore.rubricCriteria, []);
    assert.equal(withScore.rubricScores[0].label, "Style");
    assert.equal(buildFeedbackModel({ student_feedback: { returned_for_revision: true } }).visible, true);
    assert.equal(buildFeedbackModel(null).visible, false);
});

test("open annotations leave out those resolved at the backend or in this page", () => {
    const list = [
        annotation({ id: "a", resolved_by_student: true }),
        annotation({ id: "b" }),
        annotation({ id: "c" }),
        annotation({ id: "c", note: "same id" }),
    ];
    assert.deepEqual(
        openAnnotations(list, new Set(["id:c"])).map((a) => a.id),
        ["b"],
    );
});

test("anchoring: exact, by quote, ambiguous, by context, orphaned", () => {
    type Case = [string, string, Partial<FeedbackAnnotation>, string, number, number, boolean];
    const cases: Case[] = [
        ["offsets still cover the quote", "The cat sat.", { start: 4, end: 7, quote: "cat" }, "exact", 4, 7, false],
        ["no quote: the offsets' text", "The cat sat.", { start: 4, end: 7 }, "exact", 4, 7, false],
        ["moved, found once by quote", "Well, the cat sat.", { start: 4, end: 7, quote: "cat" }, "quote", 10, 13, false],
        [
            "two equal places",
            "the cat and the cat",
            { start: 50, end: 57, originalStart: 500, quote: "the cat" },
            "ambiguous",
            19,
            19,
            true,
        ],
        [
            "context decides between two places",
            "the cat and the cat",
            { start: 50, end: 57, originalStart: 500, quote: "the cat", contextBefore: "and " },
            "quote",
            12,
            19,
            false,
        ],
        [
            "quote gone, contexts remain",
            "I think it is true",
            { start: 40, end: 45, originalStart: 8, originalEnd: 13, quote: "this", contextBefore: "I think ", contextAfter: " is true" },
            "context",
            8,
            10,
            true,
        ],
        [
            "nothing to find",
            "Short.",
            { start: 40, end: 45, originalStart: 40, originalEnd: 45, quote: "gone", contextBefore: "zzz" },
            "orphaned",
            6,
            6,
            true,
        ],
    ];
    for (const [name, text, overrides, status, start, end, stale] of cases) {
        const anchored = anchorAnnotation(annotation(overrides), text);
        assert.deepEqual(
            [anchored.anchorStatus, anchored.start, anchored.end, anchored.stale],
            [status, start, end, stale],
            name,
        );
    }
    assert.equal(annotationStatusLabel({ anchorStatus: "ambiguous" }), "Multiple matching passages need review");
    assert.equal(annotationStatusLabel({ anchorStatus: "weird", stale: true }), "Anchor drifted after new writing");
});

test("context search stays linear on short repeated contexts and takes the nearest stretch", () => {
    const text = "a ".repeat(20000);
    const a = annotation({ quote: "missing", originalStart: 10, originalEnd: 14, contextBefore: "a", contextAfter: " " });
    const started = performance.now();
    const found = findContextAnchor(text, a);
    assert.ok(performance.now() - started < 2000, "the search must not try every pair of occurrences");
    assert.deepEqual(found, { start: 9, end: 9 });
});

test("anchorAnnotations orders by place; offsets far past the end of a short text fall back to its end", () => {
    const list = anchorAnnotations(
        [
            annotation({ id: "b", start: 5, end: 9, quote: "four" }),
            annotation({ id: "a", start: 0, end: 3, quote: "one" }),
            annotation({ id: "z", start: 9000, end: 9100, originalStart: 9000, originalEnd: 9100, quote: "far away" }),
        ],
        "one two four",
    );
    assert.deepEqual(
        list.map((a) => [a.id, a.anchorStatus]),
        [
            ["a", "exact"],
            ["b", "quote"],
            ["z", "context"],
        ],
    );
    assert.deepEqual([list[2].start, list[2].end, list[2].stale], [12, 12, true]);
});

test("the support e-mail: body lines, subject and percent-encoding", () => {
    const form = readSupportForm({ category: "", subject: " Lost text ", message: "It vanished & 100% gone\nreally", replyTo: "" });
    const context = { student: "Ada Lovelace", className: "", assignmentTitle: "", assignmentId: "", view: "launcher" as const };
    assert.equal(
        supportBody(form, context),
        [
            "It vanished & 100% gone\nreally",
            "",
            "---",
            "Category: Student feedback",
            "Student: Ada Lovelace",
            "View: launcher",
            "Class: None selected",
            "Assignment: None selected",
            "Assignment ID: None",
            "Reply-to: Not provided",
        ].join("\n"),
    );
    const url = supportMailtoUrl("help@school.example", form, context);
    assert.ok(url.startsWith("mailto:help@school.example?subject=%5BInkwarden%20Student%5D%20Student%20feedback%3A%20Lost%20text&body="));
    const body = new URLSearchParams(url.slice(url.indexOf("?") + 1)).get("body");
    assert.equal(body, supportBody(form, context));
    assert.ok(!url.slice(url.indexOf("&body=") + 6).includes("&"), "an ampersand in the message is encoded");
});
