import assert from "node:assert/strict";
import { test } from "node:test";
import { escapeHtml, normaliseName, studentKey, studentName } from "../src/text";

test("escapeHtml escapes the five markup characters and nothing else", () => {
    assert.equal(escapeHtml(`<a href="x">Tom & Jerry's</a>`), "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;");
    assert.equal(escapeHtml("Zoë · 5 > 3?"), "Zoë · 5 &gt; 3?");
    assert.equal(escapeHtml(null), "");
});

test("a name of 'student' in any case counts as no name; white space collapses", () => {
    const cases: Array<[unknown, string]> = [
        ["  Ada \t  Lovelace\n", "Ada Lovelace"],
        ["Student", ""],
        [" STUDENT ", ""],
        ["Students", "Students"],
        [null, ""],
    ];
    for (const [value, name] of cases) assert.equal(normaliseName(value), name, String(value));
});

test("the student name comes from the selected class, the first membership, the field, or 'Student'", () => {
    const memberships = [
        { classroom_id: "c1", student_name: "Ada  Lovelace" },
        { classroom_id: "c2", student_name: "student" },
    ];
    const cases: Array<[typeof memberships, string, string, string]> = [
        [memberships, "", "Typed Name", "Ada Lovelace"],
        [memberships, "c1", "", "Ada Lovelace"],
        [memberships, "c2", "Grace Hopper", "Grace Hopper"], // "student" counts as no name
        [memberships, "c2", " ", "Student"],
        [memberships, "missing", "Grace  Hopper", "Grace Hopper"],
        [[], "", "", "Student"],
    ];
    for (const [list, selected, typed, expected] of cases) {
        assert.equal(studentName(list, selected, typed), expected, `${selected}/${typed}`);
    }
    assert.equal(studentName([], "", "", false), "");
    assert.equal(studentKey(" Ada Lovelace "), "ada lovelace");
    assert.equal(studentKey(""), "student");
});
