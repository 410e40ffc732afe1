// The teacher's feedback as the page shows it: sections, rubric criteria and scores,
// inline annotations with their resolve keys, and the anchoring of each annotation in
// the student's current text. Offsets count UTF-16 code units of the document's plain
// text, the text that live publishing sends as the current text.

export type AnnotationType = "comment" | "suggestion";

export type AnchorStatus = "exact" | "mapped" | "quote" | "context" | "ambiguous" | "orphaned";

export interface RubricCriterion {
    id: string;
    title: string;
    label: string;
    description: string;
    points: number;
}

export interface RubricScore {
    id: string;
    criterion: RubricCriterion | null;
    label: string;
    score: string;
    points: number | null;
}

export interface FeedbackSection {
    label: string;
    text: string;
}

export interface FeedbackAnnotation {
    id: string;
    type: AnnotationType;
    start: number;
    end: number;
    originalStart: number;
    originalEnd: number;
    quote: string;
    note: string;
    replacement: string;
    contextBefore: string;
    contextAfter: string;
    resolved_by_student: boolean;
    resolvedAt: string | null;
    resolvedBy: string;
    resolveKey: string;
}

export interface AnchoredAnnotation extends FeedbackAnnotation {
    stale: boolean;
    anchorStatus: AnchorStatus | string;
}

export interface FeedbackModel {
    visible: boolean;
    sections: FeedbackSection[];
    rubricCriteria: RubricCriterion[];
    rubricScores: RubricScore[];
    annotations: FeedbackAnnotation[];
    returnedForRevision: boolean;
    gradeLine: string;
}

type Raw = Record<string, unknown>;

const CONTEXT_LENGTH = 24;
const CRITERION_KEY = /^rubric[:_][a-z0-9]+$/i;

const isObject = (value: unknown): value is Raw =>
    typeof value === "object" && value !== null && !Array.isArray(value);

/** A value as trimmed text; numbers keep their written form, anything else is empty. */
export function trimmedText(value: unknown): string {
    if (typeof value === "string") return value.trim();
    if (typeof value === "number" && Number.isFinite(value)) return String(value);
    return "";
}

/** A count from data: a finite number at least `min`, else the fallback (clamped too). */
function count(value: unknown, fallback: number, min = 0): number {
    const number = typeof value === "number" && Number.isFinite(value) ? value : fallback;
    return Math.max(min, number);
}

/** The keys a criterion or a score is found under: case, separators and blanks ignored. */
export function lookupKeys(value: unknown): string[] {
    const base = trimmedText(value).toLowerCase();
    const keys = [base, base.replace(/[\s:_-]+/g, ""), base.replace(/_/g, ":"), base.replace(/:/g, "_")];
    return [...new Set(keys.filter((key) => key !== ""))];
}

function criteriaOf(rubric: unknown): RubricCriterion[] {
    if (!Array.isArray(rubric)) return [];
    const criteria: RubricCriterion[] = [];
    rubric.forEach((entry, index) => {
        const raw = isObject(entry) ? entry : {};
        const rawTitle = trimmedText(raw.title);
        const title = CRITERION_KEY.test(rawTitle) ? "" : rawTitle;
        const id = trimmedText(raw.id) || rawTitle;
        const description = trimmedText(raw.description);
        if (!id && !title && !description) return;
        const points = typeof raw.points === "number" && raw.points ? raw.points : 1;
        criteria.push({ id, title, label: title || `Criterion ${index + 1}`, description, points: Math.max(1, points) });
    });
    return criteria;
}

/** The resolve key of a raw or a normalised annotation. */
export function annotationResolveKey(annotation: Raw | FeedbackAnnotation): string {
    const a = annotation as Raw;
    const id = trimmedText(a.id);
    if (id) return `id:${id}`;
    const type = a.type === "suggestion" ? "suggestion" : "comment";
    const pick = (...values: unknown[]) => values.find((v) => typeof v === "number" && Number.isFinite(v));
    const originalStart = count(pick(a.originalStart, a.original_start, a.start), 0);
    const originalEnd = count(pick(a.originalEnd, a.original_end, a.end, a.start), 0);
    return ["inline", type, originalStart, originalEnd, trimmedText(a.quote), trimmedText(a.note), trimmedText(a.replacement)].join(
        ":",
    );
}

function normaliseFeedbackAnnotation(raw: Raw): FeedbackAnnotation | null {
    const quote = trimmedText(raw.quote);
    const note = trimmedText(raw.note);
    const replacement = trimmedText(raw.replacement);
    if (!quote && !note && !replacement) return null;
    const start = count(raw.start, 0);
    const end = count(raw.end, start);
    const originalStart = count(raw.original_start, start);
    const originalEnd = count(raw.original_end, end);
    const before = typeof raw.context_before === "string" ? raw.context_before : "";
    const after = typeof raw.context_after === "string" ? raw.context_after : "";
    return {
        id: trimmedText(raw.id),
        type: raw.type === "suggestion" ? "suggestion" : "comment",
        start,
        end,
        originalStart,
        originalEnd,
        quote,
        note,
        replacement,
        contextBefore: before.slice(Math.max(0, before.length - CONTEXT_LENGTH)),
        contextAfter: after.slice(0, CONTEXT_LENGTH),
        resolved_by_student: raw.resolved_by_student === true,
        resolvedAt: typeof raw.resolved_at === "string" ? raw.resolved_at : null,
        resolvedBy: typeof raw.resolved_by === "string" ? raw.resolved_by : "",
        resolveKey: annotationResolveKey(raw),
    };
}

/** Builds what the feedback panel and the editor show of an assignment's feedback and rubric. */
export function buildFeedbackModel(assignment: unknown): FeedbackModel {
    const a = isObject(assignment) ? assignment : {};
    const policy = isObject(a.policy) ? a.policy : {};
    const allCriteria = criteriaOf(a.rubric);
    const rubricCriteria = policy.show_rubric_to_student === true ? allCriteria : [];
    const byKey = new Map<string, RubricCriterion>();
    for (const criterion of allCriteria) {
        for (const key of [...lookupKeys(criterion.id), ...lookupKeys(criterion.title)]) {
            if (!byKey.has(key)) byKey.set(key, criterion);
        }
    }
    const feedback = a.student_feedback;
    if (!isObject(feedback)) {
        return {
            visible: rubricCriteria.length > 0,
            sections: [],
            rubricCriteria,
            rubricScores: [],
            annotations: [],
            returnedForRevision: false,
            gradeLine: "",
        };
    }
    const gradeLine = [trimmedText(feedback.grade_label), trimmedText(feedback.grade_score)].filter(Boolean).join(" ");
    const sections: FeedbackSection[] = [];
    if (gradeLine) sections.push({ label: "Teacher mark", text: gradeLine });
    const comment = trimmedText(feedback.teacher_comment);
    if (comment) sections.push({ label: "Teacher comment", text: comment });

    const rubricScores: RubricScore[] = [];
    if (isObject(feedback.rubric_scores)) {
        for (const [rawKey, value] of Object.entries(feedback.rubric_scores)) {
            const id = rawKey.trim();
            if (!id) continue;
            const score = trimmedText(value);
            if (!score) continue;
            const criterion = lookupKeys(id).map((key) => byKey.get(key)).find(Boolean) ?? null;
            const label = criterion ? criterion.label : CRITERION_KEY.test(id) ? "Rubric criterion" : id;
            rubricScores.push({ id, criterion, label, score, points: criterion ? criterion.points : null });
        }
    }
    const annotations: FeedbackAnnotation[] = [];
    if (Array.isArray(feedback.inline_annotations)) {
        for (const entry of feedback.inline_annotations) {
            const annotation = isObject(entry) ? normaliseFeedbackAnnotation(entry) : null;
            if (annotation) annotations.push(annotation);
        }
    }
    const returnedForRevision = feedback.returned_for_revision === true;
    return {
        visible:
            sections.length > 0 ||
            rubricCriteria.length > 0 ||
            rubricScores.length > 0 ||
            annotations.length > 0 ||
            returnedForRevision,
        sections,
        rubricCriteria,
        rubricScores,
        annotations,
        returnedForRevision,
        gradeLine,
    };
}

/** The annotations the student still sees: not resolved at the backend nor in this page. */
export function openAnnotations<T extends FeedbackAnnotation>(annotations: readonly T[], resolvedKeys: ReadonlySet<string>): T[] {
    return annotations.filter((a) => a.resolved_by_student !== true && !resolvedKeys.has(annotationResolveKey(a)));
}

const STATUS_LABELS: Record<string, string> = {
    exact: "Anchored in draft",
    mapped: "Tracked through edits",
    quote: "Reattached after edits",
    context: "Anchor drifted after new writing",
    ambiguous: "Multiple matching passages need review",
    orphaned: "Original anchor needs review",
};

export function annotationStatusLabel(annotation: { anchorStatus?: string; stale?: boolean }): string {
    const label = annotation.anchorStatus ? STATUS_LABELS[annotation.anchorStatus] : undefined;
    if (label) return label;
    return annotation.stale ? "Anchor drifted after new writing" : "Anchored in draft";
}

/** Every index at which `needle` occurs, overlapping occurrences included. */
export function occurrences(text: string, needle: string): number[] {
    const found: number[] = [];
    if (!needle) return found;
    for (let at = text.indexOf(needle); at !== -1; at = text.indexOf(needle, at + 1)) found.push(at);
    return found;
}

/** How well a stretch fits the annotation's context and original place. */
export function scoreAnchorCandidate(text: string, start: number, end: number, a: FeedbackAnnotation): number {
    let agreeBefore = 0;
    if (a.contextBefore) {
        const before = text.slice(Math.max(0, start - a.contextBefore.length), start);
        while (
            agreeBefore < before.length &&
            before[before.length - 1 - agreeBefore] === a.contextBefore[a.contextBefore.length - 1 - agreeBefore]
        ) {
            agreeBefore += 1;
        }
    }
    let agreeAfter = 0;
    if (a.contextAfter) {
        const after = text.slice(end, end + a.contextAfter.length);
        while (agreeAfter < after.length && after[agreeAfter] === a.contextAfter[agreeAfter]) agreeAfter += 1;
    }
    const distance = Math.min(40, Math.abs(start - originalStartOf(a)));
    return 4 * agreeBefore + 4 * agreeAfter - distance;
}

function originalStartOf(a: FeedbackAnnotation): number {
    return Math.max(0, Number.isFinite(a.originalStart) ? a.originalStart : a.start);
}

/**
 * Places an annotation by its surrounding context alone. For each place just after the
 * context before, the stretch runs to the nearest following occurrence of the context
 * after (one candidate per start, so the search stays linear in the occurrences).
 */
export function findContextAnchor(text: string, a: FeedbackAnnotation): { start: number; end: number } | null {
    const s0 = originalStartOf(a);
    const e0 = Math.max(s0, Number.isFinite(a.originalEnd) ? a.originalEnd : a.end);
    const length = e0 - s0;
    const starts = a.contextBefore
        ? occurrences(text, a.contextBefore).map((at) => at + a.contextBefore.length)
        : [Math.min(s0, text.length)];
    const afters = occurrences(text, a.contextAfter);
    let best: { start: number; end: number; score: number } | null = null;
    let next = 0;
    for (const b of starts) {
        let end: number;
        if (afters.length > 0) {
            while (next < afters.length && afters[next] < b) next += 1;
            if (next === afters.length) continue;
            end = afters[next];
        } else {
            end = Math.min(text.length, b + length);
        }
        const score = scoreAnchorCandidate(text, b, end, a);
        if (!best || score > best.score || (score === best.score && (b < best.start || (b === best.start && end < best.end)))) {
            best = { start: b, end, score };
        }
    }
    return best ? { start: best.start, end: best.end } : null;
}

/** Finds an annotation's stretch in the current text and says how well it is anchored. */
export function anchorAnnotation<T extends FeedbackAnnotation>(a: T, text: string): T & AnchoredAnnotation {
    const r = Math.min(Math.max(0, a.start), text.length);
    const i = Math.min(Math.max(r, a.end), text.length);
    const q = a.quote.trim();
    const o = text.slice(r, i);
    const placed = (start: number, end: number, quote: string, stale: boolean, anchorStatus: AnchorStatus) => ({
        ...a,
        start,
        end,
        quote,
        stale,
        anchorStatus,
    });
    if (o && (!q || o === q)) return placed(r, i, o, false, "exact");
    if (q) {
        const candidates = occurrences(text, q)
            .map((start) => ({ start, score: scoreAnchorCandidate(text, start, start + q.length, a) }))
            .sort((x, y) => y.score - x.score || x.start - y.start);
        if (candidates.length > 0) {
            const [first, second] = candidates;
            if (second && second.score === first.score && second.start !== first.start) {
                return placed(r, r, q, true, "ambiguous");
            }
            return placed(first.start, first.start + q.length, q, false, "quote");
        }
    }
    const context = findContextAnchor(text, a);
    if (context && (context.end > context.start || q)) {
        return placed(context.start, context.end, text.slice(context.start, context.end) || q, true, "context");
    }
    return placed(r, i, q || o, true, "orphaned");
}

/** Anchors every annotation and orders them by place, then by id. */
export function anchorAnnotations<T extends FeedbackAnnotation>(annotations: readonly T[], text: string): Array<T & AnchoredAnnotation> {
    return annotations
        .map((a) => anchorAnnotation(a, text))
        .sort((x, y) => x.start - y.start || x.end - y.end || x.id.localeCompare(y.id));
}

/** The text that tells whether the teacher's open annotations changed since the last sync. */
export function annotationFingerprint(annotations: readonly FeedbackAnnotation[]): string {
    return JSON.stringify(
        annotations.map((a) => ({
            id: a.id,
            type: a.type,
            start: a.start,
            end: a.end,
            originalStart: a.originalStart,
            originalEnd: a.originalEnd,
            quote: a.quote,
            note: a.note,
            replacement: a.replacement,
            contextBefore: a.contextBefore,
            contextAfter: a.contextAfter,
            resolveKey: a.resolveKey,
        })),
    );
}

/** The score text of a rubric score: "3/4", "3", or empty without a score. */
export function scoreText(score: RubricScore, criterion: RubricCriterion | null = null): string {
    if (!score.score) return "";
    const points = score.points ?? criterion?.points ?? null;
    return points !== null ? `${score.score}/${points}` : score.score;
}

/** The first score that belongs to a criterion, by id, title or label (trimmed, case ignored). */
export function scoreForCriterion(scores: readonly RubricScore[], criterion: RubricCriterion): RubricScore | null {
    const key = (value: string) => value.trim().toLowerCase();
    const matches = (a: string, b: string) => key(a) !== "" && key(a) === key(b);
    return (
        scores.find(
            (s) =>
                matches(s.id, criterion.id) ||
                matches(s.id, criterion.title) ||
                matches(s.label, criterion.title) ||
                matches(s.id, criterion.label) ||
                matches(s.label, criterion.label),
        ) ?? null
    );
}
