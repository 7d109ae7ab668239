#include "platform/url/url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quinlet::platform {
namespace {

using namespace std::string_literals;

Url parsed(std::string_view text) {
    auto url = Url::parse(text);
    EXPECT_TRUE(url.has_value()) << text;
    return url.value_or(Url{});
}

TEST(Url, ComponentsOfAFullUrl) {
    Url url = parsed("HTTPS://User:P%41ss@Example.COM:8443/a/./b/../c?x=1#frag");
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_EQ(url.username(), "User");
    EXPECT_EQ(url.password(), "P%41ss");
    EXPECT_EQ(url.host(), "example.com");
    EXPECT_EQ(url.port(), 8443);
    EXPECT_EQ(url.path(), "/a/c");
    EXPECT_EQ(url.query(), "x=1");
    EXPECT_EQ(url.fragment(), "frag");
    EXPECT_EQ(url.href(), "https://User:P%41ss@example.com:8443/a/c?x=1#frag");
    EXPECT_EQ(url.origin(), "https://example.com:8443");
}

TEST(Url, BareQueryAndFragmentMarksAreKeptApartFromNone) {
    Url none = parsed("http://a/");
    EXPECT_FALSE(none.query().has_value());
    EXPECT_FALSE(none.fragment().has_value());
    Url bare = parsed("http://a/?#");
    EXPECT_EQ(bare.query(), "");
    EXPECT_EQ(bare.fragment(), "");
    EXPECT_EQ(bare.href(), "http://a/?#");
}

TEST(Url, HostKinds) {
    EXPECT_FALSE(parsed("data:text/plain,x").has_host());
    EXPECT_TRUE(parsed("data:text/plain,x").has_opaque_path());
    EXPECT_EQ(parsed("file:///etc").host(), "");
    EXPECT_EQ(parsed("file://localhost/etc").host(), "");
    EXPECT_EQ(parsed("sc://").host(), "");
    EXPECT_EQ(parsed("http://[0:0::1]/").host(), "[::1]");
    EXPECT_EQ(parsed("http://0x7f.1/").host(), "127.0.0.1");
    EXPECT_EQ(parsed("http://B\xC3\xBC"
                     "cher.de/")
                  .host(),
              "xn--bcher-kva.de");
    EXPECT_FALSE(parsed("http://a:80/").port().has_value());
    EXPECT_EQ(parsed("http://a:443/").port(), 443);
}

TEST(Url, OriginsOfOtherSchemes) {
    struct Case {
        const char* input;
        const char* origin;
    } cases[] = {
        {"ws://a:80/", "ws://a"},
        {"wss://a:444/", "wss://a:444"},
        {"ftp://a:21/", "ftp://a"},
        {"blob:https://a:8443/uuid", "https://a:8443"},
        {"blob:ftp://a/uuid", "null"},
        {"file:///etc", "null"},
        {"data:text/plain,x", "null"},
        {"about:blank", "null"},
        {"quinlet://settings/index.html", "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.input).origin(), c.origin) << c.input;
}

// Inputs a command line cannot carry: NUL bytes and ill-formed UTF-8.
TEST(Url, NulBytesAndIllFormedUtf8) {
    EXPECT_EQ(parsed("\0http://a/\0"s).href(), "http://a/");
    EXPECT_EQ(parsed("http://a/p\0q"s).href(), "http://a/p%00q");
    EXPECT_EQ(parsed("data:\0x"s).href(), "data:%00x");
    EXPECT_FALSE(Url::parse("http://a\0b/"s).has_value());
    EXPECT_FALSE(Url::parse("sc://a\0b/"s).has_value());
    EXPECT_EQ(parsed("http://a/\xFF?\xC3#\xED\xA0\x80").href(),
              "http://a/%EF%BF%BD?%EF%BF%BD#%EF%BF%BD%EF%BF%BD%EF%BF%BD");
    EXPECT_FALSE(Url::parse("http://\xFF/").has_value());
}

TEST(Url, FailuresCarryAReason) {
    struct Case {
        const char* input;
        const char* reason;
    } cases[] = {
        {"example.com", "missing-scheme-non-relative-URL"},
        {"http://a:65536/", "port-out-of-range"},
        {"http://a:8a/", "port-invalid"},
        {"http://", "host-missing"},
        {"http://1.2.3.256/", "IPv4-out-of-range-part"},
        {"http://1.2.3.4.5/", "IPv4-too-many-parts"},
        {"http://[1::2::3]/", "IPv6-multiple-compression"},
        {"http://[::1/", "IPv6-unclosed"},
        {"http://a%25b/", "domain-invalid-code-point"},
        {"http://xn--a/", "domain-to-ASCII"},
    };
    for (const auto& c : cases) {
        auto url = Url::parse(c.input);
        ASSERT_FALSE(url.has_value()) << c.input;
        EXPECT_EQ(url.error().reason, c.reason) << c.input;
    }
}

// A label made only of Arabic-Indic digits starts with a number character, which the bidi rule
// (RFC 5893, rule 1) refuses; Node 20 lets it through, so it is kept out of the differential table.
TEST(Url, BidiRuleRefusesALabelStartingWithArabicDigits) {
    EXPECT_FALSE(Url::parse("http://\xD9\xA1\xD9\xA2\xD9\xA3.com/").has_value());
    EXPECT_EQ(parsed("http://\xD7\x90.com/").host(), "xn--4db.com");
}

TEST(Url, JoinsAgainstOriginTexts) {
    struct Case {
        const char* base;
        const char* reference;
        const char* href;
    } cases[] = {
        {"https://example.com", "api/system/runtime-host", "https://example.com/api/system/runtime-host"},
        {"http://[::1]:8080", "api/system/runtime-host", "http://[::1]:8080/api/system/runtime-host"},
        {"https://example.com/v1", "models", "https://example.com/models"},
        {"https://example.com/v1/", "models", "https://example.com/v1/models"},
        {"https://example.com/a/b?q#f", "", "https://example.com/a/b?q"},
        {"https://example.com/a/b", "//other/x", "https://other/x"},
    };
    for (const auto& c : cases) {
        auto joined = parsed(c.base).join(c.reference);
        ASSERT_TRUE(joined.has_value()) << c.base << " + " << c.reference;
        EXPECT_EQ(joined->href(), c.href);
    }
    // Without a scheme of its own, only a fragment can follow an opaque base, whatever comes later.
    EXPECT_FALSE(parsed("data:text/plain,x").join("y").has_value());
    EXPECT_FALSE(parsed("data:x").join("\"https:#256").has_value());
    EXPECT_EQ(parsed("data:text/plain,x").join("#y")->href(), "data:text/plain,x#y");
}

TEST(Url, PathSetter) {
    struct Case {
        const char* url;
        const char* path;
        const char* href;
    } cases[] = {
        {"https://a/v1//", "/v1", "https://a/v1"},
        {"https://a/x?q#f", "", "https://a/?q#f"},
        {"https://a/x", "v1", "https://a/v1"},
        {"https://a/x", " a\tb", "https://a/%20ab"},
        {"https://a/x", "v1?x#y", "https://a/v1%3Fx%23y"},
        {"https://a/x", "\\\\b\\..\\c", "https://a//c"},
        {"https://a/x", "%2e%2e/b", "https://a/b"},
        {"file:///C:/x", "/..", "file:///"},
        {"sc://a/x", "", "sc://a"},
        {"sc://a/x", "/../b", "sc://a/b"},
        {"sc:x", "/y", "sc:x"},
    };
    for (const auto& c : cases) {
        Url url = parsed(c.url);
        url.set_path(c.path);
        EXPECT_EQ(url.href(), c.href) << c.url << " <- " << c.path;
    }
}

TEST(Url, PathNeverReadsBackAsAHost) {
    Url url = parsed("sc:/.//p");
    EXPECT_EQ(url.path(), "//p");
    EXPECT_EQ(url.href(), "sc:/.//p");
    EXPECT_EQ(parsed(url.href()).href(), url.href());
}

}  // namespace
}  // namespace quinlet::platform
