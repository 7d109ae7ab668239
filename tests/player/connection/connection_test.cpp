/*
 * Tests connecting to the runtime through the `connect_runtime` command, driven against a demo
 * server child process. Each test writes a config file, opens the shell fixture and sends the
 * command from window "main". It then checks four things: the answer or error fields, the UI
 * status, the bridge capabilities granted, and whether the stored identity and config file
 * changed. A connection can be cancelled mid-request or during the navigation delay. A newer
 * attempt supersedes an older one. Several tests rely on the rule that a later attempt's
 * navigation comes after any an earlier attempt made, so a navigation count shows what the earlier
 * attempt did.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "connection_fixture.hpp"
#include "demo_server.hpp"
#include "model/uuid.hpp"
#include "platform/files/unique_fd.hpp"
#include "player/connection/bridge_grant.hpp"
#include "player/connection/runtime_connection.hpp"
#include "player/context/player_context.hpp"

namespace quinlet::player::testing {

// Binds a loopback socket to port 0 so the kernel picks a free port, then reads that port back
// with getsockname. The socket never listens and is closed when the function returns, so a
// connection to the port is refused.
int refused_port() {
    const platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size);
    // The port is in network byte order, so it is converted before it is returned as an int.
    return ntohs(address.sin_port);
}

namespace {

using json = model::JsonValue;

// Fixed UUID text used as the identity already in the file, distinct from the one the demo server
// reports.
constexpr const char* stored_id = "11111111-2222-4333-8444-555555555555";
constexpr const char* demo_id = "5b0d9a8e-3f1c-4e2a-9d7b-1c2e3f4a5b6c";

// Builds the compact JSON of an identity, the same shape the file stores and the demo server
// reports, so the two can be compared as text.
std::string identity_json(const std::string& id, const std::string& name) {
    return json{{"instanceId", id}, {"name", name}}.dump();
}

struct ConnectionFixture : ShellFixture {
    // Sends the command the way the shell would, through `player_invoke_handler` with only the
    // connect body filled in. It returns at once with a future that the responder fills when the
    // asynchronous attempt answers.
    std::shared_future<platform::shell::CommandResult> connect() {
        // The promise is shared because the responder lambda is copied and may run after this
        // function returns.
        auto promise = std::make_shared<std::promise<platform::shell::CommandResult>>();
        // A shared_future lets a test call get() more than once on the same answer.
        std::shared_future<platform::shell::CommandResult> answer = promise->get_future().share();
        // Through the command table, whose guard admits the caller.
        AsyncCommandBodies bodies{.connect_runtime = &connect_runtime_command};
        platform::shell::CommandCall call{
            "connect_runtime", model::JsonValue::object(), main,
            platform::shell::CommandResponder([promise](platform::shell::CommandResult r) { promise->set_value(r); })};
        // True means the handler accepted the call for asynchronous handling; the answer itself
        // comes through the responder.
        EXPECT_TRUE(player_invoke_handler(state, &shell, bodies, call));
        return answer;
    }
    platform::shell::CommandResult connect_and_wait() {
        auto answer = connect();
        // Waits up to 30 seconds so that a hung attempt shows up as a failed expectation.
        EXPECT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return answer.get();
    }
};

// Unpacks the JSON error of a failed command into the error's fields. A missing member falls back
// to "" or false. On success it records a failure and returns a default error, so the caller's
// comparisons fail instead of reading an absent error.
model::RuntimeConnectionError error_of(const platform::shell::CommandResult& result) {
    EXPECT_FALSE(result.has_value());
    if (result) return {};
    const json& e = result.error();
    return {e.value("detail", ""), e.value("retryable", false), e.value("identityChanged", false)};
}

std::string self_signed_certificate(const std::filesystem::path& dir) {
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout '" +
                                (dir / "key.pem").string() + "' -out '" + (dir / "cert.pem").string() +
                                "' >/dev/null 2>&1";
    // An empty string signals that openssl failed, which the caller asserts against before
    // starting a TLS server.
    return std::system(command.c_str()) == 0 ? (dir / "cert.pem").string() : std::string();
}

// Each row starts a fresh fixture and demo server with the row's flags, so rows cannot leak state
// into each other.
TEST(RuntimeConnection, OutcomeTable) {
    struct Case {
        std::string name;
        std::vector<std::string> flags;
        std::optional<std::string> stored_identity = std::nullopt;  // JSON of the identity in the file
        std::string detail;                                         // empty: success; "{url}" is the request URL
        bool retryable = false;
        bool identity_changed = false;
        std::optional<std::string> identity_after = std::nullopt;  // the file's identity afterwards
    };
    // What the demo server reports by default; the rows compare stored identities against it.
    const std::string demo_identity = identity_json(demo_id, "Demo VovorarUraz");
    const std::vector<Case> cases = {
        {"first contact", {}, std::nullopt, "", false, false, demo_identity},
        {"404", {"--host-status", "404"}, std::nullopt, "Runtime information returned HTTP 404 Not Found"},
        {"503",
         {"--host-status", "503"},
         std::nullopt,
         "Runtime information returned HTTP 503 Service Unavailable",
         true},
        {"599",
         {"--host-status", "599"},
         std::nullopt,
         "Runtime information returned HTTP 599 <unknown status code>",
         true},
        {"302 not followed",
         {"--host-status", "302", "--host-location", "/elsewhere"},
         std::nullopt,
         "Runtime information returned HTTP 302 Found"},
        {"bad JSON", {"--host-body", "{\"instanceId\": 1"}, std::nullopt, "error decoding response body"},
        {"extra members",
         {"--host-body", "{\"extra\":[1],\"instanceId\":\"" + std::string(demo_id) + "\",\"name\":\" spaced \"}"},
         std::nullopt,
         "",
         false,
         false,
         identity_json(demo_id, " spaced ")},
        {"blank name", {"--name", " \t "}, std::nullopt, "Runtime name is missing."},
        {"another instance",
         {},
         identity_json(stored_id, "Demo VovorarUraz"),
         "Device identity changed: expected " + std::string(stored_id) + ", received " + demo_id,
         false,
         true,
         identity_json(stored_id, "Demo VovorarUraz")},
        {"changed name", {}, identity_json(demo_id, "Old name"), "", false, false, demo_identity},
        {"same identity", {}, demo_identity, "", false, false, demo_identity},
    };
    // In this table, the 503 and 599 rows are the retryable failures. 404, a redirect (302 is
    // reported rather than followed), an undecodable body and a blank name are not. An identity
    // mismatch is also not retryable, but it is the only row with `identityChanged`.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionFixture f;
        DemoServer server(c.flags);
        ASSERT_GT(server.port(), 0);
        // Shadows the fixture header's `origin` with this server's loopback origin and ephemeral
        // port.
        const std::string origin = server.origin();
        // The origin is written as a JSON string, and the identity as JSON or the literal null.
        f.write_config(json(origin).dump(), c.stored_identity.value_or("null"));
        // Captures the compact file text so a later rewrite by the program can be detected by
        // plain comparison.
        const std::string before = read_file(f.config_path);
        f.open();

        const auto result = f.connect_and_wait();
        if (c.detail.empty()) {
            ASSERT_TRUE(result.has_value()) << result.error().dump();
            EXPECT_TRUE(result->is_null());
            // Navigation happens after the command answers, so the test waits for it, then
            // requires exactly one, to the origin with a trailing slash.
            EXPECT_TRUE(eventually([&] { return !f.main->navigations().empty(); }));
            EXPECT_EQ(f.main->navigations(), std::vector<std::string>{origin + "/"});
            EXPECT_EQ(f.status().view, PlayerView::Connecting);
        } else {
            const std::string& detail = c.detail;
            const auto error = error_of(result);
            EXPECT_EQ(error.detail, detail);
            EXPECT_EQ(error.retryable, c.retryable);
            EXPECT_EQ(error.identity_changed, c.identity_changed);
            EXPECT_EQ(f.status(), (PlayerUiStatus{PlayerView::Error, detail}));
            // No failed row may leave a bridge capability behind.
            EXPECT_TRUE(f.shell.capabilities().empty());
        }
        // Reads the identity the in-memory state now holds, whether or not the file was written.
        const auto stored = config_snapshot(*f.state).runtime_identity;
        if (c.identity_after) {
            ASSERT_TRUE(stored.has_value());
            EXPECT_EQ(stored->to_json_text(), json::parse(*c.identity_after).dump());
        } else {
            EXPECT_FALSE(stored.has_value());
        }
        // Written only when something changed; the compact original shows that it was not.
        const bool written = c.detail.empty() && c.stored_identity != c.identity_after;
        EXPECT_EQ(read_file(f.config_path) != before, written);
        if (written) {
            // A rewritten file must contain the new name as a JSON string, for example "Demo
            // VovorarUraz" after a name change.
            EXPECT_NE(read_file(f.config_path).find(json(stored->name).dump()), std::string::npos);
        }
    }
}

// A failure before any answer: the request's error, nothing granted, nothing stored or written.
void expect_failure_before_an_answer(const std::string& origin, bool retryable) {
    ConnectionFixture f;
    f.write_config(json(origin).dump());
    const std::string before = read_file(f.config_path);
    f.open();
    // The request's error text names the full URL of the runtime-host endpoint under the origin.
    const std::string detail = "error sending request for url (" + origin + "/api/system/runtime-host)";
    const auto error = error_of(f.connect_and_wait());
    EXPECT_EQ(error.detail, detail);
    EXPECT_EQ(error.retryable, retryable);
    EXPECT_FALSE(error.identity_changed);
    EXPECT_EQ(f.status(), (PlayerUiStatus{PlayerView::Error, detail}));
    EXPECT_TRUE(f.shell.capabilities().empty());
    // The identity stays unset because the file had none and no answer arrived.
    EXPECT_FALSE(config_snapshot(*f.state).runtime_identity.has_value());
    EXPECT_EQ(read_file(f.config_path), before);
}

TEST(RuntimeConnection, ARefusedPortIsWorthAnotherTry) {
    // A connection refused on a port nobody listens on is reported as retryable.
    expect_failure_before_an_answer("http://127.0.0.1:" + std::to_string(refused_port()), true);
}

TEST(RuntimeConnection, AnUntrustedCertificateIsNot) {
    TempDir dir;
    const std::string cert = self_signed_certificate(dir.path());
    ASSERT_FALSE(cert.empty());
    // Starts the demo server with TLS using the self-signed pair, so the client's certificate
    // check fails.
    DemoServer server({"--tls-cert", cert, "--tls-key", (dir.path() / "key.pem").string()});
    ASSERT_GT(server.port(), 0);
    // The same failure shape as a refused port, but not retryable.
    expect_failure_before_an_answer(server.origin("https"), false);
}

TEST(RuntimeConnection, CallerOtherThanTheSettingsUiTouchesNothing) {
    ConnectionFixture f;
    // Port 9 on loopback is only a placeholder here; the guard refuses the call before any
    // request.
    f.write_config("\"http://127.0.0.1:9\"");
    f.open();
    // Pointing window "main" at a runtime page makes the caller something other than the bundled
    // settings UI.
    f.main->set_url("http://127.0.0.1:9/");
    const auto token_before = f.state->connection_token.is_cancelled();
    const auto error = error_of(f.connect_and_wait());
    EXPECT_EQ(error.detail, "This Player command is available only to the bundled settings UI.");
    EXPECT_FALSE(error.retryable);
    EXPECT_EQ(f.status().view, PlayerView::Connecting);  // as start-up left it
    // Comparing the token's cancelled flag before and after shows the refused call did not cancel
    // any running attempt.
    EXPECT_EQ(f.state->connection_token.is_cancelled(), token_before);
}

TEST(RuntimeConnection, CancelWhilePendingAnswersNullAndNeverNavigates) {
    // The server delays its answer by five seconds, so the attempt is still in flight when it is
    // cancelled.
    DemoServer server({"--host-delay-ms", "5000"});
    ConnectionFixture f;
    f.write_config(json(server.origin()).dump());
    f.open();
    auto answer = f.connect();
    // Gives the request 200 ms to be sent before cancelling.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(cancel_runtime_connection(*f.state));
    // The cancelled attempt must answer within 3 seconds, well before the server's delay ends.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    ASSERT_TRUE(answer.get().has_value());
    EXPECT_TRUE(answer.get()->is_null());
    // Cancelling does not change the view; it stays at what start-up set.
    EXPECT_EQ(f.status().view, PlayerView::Connecting);
    // A later attempt's grant and navigation come after any the cancelled one made.
    ASSERT_TRUE(f.connect_and_wait().has_value());
    ASSERT_TRUE(eventually([&] { return !f.main->navigations().empty(); }));
    // Exactly one navigation, that of the later attempt, shows the cancelled attempt navigated
    // nowhere.
    EXPECT_EQ(f.main->navigations().size(), 1u);
    EXPECT_EQ(f.shell.capabilities().size(), 1u);
}

TEST(RuntimeConnection, NewerAttemptCancelsTheOlder) {
    DemoServer server({"--host-delay-ms", "300"});
    ConnectionFixture f;
    f.write_config(json(server.origin()).dump());
    f.open();
    // The first attempt's request is delayed 300 ms, and the second starts 50 ms later while it is
    // pending.
    auto first = f.connect();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto second = f.connect();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    // The superseded first attempt still answers with a value rather than an error.
    EXPECT_TRUE(first.get().has_value());
    ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(second.get().has_value());
    EXPECT_TRUE(eventually([&] { return !f.main->navigations().empty(); }));
    // A third attempt's navigation comes after any the cancelled first made.
    ASSERT_TRUE(f.connect_and_wait().has_value());
    ASSERT_TRUE(eventually([&] { return f.main->navigations().size() >= 2; }));
    // Two navigations in all, from the second and third attempts, so the first, which was
    // cancelled, navigated nowhere.
    EXPECT_EQ(f.main->navigations().size(), 2u);
}

TEST(RuntimeConnection, CancelWithinTheNavigationDelayKeepsTheGrantButDoesNotNavigate) {
    DemoServer server({});
    ConnectionFixture f;
    f.write_config(json(server.origin()).dump());
    platform::Timeouts timeouts;
    // A 400 ms delay between the answer and the navigation leaves time to cancel after the answer
    // arrives.
    timeouts.navigation_delay = std::chrono::milliseconds(400);
    f.open(timeouts);
    ASSERT_TRUE(f.connect_and_wait().has_value());
    // Cancelling succeeds after the command has already answered, during the delay.
    ASSERT_TRUE(cancel_runtime_connection(*f.state));
    // A later attempt's delay ends after the cancelled one's: its navigation is the only one.
    ASSERT_TRUE(f.connect_and_wait().has_value());
    ASSERT_TRUE(eventually([&] { return !f.main->navigations().empty(); }));
    EXPECT_EQ(f.main->navigations().size(), 1u);
    // The grant made before the cancel is kept, and the second attempt for the same origin adds
    // none.
    ASSERT_EQ(f.shell.capabilities().size(), 1u);
    // The grant opens the bridge command to that origin's pages in window "main" only.
    const auto& permissions = f.shell.permissions();
    EXPECT_TRUE(
        permissions.is_allowed("player_bridge_call", {context::main_window_label, server.origin() + "/pages/a?b#c"}));
    EXPECT_FALSE(permissions.is_allowed("player_bridge_call", {"other", server.origin() + "/"}));
    EXPECT_FALSE(
        permissions.is_allowed("player_bridge_call", {context::main_window_label, "quinlet://localhost/index.html"}));
    EXPECT_FALSE(permissions.is_allowed("player_bridge_call", {context::main_window_label, "http://127.0.0.2:1/"}));
}

TEST(RuntimeConnection, AFailedNavigationReturnsToTheSettingsUi) {
    DemoServer server({});
    ConnectionFixture f;
    f.write_config(json(server.origin()).dump());
    platform::Timeouts timeouts;
    // A 300 ms delay leaves time to make the caller's webview fail before navigation is tried.
    timeouts.navigation_delay = std::chrono::milliseconds(300);
    f.open(timeouts);
    // The caller's webview goes away after the answer; window "main" is still there.
    auto caller =
        std::make_shared<platform::shell::FakeWebview>(context::main_window_label, "quinlet://localhost/index.html");
    std::promise<platform::shell::CommandResult> answer;
    // Called directly with the caller's context rather than through the command table, so the
    // caller webview is the one the attempt uses.
    connect_runtime_command(
        f.state, CommandContext{&f.shell, caller},
        platform::shell::CommandResponder([&answer](platform::shell::CommandResult r) { answer.set_value(r); }));
    ASSERT_TRUE(answer.get_future().get().has_value());
    caller->fail_calls_with = "runtime error: the webview is gone";
    const auto before = f.state->page_load_generation.load();
    ASSERT_TRUE(eventually([&] { return !f.main->navigations().empty(); }));
    EXPECT_EQ(f.status(),
              (PlayerUiStatus{PlayerView::Error, "Failed to open VovorarUraz: runtime error: the webview is gone"}));
    // Returning to the settings page counts as one page load.
    EXPECT_EQ(f.state->page_load_generation.load(), before + 1);
    // On failure, window "main" goes back to the settings root and the error stays on screen.
    EXPECT_EQ(f.main->navigations(), std::vector<std::string>{"quinlet://localhost/"});
}

TEST(BridgeGrant, OncePerOriginAndARefusedGrantIsTriedAgain) {
    DemoServer server({});
    ConnectionFixture f;
    f.write_config(json(server.origin()).dump());
    f.open();
    // Makes the fake shell refuse to add capabilities, so the grant step fails.
    f.shell.refuse_capabilities_with = "runtime error: access control is closed";
    const auto refused = error_of(f.connect_and_wait());
    EXPECT_EQ(refused.detail, "Player bridge request is invalid: runtime error: access control is closed");
    EXPECT_FALSE(refused.retryable);
    // A refused grant leaves the view as it was, unlike the request failures, which switch to
    // Error.
    EXPECT_EQ(f.status().view, PlayerView::Connecting);

    f.shell.refuse_capabilities_with.reset();
    // The second attempt tries the grant again and succeeds.
    ASSERT_TRUE(f.connect_and_wait().has_value());
    // That attempt's navigation comes after any the refused one made.
    ASSERT_TRUE(eventually([&] { return !f.main->navigations().empty(); }));
    EXPECT_EQ(f.main->navigations().size(), 1u);
    // A third attempt to the same origin reuses the grant, so the capability list stays at one
    // entry.
    ASSERT_TRUE(f.connect_and_wait().has_value());
    const auto capabilities = f.shell.capabilities();
    ASSERT_EQ(capabilities.size(), 1u);
    const auto& capability = capabilities.front();
    EXPECT_EQ(capability.identifier, bridge_capability_identifier(server.origin()));
    EXPECT_EQ(capability.remote_urls, std::vector<std::string>{server.origin() + "/*"});
    EXPECT_EQ(capability.windows, std::vector<std::string>{context::main_window_label});
    // The capability ties the bridge permission to this origin's pages in window "main" only.
    EXPECT_EQ(capability.permissions, std::vector<std::string>{"allow-player-bridge-call"});
}

TEST(BridgeGrant, IdentifierPerOrigin) {
    // Origins differ only in port or scheme, so each must still get its own identifier.
    const std::vector<std::string> origins = {"http://127.0.0.1:8000", "http://127.0.0.1:8001",
                                              "https://127.0.0.1:8000", "https://device.example"};
    std::set<std::string> seen;
    for (const auto& origin : origins) {
        const std::string id = bridge_capability_identifier(origin);
        // 31 characters: the 15-character "runtime-bridge-" prefix followed by 16 hex digits.
        EXPECT_EQ(id.size(), 31u);
        EXPECT_TRUE(id.starts_with("runtime-bridge-"));
        // Every character after the prefix must be a lowercase hex digit.
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 15), std::string::npos);
        seen.insert(id);
    }
    // No two origins may share an identifier.
    EXPECT_EQ(seen.size(), origins.size());
    // First 8 bytes of SHA-256("abc") = ba7816bf8f01cfea.
    EXPECT_EQ(bridge_capability_identifier("abc"), "runtime-bridge-ba7816bf8f01cfea");
}

TEST(RuntimeConnection, NoStoredOrigin) {
    ConnectionFixture f;
    f.write_config("null");
    f.open();
    const auto error = error_of(f.connect_and_wait());
    // A config with a null origin fails before any request and shows the error in the UI.
    EXPECT_EQ(error.detail, "Player configuration is invalid: the VovorarUraz origin is not configured");
    EXPECT_EQ(f.status(), (PlayerUiStatus{PlayerView::Error, error.detail}));
}

TEST(RuntimeConnection, IdentityStepRefusesAChangedTarget) {
    ConnectionFixture f;
    // The stored origin is used only for comparison here; no request is sent to it.
    f.write_config("\"http://127.0.0.1:1\"", identity_json(stored_id, "A"));
    f.open();
    auto id = model::parse_uuid(demo_id);
    ASSERT_TRUE(id);
    // A different origin is reported as a changed target, even though the identity differs too.
    EXPECT_EQ(confirm_runtime_identity(*f.state, "http://127.0.0.1:2", {*id, "B"}).error().display(),
              "Player configuration is invalid: Connection target changed.");
    // With the same origin, an instance id other than the stored one is reported as a changed
    // identity.
    EXPECT_EQ(confirm_runtime_identity(*f.state, "http://127.0.0.1:1", {*id, "B"}).error().display(),
              "Player configuration is invalid: Device identity changed. Verify the device in maintenance settings.");
}

}  // namespace
}  // namespace quinlet::player::testing
