// A ZIP archive of stored (uncompressed) entries. The bytes are fixed: no time stamps,
// no extra fields, no comments, so the same files always give the same archive.

export interface ZipFile {
    name: string;
    /** Text is written as UTF-8. */
    content: string | Uint8Array;
}

let crcTable: Uint32Array | undefined;

function table(): Uint32Array {
    if (crcTable) return crcTable;
    crcTable = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
        let c = n;
        for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
        crcTable[n] = c >>> 0;
    }
    return crcTable;
}

/** The ZIP checksum (CRC-32, reflected polynomial 0xEDB88320) of some bytes. */
export function crc32(bytes: Uint8Array): number {
    const t = table();
    let crc = 0xffffffff;
    for (let i = 0; i < bytes.length; i++) crc = t[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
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
