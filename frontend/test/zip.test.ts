import assert from "node:assert/strict";
import { test } from "node:test";
import { buildStoredZip, crc32 } from "../src/export/zip";

const utf8 = new TextEncoder();

test("the checksum gives the standard test values", () => {
    assert.equal(crc32(utf8.encode("123456789")), 0xcbf43926);
    assert.equal(crc32(new Uint8Array()), 0);
    assert.equal(crc32(utf8.encode("The quick brown fox jumps over the lazy dog")), 0x414fa339);
    // Eight bytes at a time and the bytes left over agree with the plain byte-wise loop.
    const bytewise = (bytes: Uint8Array) => {
        let crc = 0xffffffff;
        for (const byte of bytes) {
            crc ^= byte;
            for (let k = 0; k < 8; k++) crc = crc & 1 ? 0xedb88320 ^ (crc >>> 1) : crc >>> 1;
        }
        return (crc ^ 0xffffffff) >>> 0;
    };
    for (const length of [1, 7, 8, 9, 15, 16, 17, 1000, 4099]) {
        const bytes = new Uint8Array(length);
        for (let i = 0; i < length; i++) bytes[i] = (i * 131 + 17) & 0xff;
        assert.equal(crc32(bytes), bytewise(bytes), `length ${length}`);
        assert.equal(crc32(bytes.subarray(3)), bytewise(bytes.subarray(3)), `length ${length} from 3`);
    }
});

/** Reads an archive back through its end record and central directory, checking every field. */
function readArchive(zip: Uint8Array) {
    const view = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
    const end = zip.length - 22;
    assert.equal(view.getUint32(end, true), 0x06054b50);
    const count = view.getUint16(end + 8, true);
    assert.equal(view.getUint16(end + 10, true), count);
    const centralSize = view.getUint32(end + 12, true);
    const centralOffset = view.getUint32(end + 16, true);
    assert.equal(centralOffset + centralSize, end);
    assert.equal(view.getUint16(end + 20, true), 0);
    const files: { name: string; content: Uint8Array }[] = [];
    let at = centralOffset;
    for (let i = 0; i < count; i++) {
        assert.equal(view.getUint32(at, true), 0x02014b50);
        assert.deepEqual(
            [4, 6, 8, 10, 12, 14].map((o) => view.getUint16(at + o, true)),
            [20, 20, 0, 0, 0, 0],
        );
        const crc = view.getUint32(at + 16, true);
        const size = view.getUint32(at + 20, true);
        assert.equal(view.getUint32(at + 24, true), size);
        const nameLength = view.getUint16(at + 28, true);
        assert.deepEqual([30, 32, 34, 36].map((o) => view.getUint16(at + o, true)), [0, 0, 0, 0]);
        assert.equal(view.getUint32(at + 38, true), 0);
        const local = view.getUint32(at + 42, true);
        const name = zip.subarray(at + 46, at + 46 + nameLength);
        // The local header repeats the same fields.
        assert.equal(view.getUint32(local, true), 0x04034b50);
        assert.deepEqual([4, 6, 8, 10, 12].map((o) => view.getUint16(local + o, true)), [20, 0, 0, 0, 0]);
        assert.equal(view.getUint32(local + 14, true), crc);
        assert.equal(view.getUint32(local + 18, true), size);
        assert.equal(view.getUint32(local + 22, true), size);
        assert.equal(view.getUint16(local + 26, true), nameLength);
        assert.equal(view.getUint16(local + 28, true), 0);
        assert.deepEqual(zip.subarray(local + 30, local + 30 + nameLength), name);
        const content = zip.subarray(local + 30 + nameLength, local + 30 + nameLength + size);
        assert.equal(crc32(content), crc);
        files.push({ name: new TextDecoder().decode(name), content });
        at += 46 + nameLength;
    }
    assert.equal(at, end);
    return files;
}

test("an archive holds its files stored, in order, with fixed headers", () => {
    const binary = new Uint8Array([0, 255, 1, 254]);
    const zip = buildStoredZip([
        { name: "a.txt", content: "hello" },
        { name: "dir/Ünïcode.xml", content: "<x>é</x>" },
        { name: "empty", content: "" },
        { name: "bin", content: binary },
    ]);
    const files = readArchive(zip);
    assert.deepEqual(
        files.map((f) => f.name),
        ["a.txt", "dir/Ünïcode.xml", "empty", "bin"],
    );
    assert.equal(new TextDecoder().decode(files[1].content), "<x>é</x>");
    assert.equal(files[2].content.length, 0);
    assert.deepEqual(files[3].content, binary);
    // The first local header starts the archive and is exactly 30 bytes before its name.
    assert.deepEqual([...zip.subarray(0, 4)], [0x50, 0x4b, 0x03, 0x04]);
    assert.equal(new TextDecoder().decode(zip.subarray(30, 35)), "a.txt");
});

test("an archive of no files is only the end record", () => {
    const zip = buildStoredZip([]);
    assert.equal(zip.length, 22);
    assert.deepEqual(readArchive(zip), []);
});
