/*
 * Runs HTTP transfers on a libcurl multi handle, driven by one background thread per client, and
 * hands their results to coroutines. send checks and configures a request, then posts it to that
 * thread as a command. curl's header and body callbacks run on that thread, fill a mutex-guarded
 * HttpTransfer and wake its reader through a one-slot channel. HttpResponse reads the buffered
 * body in chunks: a full buffer pauses curl, and taking a chunk posts a resume. Dropping a
 * response whose transfer is unfinished posts a removal, which closes its connection.
 */
#include "platform/http/http_client.hpp"
#include "platform/http/http_request_rules.hpp"

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace quinlet::platform {

namespace {

// Gives the text that HttpError::to_string puts first; the return after the switch covers a value
// outside the enum.
constexpr std::string_view kind_text(HttpError::Kind kind) {
    switch (kind) {
        case HttpError::Kind::Builder: return "builder error";
        case HttpError::Kind::Request: return "error sending request";
        case HttpError::Kind::Body: return "request or response body error";
        case HttpError::Kind::Decode: return "error decoding response body";
    }
    return "builder error";
}

// Folds ASCII case only, which is enough for header names.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// Strips blanks at both ends, and also the CR and LF that end a header line as curl passes it.
std::string_view trim_ows(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Tries the upper-case name first, then the lower-case one; a variable that is set but empty
// counts as unset.
std::optional<std::string> env_value(const char* upper, const char* lower) {
    for (const char* name : {upper, lower}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return std::string(value);
    }
    return std::nullopt;
}

// These codes are reported as HttpError::Failure::Tls, with curl's detailed message.
bool is_tls_failure(CURLcode code) {
    switch (code) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
        case CURLE_USE_SSL_FAILED: return true;
        default: return false;
    }
}

// Makes curl_global_init run once per process, before the first client's multi handle is made.
std::once_flag curl_global_once;

}  // namespace

HttpError::HttpError(Kind kind, std::optional<std::string> url, std::vector<std::string> causes, Failure failure)
    : kind_(kind), url_(std::move(url)), causes_(std::move(causes)), failure_(failure) {}

HttpError HttpError::decode(std::string source) { return HttpError(Kind::Decode, std::nullopt, {std::move(source)}); }

std::string HttpError::to_string() const {
    std::string text(kind_text(kind_));
    if (url_) {
        text += " for url (";
        text += *url_;
        text += ")";
    }
    return text;
}

namespace detail {

using Signal = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

// Holds one request's state, shared by the coroutine side and the client's thread; the fields
// under the mutex are the handoff between them.
struct HttpTransfer {
    explicit HttpTransfer(std::string url_text) : url(std::move(url_text)) {}
    ~HttpTransfer() {
        if (easy != nullptr) curl_easy_cleanup(easy);
        if (header_list != nullptr) curl_slist_free_all(header_list);
    }

    // Set before the transfer starts, then read-only.
    std::string url;
    std::string request_body;
    // Bytes of unread body after which on_body pauses the transfer.
    std::size_t buffer_limit = 0;
    // A one-slot channel: try_send drops a wake while one is pending, so several wakes reach the
    // reader as one, and readers recheck the state after each receive.
    std::shared_ptr<Signal> signal;

    std::mutex mutex;
    bool head_ready = false;
    std::uint16_t status = 0;
    std::vector<HttpHeader> headers;  // complete once head_ready
    std::string body;                 // received, not yet read
    bool reader_waiting = false;      // a reader found no body and waits for a wake
    // on_body sets paused when it pauses curl; resume_requested keeps readers from posting more
    // than one Resume for the same pause.
    bool paused = false;
    bool resume_requested = false;
    bool done = false;
    std::optional<HttpError> error;

    // Used by the client's thread only.
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    std::vector<HttpHeader> incoming_headers;
    // Marks that this round brought something the reader has not yet been woken for; run sends one
    // wake per round.
    bool wake_pending = false;
    char error_buffer[CURL_ERROR_SIZE] = {};

    void wake() { signal->try_send(asio::error_code{}, true); }

    // Caller holds the mutex.
    void publish_head() {
        // Can be reached from the header callback, the body callback and finish; only the first
        // call publishes.
        if (head_ready) return;
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        status = static_cast<std::uint16_t>(code);
        headers = std::move(incoming_headers);
        incoming_headers.clear();
        head_ready = true;
    }
};

// Owns the multi handle and its thread. Other threads reach it only through post; active maps each
// added easy handle to its transfer and is touched only by the thread while that thread runs.
struct HttpClientCore {
    enum class Action { Add, Remove, Resume };
    struct Command {
        Action action;
        std::shared_ptr<HttpTransfer> transfer;
    };

    // Reads the proxy and certificate variables once, for every transfer of this client. The
    // thread starts only when curl gave a multi handle.
    explicit HttpClientCore(const HttpClientOptions& opts) : options(opts) {
        http_proxy = env_value("HTTP_PROXY", "http_proxy");
        https_proxy = env_value("HTTPS_PROXY", "https_proxy");
        all_proxy = env_value("ALL_PROXY", "all_proxy");
        no_proxy = env_value("NO_PROXY", "no_proxy");
        ca_file = env_value("SSL_CERT_FILE", "SSL_CERT_FILE");
        ca_dir = env_value("SSL_CERT_DIR", "SSL_CERT_DIR");
        multi = curl_multi_init();
        if (multi != nullptr) thread = std::thread([this] { run(); });
    }

    // Stops the loop and joins it, then ends each transfer still running with an error, so a
    // reader waiting on it is woken with a failure.
    ~HttpClientCore() {
        if (multi == nullptr) return;
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        curl_multi_wakeup(multi);
        thread.join();
        for (auto& [easy, transfer] : active) {
            curl_multi_remove_handle(multi, easy);
            finish(*transfer, CURLE_ABORTED_BY_CALLBACK);
        }
        active.clear();
        curl_multi_cleanup(multi);
    }

    // Queues a command and wakes curl_multi_poll, so the loop applies it without waiting out its
    // timeout.
    void post(Action action, std::shared_ptr<HttpTransfer> transfer) {
        {
            std::lock_guard lock(mutex);
            commands.push_back({action, std::move(transfer)});
        }
        curl_multi_wakeup(multi);
    }

    // Each round applies the queued commands, lets curl move data, sends the round's wakes and
    // finishes completed transfers. It then sleeps in poll for up to a second, or until post wakes
    // it.
    void run() {
        std::deque<Command> batch;
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (stopping) return;
                // Swapping takes all queued commands at once, so post is not held up while they
                // are applied.
                batch.swap(commands);
            }
            for (auto& command : batch) apply(command);
            batch.clear();
            int running = 0;
            curl_multi_perform(multi, &running);
            // One wake for all that one round of transfers brought, not one per piece.
            for (auto& [easy, transfer] : active) {
                if (!transfer->wake_pending) continue;
                transfer->wake_pending = false;
                transfer->wake();
            }
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg != CURLMSG_DONE) continue;
                CURL* easy = message->easy_handle;
                CURLcode result = message->data.result;
                auto found = active.find(easy);
                if (found == active.end()) continue;
                auto transfer = found->second;
                active.erase(found);
                curl_multi_remove_handle(multi, easy);
                finish(*transfer, result);
            }
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
    }

    void apply(Command& command) {
        auto& transfer = command.transfer;
        switch (command.action) {
            case Action::Add:
                // A handle that curl will not take ends at once with a Request error.
                if (curl_multi_add_handle(multi, transfer->easy) == CURLM_OK) {
                    active.emplace(transfer->easy, transfer);
                } else {
                    finish(*transfer, CURLE_FAILED_INIT);
                }
                break;
            case Action::Remove: {
                // Taking an unfinished transfer out of the multi handle closes its connection.
                auto found = active.find(transfer->easy);
                if (found == active.end()) break;
                active.erase(found);
                curl_multi_remove_handle(multi, transfer->easy);
                // Marks the transfer done without an error; only release posts Remove, once no
                // reader is left.
                std::lock_guard lock(transfer->mutex);
                transfer->done = true;
                break;
            }
            case Action::Resume:
                if (!active.contains(transfer->easy)) break;
                {
                    // The flags are cleared before curl resumes, so a body callback that fills the
                    // buffer again can pause it anew.
                    std::lock_guard lock(transfer->mutex);
                    transfer->paused = false;
                    transfer->resume_requested = false;
                }
                curl_easy_pause(transfer->easy, CURLPAUSE_CONT);
                break;
        }
    }

    // On success, publishes the head for a transfer whose header callback never did; either way,
    // done and a wake let the reader see the end.
    void finish(HttpTransfer& transfer, CURLcode result) {
        std::lock_guard lock(transfer.mutex);
        if (result == CURLE_OK) {
            transfer.publish_head();
        } else {
            transfer.error = error_from_curl(transfer, result);
        }
        transfer.done = true;
        transfer.wake();
    }

    HttpError error_from_curl(HttpTransfer& transfer, CURLcode result) {
        // The kind is Request before any head was published and Body after. A timeout midway
        // through the body, for example, gives Body with Failure::Timeout.
        auto kind = transfer.head_ready ? HttpError::Kind::Body : HttpError::Kind::Request;
        std::vector<std::string> sources;
        const bool timeout = result == CURLE_OPERATION_TIMEDOUT;
        const bool refused = result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_HOST ||
                             result == CURLE_COULDNT_RESOLVE_PROXY;
        auto failure = HttpError::Failure::Other;
        if (is_tls_failure(result)) {
            failure = HttpError::Failure::Tls;
            // Uses curl's detailed TLS text from the error buffer when curl wrote one, and
            // otherwise the code's generic text.
            std::string detail = transfer.error_buffer[0] != '\0' ? transfer.error_buffer : curl_easy_strerror(result);
            sources.push_back("tls error: " + detail);
        } else if (timeout) {
            failure = HttpError::Failure::Timeout;
            sources.emplace_back("operation timed out");
        } else {
            if (refused) failure = HttpError::Failure::Connect;
            // curl's generic text: the detailed one may name the host.
            sources.emplace_back(curl_easy_strerror(result));
        }
        return HttpError(kind, transfer.url, std::move(sources), failure);
    }

    HttpClientOptions options;
    std::optional<std::string> http_proxy, https_proxy, all_proxy, no_proxy, ca_file, ca_dir;
    CURLM* multi = nullptr;
    std::thread thread;
    std::mutex mutex;
    bool stopping = false;
    std::deque<Command> commands;
    std::unordered_map<CURL*, std::shared_ptr<HttpTransfer>> active;
};

}  // namespace detail

namespace {

using detail::HttpTransfer;

// curl calls this with each header line, including each status line and the blank line that ends a
// head. It must return the full length, or curl fails the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<HttpTransfer*>(user);
    std::size_t length = size * count;
    std::string_view line(data, length);
    std::lock_guard lock(transfer.mutex);
    if (transfer.head_ready || line.empty()) return length;  // trailers are not passed on
    if (line.starts_with("HTTP/")) {
        transfer.incoming_headers.clear();  // a new head (after an interim 1xx answer)
        return length;
    }
    // A head ends here. An interim 1xx head is not published, and its headers are dropped when the
    // next status line arrives.
    if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 200) {
            transfer.publish_head();
            transfer.wake_pending = true;
        }
        return length;
    }
    // A line starting with a blank continues the previous header; if no header came before it, it
    // is parsed as a line of its own below.
    if ((line.front() == ' ' || line.front() == '\t') && !transfer.incoming_headers.empty()) {
        auto& last = transfer.incoming_headers.back().value;  // folded continuation line
        last += ' ';
        last += trim_ows(line);
        return length;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    transfer.incoming_headers.push_back(
        {std::string(trim_ows(line.substr(0, colon))), std::string(trim_ows(line.substr(colon + 1)))});
    return length;
}

// Runs on the client's thread for each piece of body; returning the pause code makes curl keep
// this piece and pass it again after the resume.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<HttpTransfer*>(user);
    std::size_t length = size * count;
    std::lock_guard lock(transfer.mutex);
    if (!transfer.head_ready) transfer.publish_head();
    // A piece going into an empty buffer is always taken, even past the limit. With a 1 MiB limit,
    // 900 KiB buffered and a 256 KiB piece arriving, curl is paused.
    if (!transfer.body.empty() && transfer.body.size() + length > transfer.buffer_limit) {
        // The reader is behind: hold the transfer until it catches up.
        transfer.paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (!transfer.body.empty() && transfer.body.capacity() < transfer.body.size() + length) {
        // The reader is behind and pieces gather: room for all that may gather before the pause,
        // at once, rather than regrowing (and copying) the buffer piece by piece.
        transfer.body.reserve(transfer.buffer_limit);
    }
    transfer.body.append(data, length);
    // One round of curl can bring the whole buffer. A waiting reader gets a large piece at
    // once, so that it drains the buffer while curl goes on reading instead of the two taking
    // turns through a pause; smaller pieces wait for the wake at the end of the round.
    if (transfer.reader_waiting && transfer.body.size() >= transfer.buffer_limit / 4) {
        transfer.reader_waiting = false;
        transfer.wake();
        return length;
    }
    transfer.wake_pending = true;
    return length;
}

// Everything but the headers: limits, callbacks, proxy and certificates, the method and its body.
void configure_transfer(HttpTransfer& transfer, const detail::HttpClientCore& core, const HttpRequest& request,
                        const std::string& scheme) {
    CURL* easy = transfer.easy;
    curl_easy_setopt(easy, CURLOPT_URL, transfer.url.c_str());
    // Allows only http and https and no signals from curl's thread, and follows no redirects: a
    // 3xx reaches the caller as the response.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(core.options.connect_timeout.count()));
    if (request.timeout) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
    curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, static_cast<long>(core.options.idle_connection_lifetime.count()));
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error_buffer);
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);

    // curl reads only some of these variables by itself, so all of them are set here.
    const auto& proxy = scheme == "https" ? (core.https_proxy ? core.https_proxy : core.all_proxy)
                                          : (core.http_proxy ? core.http_proxy : core.all_proxy);
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, core.no_proxy ? core.no_proxy->c_str() : "");
    // The CA paths are set only when one of the variables is set, leaving curl's defaults
    // otherwise.
    if (core.ca_file || core.ca_dir) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, core.ca_file ? core.ca_file->c_str() : nullptr);
        curl_easy_setopt(easy, CURLOPT_CAPATH, core.ca_dir ? core.ca_dir->c_str() : nullptr);
    }

    // A GET without a body and a HEAD use curl's own modes. Any other method, or a GET with a
    // body, is sent by name with the body as POST fields, and a POST sends its body even when it
    // is empty.
    if (request.method == "GET" && transfer.request_body.empty()) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (!transfer.request_body.empty() || request.method == "POST") {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.request_body.size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer.request_body.data());
        }
    }
}

// The caller's headers as they are, then the defaults they did not set.
curl_slist* request_header_list(const std::vector<HttpHeader>& headers) {
    curl_slist* list = nullptr;
    bool has_accept = false;
    bool has_content_type = false;
    for (const auto& header : headers) {
        has_accept = has_accept || equals_ignoring_case(header.name, "accept");
        has_content_type = has_content_type || equals_ignoring_case(header.name, "content-type");
        // "Name;" is curl's way of sending a header with an empty value.
        std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        list = curl_slist_append(list, line.c_str());
    }
    if (!has_accept) list = curl_slist_append(list, "Accept: */*");
    // No headers of curl's own making: no form content type, no 100-continue round trip.
    if (!has_content_type) list = curl_slist_append(list, "Content-Type:");
    return curl_slist_append(list, "Expect:");
}

// Until the status line and headers are in, or the transfer has ended without them.
Task<std::expected<void, HttpError>> wait_for_head(HttpTransfer& transfer) {
    // Loops because a receive may carry a wake meant for other data; the state under the mutex
    // decides.
    for (;;) {
        {
            std::lock_guard lock(transfer.mutex);
            if (transfer.head_ready) co_return std::expected<void, HttpError>();
            // A transfer that is done without a head has failed, and finish stored the reason.
            if (transfer.done) co_return std::unexpected(*transfer.error);
        }
        co_await transfer.signal->async_receive(asio::use_awaitable);
    }
}

}  // namespace

std::expected<HttpClient, HttpError> request_client_build(const HttpClientOptions& options) {
    std::call_once(curl_global_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    auto core = std::make_shared<detail::HttpClientCore>(options);
    // Without a multi handle there is no thread either, so the client is refused at build time.
    if (core->multi == nullptr) return std::unexpected(builder_error("cannot create the transfer engine"));
    return HttpClient(std::move(core));
}

Task<std::expected<HttpResponse, HttpError>> send_request(const HttpClient& client, HttpRequest request) {
    return client.send(std::move(request));
}

Task<std::expected<HttpResponse, HttpError>> HttpClient::send(HttpRequest request) const {
    using Out = std::expected<HttpResponse, HttpError>;
    // The copy keeps the core alive for as long as this coroutine runs.
    auto core = core_;

    // Everything is checked before anything is sent.
    auto scheme = check_request(request);
    if (!scheme) co_return Out(std::unexpect, std::move(scheme.error()));

    auto transfer = std::make_shared<HttpTransfer>(request.url);
    transfer->request_body = std::move(request.body);
    transfer->buffer_limit = core->options.body_buffer_bytes;
    // The channel runs on the coroutine's executor, so awaited wakes resume the coroutine there.
    transfer->signal = std::make_shared<detail::Signal>(co_await asio::this_coro::executor, 1);
    CURL* easy = curl_easy_init();
    if (easy == nullptr) co_return Out(std::unexpect, builder_error("cannot create a transfer", request.url));
    transfer->easy = easy;
    configure_transfer(*transfer, *core, request, *scheme);
    transfer->header_list = request_header_list(request.headers);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->header_list);

    // From here the response owns the transfer: abandoning this wait drops it and closes the connection.
    HttpResponse response(core, transfer);
    // The transfer is added only after the response exists, so from the moment curl holds it, a
    // dropped coroutine removes it.
    core->post(detail::HttpClientCore::Action::Add, transfer);
    if (auto head = co_await wait_for_head(*transfer); !head) co_return Out(std::unexpect, std::move(head.error()));
    co_return Out(std::move(response));
}

HttpResponse::HttpResponse(std::shared_ptr<detail::HttpClientCore> core, std::shared_ptr<detail::HttpTransfer> transfer)
    : core_(std::move(core)), transfer_(std::move(transfer)) {}

HttpResponse::HttpResponse(HttpResponse&& other) noexcept = default;

// Releases this response's own transfer before taking over the other's.
HttpResponse& HttpResponse::operator=(HttpResponse&& other) noexcept {
    if (this != &other) {
        release();
        core_ = std::move(other.core_);
        transfer_ = std::move(other.transfer_);
    }
    return *this;
}

HttpResponse::~HttpResponse() { release(); }

// A finished transfer is already out of the multi handle, so only an unfinished one needs Remove.
// Afterwards the response holds nothing.
void HttpResponse::release() {
    if (!transfer_) return;
    bool done;
    {
        std::lock_guard lock(transfer_->mutex);
        done = transfer_->done;
    }
    if (!done) core_->post(detail::HttpClientCore::Action::Remove, transfer_);
    transfer_.reset();
    core_.reset();
}

// These are read without the lock: status and headers are published before send returns the
// response and are not written afterwards.
std::uint16_t HttpResponse::status() const { return transfer_->status; }

const std::vector<HttpHeader>& HttpResponse::headers() const { return transfer_->headers; }

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    for (const auto& header : transfer_->headers)
        if (equals_ignoring_case(header.name, name)) return std::string_view(header.value);
    return std::nullopt;
}

const std::string& HttpResponse::url() const { return transfer_->url; }

// Sets reader_waiting so on_body wakes the reader early on a large buffer; the loop rechecks after
// every wake because wakes merge.
Task<void> HttpResponse::wait_chunk() {
    auto transfer = transfer_;
    for (;;) {
        {
            std::lock_guard lock(transfer->mutex);
            if (!transfer->body.empty() || transfer->done) co_return;
            transfer->reader_waiting = true;
        }
        co_await transfer->signal->async_receive(asio::use_awaitable);
    }
}

// An empty optional means nothing yet. Otherwise the result is a chunk, the end (an empty inner
// optional) or the error, which comes only after all buffered body. The recycled string becomes
// the new buffer, so its capacity is reused.
std::optional<std::expected<std::optional<std::string>, HttpError>> HttpResponse::try_next_chunk(
    std::string* recycled) {
    using Out = std::expected<std::optional<std::string>, HttpError>;
    auto& transfer = *transfer_;
    std::unique_lock lock(transfer.mutex);
    if (!transfer.body.empty()) {
        transfer.reader_waiting = false;
        std::string chunk = std::move(transfer.body);
        transfer.body = recycled != nullptr ? std::move(*recycled) : std::string();
        transfer.body.clear();
        // Only the first reader after a pause posts Resume, and it posts after unlocking.
        if (transfer.paused && !transfer.resume_requested) {
            transfer.resume_requested = true;
            lock.unlock();
            core_->post(detail::HttpClientCore::Action::Resume, transfer_);
        }
        return Out(std::move(chunk));
    }
    if (!transfer.done) return std::nullopt;
    if (transfer.error) return Out(std::unexpect, *transfer.error);
    return Out(std::nullopt);
}

Task<std::expected<std::optional<std::string>, HttpError>> HttpResponse::next_chunk(std::string recycled) {
    if (auto ready = try_next_chunk(&recycled)) co_return std::move(*ready);
    co_await wait_chunk();
    // wait_chunk returns once body is buffered or the transfer is done, which is what
    // try_next_chunk needs to return a value.
    co_return *try_next_chunk(&recycled);
}

// Reads to the end, or fails once the total would pass max_bytes: with max_bytes 10, 8 bytes read
// and a 4-byte chunk arriving, 12 > 10 fails.
Task<std::expected<std::string, HttpError>> HttpResponse::read_body(std::size_t max_bytes) {
    using Out = std::expected<std::string, HttpError>;
    std::string body;
    std::string spare;
    for (;;) {
        auto chunk = co_await next_chunk(std::move(spare));
        if (!chunk) co_return Out(std::unexpect, std::move(chunk.error()));
        if (!*chunk) co_return Out(std::move(body));
        if (body.size() + (*chunk)->size() > max_bytes) {
            // The URL is copied first because release drops the transfer.
            auto url = transfer_->url;
            release();  // stop the transfer rather than read what will be thrown away
            co_return Out(std::unexpect,
                          HttpError(HttpError::Kind::Body, std::move(url),
                                    {"response body is larger than " + std::to_string(max_bytes) + " bytes"}));
        }
        body += **chunk;
        // The chunk's string goes back as the next buffer, so body pieces reuse one allocation.
        spare = std::move(**chunk);
    }
}

}  // namespace quinlet::platform
