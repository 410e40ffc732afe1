/*
 * Implements the small page commands for spelling, support mail and debug logging, each
 * independent of the others. The spelling check fits the checker's ranges to the text. The mail
 * command hands a link to the opener only after its recipient and its field names have been
 * checked.
 */
#include "app/commands.h"

#include <fmt/format.h>

#include "edu/store/debug_log.h"
#include "support/unicode.h"

namespace app {

std::vector<SpellingRange> check_spelling(platform::SpellChecker& checker,
                                          const CheckSpellingRequest& request) {
    std::vector<SpellingRange> ranges;
    if (request.text.empty()) return ranges;
    std::optional<std::string> language;
    // A blank language counts as none given, and the checker then receives nullopt.
    if (request.language) {
        std::string trimmed = support::trim_white_space(*request.language);
        if (!trimmed.empty()) language = std::move(trimmed);
    }
    // Ranges are measured in UTF-16 units, so the limit must be too; the byte length of the text
    // would be too large for non-ASCII text.
    const std::uint64_t length = support::utf16_length(request.text);
    for (const platform::MisspeltRange& found : checker.check(request.text, language)) {
        // With a length of 5, a range 3 to 9 is cut to 3 to 5, while 7 to 9 gets the end 5 and is
        // dropped, as are empty ranges.
        std::uint64_t end = std::min<std::uint64_t>(found.end, length);
        if (end > found.start) ranges.push_back(SpellingRange{found.start, end});
    }
    return ranges;
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoded and ASCII lower-cased, as mail clients read a field name.
std::string field_name(std::string_view raw) {
    std::string name;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        // Both digits must exist and be hexadecimal, otherwise the percent sign stays as it is.
        // "%53ubject" decodes to 'S' (5 * 16 + 3 = 83) and is then lower-cased, giving "subject";
        // decoding has to come first for that.
        if (c == '%' && i + 2 < raw.size()) {
            int high = hex_digit(raw[i + 1]);
            int low = hex_digit(raw[i + 2]);
            if (high >= 0 && low >= 0) {
                c = static_cast<char>(high * 16 + low);
                i += 2;
            }
        }
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        name.push_back(c);
    }
    return name;
}

// The support form sends a subject and a body. Other fields (further recipients, attachments,
// headers) would make the link do what the support form does not ask for.
bool only_subject_and_body(std::string_view query) {
    // Takes one field per round. Empty fields, as in "subject=a&&body=b", are skipped, and a field
    // without '=' is judged by its whole text.
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view field = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (field.empty()) continue;
        std::string name = field_name(field.substr(0, field.find('=')));
        if (name != "subject" && name != "body") return false;
    }
    return true;
}

}  // namespace

std::expected<void, std::string> open_support_email(std::string_view mailto_url,
                                                    std::string_view support_address,
                                                    const OpenLink& open_link) {
    constexpr std::string_view scheme = "mailto:";
    const std::size_t prefix_length = scheme.size() + support_address.size();
    if (support_address.empty() || mailto_url.size() < prefix_length ||
        !mailto_url.starts_with(scheme) ||
        mailto_url.substr(scheme.size(), support_address.size()) != support_address)
        return std::unexpected("unsupported support email recipient");
    std::string_view rest = mailto_url.substr(prefix_length);
    // The address must end here. Without this test, a longer address that merely begins with the
    // support address would be accepted.
    if (!rest.empty() && rest.front() != '?')
        return std::unexpected("unsupported support email recipient");
    if (!rest.empty() && !only_subject_and_body(rest.substr(1)))
        return std::unexpected("unsupported support email field");
    // The link is passed on exactly as it came in; the decoded names serve only for the
    // comparison.
    return open_link(mailto_url);
}

// The "frontend." prefix tells the page's events from others in the log. Missing details are
// logged as an empty text.
void student_frontend_debug_log(const DebugLogRequest& request) {
    edu::student_debug_log(fmt::format("frontend.{}", request.event),
                           request.details ? *request.details : std::string_view{});
}

}  // namespace app
