/*
 * Decodes both texts to code points, trims what they share at the start and then at the end, and
 * encodes the rest as one replacement. Working on code points keeps a multi-byte character from
 * being split. The cursors are stored as given and play no part in the comparison.
 */
#include "core/editor.h"

#include "support/unicode.h"

namespace core {

std::optional<TextChange> build_text_change_with_cursors(std::string_view before,
                                                         std::string_view after,
                                                         std::uint64_t cursor_before,
                                                         std::uint64_t cursor_after) {
    if (before == after) {
        return std::nullopt;
    }
    const std::u32string b = support::code_points(before);
    const std::u32string a = support::code_points(after);
    const std::size_t nb = b.size();
    const std::size_t na = a.size();

    std::size_t prefix = 0;
    while (prefix < nb && prefix < na && b[prefix] == a[prefix]) {
        ++prefix;
    }
    // The suffix stops at the prefix of either text, so characters that could
    // belong to both go to the prefix.
    std::size_t suffix = 0;
    // From "aa" to "aaa" the prefix takes 2, which leaves nb - prefix = 0 and so no suffix: the
    // edit inserts "a" at 2 and deletes nothing.
    while (suffix < nb - prefix && suffix < na - prefix &&
           b[nb - 1 - suffix] == a[na - 1 - suffix]) {
        ++suffix;
    }

    TextChange change;
    change.pos = prefix;
    change.del =
        support::from_code_points(std::u32string_view(b).substr(prefix, nb - suffix - prefix));
    change.ins =
        support::from_code_points(std::u32string_view(a).substr(prefix, na - suffix - prefix));
    change.cursor_before = cursor_before;
    change.cursor_after = cursor_after;
    return change;
}

std::optional<TextChange> build_text_change(std::string_view before, std::string_view after) {
    return build_text_change_with_cursors(before, after, 0, 0);
}

}  // namespace core
