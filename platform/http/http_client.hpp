#pragma once

// The program's one HTTP client. Requests are sent with send_request; the answer's
// head comes first, then the body is read piece by piece. Dropping a response (or
// abandoning a wait on it) closes its connection at once.

#include "platform/async/runtime.hpp"
#include "platform/async/timeouts.hpp"
#include "text/error_chain.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quinlet::platform {

struct HttpHeader {
    std::string name;
    std::string value;
};

class HttpError {
public:
    // Where the error arose.
    enum class Kind { Builder, Request, Body, Decode };
    // What went wrong on the way, for callers that decide on it (a retry, say).
    enum class Failure { Other, Connect, Timeout, Tls };

    HttpError(Kind kind, std::optional<std::string> url, std::vector<std::string> causes,
              Failure failure = Failure::Other);

    // The error of a body whose content could not be read as what the caller expected.
    static HttpError decode(std::string source);

    Kind kind() const { return kind_; }
    Failure failure() const { return failure_; }
    const std::optional<std::string>& url() const { return url_; }
    // The causes, outermost first (the error's own text is not part of it).
    const std::vector<std::string>& causes() const { return causes_; }

    // "error sending request for url (http://…)" and the like; causes are not added.
    std::string to_string() const;
    // The error's text with its causes.
    text::ErrorChain chain() const { return text::ErrorChain{to_string(), causes_}; }

private:
    Kind kind_;
    std::optional<std::string> url_;
    std::vector<std::string> causes_;
    Failure failure_;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<HttpHeader> headers;
    std::string body;
    // Limit for the whole exchange, from connecting until the body has been read.
    std::optional<std::chrono::milliseconds> timeout;
};

struct HttpClientOptions {
    std::chrono::milliseconds connect_timeout = Timeouts{}.http_connect;
    std::chrono::seconds idle_connection_lifetime = Timeouts{}.http_idle_connection;
    // Body bytes held for a reader that is slow before the transfer is paused.
    std::size_t body_buffer_bytes = 1 << 20;
};

namespace detail {
struct HttpTransfer;
struct HttpClientCore;
}  // namespace detail

class HttpResponse {
public:
    HttpResponse(std::shared_ptr<detail::HttpClientCore> core, std::shared_ptr<detail::HttpTransfer> transfer);
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;
    ~HttpResponse();

    std::uint16_t status() const;
    const std::vector<HttpHeader>& headers() const;
    // The first value of a header, the name compared without regard to case.
    std::optional<std::string_view> header(std::string_view name) const;
    const std::string& url() const;

    // Waits until next_chunk() can answer without waiting; consumes nothing.
    Task<void> wait_chunk();
    // The next piece of the body: its bytes, nullopt at the end, or the error.
    // `recycled` may hand back an earlier piece whose storage is then reused, which
    // spares a fast stream fresh memory for every piece.
    Task<std::expected<std::optional<std::string>, HttpError>> next_chunk(std::string recycled = {});
    // The answer of next_chunk() when it is ready, else nullopt.
    std::optional<std::expected<std::optional<std::string>, HttpError>> try_next_chunk(std::string* recycled = nullptr);
    // The whole body; more than max_bytes is a body error.
    Task<std::expected<std::string, HttpError>> read_body(std::size_t max_bytes);

private:
    void release();
    std::shared_ptr<detail::HttpClientCore> core_;
    std::shared_ptr<detail::HttpTransfer> transfer_;
};

// A shared handle: copies use the same connections; safe for concurrent use.
class HttpClient {
public:
    explicit HttpClient(std::shared_ptr<detail::HttpClientCore> core) : core_(std::move(core)) {}

    Task<std::expected<HttpResponse, HttpError>> send(HttpRequest request) const;

private:
    std::shared_ptr<detail::HttpClientCore> core_;
};

// Reads the proxy and certificate variables of the environment once, here.
std::expected<HttpClient, HttpError> request_client_build(const HttpClientOptions& options = {});

// Sends the request and waits for the answer's head (any status).
Task<std::expected<HttpResponse, HttpError>> send_request(const HttpClient& client, HttpRequest request);

// "404 Not Found"; a status without a standard reason gives "599 <unknown status code>".
std::string http_status_text(std::uint16_t status);

}  // namespace quinlet::platform
