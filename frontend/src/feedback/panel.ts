// The feedback panel above the editor: the teacher's mark and comment, the revision flag,
// the annotated draft, the rubric and the inline notes with their "Resolve" buttons.
// Everything from the teacher reaches the page as text nodes.
import type { EditorAnnotation } from "../editor/annotations";
import {
    annotationResolveKey,
    annotationStatusLabel,
    buildFeedbackModel,
    openAnnotations,
    scoreForCriterion,
    scoreText,
    type FeedbackAnnotation,
    type FeedbackModel,
} from "./model";

export interface FeedbackPanelState {
    assignment: unknown;
    feedbackExpanded: boolean;
    resolvedFeedbackAnnotationKeys: Set<string>;
}

export interface FeedbackPanelDeps {
    /** Anchors the open annotations in the editor and gives them in text order. */
    syncEditorAnnotations(open: FeedbackAnnotation[]): EditorAnnotation[];
    /** The document's plain text, the text annotation offsets count in. */
    currentPlainText(): string;
}

type Child = Node | string | null | false | undefined;

/** An element with classes, attributes and children; strings become text nodes. */
function el(tag: string, classes = "", children: Child[] = [], attributes: Record<string, string> = {}): HTMLElement {
    const node = document.createElement(tag);
    if (classes) node.className = classes;
    for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
    for (const child of children) {
        if (child === null || child === false || child === undefined) continue;
        node.append(typeof child === "string" ? document.createTextNode(child) : child);
    }
    return node;
}

function section(classes: string, heading: string, body: Child[]): HTMLElement {
    return el("section", classes, [el("h3", "assignment-feedback-label", [heading]), ...body]);
}

/** The plain text with each anchored note's stretch marked, or a marker where it collapsed. */
export function annotatedDraft(text: string, notes: readonly EditorAnnotation[]): HTMLElement {
    const body = el("div", "assignment-feedback-draft");
    let position = 0;
    for (const note of notes) {
        const start = Math.min(text.length, Math.max(position, note.start));
        const end = Math.min(text.length, Math.max(start, note.end));
        body.append(document.createTextNode(text.slice(position, start)));
        if (end === start) {
            body.append(el("span", "assignment-feedback-anchor-marker", [], { "aria-hidden": "true" }));
        } else {
            const kind = note.type === "suggestion" ? "suggestion" : "comment";
            const classes = ["assignment-feedback-highlight", `assignment-feedback-highlight-${kind}`];
            if (note.stale) classes.push("assignment-feedback-highlight-stale");
            body.append(el("mark", classes.join(" "), [text.slice(start, end)]));
        }
        position = Math.max(position, end);
    }
    body.append(document.createTextNode(text.slice(position)));
    return body;
}

function rubricArticles(model: FeedbackModel): HTMLElement[] {
    const article = (children: Child[]) =>
        el("article", "assignment-feedback-annotation assignment-feedback-rubric", children);
    if (model.rubricCriteria.length > 0) {
        return model.rubricCriteria.map((criterion) => {
            const score = scoreForCriterion(model.rubricScores, criterion);
            const marked = score ? scoreText(score, criterion) : "";
            return article([
                criterion.label && el("strong", "", [criterion.label]),
                criterion.description && el("p", "", [criterion.description]),
                marked ? el("p", "", [`Marked score ${marked}`]) : el("p", "", [`Points ${criterion.points}`]),
            ]);
        });
    }
    return model.rubricScores.map((score) =>
        article([score.label && el("strong", "", [score.label]), el("p", "", [`Marked score ${scoreText(score)}`])]),
    );
}

function noteArticle(note: EditorAnnotation): HTMLElement {
    const kind = note.type === "suggestion" ? "suggestion" : "comment";
    const resolve = el("button", "assignment-feedback-resolve", ["Resolve"], {
        type: "button",
        "data-feedback-resolve": note.resolveKey ?? annotationResolveKey(note as never),
    });
    return el("article", `assignment-feedback-annotation assignment-feedback-annotation-${kind}`, [
        note.quote && el("blockquote", "assignment-feedback-quote", [note.quote]),
        el("div", "assignment-feedback-annotation-head", [el("span", "", [annotationStatusLabel(note)]), resolve]),
        note.note && el("p", "", [note.note]),
        note.replacement &&
            el("p", "assignment-feedback-replacement", [el("span", "", ["Suggested replacement "]), note.replacement]),
    ]);
}

function hide(panel: HTMLElement): void {
    panel.replaceChildren();
    panel.classList.add("is-hidden");
    panel.classList.remove("is-expanded");
}

/** Draws the panel from the open assignment; hidden when there is nothing to show. */
export function renderFeedbackPanel(panel: HTMLElement, state: FeedbackPanelState, deps: FeedbackPanelDeps): void {
    if (!state.assignment) {
        deps.syncEditorAnnotations([]);
        hide(panel);
        return;
    }
    const model = buildFeedbackModel(state.assignment);
    if (!model.visible) {
        deps.syncEditorAnnotations([]);
        hide(panel);
        return;
    }
    const notes = deps.syncEditorAnnotations(openAnnotations(model.annotations, state.resolvedFeedbackAnnotationKeys));
    const text = deps.currentPlainText();
    const flag = model.returnedForRevision ? el("span", "assignment-feedback-flag", ["Revision requested"]) : null;
    const sections = model.sections.map((s) =>
        el("div", "assignment-feedback-block", [
            el("h3", "assignment-feedback-label", [s.label]),
            el("p", "assignment-feedback-text", [s.text]),
        ]),
    );
    const draft =
        text.trim() !== "" && notes.length > 0
            ? section("assignment-feedback-annotations", "Annotated draft", [annotatedDraft(text, notes)])
            : null;
    const articles = rubricArticles(model);
    const rubric =
        articles.length > 0
            ? section("assignment-feedback-rubric-list", "Assignment rubric", [
                  el("div", "assignment-feedback-annotation-list", articles),
              ])
            : null;
    const inline =
        notes.length > 0
            ? section("assignment-feedback-notes", "Inline notes", [
                  el("div", "assignment-feedback-annotation-list", notes.map(noteArticle)),
              ])
            : null;
    if (sections.length === 0 && !draft && !rubric && !inline && !flag) {
        deps.syncEditorAnnotations([]);
        hide(panel);
        return;
    }
    const title = sections.length > 0 || notes.length > 0 || flag ? "Teacher feedback" : "Assignment rubric";
    const expanded = state.feedbackExpanded;
    const toggleText =
        title === "Assignment rubric" ? (expanded ? "Hide rubric" : "See rubric") : expanded ? "Hide feedback" : "Show feedback";
    const toggle = el("button", "assignment-feedback-toggle button-secondary small-button", [toggleText], {
        type: "button",
        "data-feedback-toggle": "",
        "aria-expanded": expanded ? "true" : "false",
    });
    panel.replaceChildren(
        el("header", "assignment-feedback-header", [
            el("h2", "assignment-feedback-title", [title]),
            el("div", "assignment-feedback-actions", [flag, toggle]),
        ]),
        el("div", "assignment-feedback-details", [
            sections.length > 0 && el("div", "assignment-feedback-grid", sections),
            draft,
            rubric,
            inline,
        ]),
    );
    panel.classList.remove("is-hidden");
    panel.classList.toggle("is-expanded", expanded);
}
