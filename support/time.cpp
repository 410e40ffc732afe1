/*
 * Converts between UTC instants and the wall clock of a time zone, and reads and writes timestamps
 * and calendar dates as text. An offset lookup first fetches the zone's tail from a cache shared
 * by all threads behind a mutex; from the tail's start onwards a yearly rule gives the offset,
 * before it the zone's listed transitions do. The text readers run a scanner once from left to
 * right, so the first fault by position decides the error text, and they check the whole date
 * against the calendar only after all parts are read. A null zone counts as UTC in the offset
 * lookups, which lets the zone finders fall back to null.
 */
#include "support/time.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

namespace support {
namespace {

using std::chrono::seconds;

// Failure texts of the date and time readers.
constexpr std::string_view invalid = "input contains invalid characters";
// Given when the text stops before a required part is complete; a wrong character where enough
// text remains gives the invalid text instead.
constexpr std::string_view too_short = "premature end of input";
constexpr std::string_view too_long = "trailing input";
constexpr std::string_view out_of_range = "input is out of range";

// Tries two names, as a zone database may carry either one. If both are missing the result is
// null, which the offset functions treat as offset zero, so callers still get UTC.
const date::time_zone* utc_zone() {
    if (const auto* zone = zone_named("UTC")) return zone;
    return zone_named("Etc/UTC");
}

// A POSIX TZ rule such as "CET-1CEST,M3.5.0,M10.5.0/3": a standard offset and,
// optionally, a daylight offset with the yearly dates and times of the switches.
class PosixRule {
  public:
    // Each helper removes what it has read from the front of `text`, so the steps must follow the
    // order of the grammar, and anything left over makes the rule fail.
    // "CET-1CEST,M3.5.0,M10.5.0/3" gives a standard offset of +1 h, daylight of +2 h, a start on
    // the last Sunday of March at 02:00 and an end on the last Sunday of October at 03:00.
    static std::optional<PosixRule> parse(std::string_view text) {
        PosixRule rule;
        if (!skip_name(text)) return std::nullopt;
        const auto std_offset = read_time(text, 24);
        if (!std_offset) return std::nullopt;
        rule.standard_ = -*std_offset;  // POSIX counts west of Greenwich as positive
        // A rule with one name and offset has no daylight time, and `offset_at` then gives the
        // standard offset for every instant.
        if (text.empty()) return rule;
        if (!skip_name(text)) return std::nullopt;
        // Without an offset of its own, daylight time is one hour ahead of standard; an explicit
        // offset below replaces this.
        rule.daylight_ = rule.standard_ + std::chrono::hours{1};
        if (!text.empty() && text.front() != ',') {
            const auto dst_offset = read_time(text, 24);
            if (!dst_offset) return std::nullopt;
            rule.daylight_ = -*dst_offset;
        }
        if (text.empty()) {
            // No dates: the United States' rule, as the C library assumes.
            text = ",M3.2.0,M11.1.0";
        }
        if (!read_switch(text, rule.start_) || !read_switch(text, rule.end_) || !text.empty())
            return std::nullopt;
        // Set after both switches have been read, since `offset_at` relies on `start_` and `end_`
        // as soon as this is true.
        rule.has_daylight_ = true;
        return rule;
    }

    // Replays the switches of three years and keeps the offset set by the latest one not after
    // `at`. The year before is needed where daylight time spans New Year: with a start in October
    // and an end in April, an instant in January 2040 gets its offset from the switch of October
    // 2039. The year after covers instants whose local year is already ahead of the UTC year.
    seconds offset_at(date::sys_seconds at) const {
        if (!has_daylight_) return standard_;
        const int year = static_cast<int>(date::year_month_day{date::floor<date::days>(at)}.year());
        // The last switch at or before `at`, looking one year to either side.
        std::optional<date::sys_seconds> latest;
        seconds offset = standard_;
        for (int y = year - 1; y <= year + 1; ++y) {
            // A switch time is read on the clock in force just before it, so the start is taken in
            // standard time and the end in daylight time. Swapping the two would move both
            // switches by the difference of the offsets.
            const date::sys_seconds starts = switch_instant(start_, y, standard_);
            const date::sys_seconds ends = switch_instant(end_, y, daylight_);
            // On a tie the switch examined later wins, hence `>=`. "EST5EDT,0/0,J365/25" means
            // daylight time all year: each end falls on the same instant as the next year's start,
            // 05:00 UTC on 1 January, and the start, met one round later, keeps daylight in force.
            if (starts <= at && (!latest || starts >= *latest)) {
                latest = starts;
                offset = daylight_;
            }
            if (ends <= at && (!latest || ends >= *latest)) {
                latest = ends;
                offset = standard_;
            }
        }
        return offset;
    }

    // The offsets under which the wall-clock time exists, smaller first.
    std::vector<seconds> offsets_at_local(date::local_seconds wall) const {
        // Tests each offset by turning the wall time into UTC with it and asking `offset_at`
        // whether that offset holds then. With +1 h and +2 h, 02:30 on the spring switch day gives
        // 01:30 UTC (where +2 h holds) and 00:30 UTC (where +1 h holds), so neither fits and the
        // result is empty. On the autumn day both fit and both are returned.
        std::vector<seconds> candidates{standard_};
        // Equal offsets would otherwise be listed twice and make an ordinary time look ambiguous.
        if (has_daylight_ && daylight_ != standard_) candidates.push_back(daylight_);
        std::sort(candidates.begin(), candidates.end());
        std::vector<seconds> offsets;
        for (const seconds candidate : candidates) {
            const date::sys_seconds at{wall.time_since_epoch() - candidate};
            if (offset_at(at) == candidate) offsets.push_back(candidate);
        }
        return offsets;
    }

  private:
    // `month_week_day` is "Mm.w.d"; `julian_no_leap` is "Jn", days 1 to 365 with 29 February left
    // out of the count; `zero_based` is "n", days 0 to 365 with 29 February counted.
    enum class DateForm { month_week_day, julian_no_leap, zero_based };
    struct Switch {
        DateForm form = DateForm::month_week_day;
        // Month, week and weekday apply to `month_week_day` and `day` to the other two forms; the
        // unused ones stay zero. Week 5 means the last such weekday of the month, and weekday 0 is
        // Sunday.
        int month = 0, week = 0, weekday = 0, day = 0;
        // Counted from midnight of the switch day; it may be negative or exceed 24 hours. Two
        // o'clock holds where the text gives no time.
        seconds time = std::chrono::hours{2};
    };

    // A name: three or more letters, or anything between "<" and ">".
    static bool skip_name(std::string_view& text) {
        // The bracketed form allows digits and signs in a name, as in "<+03>-3", where plain
        // letters could not be told from the offset that follows. What stands between the brackets
        // is not checked.
        if (text.starts_with('<')) {
            const auto close = text.find('>');
            if (close == std::string_view::npos) return false;
            text.remove_prefix(close + 1);
            return true;
        }
        std::size_t n = 0;
        while (n < text.size() &&
               ((text[n] >= 'A' && text[n] <= 'Z') || (text[n] >= 'a' && text[n] <= 'z')))
            ++n;
        if (n < 3) return false;
        text.remove_prefix(n);
        return true;
    }

    // Reads at most four digits, so the value cannot overflow an int; a fifth digit stays in
    // `text`. Nothing is removed when there is no digit.
    static std::optional<int> read_int(std::string_view& text) {
        int value = 0;
        std::size_t n = 0;
        while (n < text.size() && n < 4 && text[n] >= '0' && text[n] <= '9')
            value = value * 10 + (text[n++] - '0');
        if (n == 0) return std::nullopt;
        text.remove_prefix(n);
        return value;
    }

    // [+-]h[h[h]][:mm[:ss]] with hours up to `max_hours`.
    static std::optional<seconds> read_time(std::string_view& text, int max_hours) {
        // The sign covers the whole value, so it is kept aside until minutes and seconds are
        // added: "-1:30" gives -5400 seconds, not -3600 + 1800.
        bool negative = false;
        if (text.starts_with('+') || text.starts_with('-')) {
            negative = text.front() == '-';
            text.remove_prefix(1);
        }
        const auto hours = read_int(text);
        if (!hours || *hours > max_hours) return std::nullopt;
        seconds total = std::chrono::hours{*hours};
        // At most two further parts, minutes and then seconds; a third colon is left in `text` for
        // the caller to reject.
        for (int part = 0; part < 2 && text.starts_with(':'); ++part) {
            text.remove_prefix(1);
            const auto value = read_int(text);
            if (!value || *value > 59) return std::nullopt;
            total += part == 0 ? seconds{std::chrono::minutes{*value}} : seconds{*value};
        }
        return negative ? -total : total;
    }

    // Reads one ",date[/time]" group and leaves `text` at the next one. On failure `out` may
    // already hold the date, which does no harm because `parse` then drops the whole rule.
    static bool read_switch(std::string_view& text, Switch& out) {
        if (!text.starts_with(',')) return false;
        text.remove_prefix(1);
        if (text.starts_with('M')) {
            text.remove_prefix(1);
            const auto month = read_int(text);
            if (!month || !text.starts_with('.')) return false;
            text.remove_prefix(1);
            const auto week = read_int(text);
            if (!week || !text.starts_with('.')) return false;
            text.remove_prefix(1);
            const auto weekday = read_int(text);
            // The ranges must be checked here, as `switch_instant` builds month and weekday from
            // these numbers without looking at them again.
            if (!weekday || *month < 1 || *month > 12 || *week < 1 || *week > 5 || *weekday > 6)
                return false;
            out =
                Switch{DateForm::month_week_day, *month, *week, *weekday, 0, std::chrono::hours{2}};
        } else {
            const bool julian = text.starts_with('J');
            if (julian) text.remove_prefix(1);
            const auto day = read_int(text);
            if (!day || *day > 365 || (julian && *day < 1)) return false;
            out = Switch{julian ? DateForm::julian_no_leap : DateForm::zero_based,
                         0,
                         0,
                         0,
                         *day,
                         std::chrono::hours{2}};
        }
        if (text.starts_with('/')) {
            text.remove_prefix(1);
            // Up to 167 hours either way, just under a week, so a switch can be tied to a weekday
            // other than its own: "M3.4.4/50" counts 50 hours from the fourth Thursday of March
            // and lands on the Saturday at 02:00.
            const auto time = read_time(text, 167);
            if (!time) return false;
            out.time = *time;
        }
        return true;
    }

    // The instant of a switch in a year, its time read in the offset before it.
    static date::sys_seconds switch_instant(const Switch& s, int year, seconds offset_before) {
        // Finds midnight of the switch day as if it were UTC, adds the time of day and subtracts
        // the offset. For "M3.5.0" with +1 h in 2040 that is 25 March, 02:00 less one hour, so
        // 01:00 UTC.
        const date::year y{year};
        date::sys_days day;
        switch (s.form) {
            case DateForm::month_week_day: {
                const date::month m{static_cast<unsigned>(s.month)};
                const date::weekday wd{static_cast<unsigned>(s.weekday)};
                // The last weekday is asked for by name because a month need not have a fifth one.
                day = s.week == 5 ? date::sys_days{y / m / wd[date::last]}
                                  : date::sys_days{y / m / wd[static_cast<unsigned>(s.week)]};
                break;
            }
            case DateForm::julian_no_leap:
                // From day 60 on, a leap year needs one day more to step over 29 February. J60 is
                // thus 1 March in every year: 59 days after 1 January in a common year, 60 in a
                // leap year.
                day = date::sys_days{y / 1 / 1} +
                      date::days{s.day - 1 + (y.is_leap() && s.day >= 60 ? 1 : 0)};
                break;
            case DateForm::zero_based:
                day = date::sys_days{y / 1 / 1} + date::days{s.day};
                break;
        }
        return date::sys_seconds{day} + s.time - offset_before;
    }

    // Both offsets are seconds to add to UTC, positive east of Greenwich, the opposite of the sign
    // in the rule text.
    seconds standard_{0};
    seconds daylight_{0};
    bool has_daylight_ = false;
    // These two have meaning only while `has_daylight_` is true.
    Switch start_;
    Switch end_;
};

// The zone files list transitions only up to a point (2037 here) and give the
// rule that holds after it as a POSIX TZ text at their end. The zone reader
// keeps the last listed offset for ever, which would put every later summer in
// standard time; past the last transition the rule from the file is used instead.
struct ZoneTail {
    date::sys_seconds since;        // start of the last listed period
    std::optional<PosixRule> rule;  // the rule after it, if the file has one
};

// Gives no rule when the file cannot be opened, is not in the expected format or has a last line
// that does not parse. The zone's listed transitions then serve for all times.
std::optional<PosixRule> read_footer_rule(const std::string& zone_name) {
    std::ifstream in("/usr/share/zoneinfo/" + zone_name, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Version 2 and later files end with "\n<TZ text>\n".
    if (data.size() < 8 || !data.starts_with("TZif") || data[4] < '2' || data.back() != '\n')
        return std::nullopt;
    // The search starts one character before the final newline, so it finds the newline that opens
    // the last line. The length below leaves out both newlines; an empty line gives an empty text,
    // which `parse` refuses.
    const auto start = data.rfind('\n', data.size() - 2);
    if (start == std::string::npos) return std::nullopt;
    return PosixRule::parse(std::string_view{data}.substr(start + 1, data.size() - start - 2));
}

// Works out the tail on the first request for a zone and keeps it for the life of the process. The
// reference stays valid after the lock is released because map entries do not move and none is
// erased or changed. `zone` must not be null, as its methods are called here.
const ZoneTail& zone_tail(const date::time_zone* zone) {
    static std::mutex mutex;
    static std::map<const date::time_zone*, ZoneTail> tails;
    // Held while the zone file is read too, so two threads asking for the same new zone do not
    // both load it, at the price of other lookups waiting meanwhile.
    const std::lock_guard lock(mutex);
    if (const auto found = tails.find(zone); found != tails.end()) return found->second;
    // An instant beyond the listed transitions, so that the period found there is the last one and
    // its begin is where the rule takes over.
    const date::sys_seconds far_future{date::sys_days{date::year{9999} / 1 / 1}};
    ZoneTail tail{zone->get_info(far_future).begin, read_footer_rule(zone->name())};
    return tails.emplace(zone, std::move(tail)).first->second;
}

// Years 0 to 9999 with four digits, others with a sign and at least four.
std::string format_year(int year) {
    if (year >= 0 && year <= 9999) return fmt::format("{:04}", year);
    // The width of five includes the sign: -5 becomes "-0005" and 12345 becomes "+12345".
    // `parse_calendar_date` needs that sign to accept more than four digits.
    return fmt::format("{:+05}", year);
}

// A small reader over the text that mirrors the checks of a strict
// date-and-time parser: each step reports the first fault it meets.
class Scanner {
  public:
    // Keeps a view, not a copy, so the text must outlive the scanner.
    explicit Scanner(std::string_view text) : rest_(text) {}

    std::string_view rest() const { return rest_; }
    bool at_end() const { return rest_.empty(); }

    // Skips characters with the Unicode White_Space property.
    void skip_white_space() {
        while (!rest_.empty()) {
            std::int32_t pos = 0;
            UChar32 c;
            // Four bytes are the longest UTF-8 sequence, enough for one character. The short
            // window also keeps the size within the 32-bit lengths of the macro.
            const std::string_view window = rest_.substr(0, 4);
            U8_NEXT(reinterpret_cast<const std::uint8_t*>(window.data()), pos,
                    static_cast<std::int32_t>(window.size()), c);
            // Malformed UTF-8 gives a negative `c` and ends the skipping without an error; the
            // byte stays for the next step to reject.
            if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return;
            rest_.remove_prefix(static_cast<std::size_t>(pos));
        }
    }

    // Between `min` and `max` decimal digits.
    std::expected<std::int64_t, std::string_view> number(std::size_t min, std::size_t max) {
        // The length is tested before the characters, so with a minimum of four "2x" is reported
        // as too short rather than invalid. On any failure nothing is consumed.
        if (rest_.size() < min) return std::unexpected(too_short);
        std::int64_t value = 0;
        std::size_t i = 0;
        for (; i < rest_.size() && i < max; ++i) {
            const char c = rest_[i];
            if (c < '0' || c > '9') {
                if (i < min) return std::unexpected(invalid);
                break;
            }
            // Tests before multiplying, since signed overflow would be undefined: value * 10 +
            // digit fits exactly when value is at most (max - digit) / 10. This matters for
            // callers that set no practical limit on the digits.
            if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) {
                return std::unexpected(out_of_range);
            }
            value = value * 10 + (c - '0');
        }
        rest_.remove_prefix(i);
        return value;
    }

    // Exactly the character `c`.
    std::expected<void, std::string_view> expect(char c) {
        if (rest_.empty()) return std::unexpected(too_short);
        if (rest_.front() != c) return std::unexpected(invalid);
        rest_.remove_prefix(1);
        return {};
    }

    // A fraction of a second after the point: one or more digits, the first
    // nine of which count.
    std::expected<std::int64_t, std::string_view> nanoseconds() {
        // The size before reading tells how many digits were read, leading zeros included, which
        // the value alone cannot. ".5" reads one digit, so 5 is multiplied by ten eight times to
        // give 500,000,000.
        const std::size_t before = rest_.size();
        auto value = number(1, 9);
        if (!value) return value;
        std::int64_t scaled = *value;
        for (std::size_t digits = before - rest_.size(); digits < 9; ++digits) scaled *= 10;
        // Digits after the ninth are dropped, so the fraction is cut off and not rounded.
        while (!rest_.empty() && rest_.front() >= '0' && rest_.front() <= '9')
            rest_.remove_prefix(1);
        return scaled;
    }

    // "Z", "z", or a sign ("+", "-" or U+2212) followed by HH:MM.
    std::expected<std::int64_t, std::string_view> offset() {
        // Returns the offset in seconds. Hours are taken as any two digits here, so the caller has
        // to limit the total.
        if (!rest_.empty() && (rest_.front() == 'Z' || rest_.front() == 'z')) {
            rest_.remove_prefix(1);
            return 0;
        }
        bool negative = false;
        if (rest_.empty()) return std::unexpected(too_short);
        if (rest_.front() == '+') {
            rest_.remove_prefix(1);
        } else if (rest_.front() == '-') {
            negative = true;
            rest_.remove_prefix(1);
        } else if (rest_.starts_with("\u2212")) {
            negative = true;
            // U+2212 takes three bytes in UTF-8.
            rest_.remove_prefix(3);
        } else {
            return std::unexpected(invalid);
        }
        if (rest_.size() < 2) return std::unexpected(too_short);
        if (!is_digit(rest_[0]) || !is_digit(rest_[1])) return std::unexpected(invalid);
        const int hours = (rest_[0] - '0') * 10 + (rest_[1] - '0');
        rest_.remove_prefix(2);
        if (auto colon = expect(':'); !colon) return std::unexpected(colon.error());
        if (rest_.size() < 2) return std::unexpected(too_short);
        if (!is_digit(rest_[0]) || !is_digit(rest_[1])) return std::unexpected(invalid);
        // The tens digit alone settles the range of the minutes: 6 to 9 would mean 60 or more.
        if (rest_[0] > '5') return std::unexpected(out_of_range);
        const int minutes = (rest_[0] - '0') * 10 + (rest_[1] - '0');
        rest_.remove_prefix(2);
        const std::int64_t total = hours * 3600 + minutes * 60;
        return negative ? -total : total;
    }

  private:
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    std::string_view rest_;
};

// Leaves the enclosing function with the error text on failure, otherwise defines `var`. It
// expands to several statements and declares two names, so it needs a block of its own scope and
// cannot be the sole body of an `if`.
#define SUPPORT_TRY_ASSIGN(var, expr)                                             \
    auto var##_result = (expr);                                                   \
    if (!var##_result) return std::unexpected(std::string(var##_result.error())); \
    const auto var = *var##_result

// For steps whose value is not needed. The error is rebuilt as a string, which lets it take both
// the scanner's views and the strings of `check_range`.
#define SUPPORT_TRY(expr)                      \
    if (auto try_result = (expr); !try_result) \
    return std::unexpected(std::string(try_result.error()))

// Both limits are included.
std::expected<void, std::string> check_range(std::int64_t value, std::int64_t low,
                                             std::int64_t high) {
    if (value < low || value > high) return std::unexpected(std::string(out_of_range));
    return {};
}

}  // namespace

// The library throws for a name it does not know; here that becomes null, so callers can try
// another name.
const date::time_zone* zone_named(std::string_view name) {
    try {
        return date::locate_zone(name);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Tries the TZ variable, then the system's configured zone, then UTC. A TZ value that names no
// known zone is passed over, and the result can be null when no UTC zone is found either.
const date::time_zone* machine_zone() {
    if (const char* tz = std::getenv("TZ")) {
        std::string_view name = tz;
        if (name.starts_with(':')) name.remove_prefix(1);
        // An empty TZ means UTC to the C library as well.
        if (name.empty()) return utc_zone();
        // A path into the zone files names the zone after "zoneinfo/".
        if (const auto at = name.find("zoneinfo/");
            name.starts_with('/') && at != std::string_view::npos) {
            // Nine is the length of "zoneinfo/": "/usr/share/zoneinfo/Europe/Paris" becomes
            // "Europe/Paris". A leading colon must be gone by now, or the test for "/" would miss
            // such a path.
            name.remove_prefix(at + 9);
        }
        if (const auto* zone = zone_named(name)) return zone;
    }
    try {
        return date::current_zone();
    } catch (const std::exception&) {
        return utc_zone();
    }
}

Instant now_utc() { return Instant{std::chrono::system_clock::now()}; }

OffsetDateTime now_local(const date::time_zone* zone) { return in_zone(now_utc(), zone); }

OffsetDateTime in_utc(Instant instant) { return OffsetDateTime{instant, seconds{0}}; }

// The offset is fixed for this one instant; a time later moved by hours or days needs a new
// lookup, as a switch may lie between.
OffsetDateTime in_zone(Instant instant, const date::time_zone* zone) {
    return OffsetDateTime{instant, local_offset_at_utc(instant, zone)};
}

// Offsets are whole seconds, so the fraction carries over unchanged.
WallTime wall_clock(const OffsetDateTime& time) {
    return WallTime{date::local_seconds{time.utc.seconds().time_since_epoch() + time.offset},
                    time.utc.subsecond()};
}

std::string format_rfc3339(const OffsetDateTime& time) {
    // Offsets of whole seconds (local mean time of old zone data) are shown to
    // the nearest minute, as the text has no place for seconds.
    // The year has four digits: where the offset takes the wall clock outside
    // them and UTC does not, the time is written in UTC.
    const auto four_digit_year = [](date::sys_seconds at) {
        const date::year y = date::year_month_day{date::floor<date::days>(at)}.year();
        return y >= date::year{0} && y <= date::year{9999};
    };
    seconds offset = time.offset;
    // For example, 9999-12-31T23:30 UTC at +01:00 would fall in year 10000 and is written as 23:30
    // with +00:00. If the UTC year is outside the range too, the offset stays and the year gets a
    // sign.
    if (!four_digit_year(time.utc.seconds() + offset) && four_digit_year(time.utc.seconds())) {
        offset = seconds{0};
    }
    const std::int64_t offset_seconds = offset.count();
    // Rounding the magnitude and adding the sign later treats east and west alike. An offset of
    // 1172 seconds gives (1172 + 30) / 60 = 20, shown as "+00:20".
    const std::int64_t magnitude = offset_seconds < 0 ? -offset_seconds : offset_seconds;
    const std::int64_t offset_minutes = (magnitude + 30) / 60;

    // The clock uses the exact offset, not the rounded one, so for an offset with odd seconds the
    // text read back can differ from the instant by up to 30 seconds.
    const date::sys_seconds local = time.utc.seconds() + offset;
    // Rounds down rather than towards zero, so that times before 1970 still give a clock between
    // 00:00:00 and 23:59:59.
    const auto day = date::floor<date::days>(local);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss<seconds> clock{local - day};
    const std::int64_t nanos = time.utc.subsecond().count();

    std::string out =
        fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}", format_year(static_cast<int>(ymd.year())),
                    static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                    clock.hours().count(), clock.minutes().count(), clock.seconds().count());
    // Writes three, six or nine digits, the fewest that lose nothing: 500,000,000 becomes ".500"
    // and 1,500,000 becomes ".001500". A zero fraction is left out.
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0) {
            out += fmt::format(".{:03}", nanos / 1'000'000);
        } else if (nanos % 1'000 == 0) {
            out += fmt::format(".{:06}", nanos / 1'000);
        } else {
            out += fmt::format(".{:09}", nanos);
        }
    }
    out += fmt::format("{}{:02}:{:02}", offset_seconds < 0 ? '-' : '+', offset_minutes / 60,
                       offset_minutes % 60);
    return out;
}

std::expected<OffsetDateTime, std::string> parse_rfc3339(std::string_view text) {
    Scanner in(text);
    SUPPORT_TRY_ASSIGN(year, in.number(4, 4));
    SUPPORT_TRY(in.expect('-'));
    SUPPORT_TRY_ASSIGN(month, in.number(2, 2));
    SUPPORT_TRY(check_range(month, 1, 12));
    SUPPORT_TRY(in.expect('-'));
    SUPPORT_TRY_ASSIGN(day, in.number(2, 2));
    SUPPORT_TRY(check_range(day, 1, 31));
    // Needed before `front()`, which is undefined on an empty view.
    if (in.at_end()) return std::unexpected(std::string(too_short));
    // The date and time may be joined by "T", "t" or one space.
    if (const char c = in.rest().front(); c == 'T' || c == 't' || c == ' ') {
        SUPPORT_TRY(in.expect(c));
    } else {
        return std::unexpected(std::string(invalid));
    }
    SUPPORT_TRY_ASSIGN(hour, in.number(2, 2));
    SUPPORT_TRY(check_range(hour, 0, 23));
    SUPPORT_TRY(in.expect(':'));
    SUPPORT_TRY_ASSIGN(minute, in.number(2, 2));
    SUPPORT_TRY(check_range(minute, 0, 59));
    SUPPORT_TRY(in.expect(':'));
    SUPPORT_TRY_ASSIGN(second, in.number(2, 2));
    // 60 is a leap second; it counts as the first second of the next minute.
    SUPPORT_TRY(check_range(second, 0, 60));
    std::int64_t fraction = 0;
    if (in.rest().starts_with('.')) {
        SUPPORT_TRY(in.expect('.'));
        SUPPORT_TRY_ASSIGN(nanos, in.nanoseconds());
        fraction = nanos;
    }
    SUPPORT_TRY_ASSIGN(offset, in.offset());
    // `Scanner::offset` lets through hours up to 99, so "+24:00" arrives as 86,400 and is refused
    // here; the limit is 23:59, or 86,340 seconds.
    SUPPORT_TRY(check_range(offset, -(23 * 3600 + 59 * 60), 23 * 3600 + 59 * 60));
    if (!in.at_end()) return std::unexpected(std::string(too_long));

    const date::year_month_day ymd{date::year{static_cast<int>(year)},
                                   date::month{static_cast<unsigned>(month)},
                                   date::day{static_cast<unsigned>(day)}};
    // Catches days that pass the 1 to 31 check but are not in the month, such as 30 April's
    // successor or 29 February in a common year.
    if (!ymd.ok()) return std::unexpected(std::string(out_of_range));
    // The text gives local time, so the offset is subtracted: 12:00:00+02:00 adds 0 - 7200 seconds
    // and gives 10:00 UTC. A second of 60 carries into the next minute in the same sum.
    const date::sys_seconds utc = date::sys_days{ymd} + std::chrono::hours{hour} +
                                  std::chrono::minutes{minute} + seconds{second - offset};
    return OffsetDateTime{Instant{utc, std::chrono::nanoseconds{fraction}}, seconds{offset}};
}

std::chrono::seconds local_offset_at_utc(Instant instant, const date::time_zone* zone) {
    if (zone == nullptr) return seconds{0};
    const date::sys_seconds at = instant.seconds();
    // Without a rule, or before the last listed period, the zone's own transitions decide. The
    // comparison can be exact because both sides are UTC.
    if (const ZoneTail& tail = zone_tail(zone); tail.rule && at >= tail.since) {
        return tail.rule->offset_at(at);
    }
    return zone->get_info(at).offset;
}

// Returns one offset for an ordinary time, none for a time skipped by a switch and two, smaller
// first, for a time that occurs twice.
std::vector<std::chrono::seconds> local_offsets_at_local(date::local_seconds wall,
                                                         const date::time_zone* zone) {
    if (zone == nullptr) return {seconds{0}};
    // A day after the last listed transition (in any offset) the rule takes over.
    const ZoneTail& tail = zone_tail(zone);
    // The wall time is compared as if it were UTC, which is off by the unknown offset but by less
    // than a day. Times within that day go to the list, which holds the last transition itself and
    // so any gap or overlap around it.
    const bool past_list =
        tail.rule && wall >= date::local_seconds{tail.since.time_since_epoch()} + date::days{1};
    if (past_list) return tail.rule->offsets_at_local(wall);
    const date::local_info info = zone->get_info(wall);
    switch (info.result) {
        case date::local_info::unique:
            return {info.first.offset};
        case date::local_info::nonexistent:
            return {};
        case date::local_info::ambiguous: {
            std::vector<seconds> offsets{info.first.offset, info.second.offset};
            // The library gives the offset before the switch first, often the larger one, as with
            // +2 h and then +1 h in autumn; sorting keeps the same order as `offsets_at_local`.
            std::sort(offsets.begin(), offsets.end());
            return offsets;
        }
    }
    return {};
}

// White space may surround the year, month, day and dashes, but not stand between a sign and its
// digits.
std::expected<date::year_month_day, std::string> parse_calendar_date(std::string_view text) {
    Scanner in(text);
    // Year: a sign and any number of digits, or up to four digits unsigned.
    in.skip_white_space();
    std::int64_t year = 0;
    if (in.rest().starts_with('-') || in.rest().starts_with('+')) {
        const bool negative = in.rest().front() == '-';
        SUPPORT_TRY(in.expect(in.rest().front()));
        // Leading zeros may make the year any length; a value too large for 64 bits fails inside
        // `number`. Negating is free of overflow because `digits` is never negative.
        SUPPORT_TRY_ASSIGN(digits, in.number(1, std::numeric_limits<std::size_t>::max()));
        year = negative ? -digits : digits;
    } else {
        // In "12024-01-01" this reads 1202, and the dash expected next meets the 4, so a
        // five-digit year without a sign is invalid.
        SUPPORT_TRY_ASSIGN(digits, in.number(1, 4));
        year = digits;
    }
    // Must come before the cast to int below, which could otherwise turn a huge year into a
    // plausible one.
    SUPPORT_TRY(check_range(year, static_cast<int>(date::year::min()),
                            static_cast<int>(date::year::max())));
    in.skip_white_space();
    SUPPORT_TRY(in.expect('-'));
    in.skip_white_space();
    SUPPORT_TRY_ASSIGN(month, in.number(1, 2));
    SUPPORT_TRY(check_range(month, 1, 12));
    in.skip_white_space();
    SUPPORT_TRY(in.expect('-'));
    in.skip_white_space();
    SUPPORT_TRY_ASSIGN(day, in.number(1, 2));
    SUPPORT_TRY(check_range(day, 1, 31));
    in.skip_white_space();
    if (!in.at_end()) return std::unexpected(std::string(too_long));

    const date::year_month_day ymd{date::year{static_cast<int>(year)},
                                   date::month{static_cast<unsigned>(month)},
                                   date::day{static_cast<unsigned>(day)}};
    if (!ymd.ok()) return std::unexpected(std::string(out_of_range));
    return ymd;
}

// For a valid day the result can be read back by `parse_calendar_date`, including years beyond
// four digits: year 10000 gives "+10000-01-01".
std::string format_calendar_date(date::year_month_day day) {
    return fmt::format("{}-{:02}-{:02}", format_year(static_cast<int>(day.year())),
                       static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
}

}  // namespace support
