#pragma once

// Host parsing and serialisation of the WHATWG URL Standard.

#include <expected>
#include <string>
#include <string_view>

#include "platform/url/url.hpp"

namespace quinlet::platform::url_detail {

// Parses a host as the URL parser meets it (still percent-encoded) and answers its serialisation.
// `opaque` is true for the hosts of non-special schemes.
std::expected<std::string, UrlError> parse_host(std::string_view input, bool opaque);

// UTS #46 ToASCII with the URL Standard's flags, then its forbidden-code-point check.
std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain);

}  // namespace quinlet::platform::url_detail
