// Dark and light mode: stored as "1" (dark) or "0" (light); any other value is light.
import { setTooltip } from "./ui";

export const DARK_MODE_KEY = "inkwarden-dark-mode";

export function storedDarkMode(store: Pick<Storage, "getItem"> | null): boolean {
    return store?.getItem(DARK_MODE_KEY) === "1";
}

export function applyDarkMode(body: HTMLElement, toggle: HTMLElement | null, dark: boolean): void {
    body.classList.toggle("dark-mode", dark);
    body.classList.toggle("light-mode", !dark);
    if (!toggle) return;
    const label = dark ? "Light mode" : "Dark mode";
    toggle.textContent = dark ? "☀" : "☾";
    setTooltip(toggle, label.toLowerCase(), label);
}

/** Flips the mode and stores it; a store that refuses the write leaves the mode for this run only. */
export function toggleDarkMode(body: HTMLElement, toggle: HTMLElement | null, store: Storage | null): boolean {
    const dark = !body.classList.contains("dark-mode");
    applyDarkMode(body, toggle, dark);
    try {
        store?.setItem(DARK_MODE_KEY, dark ? "1" : "0");
    } catch {
        // The mode still changes; it is not remembered.
    }
    return dark;
}
