#include "platform/http/http_client.hpp"
#include "platform/async/async.hpp"
#include "tests/platform/http/test_peer.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace quinlet::platform {
namespace {

using namespace std::chrono_literals;
using testing::TestPeer;

const char* const proxy_variables[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                                       "ALL_PROXY",  "all_proxy",  "NO_PROXY",    "no_proxy"};

// Unsets the named variables (the proxy ones by default), sets `values`, and puts
// every old value back afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::map<std::string, std::string> values,
              std::vector<std::string> names = {std::begin(proxy_variables), std::end(proxy_variables)}) {
        for (auto& [name, value] : values) names.push_back(name);
        for (auto& name : names) {
            const char* old = std::getenv(name.c_str());
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            unsetenv(name.c_str());
        }
        for (auto& [name, value] : values) setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnv() {
        for (auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class HttpClientTest : public ::testing::Test {
protected:
    HttpClient make_client(HttpClientOptions options = {}) {
        auto client = request_client_build(options);
        EXPECT_TRUE(client.has_value());
        return *client;
    }

    std::expected<HttpResponse, HttpError> get(const HttpClient& client, std::string url,
                                               std::vector<HttpHeader> headers = {}) {
        HttpRequest request;
        request.url = std::move(url);
        request.headers = std::move(headers);
        return block_on(rt, send_request(client, std::move(request)));
    }

    std::expected<std::string, HttpError> body(HttpResponse& response) {
        return block_on(rt, response.read_body(64 << 20));
    }

    std::string closed_state(const HttpClient& client, const std::string& id) {
        auto response = get(client, peer.url("/closed?wait=1&id=" + id));
        return response ? body(*response).value_or("?") : "request failed";
    }

    ScopedEnv env{{}};
    Runtime rt;
    TestPeer peer;
};

int unused_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

TEST_F(HttpClientTest, AnswersEveryStatusWithItsBody) {
    auto client = make_client();
    for (int status : {200, 204, 404, 500, 503}) {
        auto response = get(client, peer.url("/status/" + std::to_string(status)));
        ASSERT_TRUE(response.has_value()) << response.error().to_string();
        EXPECT_EQ(response->status(), status);
        EXPECT_EQ(body(*response).value(), status == 204 ? "" : "status " + std::to_string(status));
    }
}

TEST_F(HttpClientTest, SendsAcceptAnyByDefaultAndNoHeadersOfCurlsOwn) {
    auto client = make_client();
    HttpRequest request;
    request.method = "POST";
    request.url = peer.url("/echo");
    request.body = "{\"model\":\"m\"}";
    auto response = block_on(rt, send_request(client, request));
    ASSERT_TRUE(response.has_value());
    auto echoed = body(*response).value();
    EXPECT_NE(echoed.find(R"(["Accept", "*/*"])"), std::string::npos) << echoed;
    EXPECT_EQ(echoed.find("Content-Type"), std::string::npos) << echoed;
    EXPECT_EQ(echoed.find("Expect"), std::string::npos) << echoed;
    EXPECT_EQ(echoed.find("Cookie"), std::string::npos) << echoed;
    EXPECT_NE(echoed.find(R"("body": "{\"model\":\"m\"}")"), std::string::npos) << echoed;

    request.headers = {{"accept", "application/json"}, {"content-type", "application/json"}};
    response = block_on(rt, send_request(client, request));
    echoed = body(*response).value();
    EXPECT_NE(echoed.find(R"(["accept", "application/json"])"), std::string::npos) << echoed;
    EXPECT_EQ(echoed.find("*/*"), std::string::npos) << echoed;
}

TEST_F(HttpClientTest, HeaderValueWithAControlCharacterIsABuilderError) {
    auto client = make_client();
    for (std::string value :
         std::vector<std::string>{"sk-abc\ndef", "sk-abc\r\nX-Injected: 1", std::string("sk\0x", 4), "sk\x7f"}) {
        auto response = get(client, peer.url("/echo"), {{"authorization", "Bearer " + value}});
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error().to_string(), "builder error");
        EXPECT_EQ(response.error().kind(), HttpError::Kind::Builder);
    }
}

TEST_F(HttpClientTest, UrlsThatCannotBeSentAreBuilderErrors) {
    auto client = make_client();
    EXPECT_EQ(get(client, "ftp://127.0.0.1/file").error().to_string(), "builder error for url (ftp://127.0.0.1/file)");
    EXPECT_EQ(get(client, "not a url").error().to_string(), "builder error");
}

TEST_F(HttpClientTest, RefusedPortIsARetryableConnectFailureWithTheUrl) {
    auto client = make_client();
    auto url = "http://127.0.0.1:" + std::to_string(unused_port()) + "/api/system/runtime-host";
    auto response = get(client, url);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().to_string(), "error sending request for url (" + url + ")");
    EXPECT_EQ(response.error().failure(), HttpError::Failure::Connect);
}

TEST_F(HttpClientTest, RedirectIsNotFollowed) {
    auto client = make_client();
    auto response = get(client, peer.url("/redirect"));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status(), 302);
    EXPECT_EQ(response->header("location").value_or(""), "/status/200");
}

TEST_F(HttpClientTest, WaitsForALateHeadUnlessTheRequestLimitRunsOut) {
    auto client = make_client();
    auto late = get(client, peer.url("/delay-head?ms=300"));
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(body(*late).value(), "late");

    HttpRequest request;
    request.url = peer.url("/delay-head?ms=2000");
    request.timeout = 100ms;
    auto limited = block_on(rt, send_request(client, request));
    ASSERT_FALSE(limited.has_value());
    EXPECT_EQ(limited.error().to_string(), "error sending request for url (" + request.url + ")");
    EXPECT_EQ(limited.error().failure(), HttpError::Failure::Timeout);
}

TEST_F(HttpClientTest, StreamsAChunkedBodyPieceByPiece) {
    auto client = make_client();
    auto response = get(client, peer.url("/chunked?pieces=alpha,beta,gamma&pause_ms=100"));
    ASSERT_TRUE(response.has_value());
    std::vector<std::string> pieces;
    for (;;) {
        auto chunk = block_on(rt, response->next_chunk());
        ASSERT_TRUE(chunk.has_value()) << chunk.error().to_string();
        if (!*chunk) break;
        pieces.push_back(**chunk);
    }
    EXPECT_EQ(pieces, (std::vector<std::string>{"alpha", "beta", "gamma"}));
    // After the end, the end again.
    EXPECT_FALSE(block_on(rt, response->next_chunk()).value().has_value());
}

TEST_F(HttpClientTest, ResetMidBodyIsABodyError) {
    auto client = make_client();
    auto response = get(client, peer.url("/reset"));
    ASSERT_TRUE(response.has_value());
    auto result = body(*response);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), "request or response body error for url (" + peer.url("/reset") + ")");
}

TEST_F(HttpClientTest, BodyCapIsEnforced) {
    auto client = make_client();
    auto response = get(client, peer.url("/bytes?n=1000"));
    auto capped = block_on(rt, response->read_body(999));
    ASSERT_FALSE(capped.has_value());
    EXPECT_EQ(capped.error().kind(), HttpError::Kind::Body);
    response = get(client, peer.url("/bytes?n=1000"));
    EXPECT_EQ(block_on(rt, response->read_body(1000)).value().size(), 1000u);
}

TEST_F(HttpClientTest, SlowReaderGetsTheWholeBodyThroughBackPressure) {
    HttpClientOptions options;
    options.body_buffer_bytes = 16 << 10;
    auto client = make_client(options);
    const std::size_t size = 4 << 20;
    auto response = get(client, peer.url("/bytes?n=" + std::to_string(size)));
    ASSERT_TRUE(response.has_value());
    std::size_t received = 0;
    bool all_x = true;
    block_on(rt, [&]() -> Task<void> {
        std::string recycled;
        for (int i = 0;; ++i) {
            if (i % 16 == 0) co_await sleep_for(1ms);  // slower than loopback
            auto chunk = co_await response->next_chunk(std::move(recycled));
            if (!chunk || !*chunk) break;
            received += (*chunk)->size();
            all_x = all_x && std::all_of((*chunk)->begin(), (*chunk)->end(), [](char c) { return c == 'x'; });
            recycled = std::move(**chunk);  // its storage carries the next piece
        }
    }());
    EXPECT_EQ(received, size);
    EXPECT_TRUE(all_x);
}

TEST_F(HttpClientTest, CancellationOrDroppingClosesTheConnectionMidStream) {
    auto client = make_client();
    for (bool use_token : {true, false}) {
        std::string id = use_token ? "token" : "drop";
        auto response = get(client, peer.url("/endless?id=" + id));
        ASSERT_TRUE(response.has_value());
        ASSERT_TRUE(block_on(rt, response->next_chunk()).has_value());
        if (use_token) {
            CancellationToken token;
            spawn_task(rt, [](CancellationToken t) -> Task<void> {
                co_await sleep_for(30ms);
                t.cancel();
            }(token));
            // Keep reading until the cancellation wins a race.
            block_on(rt, [&]() -> Task<void> {
                for (;;) {
                    auto outcome = co_await race(token.cancelled(), response->wait_chunk());
                    if (outcome.index() == 0) break;
                    (void)response->try_next_chunk();
                }
            }());
        }
        response = std::unexpected(HttpError::decode("dropped"));
        // Upper bound on how long the server may wait to see the socket closed.
        EXPECT_EQ(closed_state(client, id), "closed") << id;
    }
}

TEST_F(HttpClientTest, AbandonedHeadWaitCancelsTheRequest) {
    auto client = make_client();
    HttpRequest request;
    request.url = peer.url("/delay-head?ms=3000");
    auto outcome = block_on(rt, run_with_timeout(50ms, send_request(client, request)));
    EXPECT_FALSE(outcome.has_value());
}

TEST_F(HttpClientTest, HonoursTheProxyVariablesOfEitherCase) {
    TestPeer proxy({"--proxy"});
    for (const char* variable : {"HTTP_PROXY", "http_proxy", "ALL_PROXY"}) {
        ScopedEnv with_proxy({{variable, proxy.url("")}});
        auto client = make_client();
        auto response = get(client, "http://127.0.0.2:9/through");
        ASSERT_TRUE(response.has_value()) << variable << ": " << response.error().to_string();
        EXPECT_EQ(body(*response).value(), "via proxy");
    }
    auto log = get(make_client(), proxy.url("/proxy-log"));
    EXPECT_EQ(body(*log).value(),
              "GET http://127.0.0.2:9/through\nGET http://127.0.0.2:9/through\nGET http://127.0.0.2:9/through");

    // NO_PROXY sends it straight to the (closed) target port instead.
    ScopedEnv bypass({{"HTTP_PROXY", proxy.url("")}, {"NO_PROXY", "127.0.0.2"}});
    auto direct = get(make_client(), "http://127.0.0.2:9/through");
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(direct.error().failure(), HttpError::Failure::Connect);
}

class TlsTest : public HttpClientTest {
protected:
    static void SetUpTestSuite() {
        dir_ = std::filesystem::temp_directory_path() / ("quinlet-tls-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        std::string d = dir_.string();
        std::string script =
            "cd " + d +
            " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem"
            " -days 2 -subj /CN=QuinletTestCA"
            " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr"
            " -subj /CN=127.0.0.1"
            " && printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > ext.cnf"
            " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2"
            " -extfile ext.cnf"
            " && mkdir cadir && cp ca.pem cadir/ && openssl rehash cadir";
        ASSERT_EQ(std::system(("(" + script + ") >/dev/null 2>&1").c_str()), 0);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
    static std::filesystem::path dir_;
};
std::filesystem::path TlsTest::dir_;

TEST_F(TlsTest, SelfSignedServerIsRefusedUnlessSslCertFileNamesItsCa) {
    TestPeer tls({"--tls", (dir_ / "server.pem").string(), (dir_ / "server.key").string()});
    auto url = tls.url("/status/200", "https");
    {
        ScopedEnv system_roots({}, {"SSL_CERT_FILE", "SSL_CERT_DIR"});
        auto refused = get(make_client(), url);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().to_string(), "error sending request for url (" + url + ")");
        EXPECT_EQ(refused.error().failure(), HttpError::Failure::Tls);
    }
    for (auto [variable, value] : {std::pair{"SSL_CERT_FILE", dir_ / "ca.pem"}, {"SSL_CERT_DIR", dir_ / "cadir"}}) {
        ScopedEnv test_ca({{variable, value.string()}}, {"SSL_CERT_FILE", "SSL_CERT_DIR"});
        auto accepted = get(make_client(), url);
        ASSERT_TRUE(accepted.has_value()) << variable << ": " << accepted.error().causes()[0];
        EXPECT_EQ(body(*accepted).value(), "status 200");
    }
}

TEST(HttpStatusText, StandardReasonOrUnknown) {
    EXPECT_EQ(http_status_text(404), "404 Not Found");
    EXPECT_EQ(http_status_text(503), "503 Service Unavailable");
    EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace quinlet::platform
