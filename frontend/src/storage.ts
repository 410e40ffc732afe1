// Guarded access to the page's local storage: storage that cannot be used, a full
// store or text that is not valid JSON is ignored and the caller's default is used.

export function storage(): Storage | null {
    try {
        return typeof localStorage === "undefined" ? null : localStorage;
    } catch {
        return null;
    }
}

export function readJson<T>(key: string, fallback: T, valid: (value: unknown) => value is T): T {
    try {
        const text = storage()?.getItem(key);
        if (text == null) return fallback;
        const value: unknown = JSON.parse(text);
        return valid(value) ? value : fallback;
    } catch {
        return fallback;
    }
}

export function writeJson(key: string, value: unknown): void {
    try {
        storage()?.setItem(key, JSON.stringify(value));
    } catch {
        // A full or refused store keeps its old value.
    }
}
