// Text assistance (spelling, correction, completion) of the page's fields: the editor's may
// be spell checked while the student's toggle is on; every other field gets none, from the
// launcher's first frame.
import { setAttributeIfDifferent } from "../ui";

function setOffProperties(element: Element): void {
    const e = element as unknown as Record<string, unknown>;
    e.autocorrect = "off";
    e.autocapitalize = "off";
    e.autocomplete = "off";
}

/** The editor's fields may be spell checked (while the toggle is on); nothing is corrected or completed. */
export function applyTextAssistance(element: Element, language: string, spellcheck: boolean): void {
    setAttributeIfDifferent(element, "lang", language);
    setAttributeIfDifferent(element, "spellcheck", spellcheck ? "true" : "false");
    for (const name of ["autocorrect", "autocapitalize", "autocomplete"]) setAttributeIfDifferent(element, name, "off");
    setAttributeIfDifferent(element, "data-gramm", "false");
    (element as HTMLElement).spellcheck = spellcheck;
    setOffProperties(element);
}

/** The page's other fields get no spelling help at all. */
export function disableTextAssistance(element: Element): void {
    for (const name of ["autocorrect", "autocapitalize", "autocomplete"]) setAttributeIfDifferent(element, name, "off");
    setAttributeIfDifferent(element, "spellcheck", "false");
    setAttributeIfDifferent(element, "data-gramm", "false");
    (element as HTMLElement).spellcheck = false;
    setOffProperties(element);
}

/** Applies the toggle's state to the editor container, its root and every editable inside. */
export function applyEditorTextAssistance(container: Element | null, editorRoot: Element | null, language: string, on: boolean): void {
    document.documentElement.lang = language;
    const targets = new Set<Element>();
    if (container) targets.add(container);
    if (editorRoot) {
        targets.add(editorRoot);
        editorRoot.querySelectorAll('[contenteditable="true"]').forEach((e) => targets.add(e));
    }
    for (const target of targets) applyTextAssistance(target, language, on);
}
