#include "edu/store/http.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <utility>

namespace edu::http {
namespace {

// libcurl is opened on the first request rather than linked: it and the libraries it
// draws in (TLS, LDAP, SSH, RTMP) took about 12 ms of every start before the window
// could open, and no request is needed before the page is up. The functions used here,
// looked up once; the library stays open for the life of the process.
struct CurlApi {
    CURLcode (*global_init)(long) = nullptr;
    CURL* (*easy_init)() = nullptr;
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
    CURLcode (*easy_perform)(CURL*) = nullptr;
    void (*easy_cleanup)(CURL*) = nullptr;
    const char* (*easy_strerror)(CURLcode) = nullptr;
    curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
    void (*slist_free_all)(curl_slist*) = nullptr;
};

// The library's name as the system's package installs it (its ABI version has been 4
// since 2006).
constexpr const char* curl_library = "libcurl.so.4";

const CurlApi* open_curl() {
    void* library = dlopen(curl_library, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    static CurlApi api;
    bool found = true;
    auto bind = [&](auto& slot, const char* name) {
        void* symbol = dlsym(library, name);
        if (symbol == nullptr) found = false;
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
    };
    bind(api.global_init, "curl_global_init");
    bind(api.easy_init, "curl_easy_init");
    bind(api.easy_setopt, "curl_easy_setopt");
    bind(api.easy_getinfo, "curl_easy_getinfo");
    bind(api.easy_perform, "curl_easy_perform");
    bind(api.easy_cleanup, "curl_easy_cleanup");
    bind(api.easy_strerror, "curl_easy_strerror");
    bind(api.slist_append, "curl_slist_append");
    bind(api.slist_free_all, "curl_slist_free_all");
    // libcurl's process-wide set-up, made once whichever thread asks first.
    if (!found || api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    return &api;
}

// libcurl, opened and set up; null when it could not be.
const CurlApi* curl() {
    static const CurlApi* const api = open_curl();
    return api;
}

// Where the body goes, up to its limit.
struct BodySink {
    std::string* body = nullptr;
    std::size_t limit = 0;
    bool over_limit = false;
};

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* target) {
    auto* sink = static_cast<BodySink*>(target);
    const std::size_t length = size * count;
    if (length > sink->limit - std::min(sink->limit, sink->body->size())) {
        sink->over_limit = true;
        return 0;  // ends the transfer
    }
    sink->body->append(data, length);
    return length;
}

// Notes when the headers of the real answer have arrived, and ends the
// exchange there when its body is not wanted or announces more than the limit.
struct HeaderWatch {
    CURL* easy = nullptr;
    BodyWanted wants_body = nullptr;
    BodySink* sink = nullptr;
    bool headers_done = false;
    bool body_skipped = false;
};

// "64 MiB", or the bytes when the limit is no whole number of MiB.
std::string limit_text(std::size_t bytes) {
    constexpr std::size_t mib = 1024 * 1024;
    if (bytes % mib == 0) return fmt::format("{} MiB", bytes / mib);
    return fmt::format("{} bytes", bytes);
}

std::size_t watch_headers(char* data, std::size_t size, std::size_t count, void* target) {
    auto* watch = static_cast<HeaderWatch*>(target);
    const std::size_t length = size * count;
    // The blank line that closes one block of headers.
    const std::string_view line{data, length};
    if (line != "\r\n" && line != "\n") return length;
    long status = 0;
    curl()->easy_getinfo(watch->easy, CURLINFO_RESPONSE_CODE, &status);
    // Interim answers (1xx) are followed by the real one.
    if (status < 200) return length;
    watch->headers_done = true;
    if (watch->wants_body == nullptr || watch->wants_body(status)) {
        curl_off_t announced = -1;
        curl()->easy_getinfo(watch->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (announced > 0 && static_cast<std::uint64_t>(announced) > watch->sink->limit) {
            watch->sink->over_limit = true;
            return 0;
        }
        return length;
    }
    watch->body_skipped = true;
    return 0;  // stops the transfer before any of the body is read
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl()->easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl()->slist_free_all(list); }
};

std::string_view reason_phrase(long status) {
    static constexpr std::array<std::pair<long, std::string_view>, 63> phrases{{
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
        {0, ""},
    }};
    for (const auto& [code, phrase] : phrases) {
        if (code == status && code != 0) return phrase;
    }
    return "<unknown status code>";
}

}  // namespace

std::string status_text(long status) {
    return fmt::format("{:03} {}", status, reason_phrase(status));
}

std::string path_segment(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const bool dots_only = text == "." || text == "..";
    std::string segment;
    segment.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool keep = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                          (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' ||
                          byte == '~' || (byte == '.' && !dots_only);
        if (keep) {
            segment.push_back(c);
        } else {
            segment.push_back('%');
            segment.push_back(hex[byte >> 4]);
            segment.push_back(hex[byte & 0x0F]);
        }
    }
    return segment;
}

void append_query_pair(std::string& query, std::string_view key, std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const auto append_encoded = [&](std::string_view text) {
        for (char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                (byte >= '0' && byte <= '9') || byte == '*' || byte == '-' || byte == '.' ||
                byte == '_') {
                query.push_back(c);
            } else if (byte == ' ') {
                query.push_back('+');
            } else {
                query.push_back('%');
                query.push_back(hex[byte >> 4]);
                query.push_back(hex[byte & 0x0F]);
            }
        }
    };
    if (!query.empty()) query.push_back('&');
    append_encoded(key);
    query.push_back('=');
    append_encoded(value);
}

std::expected<Answer, std::string> send_web_request(const std::string& url,
                                                    std::optional<std::string_view> json_body,
                                                    std::chrono::milliseconds time_limit,
                                                    BodyWanted wants_body,
                                                    std::size_t max_body_bytes) {
    const CurlApi* api = curl();
    if (api == nullptr) return std::unexpected{std::string{"HTTP client could not be initialised"}};
    // A NUL would cut the address short and send the request elsewhere than
    // asked; such an address is one the client cannot parse.
    if (url.find('\0') != std::string::npos) {
        return std::unexpected{
            fmt::format("network error: {}", api->easy_strerror(CURLE_URL_MALFORMAT))};
    }
    std::unique_ptr<CURL, EasyDeleter> handle{api->easy_init()};
    if (!handle) return std::unexpected{std::string{"HTTP client could not be created"}};
    CURL* easy = handle.get();

    Answer answer;
    std::array<char, CURL_ERROR_SIZE> error{};
    std::unique_ptr<curl_slist, ListDeleter> headers;

    api->easy_setopt(easy, CURLOPT_URL, url.c_str());
    api->easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit.count()));
    // Time-outs by signal are not safe with several threads; libcurl then
    // relies on its threaded resolver.
    api->easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    api->easy_setopt(easy, CURLOPT_ERRORBUFFER, error.data());
    api->easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect_body);
    BodySink sink{.body = &answer.body, .limit = max_body_bytes};
    api->easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
    HeaderWatch watch{.easy = easy, .wants_body = wants_body, .sink = &sink};
    // A proxy's answer to CONNECT is no answer of the backend.
    api->easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    api->easy_setopt(easy, CURLOPT_HEADERFUNCTION, watch_headers);
    api->easy_setopt(easy, CURLOPT_HEADERDATA, &watch);
    if (json_body) {
        // No "Expect: 100-continue" wait before large bodies.
        curl_slist* list = api->slist_append(nullptr, "Content-Type: application/json");
        if (list != nullptr) list = api->slist_append(list, "Expect:");
        headers.reset(list);
        if (!headers) return std::unexpected{std::string{"HTTP client could not be created"}};
        api->easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
        api->easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(json_body->size()));
        api->easy_setopt(easy, CURLOPT_POSTFIELDS, json_body->empty() ? "" : json_body->data());
    }

    const CURLcode code = api->easy_perform(easy);
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && watch.body_skipped)) {
        std::string text = api->easy_strerror(code);
        if (error[0] != '\0') text = fmt::format("{}: {}", text, error.data());
        text = "network error: " + text;
        if (sink.over_limit)
            text = fmt::format("network error: the answer body is larger than the limit of {}",
                               limit_text(max_body_bytes));
        if (!watch.headers_done) return std::unexpected{std::move(text)};
        // The status came, the whole body did not.
        answer.body.clear();
        answer.body_failure = std::move(text);
    }
    api->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

}  // namespace edu::http
