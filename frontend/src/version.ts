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
