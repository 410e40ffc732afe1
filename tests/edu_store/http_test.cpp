#include "edu/store/http.h"

#include <gtest/gtest.h>

#include <string>

#include "tools/fake_backend.h"

using namespace std::chrono_literals;

namespace {

TEST(StatusText, CodeAndStandardReasonPhrase) {
    EXPECT_EQ(edu::http::status_text(404), "404 Not Found");
    EXPECT_EQ(edu::http::status_text(500), "500 Internal Server Error");
    EXPECT_EQ(edu::http::status_text(409), "409 Conflict");
    EXPECT_EQ(edu::http::status_text(302), "302 Found");
    EXPECT_EQ(edu::http::status_text(299), "299 <unknown status code>");
    EXPECT_EQ(edu::http::status_text(599), "599 <unknown status code>");
}

TEST(QueryPair, FormUrlencodedAfterTheUrlStandard) {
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
    edu::http::append_query_pair(query, "join_code", "AB 1");
    edu::http::append_query_pair(query, "student_name", "x");
    EXPECT_EQ(query, "join_code=AB+1&student_name=x");
}

TEST(SendWebRequest, GetAndPostReachTheServerAsSent) {
    fake::Backend backend;
    backend.reply("GET", "/g", fake::Reply::json(200, "got"));
    backend.reply("POST", "/p", fake::Reply::json(201, "posted"));

    const auto got = edu::http::send_web_request(backend.origin() + "/g?a=1+2", std::nullopt, 60s);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, "got");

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
    cut.cut_after = 10;
    backend.reply("GET", "/cut", cut);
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
    backend.reply("GET", "/ok", fake::Reply::json(200, "{}"));
    fake::Backend closed;
    const std::string closed_origin = closed.origin();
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
        ASSERT_FALSE(answer) << url;
        EXPECT_TRUE(answer.error().starts_with("network error: ")) << answer.error();
    }
    const auto timed_out =
        edu::http::send_web_request(backend.origin() + "/silent", std::nullopt, 200ms);
    EXPECT_NE(timed_out.error().find("imeout"), std::string::npos) << timed_out.error();
}

TEST(SendWebRequest, SlowAnswerWithinTheLimitArrives) {
    fake::Backend backend;
    fake::Reply slow = fake::Reply::json(200, "late");
    slow.delay = 200ms;
    backend.reply("GET", "/slow", slow);
    const auto answer = edu::http::send_web_request(backend.origin() + "/slow", std::nullopt, 60s);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->body, "late");
}

}  // namespace
