// Reference PDFs travel inside the assignment as data URLs. These helpers turn such a URL
// into the PDF's bytes: base64 when its parameters say so, else percent-encoded bytes.

/** What a data URL gave: the PDF's bytes, a decoding failure, or no PDF at all. */
export type PdfPayload =
    | { kind: "pdf"; bytes: Uint8Array }
    | { kind: "failed"; error: string }
    | { kind: "not-pdf" };

const PDF_HEADER = /^data:application\/pdf(;[^,]*)?$/i;

/** The PDF a data URL carries; another kind of data URL gives `not-pdf`. */
export function decodePdfDataUrl(dataUrl: string): PdfPayload {
    const text = dataUrl.trim();
    const comma = text.indexOf(",");
    if (comma < 0) return { kind: "not-pdf" };
    const header = text.slice(0, comma);
    const match = PDF_HEADER.exec(header);
    if (!match) return { kind: "not-pdf" };
    const body = text.slice(comma + 1);
    const base64 = (match[1] ?? "").toLowerCase().includes(";base64");
    try {
        return { kind: "pdf", bytes: base64 ? decodeBase64(body) : percentDecode(body) };
    } catch (error) {
        return { kind: "failed", error: error instanceof Error ? error.message : String(error) };
    }
}

const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const SEXTETS = new Map([...ALPHABET].map((c, i) => [c, i]));

/**
 * Forgiving base64, as web pages decode it: ASCII white space is ignored, the "="
 * padding may be left out, and any other character or a dangling sixth bit group fails.
 */
export function decodeBase64(text: string): Uint8Array {
    let data = text.replace(/[\t\n\f\r ]+/g, "");
    if (data.length % 4 === 0) data = data.replace(/==?$/, "");
    if (data.length % 4 === 1) throw new Error("base64 text has a dangling character");
    const out = new Uint8Array(Math.floor((data.length * 6) / 8));
    let buffer = 0;
    let bits = 0;
    let n = 0;
    for (const c of data) {
        const value = SEXTETS.get(c);
        if (value === undefined) throw new Error(`invalid base64 character ${JSON.stringify(c)}`);
        buffer = (buffer << 6) | value;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[n++] = (buffer >> bits) & 0xff;
        }
    }
    return out;
}

const HEX = /^[0-9a-fA-F]{2}$/;

/**
 * Percent-decoding to bytes: "%XX" is that byte and every other character its UTF-8 bytes,
 * so binary content survives. A "%" without two hexadecimal digits fails.
 */
export function percentDecode(text: string): Uint8Array {
    const out: number[] = [];
    const encoder = new TextEncoder();
    for (let i = 0; i < text.length; ) {
        if (text[i] === "%") {
            const hex = text.slice(i + 1, i + 3);
            if (!HEX.test(hex)) throw new Error(`malformed percent escape at position ${i}`);
            out.push(parseInt(hex, 16));
            i += 3;
            continue;
        }
        const codePoint = text.codePointAt(i) ?? 0;
        const char = String.fromCodePoint(codePoint);
        for (const byte of encoder.encode(char)) out.push(byte);
        i += char.length;
    }
    return Uint8Array.from(out);
}
