// Small interface pieces every region uses: the button label setter, the floating tooltip
// and the pressed state of buttons and cards.

/**
 * Gives an element the tooltip the page draws for it (none when empty) and its name. The web
 * view shows an element's `title` as a native tooltip of its own, so an element with the
 * page's tooltip carries its name in `aria-label` instead, and only one tooltip shows; an
 * element without one keeps its name in `title`.
 */
export function setTooltip(element: HTMLElement, tooltip: string, name: string): void {
    if (tooltip) {
        element.dataset.tooltip = tooltip;
        element.removeAttribute("title");
        if (name) element.setAttribute("aria-label", name);
        else element.removeAttribute("aria-label");
    } else {
        delete element.dataset.tooltip;
        element.removeAttribute("aria-label");
        if (name) element.title = name;
        else element.removeAttribute("title");
    }
}

/** Gives a button its label, its tooltip (the label in lower case) and its name (`setTooltip`). */
export function setButtonLabel(button: HTMLElement, label: string, name = label): void {
    button.textContent = label;
    setTooltip(button, label.trim().toLowerCase(), name);
}

/**
 * Writes an element's text only when it differs. Text written again, even the same, replaces
 * the element's text node and lays its box out again; for a line of the editor's footer that
 * lays out the editor panel around it and repaints most of the window, which costs a frame on
 * a long document.
 */
export function setText(element: HTMLElement, text: string): void {
    if (element.textContent !== text) element.textContent = text;
}

/** Sets an attribute only when its value differs (an attribute written again restyles the element). */
export function setAttributeIfDifferent(element: Element, name: string, value: string): void {
    if (element.getAttribute(name) !== value) element.setAttribute(name, value);
}

const GAP = 8;

/** The root's custom property holding the sticky top bar's height (the style sheet's scroll padding). */
const TOP_BAR_ROOM = "--topbar-room";

/**
 * Keeps the sticky top bar's height in the root's `--topbar-room`, which the style sheet gives
 * the window as `scroll-padding-top`: what the web view scrolls into view (a focused control, a
 * `scrollIntoView`) then stands below the bar instead of under it, where a click would land on
 * the bar. The editor's own scrolling reads it with `topBarRoom`.
 */
export function installTopBarRoom(doc: Document, bar: HTMLElement | null): void {
    const win = doc.defaultView;
    if (!bar || !win) return;
    const measure = () => {
        const height = `${Math.ceil(bar.getBoundingClientRect().height)}px`;
        setStylePropertyIfDifferent(doc.documentElement, TOP_BAR_ROOM, height);
    };
    measure();
    if (typeof win.ResizeObserver === "function") new win.ResizeObserver(measure).observe(bar);
}

/** The sticky top bar's height in pixels, as `installTopBarRoom` keeps it (0 before). */
export function topBarRoom(doc: Document): number {
    return parseFloat(doc.documentElement.style.getPropertyValue(TOP_BAR_ROOM)) || 0;
}

function setStylePropertyIfDifferent(element: HTMLElement, name: string, value: string): void {
    if (element.style.getPropertyValue(name) !== value) element.style.setProperty(name, value);
}

/** Where a tooltip of `tip` size goes for an element at `anchor`, inside a window of `view` size. */
export function tooltipPosition(
    anchor: { left: number; top: number; width: number; height: number },
    tip: { width: number; height: number },
    view: { width: number; height: number },
): { left: number; top: number; below: boolean } {
    const centred = anchor.left + anchor.width / 2 - tip.width / 2;
    const left = Math.max(GAP, Math.min(centred, view.width - tip.width - GAP));
    const above = anchor.top - GAP - tip.height;
    const below = above < GAP;
    const top = below ? anchor.top + anchor.height + GAP : above;
    return { left, top: Math.max(GAP, Math.min(top, view.height - tip.height - GAP)), below };
}

/** Whether an element is on the page and drawn: connected, and neither it nor a parent hidden. */
function shown(element: HTMLElement): boolean {
    if (!element.isConnected || element.closest("[hidden], .is-hidden")) return false;
    return typeof element.checkVisibility === "function" ? element.checkVisibility() : true;
}

/** One tooltip element on the body, shown for buttons with `data-tooltip` under the pointer or focus. */
export function installFloatingTooltips(doc: Document): void {
    const win = doc.defaultView;
    if (!win) return;
    const tip = doc.createElement("div");
    tip.className = "floating-tooltip";
    tip.setAttribute("role", "tooltip");
    tip.hidden = true;
    doc.body.append(tip);
    doc.documentElement.classList.add("has-floating-tooltips");
    let anchor: HTMLElement | null = null;
    // While a tooltip shows, changes to the page may remove or hide its element without the
    // pointer moving (opening an assignment replaces the launcher under a still pointer):
    // the tooltip goes with its element.
    const watcher = typeof win.MutationObserver === "function" ? new win.MutationObserver(() => {
        if (anchor && !shown(anchor)) hide();
    }) : null;

    const place = () => {
        if (!anchor) return;
        const box = anchor.getBoundingClientRect();
        const size = tip.getBoundingClientRect();
        const at = tooltipPosition(box, size, { width: win.innerWidth, height: win.innerHeight });
        tip.style.left = `${at.left}px`;
        tip.style.top = `${at.top}px`;
        tip.dataset.placement = at.below ? "below" : "above";
    };
    const show = (target: EventTarget | null) => {
        const button = (target as Element | null)?.closest?.<HTMLElement>("button[data-tooltip]") ?? null;
        const text = button?.dataset.tooltip ?? "";
        if (!button || !text || !shown(button)) return hide();
        if (anchor === null) {
            watcher?.observe(doc.body, {
                childList: true,
                subtree: true,
                attributes: true,
                attributeFilter: ["class", "hidden", "style"],
            });
        }
        anchor = button;
        tip.textContent = text;
        tip.hidden = false;
        place();
    };
    const hide = () => {
        if (anchor !== null) watcher?.disconnect();
        anchor = null;
        tip.hidden = true;
    };
    const leave = (event: Event) => {
        if (!anchor) return;
        const next = (event as FocusEvent).relatedTarget as Node | null;
        if (!next || !anchor.contains(next)) hide();
    };
    doc.addEventListener("pointerover", (event) => show(event.target));
    doc.addEventListener("pointerout", leave);
    doc.addEventListener("focusin", (event) => show(event.target));
    doc.addEventListener("focusout", leave);
    doc.addEventListener("keydown", (event) => {
        if (event.key === "Escape") hide();
    });
    // A press may change the button's label (the theme toggle does): show the new one.
    doc.addEventListener("click", () => {
        if (anchor) show(anchor);
    });
    win.addEventListener("scroll", hide, true);
    win.addEventListener("resize", place);
}

const PRESSABLE =
    "button, a.button, [role='button'], .selection-card, .selection-card-button, .selection-card-assignment, .browser-reference-button";
const DISABLED = "button:disabled, [aria-disabled='true'], .is-disabled";

/** Gives pressable elements the class `is-pressed` while the primary button or Space/Enter holds them. */
export function installPressedState(doc: Document): void {
    const win = doc.defaultView;
    let pressed: Element | null = null;
    const release = () => {
        pressed?.classList.remove("is-pressed");
        pressed = null;
    };
    const press = (target: EventTarget | null) => {
        const element = (target as Element | null)?.closest?.(PRESSABLE) ?? null;
        if (!element || element.matches(DISABLED)) return;
        release();
        pressed = element;
        element.classList.add("is-pressed");
    };
    doc.addEventListener("pointerdown", (event) => {
        if (event.button === 0) press(event.target);
    });
    doc.addEventListener("keydown", (event) => {
        if (event.key === " " || event.key === "Enter") press(event.target);
    });
    for (const name of ["pointerup", "pointercancel", "pointerleave", "keyup"]) doc.addEventListener(name, release);
    doc.addEventListener("pointerout", (event) => {
        if (pressed && !pressed.contains(event.relatedTarget as Node | null)) release();
    });
    win?.addEventListener("blur", release);
}
