// Dark and light mode: stored as "1" (dark) or "0" (light); any other value is light.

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
    toggle.setAttribute("aria-label", label);
    toggle.title = label;
    toggle.dataset.tooltip = label.toLowerCase();
}
