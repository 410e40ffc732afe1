// A step that replaces several stretches of text at once, each inside one textblock, for
// "Replace all". Its step map holds one range per stretch, so every position outside the
// stretches maps exactly as it would through one replace step per stretch: a teacher's
// annotation on the words between two matches stays on them. Made as one step, the new
// document is built in one walk over the blocks that hold stretches; thousands of separate
// steps would each copy the document's top level and check its content again.
import { Fragment, type Node as PMNode, type Schema } from "prosemirror-model";
import { Step, StepMap, StepResult, type Mappable } from "prosemirror-transform";

/** One stretch: the positions it covers and the inline content that takes its place. */
export interface Replacement {
    from: number;
    to: number;
    content: Fragment;
}

/**
 * Calls `visit` for every textblock holding stretches, with the position where its content
 * starts and the stretches it holds (`replacements[lo..hi)`), and gives the document with
 * each visited block's content replaced by what `visit` gives (null: kept as it is). Null
 * when a stretch does not lie inside one textblock's content, or a block refuses the new
 * content.
 */
function rebuild(
    doc: PMNode,
    replacements: readonly Replacement[],
    visit: (block: PMNode, start: number, lo: number, hi: number) => Fragment | null,
): PMNode | null {
    let next = 0;
    let failed = false;
    // The node whose content starts at `start`, with the stretches from `next` that lie in it.
    const walk = (node: PMNode, start: number): PMNode => {
        const end = start + node.content.size;
        if (node.isTextblock) {
            const lo = next;
            while (next < replacements.length && replacements[next].from <= end) {
                if (replacements[next].to > end) failed = true;
                next += 1;
            }
            const content = visit(node, start, lo, next);
            if (!content) return node;
            if (!node.type.validContent(content)) failed = true;
            return node.copy(content);
        }
        const children: PMNode[] = [];
        let changed = false;
        node.forEach((child, offset) => {
            const from = start + offset;
            const to = from + child.nodeSize;
            const r = replacements[next];
            if (failed || !r || r.from >= to) {
                children.push(child);
                return;
            }
            // A stretch that starts before this child's content is not inside a textblock.
            if (r.from < from + 1 || child.isLeaf) {
                failed = true;
                children.push(child);
                return;
            }
            const walked = walk(child, from + 1);
            children.push(walked);
            changed ||= walked !== child;
        });
        return changed ? node.copy(Fragment.fromArray(children)) : node;
    };
    const result = walk(doc, 0);
    return failed || next < replacements.length ? null : result;
}

/**
 * A textblock's content with `rs[lo..hi)` replaced, built in one pass over its children;
 * neighbouring text with the same marks is joined into one node, as the schema keeps it.
 */
function replacedContent(block: PMNode, start: number, rs: readonly Replacement[], lo: number, hi: number): Fragment {
    const out: PMNode[] = [];
    const push = (node: PMNode) => {
        const last = out[out.length - 1];
        if (!last?.isText || !node.isText || !last.sameMarkup(node)) out.push(node);
        else out[out.length - 1] = node.type.schema.text(last.text! + node.text!, node.marks);
    };
    // What lies before `cut` is done: the children's text up to it, or a replacement.
    let cut = start;
    const keep = (child: PMNode, from: number, to: number) => {
        const a = Math.max(cut, from);
        if (a >= to) return;
        if (!child.isText) push(child);
        else push(a === from && to === from + child.nodeSize ? child : child.cut(a - from, to - from));
    };
    let r = lo;
    block.forEach((child, offset) => {
        const from = start + offset;
        const to = from + child.nodeSize;
        for (; r < hi && rs[r].from < to; r++) {
            keep(child, from, rs[r].from);
            rs[r].content.forEach(push);
            cut = Math.max(cut, rs[r].to);
        }
        keep(child, from, to);
    });
    // A stretch at the very end inserts there.
    for (; r < hi; r++) rs[r].content.forEach(push);
    return Fragment.fromArray(out);
}

/** The stretches, each replaced by its content, in one step. */
export class ReplaceStretchesStep extends Step {
    /** `replacements` in document order, none overlapping another. */
    constructor(readonly replacements: readonly Replacement[]) {
        super();
    }

    apply(doc: PMNode): StepResult {
        const rs = this.replacements;
        for (let i = 1; i < rs.length; i++) {
            if (rs[i].from < rs[i - 1].to) return StepResult.fail("Replaced stretches overlap");
        }
        const result = rebuild(doc, rs, (block, start, lo, hi) => replacedContent(block, start, rs, lo, hi));
        return result ? StepResult.ok(result) : StepResult.fail("A replaced stretch is not inside one textblock");
    }

    getMap(): StepMap {
        const ranges: number[] = [];
        for (const r of this.replacements) ranges.push(r.from, r.to - r.from, r.content.size);
        return new StepMap(ranges);
    }

    /** The step that puts back what this one replaced in `doc`. */
    invert(doc: PMNode): Step {
        const rs = this.replacements;
        const inverse: Replacement[] = [];
        let shift = 0;
        rebuild(doc, rs, (block, start, lo, hi) => {
            for (let i = lo; i < hi; i++) {
                const r = rs[i];
                const from = r.from + shift;
                inverse.push({ from, to: from + r.content.size, content: block.content.cut(r.from - start, r.to - start) });
                shift += r.content.size - (r.to - r.from);
            }
            return null;
        });
        return new ReplaceStretchesStep(inverse);
    }

    /** Follows other changes; a stretch whose text they deleted is left out. */
    map(mapping: Mappable): Step | null {
        const kept: Replacement[] = [];
        for (const r of this.replacements) {
            const from = mapping.mapResult(r.from, 1);
            const to = mapping.mapResult(r.to, -1);
            if (from.deletedAcross && to.deletedAcross) continue;
            kept.push({ from: from.pos, to: Math.max(from.pos, to.pos), content: r.content });
        }
        return kept.length ? new ReplaceStretchesStep(kept) : null;
    }

    toJSON(): { stepType: string; replacements: unknown[] } {
        return {
            stepType: "replaceStretches",
            replacements: this.replacements.map((r) => ({ from: r.from, to: r.to, content: r.content.toJSON() })),
        };
    }

    static fromJSON(schema: Schema, json: { replacements?: { from: number; to: number; content: unknown }[] }): ReplaceStretchesStep {
        if (!Array.isArray(json.replacements)) throw new RangeError("Invalid input for ReplaceStretchesStep.fromJSON");
        return new ReplaceStretchesStep(
            json.replacements.map((r) => ({ from: r.from, to: r.to, content: Fragment.fromJSON(schema, r.content) })),
        );
    }
}

Step.jsonID("replaceStretches", ReplaceStretchesStep);
