// The page's own find bar in the top bar: finds text anywhere on the page through the web
// view's window find. It works from the launcher's first frame.

export interface PageFindPage {
    document: Document;
    /** The page's window, whose find function the bar uses. */
    window?: unknown;
}

const byId = <T extends HTMLElement>(page: PageFindPage, id: string) => page.document.getElementById(id) as T | null;

/** The web view's window find: text, case sensitive, backwards, wrap, whole word, in frames, dialog. */
type WindowFind = (text: string, ...flags: boolean[]) => boolean;

export interface PageFind {
    showPageFind(): void;
    /** Hides the bar; whether it was shown. */
    hidePageFind(): boolean;
    findInPage(forward: boolean): void;
}

export function installPageFind(page: PageFindPage): PageFind {
    const bar = byId<HTMLElement>(page, "find-bar");
    const input = byId<HTMLInputElement>(page, "find-input");

    const findInPage = (forward: boolean) => {
        const text = input?.value.trim() ?? "";
        const find = (page.window as unknown as { find?: WindowFind } | undefined)?.find;
        if (!text || typeof find !== "function") return;
        find.call(page.window, text, false, !forward, true, false, true, false);
    };
    const showPageFind = () => {
        bar?.classList.remove("is-hidden");
        input?.focus();
        input?.select();
    };
    const hidePageFind = () => {
        if (!bar || bar.classList.contains("is-hidden")) return false;
        bar.classList.add("is-hidden");
        input?.blur();
        return true;
    };

    input?.addEventListener("keydown", (event) => {
        if (event.key === "Enter") {
            event.preventDefault();
            findInPage(!event.shiftKey);
        } else if (event.key === "Escape") {
            event.preventDefault();
            hidePageFind();
        }
    });
    byId(page, "find-next")?.addEventListener("click", () => findInPage(true));
    byId(page, "find-close")?.addEventListener("click", () => void hidePageFind());
    return { showPageFind, hidePageFind, findInPage };
}
