// A ZIP archive of stored (uncompressed) entries. The bytes are fixed: no time stamps,
// no extra fields, no comments, so the same files always give the same archive.

export interface ZipFile {
    name: string;
    /** Text is written as UTF-8. */
    content: string | Uint8Array;
}

let crcTables: Uint32Array[] | undefined;

/**
 * The CRC-32 tables for eight bytes at a time: table 0 is the byte-wise table, and table
 * k gives a byte's contribution when k more bytes follow it.
 */
function tables(): Uint32Array[] {
    if (crcTables) return crcTables;
    const list = Array.from({ length: 8 }, () => new Uint32Array(256));
    for (let n = 0; n < 256; n++) {
        let c = n;
        for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
        list[0][n] = c >>> 0;
    }
    for (let n = 0; n < 256; n++) {
        for (let k = 1; k < 8; k++) list[k][n] = (list[k - 1][n] >>> 8) ^ list[0][list[k - 1][n] & 0xff];
    }
    crcTables = list;
    return list;
}

/** The ZIP checksum (CRC-32, reflected polynomial 0xEDB88320) of some bytes. */
export function crc32(bytes: Uint8Array): number {
    const [t0, t1, t2, t3, t4, t5, t6, t7] = tables();
    let crc = 0xffffffff;
    let i = 0;
    const whole = bytes.length - (bytes.length % 8);
    for (; i < whole; i += 8) {
        const a = (crc ^ (bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) | (bytes[i + 3] << 24))) >>> 0;
        crc =
            t7[a & 0xff] ^
            t6[(a >>> 8) & 0xff] ^
            t5[(a >>> 16) & 0xff] ^
            t4[a >>> 24] ^
            t3[bytes[i + 4]] ^
            t2[bytes[i + 5]] ^
            t1[bytes[i + 6]] ^
            t0[bytes[i + 7]];
    }
    for (; i < bytes.length; i++) crc = t0[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
    return (crc ^ 0xffffffff) >>> 0;
}

const localHeaderSize = 30;
const centralEntrySize = 46;
const endRecordSize = 22;

/** Builds the archive of the given files, in their order, every entry stored. */
export function buildStoredZip(files: readonly ZipFile[]): Uint8Array {
    const encoder = new TextEncoder();
    const entries = files.map((file) => {
        const name = encoder.encode(file.name);
        const data = typeof file.content === "string" ? encoder.encode(file.content) : file.content;
        return { name, data, crc: crc32(data), offset: 0 };
    });
    let localSize = 0;
    let centralSize = 0;
    for (const entry of entries) {
        localSize += localHeaderSize + entry.name.length + entry.data.length;
        centralSize += centralEntrySize + entry.name.length;
    }
    const out = new Uint8Array(localSize + centralSize + endRecordSize);
    const view = new DataView(out.buffer);
    let at = 0;
    const u16 = (value: number) => {
        view.setUint16(at, value, true);
        at += 2;
    };
    const u32 = (value: number) => {
        view.setUint32(at, value >>> 0, true);
        at += 4;
    };
    const bytes = (value: Uint8Array) => {
        out.set(value, at);
        at += value.length;
    };

    for (const entry of entries) {
        entry.offset = at;
        u32(0x04034b50);
        u16(20); // version needed
        u16(0); // flags
        u16(0); // method: stored
        u16(0); // time
        u16(0); // date
        u32(entry.crc);
        u32(entry.data.length);
        u32(entry.data.length);
        u16(entry.name.length);
        u16(0); // extra length
        bytes(entry.name);
        bytes(entry.data);
    }
    const centralOffset = at;
    for (const entry of entries) {
        u32(0x02014b50);
        u16(20); // version made by
        u16(20); // version needed
        u16(0);
        u16(0);
        u16(0);
        u16(0);
        u32(entry.crc);
        u32(entry.data.length);
        u32(entry.data.length);
        u16(entry.name.length);
        u16(0); // extra length
        u16(0); // comment length
        u16(0); // disk number
        u16(0); // internal attributes
        u32(0); // external attributes
        u32(entry.offset);
        bytes(entry.name);
    }
    u32(0x06054b50);
    u16(0);
    u16(0);
    u16(entries.length);
    u16(entries.length);
    u32(centralSize);
    u32(centralOffset);
    u16(0); // comment length
    return out;
}
