// Zoom of the editor's pages: Ctrl with the wheel (the web view delivers trackpad pinches
// this way) and gesture events scale the page metrics and the base font size. Text that
// carries a size mark keeps its size in points.

export const ZOOM_MIN = 0.8;
export const ZOOM_MAX = 1.6;
export const ZOOM_STEP = 0.08;
export const ZOOM_WHEEL_THRESHOLD = 80;

export const zoomedPageVariables = [
    "--editor-page-width",
    "--editor-page-height",
    "--editor-page-margin-x",
    "--editor-page-margin-y",
    "--editor-page-content-height",
    "--editor-page-gap",
] as const;

export interface ZoomState {
    editorZoom: number;
    editorZoomApplied: number;
    editorZoomWheelDelta: number;
    gestureZoomBaseline: number;
    editorZoomMetrics: unknown;
}

export function clampZoom(value: number): number {
    if (!Number.isFinite(value)) return 1;
    return Math.round(Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, value)) * 1e6) / 1e6;
}

/** Scales the page metrics and the base font size of `editor` by the zoom factor. */
export function applyEditorZoom(state: ZoomState, editor: HTMLElement | null): void {
    state.editorZoom = clampZoom(state.editorZoom);
    if (!editor) return;
    const factor = state.editorZoom;
    const applied = state.editorZoomApplied > 0 ? state.editorZoomApplied : 1;
    const view = editor.ownerDocument.defaultView;
    const computed = view ? view.getComputedStyle(editor) : null;
    const read = (name: string) => {
        const inline = editor.style.getPropertyValue(name);
        return Number.parseFloat(inline || computed?.getPropertyValue(name) || "");
    };
    const metrics: Record<string, number> = {};
    editor.style.setProperty("--editor-zoom", String(factor));
    for (const name of zoomedPageVariables) {
        const current = read(name);
        if (!Number.isFinite(current)) continue;
        const base = current / applied;
        metrics[name] = base;
        editor.style.setProperty(name, `${base * factor}px`);
    }
    const fontSize = read("--editor-content-font-size");
    if (Number.isFinite(fontSize)) {
        metrics["--editor-content-font-size"] = fontSize;
        editor.style.setProperty("--editor-zoom-content-font-size", `${fontSize * factor}px`);
    }
    state.editorZoomMetrics = metrics;
    state.editorZoomApplied = factor;
}

/** Adds a Ctrl-wheel movement; gives true when the zoom changed. */
export function addWheelZoom(state: ZoomState, deltaY: number): boolean {
    state.editorZoomWheelDelta += deltaY;
    if (Math.abs(state.editorZoomWheelDelta) < ZOOM_WHEEL_THRESHOLD) return false;
    const step = state.editorZoomWheelDelta < 0 ? ZOOM_STEP : -ZOOM_STEP;
    state.editorZoomWheelDelta = 0;
    const next = clampZoom(state.editorZoom + step);
    const changed = next !== state.editorZoom;
    state.editorZoom = next;
    return changed;
}

type GestureEvent = Event & { scale?: number };

export function installZoomInput(state: ZoomState, editor: HTMLElement, apply: () => void): void {
    editor.addEventListener(
        "wheel",
        (event) => {
            if (!event.ctrlKey) return;
            event.preventDefault();
            if (addWheelZoom(state, event.deltaY)) apply();
        },
        { passive: false },
    );
    editor.addEventListener("gesturestart", (event) => {
        event.preventDefault();
        state.gestureZoomBaseline = state.editorZoom;
    });
    editor.addEventListener("gesturechange", (event) => {
        event.preventDefault();
        const scale = Number((event as GestureEvent).scale);
        state.editorZoom = clampZoom(state.gestureZoomBaseline * (Number.isFinite(scale) ? scale : 1));
        apply();
    });
}
