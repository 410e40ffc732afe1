// Offsets in the document's plain text (UTF-16 code units; blocks joined by a blank line)
// and positions in the editor's document, in both directions. Teacher annotations and
// spelling ranges arrive as plain-text offsets and are drawn at editor positions.
import type { Node as PMNode } from "prosemirror-model";

/** One block of the plain text: a textblock, or a leaf block such as a rule ("\n"). */
interface PlainBlock {
    plainStart: number;
    plainEnd: number;
    /** Position of the block's first character: a textblock's content start, a rule's own position. */
    posStart: number;
    textblock: boolean;
}

const SEPARATOR = 2;

const cache = new WeakMap<PMNode, PlainBlock[]>();
const lastTextblocks = new WeakMap<PlainBlock[], PlainBlock | null>();

/** The plain text's blocks in document order; a document keeps its list while it lives. */
function plainBlocks(doc: PMNode): PlainBlock[] {
    const known = cache.get(doc);
    if (known) return known;
    const blocks: PlainBlock[] = [];
    let plain = 0;
    const add = (posStart: number, length: number, textblock: boolean) => {
        if (blocks.length > 0) plain += SEPARATOR;
        blocks.push({ plainStart: plain, plainEnd: plain + length, posStart, textblock });
        plain += length;
    };
    doc.descendants((node, pos) => {
        if (node.isTextblock) {
            // Text counts its UTF-16 units and every inline leaf counts as "\n": both match
            // the node sizes, so plain offsets and positions run in step inside a block.
            add(pos + 1, node.content.size, true);
            return false;
        }
        if (node.isBlock && node.isLeaf) {
            add(pos, 1, false);
            return false;
        }
        return true;
    });
    cache.set(doc, blocks);
    let last: PlainBlock | null = null;
    for (let i = blocks.length - 1; i >= 0 && !last; i -= 1) if (blocks[i].textblock) last = blocks[i];
    lastTextblocks.set(blocks, last);
    return blocks;
}

/** The length of the plain text of a document. */
export function plainTextLength(doc: PMNode): number {
    const blocks = plainBlocks(doc);
    return blocks.length === 0 ? 0 : blocks[blocks.length - 1].plainEnd;
}

/** The last block whose plain text starts at or before `offset`. */
function blockAtOrBefore(blocks: PlainBlock[], offset: number): number {
    let low = 0;
    let high = blocks.length - 1;
    while (low < high) {
        const middle = (low + high + 1) >> 1;
        if (blocks[middle].plainStart <= offset) low = middle;
        else high = middle - 1;
    }
    return low;
}

function blockEndPos(block: PlainBlock): number {
    return block.posStart + (block.plainEnd - block.plainStart);
}

/**
 * The editor position of a plain-text offset. On the separator after a block the position
 * is that block's end; exactly at the next block's start, a positive bias gives the next
 * block's start and any other bias the previous block's end. Offsets past the text give
 * the end of the last textblock; a document without textblocks gives 0.
 */
export function plainOffsetToDocPos(doc: PMNode, offset: number, bias: number): number {
    const blocks = plainBlocks(doc);
    const lastTextblock = lastTextblocks.get(blocks);
    if (!lastTextblock) return 0;
    const at = Math.max(0, Number.isFinite(offset) ? offset : 0);
    if (at > blocks[blocks.length - 1].plainEnd) return blockEndPos(lastTextblock);
    const index = blockAtOrBefore(blocks, at);
    const block = blocks[index];
    if (at === block.plainStart && index > 0 && bias <= 0) return blockEndPos(blocks[index - 1]);
    if (at <= block.plainEnd) return block.posStart + (at - block.plainStart);
    return blockEndPos(block);
}

/** The plain-text offset of an editor position; between blocks it counts as the next block's start. */
export function docPosToPlainOffset(doc: PMNode, pos: number): number {
    const blocks = plainBlocks(doc);
    // The first block that ends at or after the position.
    let low = 0;
    let high = blocks.length;
    while (low < high) {
        const middle = (low + high) >> 1;
        if (blockEndPos(blocks[middle]) < pos) low = middle + 1;
        else high = middle;
    }
    if (low === blocks.length) return plainTextLength(doc);
    const block = blocks[low];
    return pos < block.posStart ? block.plainStart : block.plainStart + (pos - block.posStart);
}
