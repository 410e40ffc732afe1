#include "support/url/url.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using support::url::HostKind;
using support::url::parse;

struct FailureCase {
    std::string_view input;
    std::string_view message;
};

TEST(UrlParse, FailuresCarryTheParserMessage) {
    const FailureCase cases[] = {
        {"https://", "empty host"},
        {"http://user:pass@/path", "empty host"},
        {"http://:80/", "empty host"},
        {"https://%C2%AD/", "empty host"},  // a soft hyphen maps to nothing
        {"https://xn--pokxncvks/", "invalid international domain name"},
        {"https://\xE2\x80\xAE"
         "abc/",
         "invalid international domain name"},  // bidi rule
        {"https://example.org:99999", "invalid port number"},
        {"https://example.org:65536/", "invalid port number"},
        {"https://example.org:8a/", "invalid port number"},
        {"https://1.2.3.256/", "invalid IPv4 address"},
        {"http://foo.09/", "invalid IPv4 address"},
        {"http://0x100000000/", "invalid IPv4 address"},
        {"https://[::1/", "invalid IPv6 address"},
        {"https://[1:2:3]/", "invalid IPv6 address"},
        {"https://[::1.2.3.04]/", "invalid IPv6 address"},
        {"https://exa mple.org/", "invalid domain character"},
        {"https://exa%25mple.org/", "invalid domain character"},
        {"file://host:80/", "invalid domain character"},
        {"sc://a b/", "invalid domain character"},
        {"example.org/?u=https://other.example", "relative URL without a base"},
        {"", "relative URL without a base"},
        {"//example.org/", "relative URL without a base"},
    };
    for (const auto& [input, message] : cases) {
        auto url = parse(input);
        ASSERT_FALSE(url.has_value()) << input << " parsed as " << url->href;
        EXPECT_EQ(url.error(), message) << input;
    }
}

struct HrefCase {
    std::string_view input;
    std::string_view href;
};

TEST(UrlParse, Serialisation) {
    const HrefCase cases[] = {
        {"https://example.com", "https://example.com/"},
        {"http://Example.COM", "http://example.com/"},
        {"https://localhost:8080/a/b?c#d", "https://localhost:8080/a/b?c#d"},
        {"https://example.com:443/", "https://example.com/"},
        {"ws://example.com:443/", "ws://example.com:443/"},
        {"https://example.com:000080/", "https://example.com:80/"},
        {"  \t https://ex\nample.com/a b\r\n ", "https://example.com/a%20b"},
        {"HTTPS://user:p@ss@bücher.example/", "https://user:p%40ss@xn--bcher-kva.example/"},
        {"https://0x7F.1/", "https://127.0.0.1/"},
        {"https://[0:0:0:0:0:ffff:7f00:1]/", "https://[::ffff:7f00:1]/"},
        {"https://[::127.0.0.1]/", "https://[::7f00:1]/"},
        {"https://example.com./", "https://example.com./"},
        {"https://a/b/c/../../../../d/./e/%2e%2E/f", "https://a/d/f"},
        {"https://a\\b\\..\\c", "https://a/c"},
        {"sc:\\b\\..\\c", "sc:\\b\\..\\c"},
        {"sc://a/b/../c", "sc://a/c"},
        {"sc:/a/..//b", "sc:/.//b"},
        {"mailto:Someone@Example.com?subject=hi there",
         "mailto:Someone@Example.com?subject=hi%20there"},
        {"file:///C|/x/../..", "file:///C:/"},
        {"file://C|/x", "file:///C:/x"},
        {"file://LOCALHOST/etc/hosts", "file:///etc/hosts"},
        {"file:c:\\foo\\..\\..\\bar", "file:///c:/bar"},
        {"file://host/share/", "file://host/share/"},
        {"file:", "file:///"},
        {"file://localhost", "file:///"},
        {"file:/C|/a?q#f", "file:///C:/a?q#f"},
        {"file://host/C|/d/../..", "file://host/C:/"},
        {"file:\\\\[1::8]\\x", "file://[1::8]/x"},
        {"file://EX%41MPLE/", "file://example/"},
        {"https://x/?a='b'#c d", "https://x/?a=%27b%27#c%20d"},
    };
    for (const auto& [input, href] : cases) {
        auto url = parse(input);
        ASSERT_TRUE(url.has_value()) << input << ": " << url.error();
        EXPECT_EQ(url->href, href) << input;
    }
}

TEST(UrlParse, Components) {
    auto url = parse("https://us%65r:pa%20ss@[::1]:8080/p/q?x=1#frag");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->username, "us%65r");
    EXPECT_EQ(url->password, "pa%20ss");
    EXPECT_EQ(url->host, "[::1]");
    EXPECT_EQ(url->host_kind, HostKind::ipv6);
    EXPECT_EQ(url->domain(), std::nullopt);
    EXPECT_EQ(url->port, 8080);
    EXPECT_EQ(url->path, "/p/q");
    EXPECT_EQ(url->query, "x=1");
    EXPECT_EQ(url->fragment, "frag");
    EXPECT_TRUE(url->is_special());

    auto domain = parse("http://WWW.Example.org:80?#");
    ASSERT_TRUE(domain.has_value());
    EXPECT_EQ(domain->domain(), "www.example.org");
    EXPECT_EQ(domain->port, std::nullopt);
    EXPECT_EQ(domain->path, "/");
    EXPECT_EQ(domain->query, "");  // present but empty
    EXPECT_EQ(domain->fragment, "");

    auto opaque = parse("data:text/plain,hi");
    ASSERT_TRUE(opaque.has_value());
    EXPECT_TRUE(opaque->has_opaque_path);
    EXPECT_EQ(opaque->host, std::nullopt);
    EXPECT_EQ(opaque->host_str(), "");
    EXPECT_EQ(opaque->path, "text/plain,hi");
    EXPECT_EQ(opaque->query, std::nullopt);

    auto file = parse("file:///tmp/x");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->host, "");
    EXPECT_EQ(file->host_kind, HostKind::empty);

    auto ipv4 = parse("http://192.168.0.1.:81/");
    ASSERT_TRUE(ipv4.has_value());
    EXPECT_EQ(ipv4->host, "192.168.0.1");
    EXPECT_EQ(ipv4->host_kind, HostKind::ipv4);
}

TEST(UrlParse, IllFormedUtf8BecomesReplacementCharacters) {
    // Each maximal ill-formed subsequence is one U+FFFD (EF BF BD).
    const HrefCase cases[] = {
        {"https://x/\xFF", "https://x/%EF%BF%BD"},
        {"https://x/\xE2\x82", "https://x/%EF%BF%BD"},                        // truncated sequence
        {"https://x/\xE2\x82z", "https://x/%EF%BF%BDz"},                      // broken by ASCII
        {"https://x/\xF0\x80\x80", "https://x/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // overlong
        {"https://x/\xED\xA0\x80", "https://x/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // surrogate
        {"https://x/?\xC3", "https://x/?%EF%BF%BD"},
        {"sc:\xC0\xAF", "sc:%EF%BF%BD%EF%BF%BD"},
    };
    for (const auto& [input, href] : cases) {
        auto url = parse(input);
        ASSERT_TRUE(url.has_value()) << url.error();
        EXPECT_EQ(url->href, href);
    }
    EXPECT_EQ(parse("https://ex\xFF"
                    "ample/")
                  .error(),
              "invalid international domain name");
}

TEST(UrlParse, LargeAndHostileInputs) {
    // Deep dot segments collapse to the root.
    std::string deep = "https://a/";
    for (int i = 0; i < 200000; ++i) deep += "b/../../";
    auto url = parse(deep);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href, "https://a/");

    // A very long ASCII host is taken as it is; so is a long port of zeros.
    std::string long_host =
        "https://" + std::string(1 << 20, 'A') + ".example:" + std::string(100000, '0') + "8/";
    url = parse(long_host);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->host->size(), (1u << 20) + 8);
    EXPECT_EQ(url->port, 8);

    // Non-ASCII labels go through Punycode up to 1000 code points a label (the
    // IDNA library's bound, which keeps the encoding from going quadratic).
    std::string idn = "https://";
    for (int i = 0; i < 1000; ++i) idn += "\xC3\xA9";  // é
    auto idn_url = parse(idn + "/");
    ASSERT_TRUE(idn_url.has_value()) << idn_url.error();
    EXPECT_TRUE(idn_url->host->starts_with("xn--"));
    for (int i = 0; i < 20000; ++i) idn += "\xC3\xA9";
    EXPECT_EQ(parse(idn + "/").error(), "invalid international domain name");

    // Control characters, NULs and many at-signs.
    std::string hostile = std::string("https://") + std::string(50000, '@') + "x/";
    hostile.push_back('\0');
    hostile += "\x01\x7F";
    url = parse(hostile);
    ASSERT_TRUE(url.has_value());
    EXPECT_TRUE(url->username.starts_with("%40%40"));
    EXPECT_EQ(url->path, "/%00%01%7F");

    // A host far longer than a DNS name, with a huge IPv4-like number.
    EXPECT_EQ(parse("http://" + std::string(100000, '9')).error(), "invalid IPv4 address");
    EXPECT_EQ(parse("http://[" + std::string(100000, ':') + "]").error(), "invalid IPv6 address");
}

}  // namespace
