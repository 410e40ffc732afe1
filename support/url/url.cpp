// URL parsing after the WHATWG URL Standard's basic URL parser, without a base
// URL. The input is first made valid UTF-8 (ill-formed sequences become U+FFFD);
// the state machine then walks it byte by byte: every character that steers the
// machine is ASCII, and each byte of a non-ASCII code point is treated the same
// way as the code point itself (appended, or percent-encoded byte by byte).

#include "support/url/url.h"

#include <fmt/format.h>
#include <unicode/uidna.h>

#include <array>
#include <climits>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace support::url {
namespace {

constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kInvalidIdna = "invalid international domain name";
constexpr std::string_view kInvalidPort = "invalid port number";
constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
constexpr std::string_view kInvalidDomainCharacter = "invalid domain character";
constexpr std::string_view kRelativeWithoutBase = "relative URL without a base";
constexpr std::string_view kOverflow = "URLs more than 4 GB are not supported";

using Failure = std::unexpected<std::string>;

// std::unexpected converts to a std::expected of any value type with this error type, so one
// helper serves functions with different results.
Failure fail(std::string_view text) { return Failure{std::string{text}}; }

// ---------------------------------------------------------------------------
// Character classes

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// These tests take an int so that the parser can pass kEof (-1), which belongs to no class.
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex_digit(int c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_alphanumeric(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
// Changes ASCII letters only, whatever the C locale, so bytes of non-ASCII code points pass
// unchanged.
char to_ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
// Expects a hex digit, since other input falls through to the last line and gives a meaningless
// number; callers test with is_ascii_hex_digit first. 'F' gives 70 - 65 + 10 = 15.
int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

bool is_forbidden_host_code_point(unsigned char c) {
    using namespace std::string_view_literals;
    // The zero byte is compared on its own because the list does not contain it.
    return c == 0 || "\t\n\r #/:<>?@[\\]^|"sv.find(static_cast<char>(c)) != std::string_view::npos;
}

// '%' is refused in a domain but allowed in an opaque host, where escapes stay as written. A
// domain is percent-decoded first, so "a%25b" arrives here as "a%b" and fails.
bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---------------------------------------------------------------------------
// Percent-encode sets, as a bit table over the 128 ASCII bytes; every byte
// above 0x7E belongs to every set.

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// Indexed by byte value; true means that the byte is written as %XX. Bytes from 0x80 up have no
// entry and must be sorted out before indexing.
struct EncodeTable {
    std::array<bool, 128> in{};
};

// Builds the set in steps and returns once the wanted one is complete, so the order of the steps
// matters: special_query and path both extend query, and userinfo extends path. The fragment set
// branches off before them, which is why it lacks '#'.
constexpr EncodeTable make_table(EncodeSet set) {
    EncodeTable t;
    for (int c = 0; c <= 0x1F; ++c) t.in[c] = true;
    t.in[0x7F] = true;
    auto add = [&t](std::string_view chars) {
        for (char c : chars) t.in[static_cast<unsigned char>(c)] = true;
    };
    if (set == EncodeSet::c0_control) return t;
    if (set == EncodeSet::fragment) {
        add(" \"<>`");
        return t;
    }
    add(" \"#<>");  // the query set
    if (set == EncodeSet::query) return t;
    if (set == EncodeSet::special_query) {
        add("'");
        return t;
    }
    add("?`{}");  // the path set
    if (set == EncodeSet::path) return t;
    add("/:;=@[\\]^|");  // the userinfo set
    return t;
}

// The entries must stand in the order of EncodeSet, because append_encoded uses the enumerator's
// value as the index.
constexpr std::array<EncodeTable, 6> kTables = {
    make_table(EncodeSet::c0_control), make_table(EncodeSet::fragment),
    make_table(EncodeSet::query),      make_table(EncodeSet::special_query),
    make_table(EncodeSet::path),       make_table(EncodeSet::userinfo),
};

// Writes the byte as it is or as '%' and two upper-case hex digits. '%' is in none of the sets, so
// escapes already in the input are not encoded twice: "%41" stays "%41", while a space in a path
// becomes "%20" and "é" becomes "%C3%A9".
void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
    // The comparison comes first so that a byte from 0x80 up does not index past the 128 entries.
    if (c >= 0x7F || kTables[static_cast<std::size_t>(set)].in[c]) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
        return;
    }
    out.push_back(static_cast<char>(c));
}

void append_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
    for (char c : bytes) append_encoded(out, static_cast<unsigned char>(c), set);
}

// A '%' without two hex digits behind it is kept as a plain character, so decoding has no failure
// case: "%41%4" gives "A%4". The output can hold any byte, ill-formed UTF-8 included, which is why
// parse_host repairs it afterwards.
std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex_digit(in[i + 1]) &&
            is_ascii_hex_digit(in[i + 2])) {
            out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
            i += 2;
            continue;
        }
        out.push_back(in[i]);
    }
    return out;
}

// ---------------------------------------------------------------------------
// UTF-8 decoding with replacement: each maximal ill-formed subsequence becomes
// one U+FFFD, the way the Encoding Standard's UTF-8 decoder does it.

void append_replacement(std::string& out) { out.append("\xEF\xBF\xBD"); }

// The lead byte decides how many continuation bytes must follow and which range the first of them
// may have. Well-formed text comes out unchanged; malformed text can grow, as one bad byte becomes
// the three bytes of U+FFFD.
std::string utf8_with_replacement(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        auto byte = static_cast<unsigned char>(in[i]);
        if (byte < 0x80) {
            out.push_back(static_cast<char>(byte));
            ++i;
            continue;
        }
        int needed = 0;
        unsigned char lower = 0x80;
        unsigned char upper = 0xBF;
        if (byte >= 0xC2 && byte <= 0xDF) {
            needed = 1;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            needed = 2;
            // The narrowed ranges shut out overlong forms after 0xE0 and 0xF0, surrogates after
            // 0xED and values above U+10FFFF after 0xF4.
            if (byte == 0xE0) lower = 0xA0;
            if (byte == 0xED) upper = 0x9F;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            needed = 3;
            if (byte == 0xF0) lower = 0x90;
            if (byte == 0xF4) upper = 0x8F;
        } else {
            // Stray continuation bytes, 0xC0, 0xC1 and 0xF5 to 0xFF cannot start a sequence, so
            // each is replaced on its own.
            append_replacement(out);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < needed; ++k, ++j) {
            if (j >= in.size()) {
                ok = false;
                break;
            }
            auto next = static_cast<unsigned char>(in[j]);
            if (next < lower || next > upper) {
                ok = false;
                break;
            }
            // The narrowed range holds for the second byte alone; later ones may use the full
            // continuation range.
            lower = 0x80;
            upper = 0xBF;
        }
        if (!ok) {
            // The bytes consumed so far form one maximal subpart; the byte that
            // broke the sequence is looked at again on its own.
            append_replacement(out);
            // For the bytes E2 82 41, j stops at i + 2: one U+FFFD stands for the first two bytes,
            // and 0x41 is read next as "A".
            i = j;
            continue;
        }
        out.append(in.substr(i, j - i));
        i = j;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Hosts

struct Host {
    // The kind tells how `text` was made: lower-case ASCII for a domain, dotted decimal for IPv4,
    // hexadecimal pieces in brackets for IPv6, and percent-encoded input for an opaque host.
    HostKind kind = HostKind::none;
    std::string text;  // serialised form
};

// Parses one part of a dotted IPv4 address: decimal, octal with a leading 0,
// or hexadecimal with 0x. Values are clamped just above 2^32 so that huge
// numbers stay out of range without overflowing.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    // An empty part is not a number, whereas a bare "0x" loses its prefix below and counts as 0. A
    // lone "0" stays decimal, because the octal case needs a second character.
    if (input.empty()) return std::nullopt;
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    if (input.empty()) return 0;
    constexpr std::uint64_t kClamp = (std::uint64_t{1} << 32) + 1;
    std::uint64_t value = 0;
    for (char c : input) {
        int digit = -1;
        if (radix == 16 && is_ascii_hex_digit(c)) digit = hex_value(c);
        if (radix == 10 && is_ascii_digit(c)) digit = c - '0';
        if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
        if (digit < 0) return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        // Clamping in each round keeps the next product below 2^37, so the 64-bit value cannot
        // wrap. The loop still goes on to the end, so a wrong digit behind a huge number is found.
        if (value > kClamp) value = kClamp;
    }
    return value;
}

// Empty parts are kept, so there is one part more than there are dots and the result has at least
// one: "1..2" gives "1", "" and "2". The parts are views into `input` and must not outlive its
// text.
std::vector<std::string_view> split_dots(std::string_view input) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = input.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(input.substr(start));
            return parts;
        }
        parts.push_back(input.substr(start, dot - start));
        start = dot + 1;
    }
}

// Whether a domain's last label is a number, which makes the domain an IPv4
// address (or a failure).
bool ends_in_a_number(std::string_view input) {
    std::size_t end = input.size();
    // One trailing dot is ignored, so "1.2.3.4." still counts as an address.
    if (end > 0 && input[end - 1] == '.') {
        if (end == 1) return false;
        --end;
    }
    std::size_t start = input.rfind('.', end - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    std::string_view last = input.substr(start, end - start);
    if (last.empty()) return false;
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    // Digits alone are enough even when they form no valid number. "09" is not octal and
    // parse_ipv4_number rejects it, but the domain must still go to parse_ipv4 and fail there
    // instead of passing as a name.
    if (all_digits) return true;
    return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts, the last of which fills all the bytes the others leave. "127.1"
// becomes 127 * 2^24 + 1, which is 127.0.0.1.
std::expected<std::uint32_t, std::string> parse_ipv4(std::string_view input) {
    std::vector<std::string_view> parts = split_dots(input);
    // Drops the empty part behind a trailing dot. The size test keeps at least one part, so
    // numbers.back() below has an element.
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return fail(kInvalidIpv4);
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return fail(kInvalidIpv4);
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return fail(kInvalidIpv4);
    }
    std::uint64_t last = numbers.back();
    // With n parts the last must fit into 5 - n bytes: below 256 for four parts, below 2^24 for
    // two and below 2^32 for one. That last limit is why the shift is done in 64 bits.
    if (last >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return fail(kInvalidIpv4);
    std::uint64_t ipv4 = last;
    // Part 0 is shifted by 24 bits, part 1 by 16 and part 2 by 8. The checks above keep the parts
    // from overlapping, so the sum fits 32 bits.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
    return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                       address & 0xFF);
}

// Takes the text between the brackets. Pieces are stored from the front as they are read, and
// `compress` remembers the index behind "::"; once the text is read, the pieces from there on are
// moved to the end. Without "::" there must be exactly eight pieces.
std::expected<std::array<std::uint16_t, 8>, std::string> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    // Gives -1 past the end, which matches no digit, colon or dot, so reading ahead needs no
    // bounds checks of its own.
    auto at = [&](std::size_t i) -> int {
        return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
    };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return fail(kInvalidIpv6);
        p += 2;
        // The "::" uses up one piece, which stays zero, so it stands for at least one zero piece.
        ++piece_index;
        compress = piece_index;
    }
    while (at(p) != -1) {
        if (piece_index == 8) return fail(kInvalidIpv6);
        if (at(p) == ':') {
            // The colon behind a piece is consumed together with that piece, so one found here is
            // the second of a "::". Two of them would leave the number of zeros in each open.
            if (compress) return fail(kInvalidIpv6);
            ++p;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && is_ascii_hex_digit(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return fail(kInvalidIpv6);
            // The digits just read as hexadecimal are the first decimal number of an embedded IPv4
            // address, so they are read again.
            p -= length;
            // The IPv4 address fills two pieces and so can start at piece 6 at the latest.
            if (piece_index > 6) return fail(kInvalidIpv6);
            int numbers_seen = 0;
            while (at(p) != -1) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return fail(kInvalidIpv6);
                    }
                }
                if (!is_ascii_digit(at(p))) return fail(kInvalidIpv6);
                while (is_ascii_digit(at(p))) {
                    unsigned number = static_cast<unsigned>(at(p) - '0');
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        // A number that begins with 0 may have no further digit, so "01" fails.
                        return fail(kInvalidIpv6);
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) return fail(kInvalidIpv6);
                    ++p;
                }
                // Two decimal numbers share one piece, the first in the upper byte: 192 and 168
                // give 192 * 256 + 168 = 0xC0A8.
                address[piece_index] =
                    static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return fail(kInvalidIpv6);
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single colon at the end lacks the piece it announces. "1::" passes, because its
            // second colon is still ahead at this point.
            if (at(p) == -1) return fail(kInvalidIpv6);
        } else if (at(p) != -1) {
            return fail(kInvalidIpv6);
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress) {
        // Swaps the pieces behind "::" to the end, last one first, which leaves the zeros in the
        // gap. For "::1" compress is 1, piece_index 2 and swaps 1, so address[7] and address[1]
        // change places.
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return fail(kInvalidIpv6);
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces is written as "::".
    std::optional<std::size_t> compress;
    // Starting at 1 leaves a single zero piece uncompressed, and the strict comparison below keeps
    // the earlier of two equal runs.
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j;
    }
    std::string out = "[";
    bool ignore0 = false;
    for (std::size_t i = 0; i < 8; ++i) {
        // Skips the rest of the compressed run. The flag is cleared at the next non-zero piece, so
        // a later run is written out: 1:0:0:0:2:0:0:3 becomes 1::2:0:0:3.
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (compress && *compress == i) {
            // Unless the run starts the address, the piece before it has already written one
            // colon, so a second completes the "::".
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        out += fmt::format("{:x}", address[i]);
        if (i != 7) out.push_back(':');
    }
    out.push_back(']');
    return out;
}

struct IdnaCloser {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

const UIDNA* uts46() {
    // Opened on the first call and shared until the program ends; callers must not close it. If
    // opening throws, the static counts as not initialised and the next call tries again.
    static const std::unique_ptr<UIDNA, IdnaCloser> idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* created = uidna_openUTS46(
            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
        if (U_FAILURE(status)) throw std::runtime_error("ICU UTS 46 is not available");
        return std::unique_ptr<UIDNA, IdnaCloser>{created};
    }();
    return idna.get();
}

// When this returns false, domain_to_ascii skips ICU, so it must return true for every name that
// needs more than lower-casing.
bool needs_uts46(std::string_view domain) {
    for (char c : domain) {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    // ASCII labels that begin with the ACE prefix hold Punycode to be checked.
    for (std::size_t start = 0; start <= domain.size();) {
        std::size_t dot = domain.find('.', start);
        if (dot == std::string_view::npos) dot = domain.size();
        std::string_view label = domain.substr(start, dot - start);
        if (label.size() >= 4 && to_ascii_lower(label[0]) == 'x' &&
            to_ascii_lower(label[1]) == 'n' && label[2] == '-' && label[3] == '-') {
            return true;
        }
        // Behind the last label this goes one past the size, which ends the loop; an empty last
        // label is still looked at.
        start = dot + 1;
    }
    return false;
}

// UTS 46 ToASCII with CheckHyphens and VerifyDnsLength off, CheckBidi and
// CheckJoiners on, non-transitional, without the STD3 ASCII rules. ICU always
// reports hyphen and length problems; those are dropped here.
std::expected<std::string, std::string> domain_to_ascii(std::string_view domain) {
    std::string result;
    if (!needs_uts46(domain)) {
        // For ASCII without Punycode labels the mapping is lower-casing alone.
        result.reserve(domain.size());
        for (char c : domain) result.push_back(to_ascii_lower(c));
    } else {
        // Keeps the length, and the buffer size derived from it, within the int32_t that ICU
        // takes.
        if (domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) return fail(kInvalidIdna);
        const auto length = static_cast<int32_t>(domain.size());
        std::string out(domain.size() + 64, '\0');
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        UErrorCode status = U_ZERO_ERROR;
        int32_t written = uidna_nameToASCII_UTF8(uts46(), domain.data(), length, out.data(),
                                                 static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            // After an overflow `written` holds the length ICU needs. The status must be reset as
            // well, because ICU does nothing when handed a failed one.
            out.assign(static_cast<std::size_t>(written), '\0');
            info = UIDNA_INFO_INITIALIZER;
            status = U_ZERO_ERROR;
            written = uidna_nameToASCII_UTF8(uts46(), domain.data(), length, out.data(),
                                             static_cast<int32_t>(out.size()), &info, &status);
        }
        constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                           UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                                           UIDNA_ERROR_LEADING_HYPHEN |
                                           UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
        // ICU reports problems with the name itself in info.errors and leaves `status` successful,
        // so both are tested.
        if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return fail(kInvalidIdna);
        out.resize(static_cast<std::size_t>(written));
        result = std::move(out);
    }
    // Mapping can remove characters, so a name can end up empty although the input was not, such
    // as one made of a soft hyphen (U+00AD) alone.
    if (result.empty()) return fail(kEmptyHost);
    // Checked after the mapping because that can produce forbidden characters: the full-width
    // solidus U+FF0F becomes '/'.
    for (char c : result) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
            return fail(kInvalidDomainCharacter);
        }
    }
    return result;
}

std::expected<Host, std::string> parse_opaque_host(std::string_view input) {
    for (char c : input) {
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
            return fail(kInvalidDomainCharacter);
        }
    }
    Host host;
    host.kind = input.empty() ? HostKind::empty : HostKind::opaque;
    append_encoded(host.text, input, EncodeSet::c0_control);
    return host;
}

// Brackets are looked at before `is_opaque`, so IPv6 addresses work with every scheme. For a
// domain the order is fixed: decode the escapes, repair the UTF-8, map to ASCII and then look for
// an IPv4 address, so that escaped digits count too. "%31.1" becomes "1.1" and then 1.0.0.1.
std::expected<Host, std::string> parse_host(std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return fail(kInvalidIpv6);
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::unexpected{std::move(address.error())};
        return Host{HostKind::ipv6, serialize_ipv6(*address)};
    }
    if (is_opaque) return parse_opaque_host(input);
    std::string domain = utf8_with_replacement(percent_decode(input));
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return std::unexpected{std::move(ascii.error())};
    if (ends_in_a_number(*ascii)) {
        auto address = parse_ipv4(*ascii);
        if (!address) return std::unexpected{std::move(address.error())};
        return Host{HostKind::ipv4, serialize_ipv4(*address)};
    }
    return Host{HostKind::domain, std::move(*ascii)};
}

// ---------------------------------------------------------------------------
// Schemes and paths

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// The answer steers the parser: for these schemes '\\' counts as '/', hosts other than bracketed
// ones are read as domains, and the path has at least one segment. The comparison is exact, so the
// scheme must already be in lower case.
bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

bool is_windows_drive_letter(std::string_view s) {
    // '|' is accepted in place of ':'. The path state rewrites it when it stores the segment, so
    // shorten_path needs to look for the ':' form only.
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_ascii_lower(a[i]) != to_ascii_lower(b[i])) return false;
    }
    return true;
}

bool is_single_dot_segment(std::string_view s) {
    // Segments keep their escapes, so an escaped dot has to be recognised by its text, in either
    // case of the 'e'.
    return s == "." || equals_ignoring_ascii_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
    return s == ".." || equals_ignoring_ascii_case(s, ".%2e") ||
           equals_ignoring_ascii_case(s, "%2e.") || equals_ignoring_ascii_case(s, "%2e%2e");
}

// ---------------------------------------------------------------------------
// The state machine

enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

// Runs the state machine over one input and gathers the URL's parts as they are found. An object
// is good for one run, because finish moves the parts out. The text behind `input_` is not copied
// and must outlive the object.
class Parser {
  public:
    explicit Parser(std::string_view input) : input_(input) {}

    std::expected<Url, std::string> run();

  private:
    // Lies outside 0 to 255 and so differs from every byte value, 0xFF included.
    static constexpr int kEof = -1;

    int at(std::size_t i) const {
        return i < input_.size() ? static_cast<unsigned char>(input_[i]) : kEof;
    }
    bool remaining_starts_with(std::string_view s) const {
        // Looks at the text behind the current byte. The first test keeps substr from throwing
        // when `pointer_` stands at the end of input.
        return pointer_ + 1 <= input_.size() && input_.substr(pointer_ + 1).starts_with(s);
    }
    bool special() const { return special_; }
    void shorten_path() {
        if (scheme_ == "file" && path_.size() == 1 &&
            is_normalized_windows_drive_letter(path_[0])) {
            return;
        }
        if (!path_.empty()) path_.pop_back();
    }
    Url finish();

    std::string_view input_;
    std::size_t pointer_ = 0;
    State state_ = State::scheme_start;
    // Collects the text of the part being read. It must be empty when a new part starts, except
    // that file_host hands a drive letter to the path state in it.
    std::string buffer_;
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    // Stays set across several '@', so once a ':' has been met the credentials that follow all go
    // to the password.
    bool password_token_seen_ = false;

    std::string scheme_;
    bool special_ = false;
    std::string username_;
    std::string password_;
    // Unset means that the URL has no authority, which is not the same as an empty host; finish
    // writes "//" only when it is set.
    std::optional<Host> host_;
    std::optional<std::uint16_t> port_;
    std::vector<std::string> path_;
    // When set, it takes the place of `path_`, which then stays empty.
    std::optional<std::string> opaque_path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

std::expected<Url, std::string> Parser::run() {
    // `pointer_` walks from the first byte to one past the last (the end of
    // input is seen once as kEof). "Decrease pointer by one" is `--pointer_`
    // before the loop's increment; "start over" sets it to SIZE_MAX so that the
    // increment wraps to 0.
    for (pointer_ = 0;; ++pointer_) {
        const int c = at(pointer_);
        switch (state_) {
            case State::scheme_start:
                if (is_ascii_alpha(c)) {
                    buffer_.push_back(to_ascii_lower(static_cast<char>(c)));
                    state_ = State::scheme;
                } else {
                    state_ = State::no_scheme;
                    // Leaves the byte for the next state. At position 0 the decrement wraps and
                    // the loop's increment wraps back, which is well defined for std::size_t.
                    --pointer_;
                }
                break;

            case State::scheme:
                if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
                    buffer_.push_back(to_ascii_lower(static_cast<char>(c)));
                } else if (c == ':') {
                    scheme_ = std::move(buffer_);
                    special_ = is_special_scheme(scheme_);
                    buffer_.clear();
                    if (scheme_ == "file") {
                        state_ = State::file;
                    } else if (special()) {
                        // With a base URL of the same scheme this would go to the
                        // special relative-or-authority state.
                        state_ = State::special_authority_slashes;
                    } else if (remaining_starts_with("/")) {
                        state_ = State::path_or_authority;
                        // Steps over the '/' behind the colon, so for "foo:/bar" the next state
                        // starts at 'b'.
                        ++pointer_;
                    } else {
                        // No slash follows the scheme, as in "mailto:a@b". The text up to '?' or
                        // '#' is then one path without segments, in which dots are not resolved.
                        opaque_path_.emplace();
                        state_ = State::opaque_path;
                    }
                } else {
                    buffer_.clear();
                    state_ = State::no_scheme;
                    pointer_ = SIZE_MAX;
                }
                break;

            case State::no_scheme:
                // Without a base URL nothing can be resolved against.
                return fail(kRelativeWithoutBase);

            case State::special_relative_or_authority:
            case State::relative:
            case State::relative_slash:
                // Reached only with a base URL.
                return fail(kRelativeWithoutBase);

            case State::special_authority_slashes:
                if (c == '/' && remaining_starts_with("/")) {
                    state_ = State::special_authority_ignore_slashes;
                    ++pointer_;
                } else {
                    state_ = State::special_authority_ignore_slashes;
                    --pointer_;
                }
                break;

            case State::special_authority_ignore_slashes:
                if (c != '/' && c != '\\') {
                    state_ = State::authority;
                    --pointer_;
                }
                break;

            case State::path_or_authority:
                if (c == '/') {
                    state_ = State::authority;
                } else {
                    state_ = State::path;
                    --pointer_;
                }
                break;

            case State::authority:
                if (c == '@') {
                    if (at_sign_seen_) buffer_.insert(0, "%40");
                    at_sign_seen_ = true;
                    for (char b : buffer_) {
                        // The first ':' separates name and password and is dropped; later ones are
                        // encoded, so "u:p:q@h" gives the password "p%3Aq".
                        if (b == ':' && !password_token_seen_) {
                            password_token_seen_ = true;
                            continue;
                        }
                        append_encoded(password_token_seen_ ? password_ : username_,
                                       static_cast<unsigned char>(b), EncodeSet::userinfo);
                    }
                    buffer_.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special() && c == '\\')) {
                    if (at_sign_seen_ && buffer_.empty()) return fail(kEmptyHost);
                    // The buffer holds the bytes since the last '@', or since the authority began,
                    // which are the host and port. Going back by its length, plus one for the
                    // loop's increment, puts the host state on the first of them.
                    pointer_ -= buffer_.size() + 1;
                    buffer_.clear();
                    state_ = State::host;
                } else {
                    buffer_.push_back(static_cast<char>(c));
                }
                break;

            case State::host:
                // Colons inside brackets belong to an IPv6 address and do not start a port.
                if (c == ':' && !inside_brackets_) {
                    if (buffer_.empty()) return fail(kEmptyHost);
                    auto host = parse_host(buffer_, !special());
                    if (!host) return std::unexpected{std::move(host.error())};
                    host_ = std::move(*host);
                    buffer_.clear();
                    state_ = State::port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special() && c == '\\')) {
                    --pointer_;
                    if (special() && buffer_.empty()) return fail(kEmptyHost);
                    auto host = parse_host(buffer_, !special());
                    if (!host) return std::unexpected{std::move(host.error())};
                    host_ = std::move(*host);
                    buffer_.clear();
                    state_ = State::path_start;
                } else {
                    if (c == '[') inside_brackets_ = true;
                    if (c == ']') inside_brackets_ = false;
                    buffer_.push_back(static_cast<char>(c));
                }
                break;

            case State::port:
                if (is_ascii_digit(c)) {
                    buffer_.push_back(static_cast<char>(c));
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special() && c == '\\')) {
                    if (!buffer_.empty()) {
                        std::uint32_t port = 0;
                        for (char d : buffer_) {
                            port = port * 10 + static_cast<std::uint32_t>(d - '0');
                            // Tested after each digit, so the value does not exceed 655,359 and
                            // cannot overflow however many digits follow.
                            if (port > 0xFFFF) return fail(kInvalidPort);
                        }
                        if (default_port(scheme_) == port) {
                            port_.reset();
                        } else {
                            port_ = static_cast<std::uint16_t>(port);
                        }
                        buffer_.clear();
                    }
                    state_ = State::path_start;
                    --pointer_;
                } else {
                    return fail(kInvalidPort);
                }
                break;

            case State::file:
                scheme_ = "file";
                special_ = true;
                host_ = Host{HostKind::empty, ""};
                if (c == '/' || c == '\\') {
                    state_ = State::file_slash;
                } else {
                    // A base URL with the file scheme would lend its host,
                    // path and query here.
                    state_ = State::path;
                    --pointer_;
                }
                break;

            case State::file_slash:
                if (c == '/' || c == '\\') {
                    state_ = State::file_host;
                } else {
                    state_ = State::path;
                    --pointer_;
                }
                break;

            case State::file_host:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --pointer_;
                    if (is_windows_drive_letter(buffer_)) {
                        // The drive letter stays in the buffer and becomes the
                        // first path segment.
                        state_ = State::path;
                    } else if (buffer_.empty()) {
                        host_ = Host{HostKind::empty, ""};
                        state_ = State::path_start;
                    } else {
                        auto host = parse_host(buffer_, !special());
                        if (!host) return std::unexpected{std::move(host.error())};
                        if (host->text == "localhost") *host = Host{HostKind::empty, ""};
                        host_ = std::move(*host);
                        buffer_.clear();
                        state_ = State::path_start;
                    }
                } else {
                    buffer_.push_back(static_cast<char>(c));
                }
                break;

            case State::path_start:
                if (special()) {
                    state_ = State::path;
                    if (c != '/' && c != '\\') --pointer_;
                } else if (c == '?') {
                    query_.emplace();
                    state_ = State::query;
                } else if (c == '#') {
                    fragment_.emplace();
                    state_ = State::fragment;
                } else if (c != kEof) {
                    state_ = State::path;
                    if (c != '/') --pointer_;
                }
                break;

            case State::path:
                if (c == kEof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
                    const bool slash = c == '/' || (special() && c == '\\');
                    if (is_double_dot_segment(buffer_)) {
                        shorten_path();
                        // A dot segment that ends the path leaves an empty segment behind, which
                        // shows as a closing slash: "/a/b/.." becomes "/a/". When a slash follows,
                        // the next segment takes that place.
                        if (!slash) path_.emplace_back();
                    } else if (is_single_dot_segment(buffer_)) {
                        if (!slash) path_.emplace_back();
                    } else {
                        // Only the first segment can be a drive letter; "C|" is stored as "C:".
                        if (scheme_ == "file" && path_.empty() &&
                            is_windows_drive_letter(buffer_)) {
                            buffer_[1] = ':';
                        }
                        path_.push_back(std::move(buffer_));
                    }
                    // Needed after the move above too, which leaves the buffer valid but with
                    // unspecified content.
                    buffer_.clear();
                    if (c == '?') {
                        query_.emplace();
                        state_ = State::query;
                    } else if (c == '#') {
                        fragment_.emplace();
                        state_ = State::fragment;
                    }
                } else {
                    append_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::path);
                }
                break;

            case State::opaque_path:
                if (c == '?') {
                    query_.emplace();
                    state_ = State::query;
                } else if (c == '#') {
                    fragment_.emplace();
                    state_ = State::fragment;
                } else if (c != kEof) {
                    // Visible ASCII characters and spaces stay as they are here; only control
                    // characters and bytes from 0x7F up are encoded.
                    append_encoded(*opaque_path_, static_cast<unsigned char>(c),
                                   EncodeSet::c0_control);
                }
                break;

            case State::query:
                if (c == '#' || c == kEof) {
                    // The scheme decides about the apostrophe: the query "a'b" becomes "a%27b" for
                    // http and stays as it is for foo.
                    append_encoded(*query_, buffer_,
                                   special() ? EncodeSet::special_query : EncodeSet::query);
                    buffer_.clear();
                    if (c == '#') {
                        fragment_.emplace();
                        state_ = State::fragment;
                    }
                } else {
                    buffer_.push_back(static_cast<char>(c));
                }
                break;

            case State::fragment:
                if (c != kEof) {
                    // A further '#' has no meaning here and is kept unescaped.
                    append_encoded(*fragment_, static_cast<unsigned char>(c), EncodeSet::fragment);
                }
                break;
        }
        // A state that wants the end of input read again has moved `pointer_` back, so the loop
        // ends only once a state leaves it there.
        if (c == kEof && pointer_ == input_.size()) break;
    }
    return finish();
}

// Moves the gathered parts into the result and then writes href from them, so the text holds the
// cleaned-up forms and not the input's spelling.
Url Parser::finish() {
    Url url;
    url.scheme = std::move(scheme_);
    url.username = std::move(username_);
    url.password = std::move(password_);
    if (host_) {
        url.host = std::move(host_->text);
        url.host_kind = host_->kind;
    }
    url.port = port_;
    if (opaque_path_) {
        url.has_opaque_path = true;
        url.path = std::move(*opaque_path_);
    } else {
        for (const std::string& segment : path_) {
            // Each segment gets a slash in front, so "a" and "" give "/a/".
            url.path.push_back('/');
            url.path += segment;
        }
    }
    url.query = std::move(query_);
    url.fragment = std::move(fragment_);

    std::string& href = url.href;
    href = url.scheme;
    href.push_back(':');
    if (url.host) {
        href += "//";
        if (!url.username.empty() || !url.password.empty()) {
            href += url.username;
            if (!url.password.empty()) {
                href.push_back(':');
                href += url.password;
            }
            href.push_back('@');
        }
        href += *url.host;
        if (url.port) href += fmt::format(":{}", *url.port);
    }
    if (!url.host && !url.has_opaque_path && path_.size() > 1 && path_[0].empty()) {
        // Keeps a path that begins with "//" from reading as an authority.
        href += "/.";
    }
    href += url.path;
    if (url.query) {
        href.push_back('?');
        href += *url.query;
    }
    if (url.fragment) {
        href.push_back('#');
        href += *url.fragment;
    }
    return url;
}

bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

bool Url::is_special() const { return is_special_scheme(scheme); }

// Trims control characters and spaces at both ends, drops tabs and line breaks everywhere and
// repairs the UTF-8 before the parser runs. A line break inside "http" therefore does not split
// the scheme.
std::expected<Url, std::string> parse(std::string_view input) {
    if (input.size() > std::size_t{UINT32_MAX}) return fail(kOverflow);
    while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
    std::string cleaned;
    cleaned.reserve(input.size());
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
    }
    cleaned = utf8_with_replacement(cleaned);
    // The parser only views `cleaned`, which lives until the result has been built from it.
    return Parser{cleaned}.run();
}

}  // namespace support::url
