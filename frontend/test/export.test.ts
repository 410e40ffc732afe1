import assert from "node:assert/strict";
import { test } from "node:test";
import { exportDocument, type ExportContext } from "../src/export/export";

function context(answer: () => unknown, allowed = true) {
    const seen = {
        calls: [] as { command: string; args: Record<string, unknown> }[],
        status: [] as string[],
        alerts: [] as string[],
        logs: [] as string[],
        violations: [] as string[],
        downloads: [] as string[],
        snapshots: 0,
    };
    const page: ExportContext = {
        exportAllowed: () => allowed,
        snapshotEditor: () => void seen.snapshots++,
        reportInputViolation: (kind, detail) => void seen.violations.push(`${kind}: ${detail}`),
        documentJson: () => ({ type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "hi" }] }] }),
        lastName: () => "Doe",
        title: () => "Essay #1: My Summer!",
        invoke: async (command, args) => {
            seen.calls.push({ command, args });
            return answer();
        },
        log: (event) => void seen.logs.push(event),
        setStatus: (text) => void seen.status.push(text),
        alert: (text) => void seen.alerts.push(text),
        download: (_file, name) => void seen.downloads.push(name),
    };
    return { page, seen };
}

test("the core's answer sets the status line", async () => {
    const cases: [unknown, string][] = [
        [{ path: null, cancelled: true }, "Export canceled."],
        [{ path: "/home/s/essay.docx", cancelled: false }, "Exported to /home/s/essay.docx."],
        [{ path: "", cancelled: false }, "Export complete."],
    ];
    for (const [answer, status] of cases) {
        const { page, seen } = context(() => answer);
        await exportDocument("docx", page);
        assert.deepEqual(seen.status, [status]);
        assert.equal(seen.snapshots, 1);
        assert.deepEqual(seen.downloads, []);
        const request = seen.calls[0].args.request as Record<string, string>;
        assert.equal(seen.calls[0].command, "export_document");
        assert.equal(request.filename, "essay-1-my-summer.docx");
        assert.equal(request.mime_type, "application/zip");
        assert.equal(Buffer.from(request.data_base64, "base64").subarray(0, 4).toString("latin1"), "PK\u0003\u0004");
    }
});

test("only an unavailable command falls back to the download; a refusal is reported", async () => {
    for (const failure of ["the native bridge is not available", "Command export_document not found"]) {
        const { page, seen } = context(() => {
            throw failure;
        });
        await exportDocument("docx", page);
        assert.deepEqual(seen.downloads, ["essay-1-my-summer.docx"], failure);
        assert.deepEqual(seen.status, ["Exported essay-1-my-summer.docx."]);
        assert.deepEqual(seen.logs, ["export.nativeFallback"]);
    }
    const { page, seen } = context(() => {
        throw "Could not write export: permission denied";
    });
    await exportDocument("docx", page);
    assert.deepEqual(seen.downloads, []);
    assert.deepEqual(seen.status, ["Export failed."]);
    assert.deepEqual(seen.alerts, ["Could not export the document: Could not write export: permission denied"]);
});

test("a blocked export records the violation and builds nothing; other formats do nothing", async () => {
    const blocked = context(() => ({}), false);
    await exportDocument("docx", blocked.page);
    assert.deepEqual(blocked.seen.violations, ["export_blocked: Export is disabled for this assignment."]);
    assert.deepEqual(blocked.seen.calls, []);
    const other = context(() => ({}));
    await exportDocument("pdf", other.page);
    assert.deepEqual(other.seen.calls, []);
    assert.equal(other.seen.snapshots, 1);
});
