// The resources pane beside the editor: the study browser (a native web view of the core that
// the page places over the pane's content area and steers with commands), the student's linked
// earlier work and the assignment's reference PDFs. This module draws the pane, places and
// hides the native view, runs the address bar and the page's own browser history, and applies
// the core's browser events.
import type { Page } from "../page";
import { decodePdfDataUrl } from "./dataurl";
import {
    applyBrowserEvent,
    applyBrowserPolicyChange,
    BLOCKED_STATUS,
    type PolicyState,
} from "./events";
import { referenceArticle, renderLinkedWork } from "./linked";
import {
    browserEnabled,
    browserMetaText,
    browserViewport,
    clampPanePercent,
    clampPdfZoom,
    contentKey,
    controlsState,
    DEFAULT_PANE_PERCENT,
    dividerPercent,
    documentKey,
    hasResources,
    homeUrl,
    normaliseResourceTab,
    pdfKeys,
    pdfReferences,
    pdfVisitUrl,
    PDF_ZOOM_DEFAULT,
    PDF_ZOOM_MAX,
    PDF_ZOOM_MIN,
    PDF_ZOOM_STEP,
    placementHideReason,
    recordUrlVisit,
    referenceSelected,
    renderHideReason,
    restartHistory,
    shutBrowser,
    selectedLinked,
    selectedPdf,
    selectFirstReference,
    targetAddress,
    type LinkedReference,
    type ReferenceDocument,
    type ResourceAssignment,
} from "./model";
import { drawPdf, PdfSource } from "./pdf";
import { setTooltip } from "../ui";

export interface ResourcesDeps {
    /** Marks the document dirty and schedules a save (the save carries visits and violations). */
    markDirtyAndSave(): void;
    /** Shows a text in the workspace's one-line status. */
    setSaveStatus(text: string): void;
    /** Removes the editor's inline markers from stored text. */
    stripMarkers(text: string): string;
    countWords(text: string): number;
    /** Draws stored text as elements and text nodes only. */
    renderMarkdown(doc: Document, parent: HTMLElement, markdown: string): void;
    /** Draws a PDF into its frame (pdf.js unless a test gives its own). */
    drawPdf?: typeof drawPdf;
}

/** What a load answer carries for the pane. */
export interface LoadedResources {
    browser_page?: unknown;
    current_url?: string | null;
    current_url_title?: string | null;
}

type PaneState = PolicyState & {
    browserViewportFrame: number;
    browserNativeVisible: boolean;
    browserHideInFlight: boolean;
    referenceDocumentObjectUrls: Map<string, { dataUrl: string; close(): void }>;
};

const MODAL_IDS = ["feedbackModal", "linkModal"] as const;

export function createResourcesPane(page: Page, deps: ResourcesDeps) {
    const state = page.state as unknown as PaneState;
    const el = page.elements;
    const doc = page.document;
    const win = page.window;
    const sources = state.referenceDocumentObjectUrls as Map<string, PdfSource>;

    /** The last placement sent to the core while the native view is shown (none: send the next). */
    let placed = "";
    /** The last logged placement state, so that a resize or drag logs nothing new. */
    const lastLogged = new Map<string, string>();
    /** Each drawing of a PDF checks this to stop when a newer one replaced it. */
    let pdfDrawing = 0;
    /** Names the latest placement asked for; an older animation frame finds it changed. */
    let frameCounter = 0;
    /** The assignment as last taken over, to compare a changed browser policy against. */
    let previousAssignment: ResourceAssignment | null = null;

    const assignmentId = () => state.assignment?.id ?? null;

    function setStatus(text: string): void {
        state.browserStatus = text;
        deps.setSaveStatus(text);
    }

    /** Logs a placement event only when its state differs from the one logged last. */
    function logOnChange(event: string, details: Record<string, unknown>, identity: Record<string, unknown>): void {
        const key = JSON.stringify(identity);
        if (lastLogged.get(event) === key) return;
        lastLogged.set(event, key);
        page.log(event, details);
    }

    function forgetPlacement(): void {
        placed = "";
        lastLogged.clear();
    }

    // ---- surroundings ----------------------------------------------------------------

    function modalOpen(): boolean {
        return MODAL_IDS.some((id) => {
            const modal = el[id];
            return Boolean(modal && !modal.classList.contains("is-hidden"));
        });
    }

    const documentHidden = () => doc.visibilityState === "hidden";

    const surroundings = () => ({ modalOpen: modalOpen(), documentHidden: documentHidden() });

    function shellHidden(): boolean {
        const shell = el.browserShell;
        return !shell || shell.classList.contains("is-hidden") || shell.hidden;
    }

    // ---- native view -----------------------------------------------------------------

    async function hideStudyBrowserView(reason: string): Promise<void> {
        if (!state.browserNativeVisible || state.browserHideInFlight) return;
        state.browserHideInFlight = true;
        const id = assignmentId();
        page.log("browser.hide.request", { assignmentId: id, reason });
        let hidden = false;
        try {
            await page.invoke("hide_browser_view");
            state.browserNativeVisible = false;
            forgetPlacement();
            hidden = true;
            page.log("browser.hide.done", { assignmentId: id, reason });
        } catch (failure) {
            page.log("browser.hide.failed", { assignmentId: id, reason, error: String(failure) });
        } finally {
            state.browserHideInFlight = false;
        }
        // The student may have asked for the web again while the hide was on its way (a PDF tab
        // and then the Web tab): the view is placed again, else it stays hidden until a resize.
        if (hidden && state.assignment?.id === id && !placementHideReason(state, surroundings())) {
            scheduleBrowserViewportSync();
        }
    }

    async function syncStudyBrowserView(address?: string | null): Promise<void> {
        const assignment = state.assignment;
        if (!assignment) {
            logOnChange("browser.sync.noAssignmentSkip", {}, {});
            return;
        }
        if (!browserEnabled(assignment)) {
            logOnChange("browser.sync.policyDisabledSkip", { assignmentId: assignment.id }, { id: assignment.id });
            return;
        }
        const url = targetAddress(state, address);
        if (!url) {
            logOnChange("browser.sync.noUrlSkip", {}, { id: assignment.id });
            await hideStudyBrowserView("web-no-url");
            return;
        }
        const content = el.browserContent;
        const box = content?.getBoundingClientRect() ?? { left: 0, top: 0, width: 0, height: 0 };
        const viewport = browserViewport(box);
        const hiddenShell = shellHidden();
        const visible =
            state.browserOpen &&
            !referenceSelected(state) &&
            !hiddenShell &&
            box.width > 12 &&
            box.height > 12 &&
            !modalOpen() &&
            !documentHidden();
        const identity = {
            assignmentId: assignment.id,
            browserOpen: state.browserOpen,
            activeReferenceAssignmentId: state.activeReferenceAssignmentId,
            activeReferenceDocumentId: state.activeReferenceDocumentId,
            shellHidden: hiddenShell,
            visible,
        };
        logOnChange(
            "browser.sync.visibility",
            { ...identity, width: Math.round(box.width), height: Math.round(box.height) },
            identity,
        );
        if (!visible) {
            logOnChange("browser.sync.hiddenSkipNative", { assignmentId: assignment.id }, identity);
            await hideStudyBrowserView("sync-not-visible");
            return;
        }
        const request = {
            assignment_id: assignment.id,
            url,
            x: viewport.x,
            y: viewport.y,
            width: viewport.width,
            height: viewport.height,
            zoom_factor: viewport.zoom_factor,
            visible: true,
        };
        const placement = JSON.stringify(request);
        // The view already stands there: a resize or scroll that moved nothing sends nothing.
        // Not while a hide is on its way: the view stands there only until that hide lands.
        if (state.browserNativeVisible && placement === placed && !state.browserHideInFlight) return;
        logOnChange(
            "browser.sync.invokeVisible",
            { assignmentId: assignment.id, url, width: viewport.width, height: viewport.height },
            { assignmentId: assignment.id, url },
        );
        placed = placement;
        try {
            await page.invoke("sync_browser_view", { request });
        } catch (failure) {
            placed = "";
            throw failure;
        }
        state.browserNativeVisible = true;
        // Something may have asked for the view to go while the placement was on its way.
        const reason = placementHideReason(state, surroundings());
        if (reason) await hideStudyBrowserView(reason);
    }

    function scheduleBrowserViewportSync(): void {
        const frame = ++frameCounter;
        state.browserViewportFrame = 0;
        const reason = placementHideReason(state, surroundings());
        if (reason) {
            void hideStudyBrowserView(reason);
            return;
        }
        state.browserViewportFrame = frame;
        page.clock.nextFrame(() => {
            if (state.browserViewportFrame !== frame) return;
            state.browserViewportFrame = 0;
            // A failure reaches the page's error hooks, which log it.
            void syncStudyBrowserView();
        });
    }

    // ---- reference PDFs ------------------------------------------------------------

    /** The decoded PDF of a document, decoded once per document key; null when it cannot be. */
    function pdfSource(document: ReferenceDocument): PdfSource | null {
        const key = documentKey(document);
        if (!key) return null;
        const known = sources.get(key);
        if (known) return known;
        const decoded = decodePdfDataUrl(document.data_url ?? "");
        if (decoded.kind === "failed") {
            page.log("referenceDocument.objectUrlFailed", { documentId: document.id ?? "", error: decoded.error });
            return null;
        }
        if (decoded.kind !== "pdf") return null;
        const source = new PdfSource(document.data_url ?? "", decoded.bytes);
        sources.set(key, source);
        return source;
    }

    function revokeAllPdfSources(): void {
        for (const source of sources.values()) source.close();
        sources.clear();
    }

    /** Keeps only the decoded PDFs of the current PDF references. */
    function revokeGonePdfSources(): void {
        const keep = new Set(pdfReferences(state.assignment).map(documentKey).filter(Boolean));
        for (const [key, source] of sources) {
            if (keep.has(key)) continue;
            source.close();
            sources.delete(key);
        }
    }

    function setPdfZoom(value: number): void {
        state.referencePdfZoomPercent = clampPdfZoom(value);
        renderResources();
    }

    // ---- drawing ---------------------------------------------------------------------

    function placeholder(heading: string, text?: string): HTMLElement {
        const box = doc.createElement("div");
        box.className = "browser-placeholder";
        const title = doc.createElement("h3");
        title.textContent = heading;
        box.appendChild(title);
        if (text) {
            const p = doc.createElement("p");
            p.textContent = text;
            box.appendChild(p);
        }
        return box;
    }

    function button(text: string, tooltip: string, onClick: () => void, name = ""): HTMLButtonElement {
        const b = doc.createElement("button");
        b.type = "button";
        b.textContent = text;
        setTooltip(b, tooltip, name);
        b.addEventListener("click", onClick);
        return b;
    }

    function renderStrip(): void {
        const strip = el.browserReferenceStrip;
        if (!strip) return;
        const linked = state.linkedReferences;
        const pdfs = pdfReferences(state.assignment);
        const keys = pdfKeys(state.assignment);
        // The strip is drawn again only when what it shows changed: a button replaced between
        // the press and the release of a click would lose that click.
        const web = browserEnabled(state.assignment);
        const webActive = state.activeResourceTab === "web" && !referenceSelected(state);
        const linkedActive = (r: (typeof linked)[number]) => state.activeReferenceAssignmentId === r.assignment_id;
        const pdfActive = (index: number) => state.activeReferenceDocumentId === keys[index];
        const drawn = JSON.stringify([
            web && webActive,
            linked.map((r) => [r.assignment_id, r.title, r.available, linkedActive(r)]),
            pdfs.map((p, index) => [keys[index], p.title, Boolean(p.data_url), pdfActive(index)]),
            web,
        ]);
        if (strip.dataset.drawn === drawn) return;
        strip.dataset.drawn = drawn;
        strip.replaceChildren();
        if (linked.length === 0 && pdfs.length === 0) {
            strip.classList.add("is-hidden");
            return;
        }
        strip.classList.remove("is-hidden");
        const add = (b: HTMLButtonElement, active: boolean) => {
            b.classList.add("browser-reference-button");
            b.classList.toggle("is-active", active);
            strip.appendChild(b);
        };
        if (web) {
            const webButton = button("Web", "", () => {
                state.activeReferenceAssignmentId = null;
                state.activeReferenceDocumentId = null;
                state.activeResourceTab = "web";
                state.browserStatus = "Browser ready.";
                renderResources();
                scheduleBrowserViewportSync();
            });
            add(webButton, webActive);
        }
        for (const ref of linked) {
            const title = ref.title ?? "";
            if (ref.available) {
                const open = () => selectLinkedReference(ref);
                const b = button(`Work · ${title}`, `open ${title}`, open, `Open saved work from ${title}`);
                add(b, linkedActive(ref));
            } else {
                const b = button(`Work · ${title} · no saved work yet`, "", () => undefined);
                b.disabled = true;
                b.classList.add("is-unavailable");
                b.setAttribute("aria-label", `${title}: no saved work yet`);
                add(b, false);
            }
        }
        pdfs.forEach((pdf, index) => {
            const title = pdf.title ?? "";
            const b = button(
                `PDF · ${title}`,
                `open ${title}`,
                () => selectReferenceDocument(pdf, keys[index]!),
                `Open the ${title} PDF reference`,
            );
            add(b, pdfActive(index));
        });
    }

    function renderPdfView(content: HTMLElement, pdf: ReferenceDocument): void {
        const title = pdf.title ?? "";
        const { article, head } = referenceArticle(doc, "Reference PDF", title, pdf.mime_type || "application/pdf");
        const zoom = clampPdfZoom(state.referencePdfZoomPercent);
        const controls = doc.createElement("div");
        controls.className = "browser-reference-zoom";
        const out = button("-", "zoom out", () => setPdfZoom(zoom - PDF_ZOOM_STEP), "Zoom out");
        out.disabled = zoom <= PDF_ZOOM_MIN;
        const value = doc.createElement("span");
        value.className = "browser-reference-zoom-value";
        value.textContent = `${zoom}%`;
        const zoomIn = button("+", "zoom in", () => setPdfZoom(zoom + PDF_ZOOM_STEP), "Zoom in");
        zoomIn.disabled = zoom >= PDF_ZOOM_MAX;
        const fit = button("Fit", "fit width", () => setPdfZoom(PDF_ZOOM_DEFAULT));
        controls.append(out, value, zoomIn, fit);
        head.append(controls);

        const source = pdfSource(pdf);
        if (!source) {
            article.appendChild(
                placeholder("PDF unavailable", "This reference file could not be opened in the student app."),
            );
            content.appendChild(article);
            return;
        }
        const frame = doc.createElement("div");
        frame.className = "browser-reference-pdf";
        frame.title = `${title} PDF reference`;
        frame.setAttribute("role", "document");
        frame.dataset.zoom = String(zoom);
        frame.dataset.state = "loading";
        article.appendChild(frame);
        content.appendChild(article);
        const drawing = ++pdfDrawing;
        const current = () => drawing === pdfDrawing && frame.isConnected;
        (deps.drawPdf ?? drawPdf)(frame, source, zoom, current).then(
            (pages) => {
                if (current()) frame.dataset.state = `ready:${pages}`;
            },
            (failure) => {
                page.log("referenceDocument.objectUrlFailed", {
                    documentId: pdf.id ?? "",
                    error: failure instanceof Error ? failure.message : String(failure),
                });
                if (!current()) return;
                frame.replaceWith(
                    placeholder("PDF unavailable", "This reference file could not be opened in the student app."),
                );
            },
        );
    }

    function renderResources(): void {
        const content = el.browserContent;
        const pdf = selectedPdf(state);
        const linked = selectedLinked(state);
        const pdfKey = pdf ? documentKey(pdf) : null;
        const key = contentKey(state, pdfKey);
        const enabled = browserEnabled(state.assignment);
        const selected = referenceSelected(state);
        renderStrip();
        const hide = renderHideReason(state);
        if (hide) void hideStudyBrowserView(hide);
        el.browserShell?.classList.toggle("is-web-controls-hidden", !enabled || selected);
        content?.classList.toggle("is-reference-mode", selected);
        const meta = el.browserMeta;
        const setMeta = (text: string) => {
            if (meta) meta.textContent = text;
        };
        if (!content) {
            updateControls();
            return;
        }
        if (pdf && content.dataset.contentKey === key && content.querySelector(".browser-reference-pdf")) {
            setMeta(`${pdf.title ?? ""} • PDF reference`);
            updateControls();
            return;
        }
        content.dataset.contentKey = key;
        content.replaceChildren();
        pdfDrawing += 1;
        if (!hasResources(state.assignment)) {
            setMeta("Resources unavailable for this assignment.");
            content.appendChild(placeholder("Resources unavailable", "This assignment is using only the writing workspace."));
        } else if (linked) {
            setMeta(`${linked.title ?? ""} • Previous work reference`);
            content.appendChild(
                renderLinkedWork(doc, linked, {
                    stripMarkers: deps.stripMarkers,
                    countWords: deps.countWords,
                    renderMarkdown: deps.renderMarkdown,
                }),
            );
        } else if (pdf) {
            setMeta(`${pdf.title ?? ""} • PDF reference`);
            renderPdfView(content, pdf);
        } else if (!enabled) {
            const hasPdfs = pdfReferences(state.assignment).length > 0;
            const hasLinked = (state.assignment?.linked_assignment_ids ?? []).length > 0;
            setMeta(hasPdfs ? "Reference documents" : "Linked assignment references");
            content.appendChild(
                placeholder(
                    hasPdfs || hasLinked ? "Resources ready" : "Resources unavailable",
                    hasPdfs
                        ? "Choose a PDF above to open it in the reference pane."
                        : hasLinked
                          ? "This assignment can show linked prior work after the student has saved writing in those assignments."
                          : "This assignment is using only the writing workspace.",
                ),
            );
        } else {
            setMeta(browserMetaText(state));
            const target = targetAddress(state);
            if (state.browserOpen && !target) {
                content.appendChild(
                    placeholder("Enter an allowed URL", "Type a site from the teacher's URL rules, then press Go."),
                );
            } else if (!state.browserOpen) {
                content.appendChild(
                    placeholder(
                        "Browser hidden",
                        "Open the browser to use teacher-approved web research inside the assignment window.",
                    ),
                );
            }
        }
        updateControls();
    }

    function updateControls(): void {
        const c = controlsState(state);
        const set = (b: HTMLButtonElement | HTMLInputElement | null | undefined, enabled: boolean) => {
            if (b) b.disabled = !enabled;
        };
        set(el.browserBack, c.back);
        set(el.browserForward, c.forward);
        set(el.browserReload, c.reload);
        set(el.browserGo, c.go);
        set(el.browserCopyUrl, c.copy);
        set(el.browserHome, c.home);
        const field = el.browserUrl;
        if (field) {
            field.disabled = !c.address;
            field.placeholder = "Allowed URL";
            if (state.currentUrl && doc.activeElement !== field) field.value = state.currentUrl;
        }
    }

    /** The screen's views follow whether the pane is open (the launcher draws them). */
    const renderViews = () => page.actions.renderViews();

    // ---- selection -------------------------------------------------------------------

    function selectLinkedReference(ref: LinkedReference): void {
        if (!ref.available) return;
        state.activeReferenceDocumentId = null;
        state.activeReferenceAssignmentId = ref.assignment_id;
        state.activeResourceTab = "linked";
        setStatus(`${ref.title ?? ""} reference ready.`);
        recordUrlVisit(
            state,
            page.clock.wall(),
            `inkwarden://linked-assignment/${ref.assignment_id}`,
            true,
            "linked_assignment_reference",
        );
        deps.markDirtyAndSave();
        void hideStudyBrowserView("linked-reference-selected");
        renderResources();
        scheduleBrowserViewportSync();
    }

    /** Chooses a PDF reference by its key (`pdfKeys`). */
    function selectReferenceDocument(pdf: ReferenceDocument, key: string): void {
        if (!pdf.data_url) return;
        state.activeReferenceAssignmentId = null;
        state.activeReferenceDocumentId = key;
        state.activeResourceTab = "pdf";
        setStatus(`${pdf.title ?? ""} PDF ready.`);
        recordUrlVisit(state, page.clock.wall(), pdfVisitUrl(pdf, key), true, "reference_document");
        deps.markDirtyAndSave();
        void hideStudyBrowserView("pdf-reference-selected");
        renderResources();
        scheduleBrowserViewportSync();
    }

    // ---- navigation ------------------------------------------------------------------

    async function navigateStudyBrowser(address: string): Promise<void> {
        const assignment = state.assignment;
        if (!assignment) return;
        const url = address.trim();
        if (!url) {
            setStatus("Enter an allowed URL.");
            renderResources();
            scheduleBrowserViewportSync();
            return;
        }
        state.activeReferenceAssignmentId = null;
        state.activeReferenceDocumentId = null;
        state.activeResourceTab = "web";
        const keptUrl = state.currentUrl;
        const keptTitle = state.currentUrlTitle;
        const restore = () => {
            state.currentUrl = keptUrl;
            state.currentUrlTitle = keptTitle;
            state.browserLoading = false;
            if (el.browserUrl) el.browserUrl.value = keptUrl ?? "";
        };
        state.currentUrl = url;
        state.currentUrlTitle = null;
        state.browserLoading = true;
        setStatus("Opening...");
        renderResources();
        scheduleBrowserViewportSync();
        try {
            if (state.browserOpen) await syncStudyBrowserView(url);
            const answer = await page.invoke<{ status?: string }>("navigate_browser", {
                request: { assignment_id: assignment.id, url },
            });
            state.browserStatus = answer?.status ?? "";
            if (state.browserStatus === BLOCKED_STATUS) restore();
        } catch (failure) {
            restore();
            state.browserStatus = `Could not open URL: ${String(failure)}`;
        }
        deps.setSaveStatus(state.browserStatus);
        renderResources();
        scheduleBrowserViewportSync();
    }

    async function copyUrl(): Promise<void> {
        const field = el.browserUrl;
        const url = state.currentUrl || field?.value.trim() || "";
        if (!url) return;
        try {
            await win.navigator.clipboard.writeText(url);
            state.browserStatus = "URL copied.";
        } catch {
            field?.select();
            state.browserStatus = "URL selected.";
        }
        deps.setSaveStatus(state.browserStatus);
        renderResources();
    }

    async function reload(): Promise<void> {
        if (!state.currentUrl && !el.browserUrl?.value) return;
        state.browserLoading = true;
        setStatus("Reloading...");
        renderResources();
        try {
            const answer = await page.invoke<{ status?: string }>("browser_reload");
            state.browserStatus = answer?.status ?? "";
        } catch (failure) {
            state.browserStatus = `Could not reload: ${String(failure)}`;
        }
        deps.setSaveStatus(state.browserStatus);
        state.browserLoading = false;
        renderResources();
    }

    async function stepHistory(direction: -1 | 1): Promise<void> {
        const index = state.browserHistoryIndex;
        if (direction < 0 ? index <= 0 : index < 0 || index >= state.browserHistory.length - 1) return;
        state.browserHistoryIndex = index + direction;
        updateControls();
        try {
            const answer = await page.invoke<{ status?: string }>(
                direction < 0 ? "browser_history_back" : "browser_history_forward",
            );
            setStatus(answer?.status ?? "");
            renderResources();
        } catch {
            state.browserHistoryIndex = index;
            updateControls();
        }
    }

    // ---- events ----------------------------------------------------------------------

    function edgeScroll(deltaY: number): void {
        const target = el.browserShell ?? el.workspaceShell ?? doc.scrollingElement;
        if (target) {
            const before = target.scrollTop;
            target.scrollTop = before + deltaY;
            if (Math.abs(target.scrollTop - before) < 1) win.scrollBy(0, deltaY);
        } else {
            win.scrollBy(0, deltaY);
        }
        scheduleBrowserViewportSync();
    }

    function applyEvent(payload: unknown): void {
        applyBrowserEvent(state, payload, {
            now: () => page.clock.wall(),
            showStatus: setStatus,
            markDirtyAndSave: deps.markDirtyAndSave,
            render: renderResources,
            scheduleSync: scheduleBrowserViewportSync,
            edgeScroll,
        });
    }

    function addressFieldShows(value: string): void {
        if (el.browserUrl) el.browserUrl.value = value;
    }

    function applyPolicyChange(next: ResourceAssignment): void {
        applyBrowserPolicyChange(state, previousAssignment, next, {
            revokeAllPdfUrls: revokeAllPdfSources,
            setAddressField: addressFieldShows,
            setMeta: (text) => {
                if (el.browserMeta) el.browserMeta.textContent = text;
            },
            render: () => {
                renderViews();
                renderResources();
            },
            scheduleSync: scheduleBrowserViewportSync,
            updateControls,
        });
    }

    // ---- the session's steps -----------------------------------------------------------

    /** A load answer was taken over (the assignment, visits, violations and linked work are set). */
    function afterLoad(answer: LoadedResources): void {
        revokeAllPdfSources();
        forgetPlacement();
        state.activeReferenceAssignmentId = null;
        state.activeReferenceDocumentId = null;
        state.activeResourceTab = browserEnabled(state.assignment) ? "web" : "";
        normaliseResourceTab(state);
        state.browserPage = answer.browser_page ?? null;
        const pageRecord = (answer.browser_page ?? {}) as { url?: string; title?: string };
        state.currentUrl = answer.current_url || pageRecord.url || null;
        state.currentUrlTitle = answer.current_url_title || pageRecord.title || null;
        state.browserLoading = false;
        state.browserStatus = selectedLinked(state)
            ? "Linked assignment reference ready."
            : selectedPdf(state)
              ? "PDF reference ready."
              : browserEnabled(state.assignment)
                ? "Browser ready."
                : "Resources ready.";
        restartHistory(state, state.currentUrl);
        state.browserOpen = false;
        previousAssignment = state.assignment;
        renderViews();
        renderResources();
        scheduleBrowserViewportSync();
    }

    /** A refresh or realtime answer was taken over; `changed` when the assignment or linked work changed. */
    function afterRefresh(changed: boolean, linkedChanged: boolean): void {
        revokeGonePdfSources();
        normaliseResourceTab(state);
        if (changed && state.assignment) {
            // The core blanks and hides the view when the browser configuration changed.
            forgetPlacement();
            applyPolicyChange(state.assignment);
        }
        previousAssignment = state.assignment;
        if (linkedChanged) renderResources();
        else updateControls();
    }

    /** The workspace closed. */
    function afterClose(): void {
        shutBrowser(state, "Browser idle.");
        revokeAllPdfSources();
        forgetPlacement();
        previousAssignment = null;
        renderViews();
        renderResources();
    }

    /** The pane's parts of the workspace header. */
    function renderHeaderExtras(): void {
        if (!state.assignment) {
            if (el.browserMeta) el.browserMeta.textContent = "";
            addressFieldShows("");
        } else {
            addressFieldShows(state.currentUrl || homeUrl(state.assignment) || "");
        }
        renderViews();
        renderResources();
    }

    // ---- handlers --------------------------------------------------------------------

    function toggle(): void {
        if (!hasResources(state.assignment)) return;
        state.browserOpen = !state.browserOpen;
        if (state.browserOpen) {
            if (!targetAddress(state) && !referenceSelected(state)) selectFirstReference(state);
        } else {
            void hideStudyBrowserView("toggle-closed");
        }
        renderViews();
        renderResources();
        scheduleBrowserViewportSync();
    }

    function closeFromPane(): void {
        state.browserOpen = false;
        void hideStudyBrowserView("hide-button");
        renderViews();
        renderResources();
        scheduleBrowserViewportSync();
    }

    function setPaneWidth(percent: number): void {
        el.workspaceShell?.style.setProperty("--browser-width", `${clampPanePercent(percent)}%`);
    }

    function installDivider(): void {
        const divider = el.browserDivider;
        const shell = el.workspaceShell;
        if (!divider || !shell) return;
        let dragging = false;
        let bounds = { left: 0, width: 0 };
        const end = (event: PointerEvent) => {
            if (!dragging) return;
            // The release is where the drag ends, even when the last moves were not delivered.
            if (event.type === "pointerup" && Number.isFinite(event.clientX)) {
                setPaneWidth(dividerPercent(bounds, event.clientX));
            }
            dragging = false;
            doc.body.classList.remove("is-resizing-browser");
            scheduleBrowserViewportSync();
        };
        divider.addEventListener("pointerdown", (event) => {
            if (!state.browserOpen || !hasResources(state.assignment)) return;
            event.preventDefault();
            const rect = shell.getBoundingClientRect();
            bounds = { left: rect.left, width: rect.width };
            dragging = true;
            doc.body.classList.add("is-resizing-browser");
            try {
                divider.setPointerCapture(event.pointerId);
            } catch {
                // Capture is a convenience: moves over the window still arrive below.
            }
        });
        const move = (event: PointerEvent) => {
            if (!dragging) return;
            setPaneWidth(dividerPercent(bounds, event.clientX));
            scheduleBrowserViewportSync();
        };
        divider.addEventListener("pointermove", move);
        win.addEventListener("pointermove", move);
        for (const type of ["pointerup", "pointercancel"] as const) {
            divider.addEventListener(type, end);
            win.addEventListener(type, end);
        }
    }

    function install(): void {
        el.toggleBrowserButton?.addEventListener("click", toggle);
        el.browserHide?.addEventListener("click", closeFromPane);
        el.browserGo?.addEventListener("click", () => void navigateStudyBrowser(el.browserUrl?.value ?? ""));
        el.browserUrl?.addEventListener("keydown", (event) => {
            if (event.key !== "Enter") return;
            event.preventDefault();
            void navigateStudyBrowser(el.browserUrl?.value ?? "");
        });
        el.browserHome?.addEventListener("click", () => {
            const home = homeUrl(state.assignment);
            if (home) void navigateStudyBrowser(home);
        });
        el.browserCopyUrl?.addEventListener("click", () => void copyUrl());
        el.browserReload?.addEventListener("click", () => void reload());
        el.browserBack?.addEventListener("click", () => void stepHistory(-1));
        el.browserForward?.addEventListener("click", () => void stepHistory(1));
        installDivider();
        setPaneWidth(DEFAULT_PANE_PERCENT);

        const place = () => scheduleBrowserViewportSync();
        if (typeof win.ResizeObserver === "function") {
            const observer = new win.ResizeObserver(place);
            for (const target of [el.app, el.workspaceShell, el.browserShell, el.browserContent]) {
                if (target) observer.observe(target);
            }
        }
        win.addEventListener("resize", place);
        win.addEventListener("scroll", place, { passive: true });
        el.browserShell?.addEventListener("scroll", place, { passive: true });
        // The native view stands above the page: it must give way to the page's dialogs and
        // follow the window's visibility.
        doc.addEventListener("visibilitychange", place);
        if (typeof win.MutationObserver === "function") {
            const watcher = new win.MutationObserver(place);
            for (const id of MODAL_IDS) {
                const modal = el[id];
                if (modal) watcher.observe(modal, { attributes: true, attributeFilter: ["class", "hidden"] });
            }
        }
    }

    return {
        install,
        render: renderResources,
        updateControls,
        scheduleBrowserViewportSync,
        syncStudyBrowserView,
        hideStudyBrowserView,
        navigateStudyBrowser,
        applyEvent,
        selectLinkedReference,
        selectReferenceDocument,
        afterLoad,
        afterRefresh,
        afterClose,
        renderHeaderExtras,
        setPaneWidth,
        revokeAllPdfSources,
    };
}

export type ResourcesPane = ReturnType<typeof createResourcesPane>;
