#pragma once

// The HTTP exchange under the backend client: one libcurl handle per call,
// whose only setting of substance is the total time limit.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace edu::http {

struct Answer {
    long status = 0;
    std::string body;
    // "network error: <text>" when the status arrived but the body it announced
    // did not (dropped connection, time limit); the body is then empty.
    std::optional<std::string> body_failure;
};

// Whether the body of an answer with this status is read. An answer whose body
// is not wanted is complete once its status line and headers have arrived: its
// body is neither awaited nor read, and Answer::body stays empty.
using BodyWanted = bool (*)(long status);

// The largest answer body read: the largest legitimate answer is an assignment
// with its reference PDFs; anything beyond this is refused rather than held in
// memory.
inline constexpr std::size_t max_answer_body_bytes = 64 * 1024 * 1024;

// Sends one request: GET when `json_body` is none, else POST of the body with
// the content type "application/json". Fails with "network error: <text>" when
// no status arrives, or with the client's own text when it cannot be created.
// Without `wants_body` every answer's body is read. `time_limit` holds for the
// whole exchange, the body included; a body longer than `max_body_bytes` (by its
// announced length or by what arrives) is a body failure that names the limit.
std::expected<Answer, std::string> send_web_request(
    const std::string& url, std::optional<std::string_view> json_body,
    std::chrono::milliseconds time_limit, BodyWanted wants_body = nullptr,
    std::size_t max_body_bytes = max_answer_body_bytes);

// "<code> <standard reason phrase>", e.g. "404 Not Found"; a code without a
// standard phrase gets "<unknown status code>".
std::string status_text(long status);

// One path segment of a request address: every byte other than an ASCII
// letter, digit, "-", ".", "_" or "~" becomes "%" and two upper-case hex
// digits, and a segment of dots alone ("." or "..") has its dots encoded too,
// so an identifier can neither add segments, climb out of its place, nor
// start a query or fragment.
std::string path_segment(std::string_view text);

// Appends "key=value" to an application/x-www-form-urlencoded query (with "&"
// before it when the query is not empty): ASCII letters and digits, "*", "-",
// "." and "_" stay, a blank becomes "+", every other byte "%XX".
void append_query_pair(std::string& query, std::string_view key, std::string_view value);

}  // namespace edu::http
