// Small text rules shared by every screen.

const ESCAPES: Record<string, string> = {
    "&": "&amp;",
    "<": "&lt;",
    ">": "&gt;",
    '"': "&quot;",
    "'": "&#39;",
};

/** Text from data, made safe to put into markup. */
export function escapeHtml(value: unknown): string {
    return String(value ?? "").replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

/** A student name with white space collapsed; "student" in any case counts as no name. */
export function normaliseName(value: unknown): string {
    const name = String(value ?? "")
        .replace(/\s+/g, " ")
        .trim();
    return name.toLowerCase() === "student" ? "" : name;
}

export interface MembershipName {
    classroom_id?: string | null;
    student_name?: string | null;
}

/**
 * The name sent with every command that names the student: the name of the selected
 * class's membership (else of the first membership), else the typed name, else
 * "Student" unless `fallback` is false.
 */
export function studentName(
    memberships: readonly MembershipName[],
    selectedClassroomId: string,
    typedName: string,
    fallback = true,
): string {
    const membership = selectedClassroomId
        ? memberships.find((m) => m.classroom_id === selectedClassroomId)
        : memberships[0];
    return (
        normaliseName(membership?.student_name) ||
        normaliseName(typedName) ||
        (fallback ? "Student" : "")
    );
}

/** The student part of local-storage keys. */
export function studentKey(name: string): string {
    return name.trim().toLowerCase() || "student";
}
