import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { decodeBase64, decodePdfDataUrl, percentDecode } from "../src/resources/dataurl";

const bytes = (b: Uint8Array) => Buffer.from(b).toString("latin1");

describe("base64", () => {
    test("decodes like the page's own decoder, white space and missing padding allowed", () => {
        const cases: Array<[string, string | null]> = [
            ["SGVsbG8=", "Hello"],
            ["SGVsbG8", "Hello"],
            ["SGVs\nbG8g V29y\r\nbGQ=", "Hello World"],
            ["", ""],
            ["AA==", "\0"],
            ["/+8=", "\xff\xef"],
            ["SGVsbG8===", null],
            ["SGV", "He"],
            ["S", null],
            ["SGV$bG8=", null],
            ["SGVs-G8=", null],
            ["SG=sbG8=", null],
        ];
        for (const [input, out] of cases) {
            if (out === null) {
                assert.throws(() => decodeBase64(input), () => true, input);
                assert.throws(() => atob(input), () => true, `atob agrees: ${input}`);
            } else {
                assert.equal(bytes(decodeBase64(input)), out, input);
                assert.equal(atob(input), out, `atob agrees: ${input}`);
            }
        }
    });
});

describe("percent decoding", () => {
    test("escapes become bytes, other characters their UTF-8 bytes", () => {
        assert.equal(bytes(percentDecode("%25PDF-1.4%0A%FF%00x")), "%PDF-1.4\n\xff\0x");
        assert.equal(bytes(percentDecode("é")), "\xc3\xa9");
        assert.equal(bytes(percentDecode("😀")), "\xf0\x9f\x98\x80");
        for (const bad of ["%", "%4", "%zz", "a%g1"]) assert.throws(() => percentDecode(bad), /percent/, bad);
    });
});

describe("PDF data URLs", () => {
    test("only PDF data URLs give bytes; the header is read in any case", () => {
        const cases: Array<[string, string]> = [
            ["data:application/pdf;base64,JVBERg==", "pdf:%PDF"],
            ["  DATA:Application/PDF;Base64,JVBERg==  ", "pdf:%PDF"],
            ["data:application/pdf;name=notes.pdf;base64,JVBERg==", "pdf:%PDF"],
            ["data:application/pdf,%25PDF%20x", "pdf:%PDF x"],
            ["data:application/pdf;charset=binary,%25PDF", "pdf:%PDF"],
            ["data:application/octet-stream;base64,JVBERg==", "not-pdf"],
            ["data:application/pdfx;base64,JVBERg==", "not-pdf"],
            ["data:application/pdf;base64", "not-pdf"],
            ["https://example.test/a.pdf", "not-pdf"],
            ["data:application/pdf;base64,JVB!Rg==", "failed"],
            ["data:application/pdf,%2", "failed"],
        ];
        for (const [url, expected] of cases) {
            const result = decodePdfDataUrl(url);
            const got = result.kind === "pdf" ? `pdf:${bytes(result.bytes)}` : result.kind;
            assert.equal(got, expected, url);
        }
        const failed = decodePdfDataUrl("data:application/pdf;base64,@@@@");
        assert.ok(failed.kind === "failed" && failed.error.includes("base64"));
    });
});
