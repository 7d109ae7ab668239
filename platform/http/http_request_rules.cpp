/*
 * Checks a request before it is handed to curl, turning each problem into a builder error with one
 * cause. check_request tests the method, then each header name and value in order, then parses the
 * URL with curl's URL API, so the first failing rule decides the message. On success it returns
 * the URL's scheme.
 */
#include "platform/http/http_request_rules.hpp"

#include <curl/curl.h>

#include <memory>

namespace quinlet::platform {
namespace {

// Lets a unique_ptr give a curl URL handle to curl_url_cleanup, so every return path of
// check_request frees it.
struct UrlHandleFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleFree>;

// An HTTP token has at least one byte, and each byte is a digit, an ASCII letter or one of the
// listed marks; "GET" passes, while "GE T" or an empty method fails.
bool is_token(std::string_view text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (c >= '0' && c <= '9') continue;
        // OR-ing 0x20 folds ASCII upper case to lower case, so 'Q' (0x51) becomes 'q' (0x71) and
        // one range test covers both cases.
        if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') continue;
        if (std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos) continue;
        return false;
    }
    return true;
}

// Control characters (CR and LF above all) would let a value add headers of its own.
bool is_header_value(std::string_view text) {
    // Tab is the one control byte allowed, and an empty value passes.
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    return true;
}

}  // namespace

HttpError builder_error(std::string source, std::optional<std::string> url) {
    return HttpError(HttpError::Kind::Builder, std::move(url), {std::move(source)});
}

std::expected<std::string, HttpError> check_request(const HttpRequest& request) {
    if (!is_token(request.method)) return std::unexpected(builder_error("invalid HTTP method"));
    for (const auto& header : request.headers) {
        if (!is_token(header.name)) return std::unexpected(builder_error("invalid HTTP header name"));
        if (!is_header_value(header.value)) return std::unexpected(builder_error("failed to parse header value"));
    }
    std::string scheme;
    UrlHandle parsed(curl_url());
    // A failed handle allocation and a URL curl cannot parse both leave ok false and end in the
    // same error below.
    bool ok = parsed && curl_url_set(parsed.get(), CURLUPART_URL, request.url.c_str(), 0) == CURLUE_OK;
    char* part = nullptr;
    // curl hands back its own copy of the scheme, which must go back through curl_free once it has
    // been copied.
    if (ok && curl_url_get(parsed.get(), CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
        scheme = part;
        curl_free(part);
    }
    if (!ok) return std::unexpected(builder_error("relative URL without a base"));
    // Only http and https pass; the URL goes into this error because it parsed.
    if (scheme != "http" && scheme != "https")
        return std::unexpected(builder_error("URL scheme is not allowed", request.url));
    return scheme;
}

}  // namespace quinlet::platform
