// The writing surface's height. The surface (the editor's container, a scrolling box in the
// workspace's grid and flex boxes) is laid out apart from the rest of the page: the style
// sheet gives it `contain: size layout`, so its size no longer follows its content and the
// web view lays out only the surface's content after a keystroke. Without that, every
// keystroke lays out the workspace's grid and flex boxes again, which size their items from
// their content: on this web view that relaid and repainted the whole visible workspace and
// cost as much as the rest of the keystroke together.
//
// The page still scrolls as a whole, as the surface is given the document's height: the
// plugin's view writes the document's height (plus the surface's padding and border) as the
// surface's minimum height whenever it changes. It looks after every update of the view,
// before the view scrolls the selection into view (a line added at the end of the last page
// is then reachable at once), and after every other change of the document's size (a new
// width, zoom or font, the pages the pagination adds) through a resize observer.
import { Plugin, PluginKey } from "prosemirror-state";
import type { EditorView } from "prosemirror-view";

export const surfaceHeightKey = new PluginKey("surfaceHeight");

/** The inline style property the plugin writes on the surface. */
export const surfaceHeightProperty = "min-height";

class SurfaceHeight {
    private readonly surface: HTMLElement | null;
    private readonly observer: ResizeObserver | null = null;
    /** The document height the surface was last sized for. */
    private written = -1;

    constructor(private view: EditorView) {
        this.surface = view.dom.parentElement;
        const win = view.dom.ownerDocument.defaultView;
        if (this.surface && win && typeof win.ResizeObserver === "function") {
            this.observer = new win.ResizeObserver(() => this.follow());
            this.observer.observe(view.dom);
        }
    }

    update(view: EditorView): void {
        this.view = view;
        // Only once the observer has seen the first layout: reading the height of a newly
        // made document here would lay it all out before the page finished setting it up.
        if (this.written >= 0) this.follow();
    }

    private follow(): void {
        const surface = this.surface;
        if (!surface || this.view.isDestroyed) return;
        // Rounded up: a surface a fraction of a pixel shorter than its content would scroll.
        const height = Math.ceil(this.view.dom.getBoundingClientRect().height);
        if (height === this.written) return;
        this.written = height;
        // `min-height` counts the padding and border too where the box is sized as a whole.
        const style = surface.ownerDocument.defaultView?.getComputedStyle(surface);
        const px = (value: string | undefined) => parseFloat(value ?? "") || 0;
        const edges =
            style?.boxSizing === "border-box"
                ? px(style.paddingTop) + px(style.paddingBottom) + px(style.borderTopWidth) + px(style.borderBottomWidth)
                : 0;
        surface.style.setProperty(surfaceHeightProperty, `${height + edges}px`);
    }

    destroy(): void {
        this.observer?.disconnect();
        this.surface?.style.removeProperty(surfaceHeightProperty);
    }
}

export function surfaceHeightPlugin(): Plugin {
    return new Plugin({ key: surfaceHeightKey, view: (view) => new SurfaceHeight(view) });
}

/**
 * The surface's style as it bears on the layout of the text, for comparing two values of its
 * `style` attribute: the height written here only follows the document.
 */
export function textLayoutStyle(style: string | null): string | null {
    if (style === null) return null;
    return style
        .split(";")
        .map((declaration) => declaration.trim())
        .filter((declaration) => declaration !== "" && !declaration.startsWith(`${surfaceHeightProperty}:`))
        .join("; ");
}
