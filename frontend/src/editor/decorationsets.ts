// Decoration sets that follow a list the editor recomputes from scratch (the page breaks'
// spacers, the spelling underlines). Building a set walks every top-level block of the
// document for every decoration, which on a long document costs milliseconds; the lists
// change a few entries at a time, so the set in place is edited instead.
import type { Node as PMNode } from "prosemirror-model";
import { DecorationSet, type Decoration } from "prosemirror-view";

/**
 * A set holding exactly `wanted`: `previous` itself when it holds them already, `previous`
 * less the decorations not wanted and with the missing ones when few differ, else a set built
 * anew. `identity` names what makes two decorations the same for the view (place, and key or
 * kind). Kept parts of a set also spare the view from comparing the blocks they cover again.
 */
export function followingSet(
    doc: PMNode,
    wanted: readonly Decoration[],
    previous: DecorationSet,
    identity: (decoration: Decoration) => string,
): DecorationSet {
    const fresh = () => DecorationSet.create(doc, wanted as Decoration[]);
    if (previous === DecorationSet.empty) return fresh();
    const inPlace = new Map<string, Decoration>();
    for (const d of previous.find()) inPlace.set(identity(d), d);
    const seen = new Set<string>();
    const added: Decoration[] = [];
    for (const d of wanted) {
        const id = identity(d);
        // Two alike: the set drawn anew shows both, as it always did.
        if (seen.has(id)) return fresh();
        seen.add(id);
        if (!inPlace.delete(id)) added.push(d);
    }
    const gone = [...inPlace.values()];
    if (added.length === 0 && gone.length === 0) return previous;
    // Most of them changed (a new page size, say): one build is cheaper than the edits.
    if (2 * (added.length + gone.length) > wanted.length) return fresh();
    return previous.remove(gone).add(doc, added);
}
