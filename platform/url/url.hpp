#pragma once

// URL parsing after the WHATWG URL Standard (basic URL parser, serialisers, origin).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quinlet::platform {

// Why a text is not a URL. `reason` is a short, stable text naming the first fault found.
struct UrlError {
    std::string reason;
};

class Url {
public:
    // Parses `input` as an absolute URL, or as a reference against `base` when one is given.
    static std::expected<Url, UrlError> parse(std::string_view input, const Url* base = nullptr);

    // Resolves a reference against this URL.
    std::expected<Url, UrlError> join(std::string_view reference) const;

    const std::string& scheme() const { return scheme_; }
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    // The serialised host (a bracketed IPv6 host, dotted-decimal IPv4, an ASCII domain, an opaque or
    // empty host), or nothing when the URL has no host at all.
    const std::optional<std::string>& host() const { return host_; }
    bool has_host() const { return host_.has_value(); }
    // Absent when the URL names no port or the scheme's default port.
    std::optional<std::uint16_t> port() const { return port_; }
    // The serialised path: "/"-joined segments, or the opaque path of a URL such as "data:text".
    std::string path() const;
    bool has_opaque_path() const { return opaque_path_; }
    // A bare "?" gives an empty query, no "?" gives none; the same for the fragment.
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }
    bool is_special() const;

    std::string href() const;
    // The ASCII serialisation of the origin: scheme://host[:port] for http, https, ws, wss and ftp,
    // the inner URL's origin for a blob: URL whose path is an http or https URL, "null" otherwise.
    std::string origin() const;

    // Replaces the path the way the URL's pathname setter does; a URL with an opaque path is left as
    // it is.
    void set_path(std::string_view path);

    friend bool operator==(const Url&, const Url&) = default;

private:
    friend class UrlParser;

    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<std::string> host_;
    std::optional<std::uint16_t> port_;
    bool opaque_path_ = false;
    std::vector<std::string> segments_;  // the opaque path is segments_[0] when opaque_path_
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// The platform entry point the core calls.
inline std::expected<Url, UrlError> url_parse(std::string_view input) { return Url::parse(input); }
inline std::expected<Url, UrlError> url_parse(std::string_view input, const Url& base) {
    return Url::parse(input, &base);
}

}  // namespace quinlet::platform
