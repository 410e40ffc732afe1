// The editor's toolbar: its commands, its state after each change of the selection,
// the highlight menu, fonts and sizes, line spacing and the font lock of a policy.
import { redo, undo } from "prosemirror-history";
import type { Command } from "prosemirror-state";
import type { Page } from "../page";
import {
    alignmentAtSelection,
    applyFontMark,
    applyHighlight,
    blockStyleAtSelection,
    highlightAtSelection,
    isInside,
    isMarkActive,
    markAttrAtSelection,
    removeHighlight,
    setAlignment,
    setBlockStyle,
    steppedFontSize,
    toggleBlockquote,
    toggleEm,
    toggleList,
    toggleStrong,
    toggleUnderline,
} from "./commands";
import { editorViewOf, type EditorPreferences } from "./context";
import {
    effectiveEditorStyle,
    editorLineHeights,
    normalizeEditorPreferences,
    writeEditorPreferences,
} from "./preferences";
import {
    DEFAULT_FONT_KEY,
    DEFAULT_FONT_SIZE,
    DEFAULT_HIGHLIGHT_COLOR,
    editorFonts,
    editorFontSizes,
    editorSchema,
    fontCssValue,
    highlightColors,
    normalizeFontKey,
    normalizeFontSize,
    normalizeHighlightColor,
} from "./schema";
import { applyEditorZoom } from "./zoom";
import { refreshCounts } from "./counts";

export const TOOLBAR_REFRESH_DELAY_MS = 450;

const marks = editorSchema.marks;

function toolbarButtons(page: Page): HTMLButtonElement[] {
    const panel = page.elements.editorPanel;
    return panel ? [...panel.querySelectorAll<HTMLButtonElement>("button[data-command]")] : [];
}

function commandButton(page: Page, command: string): HTMLButtonElement | null {
    return page.elements.editorPanel?.querySelector<HTMLButtonElement>(`button[data-command="${command}"]`) ?? null;
}

export function editorPreferencesOf(page: Page): EditorPreferences {
    const prefs = normalizeEditorPreferences(page.state.editorPreferences);
    page.state.editorPreferences = prefs;
    return prefs;
}

export function isFontLocked(page: Page): boolean {
    const policy = page.state.assignment?.editor_policy as { font_locked?: unknown } | undefined;
    return Boolean(page.state.assignment) && policy?.font_locked === true;
}

/** The effective style: the open assignment's, or the preferences themselves. */
export function currentEditorStyle(page: Page) {
    return effectiveEditorStyle(page.state.assignment, editorPreferencesOf(page));
}

// ---------------------------------------------------------------------------
// Style, preferences and the font lock

/** Hides the font controls and disables the size steps while the policy locks the font. */
export function refreshFontLock(page: Page): void {
    const locked = isFontLocked(page);
    page.elements.editorPanel?.querySelectorAll<HTMLElement>("[data-font-policy-control]").forEach((control) => {
        control.classList.toggle("is-hidden", locked);
        control.hidden = locked;
    });
    for (const name of ["font-smaller", "font-larger"]) {
        const button = commandButton(page, name);
        if (button) button.disabled = locked;
    }
}

export function applyEditorStyle(page: Page, { persist = false }: { persist?: boolean } = {}): void {
    const prefs = editorPreferencesOf(page);
    const style = currentEditorStyle(page);
    const editor = page.elements.editor;
    if (editor) {
        editor.style.setProperty("--editor-content-font-family", fontCssValue(style.fontFamily));
        editor.style.setProperty("--editor-content-font-size", `${style.fontSize}pt`);
        editor.style.setProperty("--editor-content-line-height", String(editorLineHeights[style.lineHeight] ?? 2));
    }
    applyEditorZoom(page.state, editor);
    const select = page.elements.editorLineHeight;
    if (select) {
        select.value = style.lineHeight;
        select.disabled = false;
    }
    if (persist) writeEditorPreferences(prefs);
    refreshFontLock(page);
}

export function setEditorPreference(page: Page, key: keyof EditorPreferences, value: unknown): void {
    page.state.editorPreferences = normalizeEditorPreferences({ ...editorPreferencesOf(page), [key]: value });
    applyEditorStyle(page, { persist: true });
}

/** Fills the font and size lists, keeping the values they show. */
export function fillFontControls(page: Page): void {
    const doc = page.document;
    const family = page.elements.editorFontFamily;
    if (family) {
        const current = normalizeFontKey(family.value || DEFAULT_FONT_KEY);
        family.replaceChildren(
            ...editorFonts.map((font) => {
                const option = doc.createElement("option");
                option.value = font.key;
                option.textContent = font.label;
                return option;
            }),
        );
        family.value = current;
    }
    const size = page.elements.editorFontSize;
    if (size) {
        const current = normalizeFontSize(size.value || DEFAULT_FONT_SIZE);
        size.replaceChildren(
            ...editorFontSizes.map((n) => {
                const option = doc.createElement("option");
                option.value = String(n);
                option.textContent = String(n);
                return option;
            }),
        );
        size.value = String(current);
    }
}

// ---------------------------------------------------------------------------
// Commands

/** Runs an editing command on the editor and then focuses it and refreshes the chrome. */
function runEditorCommand(page: Page, command: Command, focus = true): boolean {
    const view = editorViewOf(page);
    if (!view) return false;
    const done = command(view.state, view.dispatch);
    if (focus) view.focus();
    refreshCounts(page);
    refreshToolbar(page);
    return done;
}

export function applyFontMarkCommand(page: Page, name: "font_family" | "font_size", value: unknown): void {
    if (isFontLocked(page)) return;
    const view = editorViewOf(page);
    if (!view) return;
    applyFontMark(name, value)(view.state, view.dispatch);
    view.focus();
    refreshToolbar(page);
}

export function stepFontSize(page: Page, delta: number): void {
    if (isFontLocked(page)) return;
    const view = editorViewOf(page);
    if (!view) return;
    const size = steppedFontSize(view.state, delta);
    if (page.elements.editorFontSize) page.elements.editorFontSize.value = String(size);
    applyFontMarkCommand(page, "font_size", size);
}

const simpleCommands: Record<string, Command> = {
    undo,
    redo,
    bold: toggleStrong,
    italic: toggleEm,
    underline: toggleUnderline,
    "align-left": setAlignment("left"),
    "align-center": setAlignment("center"),
    "align-right": setAlignment("right"),
    "align-justify": setAlignment("justify"),
    bullet: toggleList("bullet_list"),
    ordered: toggleList("ordered_list"),
    blockquote: toggleBlockquote,
};

export function runToolbarCommand(page: Page, command: string): void {
    if (!editorViewOf(page)) return;
    const simple = simpleCommands[command];
    if (simple) {
        runEditorCommand(page, simple);
        return;
    }
    switch (command) {
        case "find":
            page.actions.toggleFindReplace?.();
            break;
        case "link":
            page.actions.openLinkEditor?.();
            break;
        case "text-color":
            setHighlightMenu(page, !page.state.highlightMenuOpen);
            break;
        case "font-smaller":
            stepFontSize(page, -1);
            break;
        case "font-larger":
            stepFontSize(page, 1);
            break;
        case "export-menu":
            void page.actions.exportDocument?.();
            break;
        default:
            return;
    }
    refreshCounts(page);
    refreshToolbar(page);
}

// ---------------------------------------------------------------------------
// Highlight menu

export function setHighlightMenu(page: Page, open: boolean): void {
    const button = commandButton(page, "text-color");
    const menu = page.elements.editorHighlightMenu;
    const canOpen = open && Boolean(button) && !button!.disabled;
    page.state.highlightMenuOpen = canOpen;
    menu?.classList.toggle("is-hidden", !canOpen);
    button?.setAttribute("aria-expanded", canOpen ? "true" : "false");
}

function refreshHighlightPreview(page: Page): void {
    const view = editorViewOf(page);
    const color = view
        ? highlightAtSelection(view.state, page.state.selectedHighlightColor)
        : normalizeHighlightColor(page.state.selectedHighlightColor);
    page.state.selectedHighlightColor = color;
    commandButton(page, "text-color")?.style.setProperty("--highlight-preview", color);
    page.elements.editorHighlightMenu?.querySelectorAll<HTMLButtonElement>("button[data-highlight-color]").forEach((swatch) => {
        const selected = swatch.dataset.highlightColor === color;
        swatch.classList.toggle("is-selected", selected);
        swatch.setAttribute("aria-pressed", selected ? "true" : "false");
    });
}

function chooseHighlight(page: Page, color: string): void {
    const view = editorViewOf(page);
    const value = normalizeHighlightColor(color);
    if (view) applyHighlight(value)(view.state, view.dispatch);
    page.state.selectedHighlightColor = value;
    setHighlightMenu(page, false);
    view?.focus();
    refreshToolbar(page);
}

function clearHighlight(page: Page): void {
    const view = editorViewOf(page);
    if (view) removeHighlight(view.state, view.dispatch);
    setHighlightMenu(page, false);
    view?.focus();
    refreshToolbar(page);
}

// ---------------------------------------------------------------------------
// Toolbar state

function setPressed(button: HTMLElement | null, active: boolean): void {
    if (!button) return;
    button.classList.toggle("is-active", active);
    button.setAttribute("aria-pressed", active ? "true" : "false");
}

export function refreshToolbar(page: Page): void {
    if (page.state.editorChromeTimer) page.clock.clearTimeout(page.state.editorChromeTimer as never);
    page.state.editorChromeTimer = 0;
    refreshFontLock(page);
    const view = editorViewOf(page);
    const { editorFontFamily, editorFontSize, editorBlockStyle } = page.elements;
    if (!view) {
        for (const button of toolbarButtons(page)) {
            setPressed(button, false);
            if (button.dataset.command !== "font-smaller" && button.dataset.command !== "font-larger") button.disabled = false;
        }
        if (editorFontFamily) editorFontFamily.value = DEFAULT_FONT_KEY;
        if (editorFontSize) editorFontSize.value = String(DEFAULT_FONT_SIZE);
        if (editorBlockStyle) editorBlockStyle.value = "paragraph";
        refreshHighlightPreview(page);
        setHighlightMenu(page, false);
        page.actions.refreshExportControl?.();
        return;
    }
    const state = view.state;
    const markButtons: Array<[string, keyof typeof marks]> = [
        ["bold", "strong"],
        ["italic", "em"],
        ["underline", "underline"],
        ["link", "link"],
        ["text-color", "highlight"],
    ];
    for (const [command, mark] of markButtons) setPressed(commandButton(page, command), isMarkActive(state, marks[mark]!));
    const align = alignmentAtSelection(state);
    for (const name of ["left", "center", "right", "justify"]) setPressed(commandButton(page, `align-${name}`), name === align);
    setPressed(commandButton(page, "bullet"), isInside(state, "bullet_list"));
    setPressed(commandButton(page, "ordered"), isInside(state, "ordered_list"));
    setPressed(commandButton(page, "blockquote"), isInside(state, "blockquote"));
    refreshHighlightPreview(page);
    page.actions.refreshExportControl?.();
    if (editorBlockStyle) editorBlockStyle.value = blockStyleAtSelection(state);
    const style = currentEditorStyle(page);
    if (editorFontFamily) editorFontFamily.value = normalizeFontKey(markAttrAtSelection(state, marks.font_family!, "family", style.fontFamily));
    if (editorFontSize) editorFontSize.value = String(normalizeFontSize(markAttrAtSelection(state, marks.font_size!, "size", style.fontSize)));
}

export function scheduleToolbarRefresh(page: Page): void {
    if (page.state.editorChromeTimer) page.clock.clearTimeout(page.state.editorChromeTimer as never);
    page.state.editorChromeTimer = page.clock.setTimeout(() => {
        page.state.editorChromeTimer = 0;
        refreshToolbar(page);
    }, TOOLBAR_REFRESH_DELAY_MS);
}

// ---------------------------------------------------------------------------
// Wiring, once when the page starts

export function installToolbar(page: Page): void {
    const panel = page.elements.editorPanel;
    fillFontControls(page);
    if (panel) {
        // Toolbar controls keep the editor's selection.
        panel.addEventListener("mousedown", (event) => {
            const target = event.target as Element | null;
            const control = target?.closest("button[data-command], #editor-highlight-menu button");
            if (control && control.closest(".editor-toolbar, .editor-subtoolbar, #editor-highlight-menu")) event.preventDefault();
        });
        panel.addEventListener("click", (event) => {
            const target = event.target as Element | null;
            const swatch = target?.closest<HTMLButtonElement>("#editor-highlight-menu button");
            if (swatch) {
                if (swatch.id === "editor-highlight-remove") clearHighlight(page);
                else chooseHighlight(page, swatch.dataset.highlightColor ?? DEFAULT_HIGHLIGHT_COLOR);
                return;
            }
            const button = target?.closest<HTMLButtonElement>("button[data-command]");
            if (!button || button.disabled || !panel.contains(button)) return;
            if (!button.closest(".editor-toolbar, .editor-subtoolbar")) return;
            runToolbarCommand(page, button.dataset.command ?? "");
        });
    }
    page.elements.editorBlockStyle?.addEventListener("change", (event) => {
        const value = (event.target as HTMLSelectElement).value;
        if (editorViewOf(page)) runEditorCommand(page, setBlockStyle(value));
    });
    page.elements.editorFontFamily?.addEventListener("change", (event) => {
        applyFontMarkCommand(page, "font_family", (event.target as HTMLSelectElement).value);
    });
    page.elements.editorFontSize?.addEventListener("change", (event) => {
        applyFontMarkCommand(page, "font_size", (event.target as HTMLSelectElement).value);
    });
    page.elements.editorLineHeight?.addEventListener("change", (event) => {
        setEditorPreference(page, "lineHeight", (event.target as HTMLSelectElement).value);
    });
    // A press outside the menu and its button closes the highlight menu.
    page.document.addEventListener(
        "pointerdown",
        (event) => {
            if (!page.state.highlightMenuOpen) return;
            const target = event.target as Node | null;
            const menu = page.elements.editorHighlightMenu;
            const button = commandButton(page, "text-color");
            if (target && (menu?.contains(target) || button?.contains(target))) return;
            setHighlightMenu(page, false);
        },
        true,
    );
}

export { highlightColors };
