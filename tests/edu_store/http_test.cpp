/*
 * Checks the HTTP layer below the backend client: status texts, query encoding and
 * send_web_request with its limits. Most requests go to a fake::Backend with scripted replies;
 * EndlessBody, a raw socket server, supplies bodies that never finish. Two levels of failure run
 * through the tests. Without a status the call itself yields an error, but once a status has
 * arrived the call succeeds and trouble with the body is reported in body_failure, with the body
 * left empty.
 */
#include "edu/store/http.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tools/fake_backend.h"

using namespace std::chrono_literals;

namespace {

TEST(StatusText, CodeAndStandardReasonPhrase) {
    EXPECT_EQ(edu::http::status_text(404), "404 Not Found");
    EXPECT_EQ(edu::http::status_text(500), "500 Internal Server Error");
    EXPECT_EQ(edu::http::status_text(409), "409 Conflict");
    EXPECT_EQ(edu::http::status_text(302), "302 Found");
    // Codes without a registered reason phrase still give a text, inside a known class such as 2xx
    // as well.
    EXPECT_EQ(edu::http::status_text(299), "299 <unknown status code>");
    EXPECT_EQ(edu::http::status_text(599), "599 <unknown status code>");
}

TEST(QueryPair, FormUrlencodedAfterTheUrlStandard) {
    // A blank becomes "+", so a real plus must become %2B. The last value is built with an
    // explicit length because its first byte is a NUL, which would otherwise end it.
    const struct {
        std::string value;
        std::string encoded;
    } cases[] = {
        {"AZaz09*-._", "AZaz09*-._"},
        {"Ana Lee", "Ana+Lee"},
        {"a+b&c=d", "a%2Bb%26c%3Dd"},
        {"~!'()/?#%", "%7E%21%27%28%29%2F%3F%23%25"},
        {"\xC3\xA9", "%C3%A9"},  // every byte of the UTF-8 text
        {"", ""},
        {std::string{"\0\n", 2}, "%00%0A"},
    };
    for (const auto& c : cases) {
        std::string query;
        edu::http::append_query_pair(query, "k", c.value);
        EXPECT_EQ(query, "k=" + c.encoded);
    }
    std::string query;
    // The function adds the "&" itself when the query already has content, so callers just append
    // one pair after another.
    edu::http::append_query_pair(query, "join_code", "AB 1");
    edu::http::append_query_pair(query, "student_name", "x");
    EXPECT_EQ(query, "join_code=AB+1&student_name=x");
}

TEST(SendWebRequest, GetAndPostReachTheServerAsSent) {
    fake::Backend backend;
    backend.reply("GET", "/g", fake::Reply::json(200, "got"));
    backend.reply("POST", "/p", fake::Reply::json(201, "posted"));

    // Without a body the request is a GET. The query "a=1+2" must arrive exactly as written, not
    // encoded a second time.
    const auto got = edu::http::send_web_request(backend.origin() + "/g?a=1+2", std::nullopt, 60s);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, "got");

    // Giving a body turns the request into a POST, sent as application/json.
    const auto posted = edu::http::send_web_request(backend.origin() + "/p", R"({"k":"v"})", 60s);
    ASSERT_TRUE(posted) << posted.error();
    EXPECT_EQ(posted->status, 201);
    EXPECT_EQ(posted->body, "posted");

    const auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/g");
    EXPECT_EQ(requests[0].query, "a=1+2");
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].body, R"({"k":"v"})");
    EXPECT_EQ(requests[1].content_type, "application/json");
}

TEST(SendWebRequest, EveryStatusIsAnAnswer) {
    fake::Backend backend;
    // Each turn scripts the same path anew. The 302 must come back as 302, which shows that
    // redirects are not followed.
    for (int status : {204, 302, 404, 409, 500, 599}) {
        backend.reply("GET", "/s", fake::Reply::json(status, "body"));
        const auto answer = edu::http::send_web_request(backend.origin() + "/s", std::nullopt, 60s);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->status, status);
    }
}

TEST(SendWebRequest, OnlyWantedBodiesAreRead) {
    fake::Backend backend;
    backend.reply("GET", "/whole", fake::Reply::json(500, "whole body"));
    fake::Reply cut = fake::Reply::json(500, std::string(100000, 'x'));
    // The reply breaks off after 10 of its 100000 bytes, so reading the body in full is bound to
    // fail.
    cut.cut_after = 10;
    backend.reply("GET", "/cut", cut);
    // The predicate sees the status before the body is read and decides whether the body is
    // wanted; here a 500 is not.
    const auto only_success = [](long status) { return status >= 200 && status <= 299; };

    // Not wanted: the status alone, also when the body would never arrive.
    for (const char* path : {"/whole", "/cut"}) {
        const auto answer =
            edu::http::send_web_request(backend.origin() + path, std::nullopt, 60s, only_success);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->status, 500);
        EXPECT_EQ(answer->body, "");
        EXPECT_FALSE(answer->body_failure);
    }

    // Wanted: a whole body is read; a body cut short is reported with the status.
    const auto whole = edu::http::send_web_request(backend.origin() + "/whole", std::nullopt, 60s);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->body, "whole body");
    EXPECT_FALSE(whole->body_failure);
    // Without a predicate the body is wanted, so the same broken reply now sets body_failure. The
    // 10 bytes that did arrive are not handed out.
    const auto broken = edu::http::send_web_request(backend.origin() + "/cut", std::nullopt, 60s);
    ASSERT_TRUE(broken) << broken.error();
    EXPECT_EQ(broken->status, 500);
    EXPECT_EQ(broken->body, "");
    ASSERT_TRUE(broken->body_failure);
    EXPECT_TRUE(broken->body_failure->starts_with("network error: ")) << *broken->body_failure;
}

TEST(SendWebRequest, NoAnswerIsANetworkError) {
    fake::Backend backend;
    backend.reply("GET", "/silent", fake::Reply::silence());
    // This path would answer 200, so a URL cut at its NUL would succeed and fail the test below.
    backend.reply("GET", "/ok", fake::Reply::json(200, "{}"));
    fake::Backend closed;
    const std::string closed_origin = closed.origin();
    // Stopping the server after noting its origin leaves an address where nothing listens any
    // more.
    closed.stop();

    const std::string urls[] = {
        backend.origin() + "/silent",  // the time limit passes
        closed_origin + "/x",          // nobody listens
        "not a url",
        "",
        backend.origin() + std::string{"/ok\0/../x", 10},  // never cut short at the NUL
    };
    for (const auto& url : urls) {
        const auto answer = edu::http::send_web_request(url, std::nullopt, 300ms);
        // No status ever arrived for these URLs, so the result itself is an error rather than an
        // answer with body_failure.
        ASSERT_FALSE(answer) << url;
        EXPECT_TRUE(answer.error().starts_with("network error: ")) << answer.error();
    }
    const auto timed_out =
        edu::http::send_web_request(backend.origin() + "/silent", std::nullopt, 200ms);
    // Leaving out the first letter accepts both "Timeout" and "timeout".
    EXPECT_NE(timed_out.error().find("imeout"), std::string::npos) << timed_out.error();
}

TEST(SendWebRequest, SlowAnswerWithinTheLimitArrives) {
    fake::Backend backend;
    fake::Reply slow = fake::Reply::json(200, "late");
    // The delay is far below the 60 s limit, so waiting for the first byte must not count as a
    // failure.
    slow.delay = 200ms;
    backend.reply("GET", "/slow", slow);
    const auto answer = edu::http::send_web_request(backend.origin() + "/slow", std::nullopt, 60s);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->body, "late");
}

// A server that answers 200 and then sends a chunked body without end: `chunk` bytes every
// `pause`, until the client goes away.
class EndlessBody {
  public:
    // Sets up the listening socket in full before the thread starts, so a client can connect as
    // soon as the constructor returns.
    EndlessBody(std::size_t chunk, std::chrono::milliseconds pause) : chunk_(chunk), pause_(pause) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port in `address` is still 0, which lets the system pick a free one; getsockname
        // then writes the chosen port back into `address`. The || keeps the calls in order and
        // stops at the first failure.
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen");
        port_ = ntohs(address.sin_port);
        thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    }
    // A stop request does not wake a blocked accept, so the listener is shut down as well. The
    // thread is joined afterwards, when the member `thread_` is destroyed.
    ~EndlessBody() {
        thread_.request_stop();
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    // Serves one client at a time: the next connection waits in the listen queue until the current
    // client has gone away.
    void serve(std::stop_token stop) {
        while (!stop.stop_requested()) {
            const int client = accept(listener_, nullptr, nullptr);
            if (client < 0) return;
            char buffer[4096];
            std::string request;
            // The blank line ends the request's headers; reading on until it appears copes with a
            // request that arrives in pieces.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = read(client, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            std::string out =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                "Transfer-Encoding: chunked\r\n\r\n";
            // A chunk is its length in hexadecimal, the data and a line end: 16 bytes start with
            // "10", 65536 with "10000". The zero-length chunk that would end the body is never
            // sent.
            const std::string chunk =
                fmt::format("{:x}\r\n{}\r\n", chunk_, std::string(chunk_, ' '));
            // MSG_NOSIGNAL makes a send to a closed connection return an error; without it SIGPIPE
            // would end the whole test process.
            bool open = send(client, out.data(), out.size(), MSG_NOSIGNAL) > 0;
            while (open && !stop.stop_requested()) {
                open = send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0;
                if (pause_.count() > 0) std::this_thread::sleep_for(pause_);
            }
            close(client);
        }
    }

    std::size_t chunk_;
    std::chrono::milliseconds pause_;
    int listener_ = -1;
    int port_ = 0;
    // Declared last so that it is destroyed, and thereby joined, before the members its function
    // uses.
    std::jthread thread_;
};

std::chrono::milliseconds elapsed_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

// A body without end is cut off at the cap, which the failure names; the 64 MiB cap is the
// default of every request.
TEST(SendWebRequest, BodiesAreCappedAndTheCapIsNamed) {
    EndlessBody endless(64 * 1024, 0ms);
    // The null predicate asks for the body whatever the status. The cap of 1 MiB is reached after
    // 16 chunks of 64 KiB.
    const auto capped = edu::http::send_web_request(endless.origin() + "/big", std::nullopt, 60s,
                                                    nullptr, 1024 * 1024);
    ASSERT_TRUE(capped) << capped.error();
    EXPECT_EQ(capped->status, 200);
    EXPECT_TRUE(capped->body.empty());
    EXPECT_EQ(capped->body_failure,
              "network error: the answer body is larger than the limit of 1 MiB");

    const auto start = std::chrono::steady_clock::now();
    // The second request leaves out the cap and so meets the default, 1024 chunks of 64 KiB.
    const auto at_default =
        edu::http::send_web_request(endless.origin() + "/big", std::nullopt, 60s);
    ASSERT_TRUE(at_default) << at_default.error();
    EXPECT_EQ(at_default->body_failure,
              "network error: the answer body is larger than the limit of 64 MiB");
    // Ending in under half of the 60 s limit confirms that the cap stopped the transfer, not the
    // clock.
    EXPECT_LT(elapsed_since(start), 30s);
    EXPECT_EQ(edu::http::max_answer_body_bytes, 64u * 1024 * 1024);
}

// A body that keeps coming, slowly, ends with the time limit of the whole exchange.
TEST(SendWebRequest, TheTimeLimitHoldsForABodyThatKeepsComing) {
    // About 50 chunks of 16 bytes fit into the second allowed, some 800 bytes, so the cap plays no
    // part. Data keeps arriving every 20 ms, so a limit on idle time alone would never end this
    // request.
    EndlessBody trickle(16, 20ms);
    const auto start = std::chrono::steady_clock::now();
    const auto answer =
        edu::http::send_web_request(trickle.origin() + "/slow", std::nullopt, 1000ms);
    const auto took = elapsed_since(start);
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(answer->body_failure);
    EXPECT_NE(answer->body_failure->find("imeout"), std::string::npos) << *answer->body_failure;
    // The lower bound rules out giving up early, and the upper one rules out a limit that starts
    // again with each chunk.
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 1500ms);
}

}  // namespace
