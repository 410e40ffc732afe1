// The version pill of the top bar.

export interface VersionInfo {
    app_version?: string | null;
    app_release_id?: string | null;
}

export function versionPill(info: VersionInfo | null): { text: string; title: string } {
    const version = String(info?.app_version ?? "").trim();
    const release = String(info?.app_release_id ?? "").trim();
    const shown = release && release !== version ? `${version} / ${release}` : version;
    if (!shown) {
        return { text: "Version unavailable", title: "Installed student app version unavailable" };
    }
    return { text: `v${shown}`, title: `Installed student app: ${shown}` };
}

/**
 * Takes the input status and version of a load, refresh or save answer into the held
 * bootstrap: only an answer that carries `hid_active` or `input_monitoring` does, and only
 * the members it carries. Returns whether anything was taken.
 */
export function mergeInputStatus(
    bootstrap: (VersionInfo & { hid_active?: boolean; input_monitoring?: string }) | null,
    answer: unknown,
): boolean {
    if (!bootstrap || !answer || typeof answer !== "object") return false;
    const given = answer as Record<string, unknown>;
    if (!("hid_active" in given) && !("input_monitoring" in given)) return false;
    if (typeof given.app_version === "string") bootstrap.app_version = given.app_version;
    if (typeof given.app_release_id === "string") bootstrap.app_release_id = given.app_release_id;
    if (typeof given.hid_active === "boolean") bootstrap.hid_active = given.hid_active;
    if (typeof given.input_monitoring === "string") bootstrap.input_monitoring = given.input_monitoring;
    return true;
}
