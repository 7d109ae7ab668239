#pragma once
// What a request must be before it goes to curl: a token method, header names and values that can
// go on the wire, an absolute http(s) URL.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/http_client.hpp"

namespace quinlet::platform {

// An error of building a request: it was never sent.
HttpError builder_error(std::string source, std::optional<std::string> url = std::nullopt);

// The request as given is sendable; the URL's scheme is the answer.
std::expected<std::string, HttpError> check_request(const HttpRequest& request);

}  // namespace quinlet::platform
