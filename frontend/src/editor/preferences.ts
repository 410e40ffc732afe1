// The student's editor preferences (kept in local storage across assignments) and the
// style an open assignment's editor policy gives the editor.
import { readJson, writeJson } from "../storage";
import { DEFAULT_FONT_KEY, DEFAULT_FONT_SIZE, normalizeFontKey, normalizeFontSize } from "./schema";
import type { EditorPreferences } from "./context";

export const EDITOR_PREFERENCES_KEY = "inkwarden-editor-preferences";

/** Line heights by key, as CSS values. */
export const editorLineHeights: Readonly<Record<string, number>> = {
    compact: 1,
    single: 1,
    relaxed: 1.15,
    "one-half": 1.5,
    double: 2,
};

export function normalizeLineHeight(value: unknown): string {
    if (value === "compact") return "single";
    return typeof value === "string" && Object.hasOwn(editorLineHeights, value) ? value : "double";
}

export function normalizeEditorPreferences(record: unknown): EditorPreferences {
    const value = (record && typeof record === "object" ? record : {}) as Record<string, unknown>;
    return {
        fontFamily: normalizeFontKey(value.fontFamily),
        fontSize: normalizeFontSize(value.fontSize),
        lineHeight: normalizeLineHeight(value.lineHeight),
    };
}

export const defaultEditorPreferences = (): EditorPreferences => normalizeEditorPreferences({});

/** The stored preferences; unreadable or unparsable storage gives the defaults. */
export function readEditorPreferences(): EditorPreferences {
    return normalizeEditorPreferences(readJson<unknown>(EDITOR_PREFERENCES_KEY, {}, (_value): _value is unknown => true));
}

export function writeEditorPreferences(preferences: EditorPreferences): void {
    writeJson(EDITOR_PREFERENCES_KEY, normalizeEditorPreferences(preferences));
}

export interface EditorStyle extends EditorPreferences {
    fontLocked: boolean;
}

interface EditorPolicy {
    font_family?: unknown;
    font_size?: unknown;
    line_height?: unknown;
    font_locked?: unknown;
}

/** The style of the open assignment's editor: its policy where it sets one, else the preferences. */
export function effectiveEditorStyle(assignment: unknown, preferences: EditorPreferences): EditorStyle {
    const prefs = normalizeEditorPreferences(preferences);
    if (!assignment || typeof assignment !== "object") return { ...prefs, fontLocked: false };
    const raw = (assignment as { editor_policy?: unknown }).editor_policy;
    const policy: EditorPolicy = raw && typeof raw === "object" ? (raw as EditorPolicy) : {};
    const size = policy.font_size ?? 12;
    // The backend's default policy counts as no policy at all.
    const unset =
        policy.font_family === "arial" && Number(size) === 12 && policy.line_height === "relaxed" && policy.font_locked === false;
    const source = unset ? "double" : policy.line_height;
    const lineHeight = normalizeLineHeight(source == null ? prefs.lineHeight : source);
    const fontLocked = policy.font_locked === true;
    return fontLocked
        ? { fontFamily: normalizeFontKey(policy.font_family), fontSize: normalizeFontSize(policy.font_size), lineHeight, fontLocked }
        : { fontFamily: prefs.fontFamily, fontSize: prefs.fontSize, lineHeight, fontLocked };
}

export { DEFAULT_FONT_KEY, DEFAULT_FONT_SIZE };
