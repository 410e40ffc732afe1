// The support form's e-mail: a draft to the support address with the student's words and
// the page's context, handed to the core, which opens the system's mail program.

export interface SupportForm {
    category: string;
    subject: string;
    message: string;
    replyTo: string;
}

export interface SupportContext {
    student: string;
    className: string;
    assignmentTitle: string;
    assignmentId: string;
    view: "workspace" | "launcher";
}

/** The form's fields trimmed; a missing category reads "Student feedback". */
export function readSupportForm(fields: Partial<Record<keyof SupportForm, unknown>>): SupportForm {
    const text = (value: unknown) => (typeof value === "string" ? value.trim() : "");
    return {
        category: text(fields.category) || "Student feedback",
        subject: text(fields.subject),
        message: text(fields.message),
        replyTo: text(fields.replyTo),
    };
}

/** The message body: the student's words, then the context lines the support team reads. */
export function supportBody(form: SupportForm, context: SupportContext): string {
    return [
        form.message,
        "",
        "---",
        `Category: ${form.category}`,
        `Student: ${context.student}`,
        `View: ${context.view}`,
        `Class: ${context.className || "None selected"}`,
        `Assignment: ${context.assignmentTitle || "None selected"}`,
        `Assignment ID: ${context.assignmentId || "None"}`,
        `Reply-to: ${form.replyTo || "Not provided"}`,
    ].join("\n");
}

/** The whole mailto: link, subject and body percent-encoded as URI components. */
export function supportMailtoUrl(address: string, form: SupportForm, context: SupportContext): string {
    const subject = `[Inkwarden Student] ${form.category}: ${form.subject}`;
    return `mailto:${address}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(supportBody(form, context))}`;
}
