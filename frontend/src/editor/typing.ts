// Typed and deleted characters applied by the editor itself instead of by the web view's
// editing command.
import { Plugin, TextSelection } from "prosemirror-state";
import type { EditorView } from "prosemirror-view";

/**
 * A character typed into the text takes the web view's editing command the long way round:
 * the command works out where the text goes and how it looks, writes it into the page, runs
 * the web view's own spelling pass over the word, and the editor then reads the changed
 * nodes back, parses them and compares them with the document before it can apply the
 * change. On a long document that is most of a keystroke's work. When the text lands where
 * the editor's selection is, within one block, the editor cancels the event and applies the
 * same change as its own transaction (the way it already types over selections it cannot
 * leave to the web view), and its view writes the text node. Deleting a character or a
 * word beside the caret goes the same way: the event names the range the web view would
 * remove (a whole character, however many code units it takes), and the editor removes it.
 *
 * Everything else keeps the web view's path: input-method composition, line breaks, text
 * aimed elsewhere than the selection (a selection the editor has not read yet), ranges
 * across blocks, other deletions and events that cannot be cancelled. Guards that refuse
 * input stop the event before it reaches the editor; a refused transaction leaves the
 * document as it was, and the cancelled event leaves nothing in the page either.
 */
export function typedTextPlugin(): Plugin {
    return new Plugin({
        props: {
            handleDOMEvents: {
                beforeinput: (view, event) => applyTypedInput(view, event as InputEvent),
            },
        },
    });
}

/** Deletions that remove a character or a word before (-1) or after (1) the caret. */
const DELETIONS: Record<string, -1 | 1> = {
    deleteContentBackward: -1,
    deleteWordBackward: -1,
    deleteContentForward: 1,
    deleteWordForward: 1,
};

/** Applies a typed character or a deletion as a transaction; false leaves the event to the web view. */
function applyTypedInput(view: EditorView, event: InputEvent): boolean {
    if (!event.cancelable || event.isComposing || view.composing) return false;
    const selection = view.state.selection;
    if (!(selection instanceof TextSelection)) return false;
    const { $from, $to } = selection;
    if (!$from.sameParent($to) || !$from.parent.inlineContent) return false;
    const target = targetRange(view, event);
    if (!target) return false;
    if (event.inputType === "insertText") {
        const text = event.data;
        if (!text || /[\r\n]/.test(text) || target.from !== selection.from || target.to !== selection.to) return false;
        event.preventDefault();
        const typed = () => view.state.tr.insertText(text).scrollIntoView();
        if (!view.someProp("handleTextInput", (handle) => handle(view, selection.from, selection.to, text, typed))) {
            view.dispatch(typed());
        }
        return true;
    }
    const side = DELETIONS[event.inputType];
    if (side === undefined || !selection.empty || target.from === target.to) return false;
    if ((side < 0 ? target.to : target.from) !== selection.head) return false;
    if (!view.state.doc.resolve(side < 0 ? target.from : target.to).sameParent($from)) return false;
    event.preventDefault();
    view.dispatch(view.state.tr.delete(target.from, target.to).scrollIntoView());
    return true;
}

/** Where the web view would write or delete, as document positions. */
function targetRange(view: EditorView, event: InputEvent): { from: number; to: number } | null {
    const ranges = typeof event.getTargetRanges === "function" ? event.getTargetRanges() : [];
    if (ranges.length !== 1) return null;
    const range = ranges[0]!;
    try {
        const start = view.posAtDOM(range.startContainer, range.startOffset);
        const end = range.collapsed ? start : view.posAtDOM(range.endContainer, range.endOffset);
        return { from: Math.min(start, end), to: Math.max(start, end) };
    } catch {
        // A position outside the document's own nodes.
        return null;
    }
}
