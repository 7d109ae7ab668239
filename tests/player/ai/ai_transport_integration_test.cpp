/*
 * Drives the AI transport task end to end against a fake model endpoint on loopback, then checks
 * both what that server recorded and the events a fake webview was handed. Each test calls start,
 * which registers the request id in the shared registry, builds an AiTransportRequest and spawns
 * run_ai_transport_request on the runtime. finish then waits for an end or error event and reduces
 * every script to a short string. The fixture flags fail_from_ and cancel_on_first_chunk_ must be
 * set before start, which copies them into the new webview. One endpoint process serves the whole
 * suite and keeps a record of every request it answered, which the tests read back over HTTP.
 */
#include <gtest/gtest.h>

#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

#include "fake_model_endpoint.hpp"
#include "model/json_reader.hpp"
#include "model/json_value.hpp"
#include "platform/shell/fake_shell.hpp"
#include "player/ai/ai_request.hpp"
#include "player/ai/ai_transport_task.hpp"
#include "player/context/player_context.hpp"

namespace quinlet::player {
namespace {

using namespace std::chrono_literals;
using model::JsonValue;
using model::PlayerAiApi;
using testing::FakeModelEndpoint;
using testing::raw_pieces;

// The transport events a webview was handed, in order; a script of another shape as a text.
std::vector<JsonValue> transport_events(const platform::shell::FakeWebview& webview) {
    // Only a script that begins with exactly this head and ends with this tail counts as a
    // transport event; the JSON between them is parsed as its detail.
    static const std::string head =
        "window.dispatchEvent(new CustomEvent(\"quinletPlayerAiTransportEvent\", { detail: ";
    static const std::string tail = " }));";
    std::vector<JsonValue> out;
    for (const auto& s : webview.evaluations()) {
        if (!s.starts_with(head) || !s.ends_with(tail)) {
            out.push_back("bad script: " + s);
            continue;
        }
        // The view between head and tail is parsed; for a script of head.size() + tail.size() + 10
        // bytes, that is the 10 bytes starting at head.size().
        auto value =
            model::parse_json_value(std::string_view(s).substr(head.size(), s.size() - head.size() - tail.size()));
        // A parse failure is kept as a string value, so finish shows it through dump instead of
        // stopping the test.
        out.push_back(value ? *value : JsonValue("bad json: " + value.error()));
    }
    return out;
}

// Waits until `count` events were handed over.
bool wait_for_events(const platform::shell::FakeWebview& webview, std::size_t count) {
    // Returns false if fewer than count scripts arrived within 10 s.
    return webview.wait_for_evaluations([&](const auto& scripts) { return scripts.size() >= count; }, 10s);
}

// Waits for an "end" or "error" event.
bool wait_for_last_event(const platform::shell::FakeWebview& webview) {
    return webview.wait_for_evaluations(
        [](const auto& scripts) {
            // Only the most recent script is checked, so this relies on end or error being the
            // last event a request sends.
            return !scripts.empty() && (scripts.back().find(R"("type":"end")") != std::string::npos ||
                                        scripts.back().find(R"("type":"error")") != std::string::npos);
        },
        10s);
}

// Runs a request's task and says when it has returned: it sends nothing after that.
platform::Task<void> run_then_mark_ended(platform::Task<void> task, std::shared_ptr<std::promise<void>> ended) {
    co_await std::move(task);
    // Set only after the task returns, which makes Started::ended_soon a test that nothing more
    // can be sent.
    ended->set_value();
}

// Default bodies per API, used when start gets no body; the first test compares the server's body
// with prepare_ai_request_body applied to these.
const std::string completions_body = R"({"messages":[{"role":"user","content":"hi"}],"max_tokens":3})";
const std::string responses_body = R"({"input":"hi","stream":false})";

// One endpoint process serves every test, so its request records pile up; tests take the last
// record or compare counts from before and after.
class AiTransport : public ::testing::Test {
protected:
    // Starts the endpoint once for the suite; TearDownTestSuite stops it by deleting it.
    static void SetUpTestSuite() { endpoint_ = new FakeModelEndpoint(); }
    static void TearDownTestSuite() {
        delete endpoint_;
        endpoint_ = nullptr;
    }

    // What a test keeps of a started request: the webview to inspect, the token to cancel and a
    // future that becomes ready when the task has returned.
    struct Started {
        std::shared_ptr<platform::shell::FakeWebview> webview;
        platform::CancellationToken token;
        std::shared_future<void> ended;
        bool ended_soon() const { return ended.wait_for(10s) == std::future_status::ready; }
    };

    model::PlayerModelConfig config(PlayerAiApi api, std::string endpoint) {
        model::PlayerModelConfig c;
        c.enabled = true;
        c.provider = "custom";
        c.endpoint = std::move(endpoint);
        c.api = api;
        c.model.id = "m1";
        c.model.max_tokens = 4096;
        return c;
    }

    Started start(const std::string& endpoint, PlayerAiApi api = PlayerAiApi::OpenaiCompletions,
                  std::optional<std::string> body = std::nullopt, std::optional<std::string> key = "sk-test",
                  const std::string& id = "req-1") {
        auto ended = std::make_shared<std::promise<void>>();
        Started started{std::make_shared<platform::shell::FakeWebview>(context::main_window_label, "http://127.0.0.1/"),
                        {},
                        ended->get_future().share()};
        // The webview accepts the first fail_from_ evaluations and refuses every later one with
        // the given error.
        if (fail_from_) {
            started.webview->fail_eval_with = "runtime error: webview is gone";
            started.webview->fail_eval_after = *fail_from_;
        }
        if (cancel_on_first_chunk_) {
            // Runs for each script on the delivering thread and cancels the token at the first
            // chunk; a cancelled token makes later calls return at once.
            started.webview->on_eval = [token = started.token](const std::string& script) {
                if (script.find(R"("type":"chunk")") == std::string::npos || token.is_cancelled()) return;
                // What cancel_ai_request does, without the async lock this thread cannot wait for.
                token.cancel();
            };
        }
        // The guard lives until start returns, so the spawned task cannot take the registry lock
        // before then.
        auto guard = platform::block_on(runtime_, registry_->lock());
        // Registration is keyed by id and paired with "deploy", the same pair cancel_ai_request is
        // given; loops wait for unregistered_soon first because every request reuses "req-1".
        EXPECT_TRUE(register_ai_request(*guard, {id, "deploy", started.token}));
        AiTransportRequest request{
            started.webview,
            id,
            config(api, endpoint),
            body.value_or(api == PlayerAiApi::OpenaiCompletions ? completions_body : responses_body),
            std::move(key),
            started.token};
        auto task = run_ai_transport_request(client_, registry_, std::move(request), timeouts_);
        // Wrapped so that the shared future is set the moment the transport task returns.
        platform::spawn_task(runtime_, run_then_mark_ended(std::move(task), std::move(ended)));
        return started;
    }

    // Waits for the request to finish and answers its events in short: "response 200",
    // "chunk" (consecutive ones merged), "end", "error:<message>".
    std::vector<std::string> finish(const Started& started, std::string* text = nullptr) {
        // EXPECT rather than ASSERT, so after a timeout the events that did arrive are still
        // reduced and compared.
        EXPECT_TRUE(wait_for_last_event(*started.webview));
        std::vector<std::string> out;
        for (const auto& e : transport_events(*started.webview)) {
            if (!e.is_object()) {
                out.push_back(e.dump());
                continue;
            }
            // Every request in these tests uses the id "req-1".
            EXPECT_EQ(e.value("requestId", ""), "req-1");
            std::string type = e.value("type", "?");
            if (type == "response") {
                out.push_back("response " + std::to_string(e["status"].get<int>()));
            } else if (type == "chunk") {
                if (text) *text += e["chunk"].get<std::string>();
                // Consecutive chunks collapse: chunk, chunk, end gives "chunk", "end", while text
                // holds both chunks joined.
                if (out.empty() || out.back() != "chunk") out.push_back("chunk");
            } else if (type == "error") {
                out.push_back("error:" + e["message"].get<std::string>());
            } else {
                out.push_back(type);
            }
        }
        return out;
    }

    bool registered(const std::string& id) {
        auto guard = platform::block_on(runtime_, registry_->lock());
        return guard->contains(id);
    }
    // The task removes its entry only after its last event: give it a moment.
    bool unregistered_soon(const std::string& id) {
        // Polls for at most 200 × 10 ms, that is 2 s.
        for (int i = 0; i < 200 && registered(id); ++i) std::this_thread::sleep_for(10ms);
        return !registered(id);
    }

    JsonValue server_requests() {
        auto body = endpoint_->recorded_requests(runtime_, client_);
        auto value = model::parse_json_value(body);
        // When the endpoint cannot be asked or answers bad JSON, an empty array is returned, so
        // size() gives 0.
        return value ? *value : JsonValue::array();
    }
    JsonValue last_request() {
        auto all = server_requests();
        // A null value when nothing has been recorded.
        return all.empty() ? JsonValue() : all.back();
    }
    static std::optional<std::string> header(const JsonValue& record, const std::string& name) {
        // Headers are recorded as [name, value] pairs; the first pair whose name matches exactly
        // wins, so names are compared as the server recorded them.
        for (const auto& h : record["headers"])
            if (h[0] == name) return h[1].get<std::string>();
        return std::nullopt;
    }

    static FakeModelEndpoint* endpoint_;
    platform::Runtime runtime_{2, 1};
    // The client build result is dereferenced, so a failed build is not handled here.
    platform::HttpClient client_ = *platform::request_client_build();
    std::shared_ptr<platform::AsyncMutex<RunningAiRequests>> registry_ =
        std::make_shared<platform::AsyncMutex<RunningAiRequests>>();
    platform::Timeouts timeouts_;
    // When set, the index of the first evaluation the webview refuses.
    std::optional<std::size_t> fail_from_;
    bool cancel_on_first_chunk_ = false;
};

FakeModelEndpoint* AiTransport::endpoint_ = nullptr;

TEST_F(AiTransport, StreamsBothApisAndSendsTheRewrittenRequest) {
    for (auto api : {PlayerAiApi::OpenaiCompletions, PlayerAiApi::OpenaiResponses}) {
        const bool completions = api == PlayerAiApi::OpenaiCompletions;
        // The trailing "//" must not reach the request path: the expected paths below have no
        // doubled slash.
        auto started = start(endpoint_->endpoint("tools,drip=5") + "//", api);
        std::string text;
        EXPECT_EQ(finish(started, &text), (std::vector<std::string>{"response 200", "chunk", "end"}));
        auto seen = last_request();
        // seen["sent"] is the server's record of what it wrote, so the merged chunks must match it
        // byte for byte.
        EXPECT_EQ(text, seen["sent"].get<std::string>()) << "the body arrives whole and unchanged";
        EXPECT_NE(text.find(completions ? "data: [DONE]" : "event: response.completed"), std::string::npos);
        EXPECT_NE(text.find(completions ? "\"tool_calls\"" : "response.function_call_arguments.delta"),
                  std::string::npos);

        EXPECT_EQ(seen["method"], "POST");
        EXPECT_EQ(seen["path"], completions ? "/s/tools,drip=5/v1/chat/completions" : "/s/tools,drip=5/v1/responses");
        EXPECT_EQ(header(seen, "accept"), "text/event-stream");
        EXPECT_EQ(header(seen, "content-type"), "application/json");
        EXPECT_EQ(header(seen, "authorization"), "Bearer sk-test");
        // The server must receive the rewritten body that prepare_ai_request_body makes from the
        // input, not the input itself.
        EXPECT_EQ(seen["body"],
                  *prepare_ai_request_body(completions ? completions_body : responses_body, config(api, "x")));
        auto first = transport_events(*started.webview).front();
        // Only the content-type header reaches the first event for this answer.
        EXPECT_EQ(first["headers"].dump(), R"({"content-type":"text/event-stream"})");
        EXPECT_TRUE(unregistered_soon("req-1"));
    }
}

TEST_F(AiTransport, NoAuthorizationHeaderWithoutKey) {
    // Both an absent key and an empty key must leave out the authorization header.
    for (std::optional<std::string> key : {std::optional<std::string>(), std::optional<std::string>("")}) {
        auto started = start(endpoint_->endpoint(), PlayerAiApi::OpenaiCompletions, std::nullopt, key);
        finish(started);
        EXPECT_EQ(header(last_request(), "authorization"), std::nullopt);
        EXPECT_TRUE(unregistered_soon("req-1"));
    }
}

TEST_F(AiTransport, ErrorStatusIsStreamedLikeAnyAnswer) {
    auto started = start(endpoint_->endpoint("status=401,headers"));
    std::string text;
    // A 401 status is no error event: its body is streamed like any answer, and its headers are
    // forwarded.
    EXPECT_EQ(finish(started, &text), (std::vector<std::string>{"response 401", "chunk", "end"}));
    EXPECT_NE(text.find("Incorrect API key provided"), std::string::npos);
    EXPECT_EQ(
        transport_events(*started.webview).front()["headers"].dump(),
        R"({"content-type":"application/json","request-id":"req_123","retry-after":"7","x-request-id":"xreq_456"})");
}

TEST_F(AiTransport, ContentTypeWithEightBitByteIsLeftOut) {
    // Same headers as the 401 case except that the content-type value holds a byte above 0x7f, so
    // only that header is left out.
    auto started = start(endpoint_->endpoint("ct8bit,headers"));
    finish(started);
    EXPECT_EQ(transport_events(*started.webview).front()["headers"].dump(),
              R"({"request-id":"req_123","retry-after":"7","x-request-id":"xreq_456"})");
}

TEST_F(AiTransport, EmptyBodyGivesResponseAndEnd) {
    // A single empty piece yields no chunk event at all.
    auto started = start(endpoint_->endpoint(raw_pieces({""})));
    EXPECT_EQ(finish(started), (std::vector<std::string>{"response 200", "end"}));
}

TEST_F(AiTransport, CharacterSplitAcrossPiecesArrivesWhole) {
    // A three-byte UTF-8 sequence is split after its second byte, so the transport must hold those
    // two bytes back until the third arrives.
    auto started = start(endpoint_->endpoint(raw_pieces({"ab\xe4\xb8",
                                                         "\x96"
                                                         "cd"}) +
                                             ",drip=20"));
    std::string text;
    EXPECT_EQ(finish(started, &text), (std::vector<std::string>{"response 200", "chunk", "end"}));
    EXPECT_EQ(text,
              "ab\xe4\xb8\x96"
              "cd");
}

// A fast stream reuses the storage of delivered chunks for the next pieces: every byte must
// still arrive once, in order.
TEST_F(AiTransport, LargeStreamArrivesWholeThroughReusedBuffers) {
    // About 3,000,000 bytes sent in pieces of 65536.
    auto started = start(endpoint_->endpoint("big=3000000,piece=65536"));
    std::string text;
    EXPECT_EQ(finish(started, &text), (std::vector<std::string>{"response 200", "chunk", "end"}));
    const std::string done = "data: [DONE]\n\n";
    ASSERT_TRUE(text.ends_with(done));
    // The first event including its blank line; the stream must be that line repeated and then the
    // done marker, so if the line is 100 bytes and text is 3,000,014 bytes long, lines is 30000.
    const std::string line = text.substr(0, text.find("\n\n") + 2);
    ASSERT_TRUE(line.starts_with("data: {"));
    const std::size_t lines = (text.size() - done.size()) / line.size();
    EXPECT_GE(lines * line.size(), 3000000u);
    std::string expected;
    for (std::size_t k = 0; k < lines; ++k) expected += line;
    EXPECT_TRUE(text == expected + done) << "the text differs from the stream sent";
    // More than three events means the stream was split across several chunk events before finish
    // merged them.
    EXPECT_GT(transport_events(*started.webview).size(), 3u);
}

TEST_F(AiTransport, BodyFailuresEndWithTheirErrorAndDropPendingText) {
    struct Case {
        std::string options;
        std::string message;
        std::string valid_start;
    };
    // One case has a byte that can never start UTF-8, the other ends right after a lead byte; in
    // both, the valid start may arrive as a chunk.
    for (const auto& c : std::vector<Case>{
             {raw_pieces({"ok\xff"}), "Player network request failed: model response is not valid UTF-8", "ok"},
             {raw_pieces({"ab\xe4"}), "Player network request failed: model response ended with incomplete UTF-8",
              "ab"},
         }) {
        auto started = start(endpoint_->endpoint(c.options));
        std::string text;
        auto events = finish(started, &text);
        // On a slow machine the valid start may have waited its 40 ms and left before the failure
        // was seen; the bytes that fail never reach the page.
        if (events.size() == 3 && events[1] == "chunk") {
            EXPECT_EQ(text, c.valid_start) << c.options;
            // Removing the optional chunk leaves the same two events for both timings.
            events.erase(events.begin() + 1);
        }
        EXPECT_EQ(events, (std::vector<std::string>{"response 200", "error:" + c.message})) << c.options;
        EXPECT_TRUE(unregistered_soon("req-1"));
    }
}

TEST_F(AiTransport, ResetMidBodyIsABodyError) {
    // The connection is reset after two pieces, so the body fails after the response event.
    const std::string options =
        raw_pieces({"data: one\n\n", "data: two\n\n", "data: three\n\n"}) + ",drip=60,reset_after=2";
    auto started = start(endpoint_->endpoint(options));
    auto events = finish(started);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(), "response 200");
    // The message carries the endpoint URL with the API path appended.
    EXPECT_EQ(events.back(), "error:Player network request failed: request or response body error for url (" +
                                 endpoint_->endpoint(options) + "/chat/completions)");
}

TEST_F(AiTransport, RefusedPortGivesTheClientText) {
    // sin_port stays 0 from the zero initialisation, so bind takes a free port that getsockname
    // then reads.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);  // nobody listens there now
    const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/v1";
    auto started = start(base);
    // A failed connect gives only an error event, no response event.
    EXPECT_EQ(finish(started),
              (std::vector<std::string>{"error:Player network request failed: error sending request for url (" + base +
                                        "/chat/completions)"}));
    EXPECT_TRUE(unregistered_soon("req-1"));
}

TEST_F(AiTransport, KeyThatIsNoHeaderValueFailsAtTheSendWithoutShowingIt) {
    const auto before = server_requests().size();
    const std::string base = endpoint_->endpoint();
    // CR and LF cannot stand in a header value; the expected message does not contain the key.
    auto started = start(base, PlayerAiApi::OpenaiCompletions, std::nullopt, std::string("sk-secret\r\nx-injected: 1"));
    EXPECT_EQ(finish(started), (std::vector<std::string>{"error:Player network request failed: builder error"}));
    // The request never reached the server: its count of records is unchanged.
    EXPECT_EQ(server_requests().size(), before);
}

TEST_F(AiTransport, RefusedBodyIsOneErrorEventAndNoRequest) {
    const auto before = server_requests().size();
    // A JSON array is refused before anything is sent.
    auto started = start(endpoint_->endpoint(), PlayerAiApi::OpenaiCompletions, std::string("[]"));
    EXPECT_EQ(finish(started),
              (std::vector<std::string>{"error:Player AI request failed: request body must be an object"}));
    EXPECT_EQ(server_requests().size(), before);
    EXPECT_TRUE(unregistered_soon("req-1"));
}

TEST_F(AiTransport, HeadAndIdleTimeLimits) {
    // Both limits far below the 3000 ms head stall, so the head limit fires first.
    timeouts_.ai_response_head = 300ms;
    timeouts_.ai_stream_idle = 300ms;
    auto head = start(endpoint_->endpoint("stall_head=3000"));
    EXPECT_EQ(finish(head),
              (std::vector<std::string>{"error:Player network request failed: model response timed out"}));
    EXPECT_TRUE(unregistered_soon("req-1"));

    std::string text;
    // Stalls after the first piece, so the idle limit fires once the first chunk is out.
    auto idle = start(endpoint_->endpoint(raw_pieces({"data: one\n\n", "data: two\n\n"}) + ",stall_after=1"));
    EXPECT_EQ(finish(idle, &text),
              (std::vector<std::string>{"response 200", "chunk",
                                        "error:Player network request failed: model stream timed out"}));
    EXPECT_EQ(text, "data: one\n\n") << "text that waited 40 ms was delivered before the stall";
}

TEST_F(AiTransport, CancelMidStreamSendsNothingMoreAndClosesTheConnection) {
    auto started = start(endpoint_->endpoint("forever,drip=20"));
    // Waits for the response event and two chunks, so the cancel lands mid-stream.
    ASSERT_TRUE(wait_for_events(*started.webview, 3));  // response and two chunks
    {
        auto guard = platform::block_on(runtime_, registry_->lock());
        ASSERT_TRUE(cancel_ai_request(*guard, "req-1", "deploy"));
    }
    const auto at_cancel = transport_events(*started.webview).size();
    ASSERT_TRUE(started.ended_soon());
    // At most a chunk already past the cancellation check when the cancel came.
    EXPECT_LE(transport_events(*started.webview).size(), at_cancel + 1);
    // A cancel ends the stream without an error event.
    for (const auto& e : transport_events(*started.webview)) EXPECT_NE(e["type"], "error");

    bool closed = false;
    // Polls the server's last record for up to 100 × 50 ms, that is 5 s, until it reports the
    // connection closed.
    for (int i = 0; i < 100 && !closed; ++i, std::this_thread::sleep_for(50ms))
        closed = last_request()["closed"] == true;
    EXPECT_TRUE(closed) << "the server saw the connection closed";

    // By the time the task has returned, its registry entry is gone.
    EXPECT_FALSE(registered("req-1"));
    auto again = start(endpoint_->endpoint());  // the same id starts at once
    EXPECT_EQ(finish(again), (std::vector<std::string>{"response 200", "chunk", "end"}));
}

TEST_F(AiTransport, NoEventAfterCancelEvenWithPiecesWaiting) {
    // Pieces of 3000 bytes leave one by one; the cancel lands while the first is delivered and
    // further pieces are already waiting.
    cancel_on_first_chunk_ = true;
    // Twenty pieces of 3000 bytes each.
    const std::vector<std::string> pieces(20, std::string(3000, 'x'));
    auto started = start(endpoint_->endpoint(testing::raw_pieces(pieces)));
    ASSERT_TRUE(wait_for_events(*started.webview, 2));
    // on_eval cancels at the first chunk; afterwards only that chunk and the response event may
    // exist.
    ASSERT_TRUE(started.ended_soon());
    std::vector<std::string> types;
    for (const auto& e : transport_events(*started.webview)) types.push_back(e["type"].get<std::string>());
    EXPECT_EQ(types, (std::vector<std::string>{"response", "chunk"}));
}

TEST_F(AiTransport, CancelBeforeTheHeadSendsNothing) {
    auto started = start(endpoint_->endpoint("stall_head=1000"));
    // Gives the request 100 ms to reach the server, which holds its head for 1000 ms.
    std::this_thread::sleep_for(100ms);
    {
        auto guard = platform::block_on(runtime_, registry_->lock());
        ASSERT_TRUE(cancel_ai_request(*guard, "req-1", "deploy"));
    }
    ASSERT_TRUE(started.ended_soon());
    // Cancelled before the head arrived, so the page is handed no event, not even an error.
    EXPECT_TRUE(transport_events(*started.webview).empty());
}

TEST_F(AiTransport, FailedDeliveryEndsTheTransferAndStillTriesTheErrorEvent) {
    fail_from_ = 1;  // the response event passes, the first chunk does not
    auto started = start(endpoint_->endpoint("drip=20"));
    EXPECT_TRUE(unregistered_soon("req-1"));
    // After the refused chunk the task stops the transfer and still tries the error event, which
    // is refused too.
    EXPECT_EQ(started.webview->refused_evaluations(), 2u) << "the chunk, then the error event";
    // Only the accepted response event is counted by the webview.
    EXPECT_EQ(transport_events(*started.webview).size(), 1u);
}

}  // namespace
}  // namespace quinlet::player
