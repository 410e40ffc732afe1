// The local draft: the student's text kept in the web view's storage under the
// assignment and the student, written when a save cannot be trusted to have kept it,
// and compared with the stored text when the assignment opens again.
import { readJson, storage, writeJson } from "../storage";

export const DRAFT_PREFIX = "inkwarden-draft:";

export interface DraftRecord {
    markdown: string;
    savedAt?: string;
    assignmentTitle?: string;
}

export function draftKey(assignmentId: string, studentKey: string): string {
    return `${DRAFT_PREFIX}${assignmentId}:${studentKey}`;
}

const isDraft = (value: unknown): value is DraftRecord =>
    !!value &&
    typeof value === "object" &&
    typeof (value as DraftRecord).markdown === "string" &&
    (value as DraftRecord).markdown !== "";

/** The stored draft; none when absent, unreadable or without text. */
export function readDraft(key: string): DraftRecord | null {
    return readJson<DraftRecord | null>(key, null, isDraft);
}

export function writeDraft(key: string, record: DraftRecord): void {
    writeJson(key, record);
}

export function removeDraft(key: string): void {
    try {
        storage()?.removeItem(key);
    } catch {
        // Storage that cannot be used keeps what it has.
    }
}

export interface DraftComparison {
    markdown: string;
    dirty: boolean;
    /** The text for the save status when the draft was taken, else null. */
    status: string | null;
}

/** Local date and time, as the page shows it. */
export function localDateTime(date: Date): string {
    return date.toLocaleString();
}

/**
 * The text the workspace opens with: the draft's when it holds text that differs from
 * the loaded text (the document is then dirty and the student is told), else the loaded
 * text. A draft equal to the loaded text is left in place.
 */
export function compareDraft(
    draft: DraftRecord | null,
    loaded: string,
    formatDate: (date: Date) => string = localDateTime,
): DraftComparison {
    if (!draft || draft.markdown === "" || draft.markdown === loaded) {
        return { markdown: loaded, dirty: false, status: null };
    }
    const savedAt = typeof draft.savedAt === "string" && draft.savedAt ? new Date(draft.savedAt) : null;
    const status =
        savedAt && !Number.isNaN(savedAt.getTime())
            ? `Recovered local draft from ${formatDate(savedAt)}.`
            : "Recovered local draft.";
    return { markdown: draft.markdown, dirty: true, status };
}
