// The resources pane's rules over the page state, free of the DOM: which resources an
// assignment has, the selection, the page's own browser history, the visits it records,
// the placement arithmetic of the native study browser and the state of its controls.

export interface BrowserPolicy {
    browser_enabled?: boolean;
    home_url?: string | null;
    mode?: string;
    allowed_domains?: string[];
    log_all_navigation?: boolean;
}

export interface ReferenceDocument {
    id?: string | null;
    title?: string | null;
    mime_type?: string | null;
    data_url?: string | null;
    size_bytes?: number;
}

export interface LinkedReference {
    assignment_id: string;
    title?: string | null;
    course?: string | null;
    classroom_name?: string | null;
    available?: boolean;
    markdown?: string | null;
    modified_at?: string | null;
    word_count?: number | null;
}

/** The parts of an `Assignment` the pane reads. */
export interface ResourceAssignment {
    id: string;
    browser_policy?: BrowserPolicy | null;
    linked_assignment_ids?: string[] | null;
    reference_documents?: ReferenceDocument[] | null;
}

export interface UrlVisit {
    t: number;
    url: string;
    allowed: boolean;
    source: string;
}

export interface ViolationRecord {
    t: number;
    kind: string;
    detail: string;
}

/** A PDF's object address and the data URL it was made from. */
export interface PdfObjectUrl {
    dataUrl: string;
    objectUrl: string;
}

export type ResourceTab = "web" | "linked" | "pdf" | "";

/** The page state fields the pane reads and writes. */
export interface ResourceState {
    assignment: ResourceAssignment | null;
    browserOpen: boolean;
    currentUrl: string | null;
    currentUrlTitle: string | null;
    browserHistory: string[];
    browserHistoryIndex: number;
    browserLoading: boolean;
    browserStatus: string;
    linkedReferences: LinkedReference[];
    activeReferenceAssignmentId: string | null;
    /** The chosen PDF reference's key (`pdfKeys`), not its raw id. */
    activeReferenceDocumentId: string | null;
    activeResourceTab: string | null;
    referencePdfZoomPercent: number;
    urlHistory: UrlVisit[];
    violations: ViolationRecord[];
}

// ---- resources of an assignment ----

export function browserEnabled(assignment: ResourceAssignment | null | undefined): boolean {
    return Boolean(assignment?.browser_policy?.browser_enabled);
}

export function homeUrl(assignment: ResourceAssignment | null | undefined): string {
    return String(assignment?.browser_policy?.home_url ?? "").trim();
}

/** The PDF references: PDF documents with a data URL, in list order. */
export function pdfReferences(assignment: ResourceAssignment | null | undefined): ReferenceDocument[] {
    return (assignment?.reference_documents ?? []).filter(
        (doc) => doc.mime_type === "application/pdf" && Boolean(doc.data_url),
    );
}

export function hasResources(assignment: ResourceAssignment | null | undefined): boolean {
    if (!assignment) return false;
    return (
        browserEnabled(assignment) ||
        (assignment.linked_assignment_ids ?? []).length > 0 ||
        (assignment.reference_documents ?? []).length > 0
    );
}

/**
 * The key each PDF reference is chosen by, in list order: its id when no other PDF reference
 * has the same one, else its position ("#2"). The core gives a document without an id an
 * empty one, and a teacher's list may name one id twice: a raw id would then choose nothing,
 * or two documents at once.
 */
export function pdfKeys(assignment: ResourceAssignment | null | undefined): string[] {
    const pdfs = pdfReferences(assignment);
    const seen = new Map<string, number>();
    for (const doc of pdfs) {
        const id = doc.id ?? "";
        seen.set(id, (seen.get(id) ?? 0) + 1);
    }
    return pdfs.map((doc, index) => {
        const id = doc.id ?? "";
        if (id && seen.get(id) === 1) return id;
        let key = `#${index + 1}`;
        while (seen.has(key)) key = `#${key}`;
        return key;
    });
}

/** The address a visit to a PDF reference records: its id, or its key when it has none. */
export function pdfVisitUrl(doc: ReferenceDocument, key: string): string {
    return `inkwarden://reference-document/${doc.id || key}`;
}

export function referenceSelected(state: ResourceState): boolean {
    return Boolean(state.activeReferenceAssignmentId || state.activeReferenceDocumentId);
}

export function selectedPdf(state: ResourceState): ReferenceDocument | null {
    const key = state.activeReferenceDocumentId;
    if (!key) return null;
    const index = pdfKeys(state.assignment).indexOf(key);
    return index < 0 ? null : pdfReferences(state.assignment)[index]!;
}

export function selectedLinked(state: ResourceState): LinkedReference | null {
    const id = state.activeReferenceAssignmentId;
    if (!id) return null;
    return state.linkedReferences.find((ref) => ref.assignment_id === id && ref.available) ?? null;
}

/** The address the study browser should show: the caller's, the current one, else home. */
export function targetAddress(state: ResourceState, given?: string | null): string | null {
    for (const candidate of [given, state.currentUrl, homeUrl(state.assignment)]) {
        const text = String(candidate ?? "").trim();
        if (text) return text;
    }
    return null;
}

/**
 * After a load, a refresh or a realtime update: drop a selection whose resource is gone;
 * without a study browser, select the first available linked work, else the first PDF.
 */
export function normaliseResourceTab(state: ResourceState): void {
    if (state.activeReferenceDocumentId && !selectedPdf(state)) state.activeReferenceDocumentId = null;
    if (state.activeReferenceAssignmentId && !selectedLinked(state)) state.activeReferenceAssignmentId = null;
    if (browserEnabled(state.assignment) || referenceSelected(state)) return;
    selectFirstReference(state);
}

/** Selects the first available linked work (tab "linked"), else the first PDF (tab "pdf"). */
export function selectFirstReference(state: ResourceState): boolean {
    const linked = state.linkedReferences.find((ref) => ref.available);
    if (linked) {
        state.activeReferenceAssignmentId = linked.assignment_id;
        state.activeResourceTab = "linked";
        return true;
    }
    const first = pdfKeys(state.assignment)[0];
    if (first) {
        state.activeReferenceDocumentId = first;
        state.activeResourceTab = "pdf";
        return true;
    }
    return false;
}

// ---- the page's own browser history ----

/** A real address: not empty and not "about:blank" after trimming, in any case. */
export function isRealAddress(address: string | null | undefined): address is string {
    const text = String(address ?? "").trim();
    return text !== "" && text.toLowerCase() !== "about:blank";
}

export function restartHistory(state: ResourceState, address?: string | null): void {
    if (isRealAddress(address)) {
        state.browserHistory = [address];
        state.browserHistoryIndex = 0;
    } else {
        state.browserHistory = [];
        state.browserHistoryIndex = -1;
    }
}

/** Shuts the browser and its reference views: nothing open, the web tab, no history, `status` shown. */
export function shutBrowser(state: ResourceState & { browserPage: unknown }, status: string): void {
    state.browserOpen = false;
    state.browserPage = null;
    state.currentUrl = null;
    state.currentUrlTitle = null;
    state.activeReferenceAssignmentId = null;
    state.activeReferenceDocumentId = null;
    state.activeResourceTab = "web";
    state.browserLoading = false;
    state.browserStatus = status;
    restartHistory(state);
}

/** Pushes a real address unless the entry at the index is the same; entries after the index go. */
export function pushHistory(state: ResourceState, address: string | null | undefined): void {
    if (!isRealAddress(address)) return;
    if (state.browserHistory[state.browserHistoryIndex] === address) return;
    state.browserHistory = state.browserHistory.slice(0, state.browserHistoryIndex + 1);
    state.browserHistory.push(address);
    state.browserHistoryIndex = state.browserHistory.length - 1;
}

// ---- session records ----

/** Wall-clock milliseconds as the records' nanoseconds. */
export const recordTime = (wallMs: number) => Math.round(wallMs) * 1_000_000;

/** Appends a visit of a real address unless the last visit has the same address, flag and source. */
export function recordUrlVisit(
    state: ResourceState,
    wallMs: number,
    url: string | null | undefined,
    allowed = true,
    source = "embedded_navigation",
): boolean {
    if (!isRealAddress(url)) return false;
    const last = state.urlHistory[state.urlHistory.length - 1];
    if (last && last.url === url && last.allowed === allowed && last.source === source) return false;
    state.urlHistory.push({ t: recordTime(wallMs), url, allowed, source });
    return true;
}

/** Appends a violation unless a text is empty or the last record has the same kind and detail. */
export function recordViolation(state: ResourceState, wallMs: number, kind: string, detail: string): boolean {
    if (!kind || !detail) return false;
    const last = state.violations[state.violations.length - 1];
    if (last && last.kind === kind && last.detail === detail) return false;
    state.violations.push({ t: recordTime(wallMs), kind, detail });
    return true;
}

// ---- reference PDFs ----

export const PDF_ZOOM_MIN = 75;
export const PDF_ZOOM_MAX = 240;
export const PDF_ZOOM_DEFAULT = 110;
export const PDF_ZOOM_STEP = 15;

export function clampPdfZoom(value: unknown): number {
    const n = typeof value === "number" ? value : Number(value);
    if (!Number.isFinite(n)) return PDF_ZOOM_DEFAULT;
    return Math.min(PDF_ZOOM_MAX, Math.max(PDF_ZOOM_MIN, n));
}

/** The key a PDF's object address is kept under; none without an id and a data URL. */
export function documentKey(doc: ReferenceDocument): string | null {
    const id = doc.id || "";
    const dataUrl = doc.data_url || "";
    if (!id && !dataUrl) return null;
    return `${id || "reference-document"}:${dataUrl.length}:${dataUrl.slice(0, 48)}:${dataUrl.slice(-48)}`;
}

/** The frame's address: the object address without its fragment, and the zoom. */
export function pdfFrameSource(objectUrl: string, zoom: number): string {
    const hash = objectUrl.indexOf("#");
    return `${hash < 0 ? objectUrl : objectUrl.slice(0, hash)}#zoom=${clampPdfZoom(zoom)}`;
}

// ---- placement of the native study browser ----

export const VIEWPORT_INSET = 8;
export const VIEWPORT_TOP_GUARD = 0;
export const COMFORTABLE_WIDTH = 1100;
export const SMALLEST_RESPONSIVE_WIDTH = 420;
export const SMALLEST_ZOOM = 0.72;

export interface Box {
    left: number;
    top: number;
    width: number;
    height: number;
}

export interface Viewport {
    x: number;
    y: number;
    width: number;
    height: number;
    zoom_factor: number;
}

/** The native view's rectangle inside the content area, and the zoom that fits its width. */
export function browserViewport(box: Box): Viewport {
    const width = Math.max(1, box.width - 2 * VIEWPORT_INSET);
    const height = Math.max(1, box.height - VIEWPORT_TOP_GUARD - 2 * VIEWPORT_INSET);
    let zoom = 1;
    if (width < COMFORTABLE_WIDTH) {
        const span = COMFORTABLE_WIDTH - SMALLEST_RESPONSIVE_WIDTH;
        const fraction = Math.min(1, Math.max(0, (width - SMALLEST_RESPONSIVE_WIDTH) / span));
        zoom = Math.round((SMALLEST_ZOOM + (1 - SMALLEST_ZOOM) * fraction) * 1000) / 1000;
    }
    return {
        x: box.left + VIEWPORT_INSET,
        y: box.top + VIEWPORT_TOP_GUARD + VIEWPORT_INSET,
        width,
        height,
        zoom_factor: zoom,
    };
}

/** What the page around the pane says about showing the native view. */
export interface Surroundings {
    /** A modal dialog of the page is shown: the native view would cover it. */
    modalOpen: boolean;
    /** The window is hidden or minimised. */
    documentHidden: boolean;
}

/**
 * Why the native view must be hidden instead of placed, or null when it may be placed.
 */
export function placementHideReason(state: ResourceState, around: Surroundings): string | null {
    if (!state.assignment || !browserEnabled(state.assignment)) return "no-web-browser";
    if (!state.browserOpen || referenceSelected(state)) return "not-web-mode";
    if (!targetAddress(state)) return "web-no-url";
    if (around.modalOpen) return "modal-open";
    if (around.documentHidden) return "window-hidden";
    return null;
}

export const DIVIDER_MIN_PERCENT = 28;
export const DIVIDER_MAX_PERCENT = 72;
export const DEFAULT_PANE_PERCENT = 42;

export function clampPanePercent(value: number): number {
    if (!Number.isFinite(value)) return DEFAULT_PANE_PERCENT;
    return Math.min(DIVIDER_MAX_PERCENT, Math.max(DIVIDER_MIN_PERCENT, value));
}

/** The pane's share of the workspace when the divider is dragged to `pointerX`. */
export function dividerPercent(shell: { left: number; width: number }, pointerX: number): number {
    if (!(shell.width > 0)) return DEFAULT_PANE_PERCENT;
    return clampPanePercent(((shell.left + shell.width - pointerX) / shell.width) * 100);
}

// ---- rendering decisions ----

/** The key of what the content area shows; an unchanged key keeps a PDF's frame. */
export function contentKey(state: ResourceState, pdfKey: string | null): string {
    const pdf = selectedPdf(state);
    if (pdf) return `pdf:${pdfKey ?? ""}:${clampPdfZoom(state.referencePdfZoomPercent)}`;
    const linked = selectedLinked(state);
    if (linked) return `linked:${linked.assignment_id}`;
    if (browserEnabled(state.assignment)) {
        return `web:${targetAddress(state) ?? ""}:${state.browserOpen ? "open" : "closed"}`;
    }
    return "empty";
}

/** Why `renderResources` hides the native view, or null when it leaves it alone. */
export function renderHideReason(state: ResourceState): string | null {
    const enabled = browserEnabled(state.assignment);
    if (referenceSelected(state)) return "resource-content";
    if (!enabled) return "web-disabled";
    if (!targetAddress(state)) return "web-no-url";
    return null;
}

export interface ControlsState {
    back: boolean;
    forward: boolean;
    reload: boolean;
    go: boolean;
    copy: boolean;
    home: boolean;
    address: boolean;
}

/** Which controls are enabled (true) after a render. */
export function controlsState(state: ResourceState): ControlsState {
    const enabled = browserEnabled(state.assignment);
    const selected = referenceSelected(state);
    const hasCurrent = Boolean(state.currentUrl);
    const last = state.browserHistory.length - 1;
    return {
        back: state.browserHistoryIndex > 0,
        forward: state.browserHistoryIndex >= 0 && state.browserHistoryIndex < last,
        reload: enabled && hasCurrent && !selected,
        go: Boolean(state.assignment) && enabled && !selected,
        copy: enabled && hasCurrent && !selected,
        home: enabled && homeUrl(state.assignment) !== "",
        address: enabled && !selected,
    };
}

/** The meta line of the study browser: title, address and loading state or status. */
export function browserMetaText(state: ResourceState): string {
    return [
        state.currentUrlTitle || "Study browser",
        state.currentUrl || "",
        state.browserLoading ? "Loading..." : state.browserStatus,
    ]
        .filter((part) => part)
        .join(" • ");
}
