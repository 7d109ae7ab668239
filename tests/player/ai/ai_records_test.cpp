#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "model/json_reader.hpp"
#include "model/json_value.hpp"
#include "platform/async/runtime.hpp"
#include "platform/shell/fake_shell.hpp"
#include "player/ai/ai_transport_event.hpp"
#include "player/ai/model_discovery.hpp"
#include "player/ai/running_ai_requests.hpp"
#include "player/context/player_context.hpp"

namespace quinlet::player {
namespace {

TEST(AiTransportEvent, JsonMembersAndScript) {
    using E = PlayerAiTransportEvent;
    EXPECT_EQ(E::response("r1", 401, {}).to_json_text(),
              R"({"requestId":"r1","type":"response","status":401,"headers":{}})");
    EXPECT_EQ(E::make_chunk("r1", "a\"\n\xe4\xb8\x96").to_json_text(),
              "{\"requestId\":\"r1\",\"type\":\"chunk\",\"chunk\":\"a\\\"\\n\xe4\xb8\x96\"}");
    EXPECT_EQ(E::make("r1", "end").to_json_text(), R"({"requestId":"r1","type":"end"})");
    EXPECT_EQ(E::make("r1", "error", "boom").to_json_text(), R"({"requestId":"r1","type":"error","message":"boom"})");
    EXPECT_EQ(
        ai_transport_event_script(E::make("r1", "end")),
        R"(window.dispatchEvent(new CustomEvent("quinletPlayerAiTransportEvent", { detail: {"requestId":"r1","type":"end"} }));)");
}

// The web checks the event against these lists: each type writes exactly its list's keys.
TEST(AiTransportEvent, EachTypeWritesTheKeysOfItsList) {
    using E = PlayerAiTransportEvent;
    const std::vector<E> events = {E::response("r", 200, {}), E::make_chunk("r", "x"), E::make("r", "end"),
                                   E::make("r", "error", "boom")};
    const auto lists = ai_transport_event_record_keys();
    ASSERT_EQ(lists.size(), events.size());
    for (const auto& event : events) {
        SCOPED_TRACE(event.type);
        auto written = model::parse_json_value(event.to_json_text());
        ASSERT_TRUE(written.has_value());
        std::set<std::string> keys;
        for (const auto& [key, _] : written->items()) keys.insert(key);
        const auto list = std::ranges::find(lists, "PlayerAiTransportEvent." + event.type, &model::RecordKeys::record);
        ASSERT_NE(list, lists.end());
        std::set<std::string> listed;
        for (const auto& key : list->keys) listed.insert(std::string(key.key));
        EXPECT_EQ(keys, listed);
    }
}

TEST(AiTransportEvent, ResponseHeaderFilter) {
    std::vector<platform::HttpHeader> headers{{"X-Request-Id", "x1"},
                                              {"Content-Type", "text/event-stream; charset=\xe9"},
                                              {"retry-after", ""},
                                              {"request-id", "first\tok"},
                                              {"request-id", "second"},
                                              {"set-cookie", "secret=1"},
                                              {"content-type", "second-value-not-used"},
                                              {"x-other", "v"}};
    auto event = PlayerAiTransportEvent::response("r", 200, headers);
    // content-type is left out: its first value holds a byte above 0x7e.
    EXPECT_EQ(event.to_json_text(),
              "{\"requestId\":\"r\",\"type\":\"response\",\"status\":200,\"headers\":{\"request-id\":\"first\\tok\","
              "\"retry-after\":\"\",\"x-request-id\":\"x1\"}}");
}

TEST(AiTransportEvent, DeliveryFailureIsBridgeError) {
    platform::shell::FakeWebview webview(context::main_window_label, "http://127.0.0.1/");
    ASSERT_TRUE(dispatch_ai_transport_event(webview, PlayerAiTransportEvent::make("r", "end")));
    EXPECT_EQ(webview.evaluations().size(), 1u);
    webview.fail_calls_with = "runtime error: webview is gone";
    auto failed = dispatch_ai_transport_event(webview, PlayerAiTransportEvent::make("r", "end"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "Player bridge request is invalid: runtime error: webview is gone");
}

RunningAiRequest entry(std::string id, std::string key, platform::CancellationToken token = {}) {
    return {std::move(id), std::move(key), std::move(token)};
}

TEST(RunningAiRequestsTest, RegisterCancelAndReuse) {
    RunningAiRequests requests;
    platform::CancellationToken first;
    ASSERT_TRUE(register_ai_request(requests, entry("id-1", "key ", first)));
    platform::CancellationToken second;
    auto again = register_ai_request(requests, entry("id-1", "key ", second));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), "Player AI request failed: Player AI request id is already running");
    EXPECT_FALSE(second.is_cancelled());
    EXPECT_FALSE(first.is_cancelled());

    EXPECT_FALSE(cancel_ai_request(requests, "id-1", "key"));  // key compared untrimmed
    EXPECT_FALSE(cancel_ai_request(requests, "id-2", "key "));
    EXPECT_FALSE(first.is_cancelled());
    EXPECT_TRUE(cancel_ai_request(requests, "id-1", "key "));
    EXPECT_TRUE(first.is_cancelled());
    EXPECT_TRUE(requests.empty());
    EXPECT_FALSE(cancel_ai_request(requests, "id-1", "key "));
    EXPECT_TRUE(register_ai_request(requests, entry("id-1", "other")));
}

TEST(RunningAiRequestsTest, CancelAllDrainsEveryEntry) {
    platform::Runtime runtime(1, 1);
    platform::AsyncMutex<RunningAiRequests> registry;
    platform::block_on(runtime, cancel_all_ai_requests(registry));  // empty: nothing to do
    std::vector<platform::CancellationToken> tokens(3);
    platform::block_on(runtime, [&]() -> platform::Task<void> {
        auto guard = co_await registry.lock();
        for (int i = 0; i < 3; ++i)
            (void)register_ai_request(*guard, entry("r" + std::to_string(i), "k" + std::to_string(i), tokens[i]));
    }());
    platform::block_on(runtime, cancel_all_ai_requests(registry));
    for (const auto& token : tokens) EXPECT_TRUE(token.is_cancelled());
    platform::block_on(runtime, [&]() -> platform::Task<void> {
        auto guard = co_await registry.lock();
        EXPECT_TRUE(guard->empty());
    }());
}

TEST(RunningAiRequestsTest, StartChecks) {
    EXPECT_EQ(require_start_body(std::nullopt).error(), "Player AI start request is missing a body.");
    EXPECT_EQ(*require_start_body(std::string()), "");
    model::PlayerModelConfig config;
    config.enabled = false;
    EXPECT_EQ(require_ai_config(config).error(), "Player AI is not configured.");
    EXPECT_EQ(require_ai_config(std::nullopt).error(), "Player AI is not configured.");
    config.enabled = true;
    EXPECT_TRUE(require_ai_config(config));
}

struct ModelListCase {
    const char* name;
    std::string body;
    std::string expected;  // the answer's JSON array, or "!" + display text
};

void PrintTo(const ModelListCase& c, std::ostream* os) { *os << c.name; }

class ModelListTest : public ::testing::TestWithParam<ModelListCase> {};

TEST_P(ModelListTest, Reads) {
    auto value = model::parse_json_value(GetParam().body);
    ASSERT_TRUE(value) << value.error();
    auto models = parse_model_list(*value);
    if (GetParam().expected.starts_with("!")) {
        ASSERT_FALSE(models);
        EXPECT_EQ(models.error().display(), GetParam().expected.substr(1));
    } else {
        ASSERT_TRUE(models) << models.error().display();
        EXPECT_EQ(model::PlayerAiModel::list_to_json_text(*models), GetParam().expected);
    }
}

std::string m(const std::string& id, bool reasoning = false, const std::string& input = R"(["text"])",
              std::uint64_t context = 128000, std::uint64_t max = 16384) {
    return R"({"id":")" + id + R"(","reasoning":)" + (reasoning ? "true" : "false") + R"(,"input":)" + input +
           R"(,"contextWindow":)" + std::to_string(context) + R"(,"maxTokens":)" + std::to_string(max) + "}";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModelListTest,
    ::testing::Values(
        ModelListCase{"sorted_by_bytes", R"({"data":[{"id":"b"},{"id":"A"},{"id":"a"}]})",
                      "[" + m("A") + "," + m("a") + "," + m("b") + "]"},
        ModelListCase{"later_duplicate_replaces_whole",
                      R"({"data":[{"id":"x","reasoning":true,"maxTokens":5},{"id":" x ","contextWindow":7}]})",
                      "[" + m("x", false, R"(["text"])", 7) + "]"},
        ModelListCase{
            "number_rules",
            R"({"data":[{"id":"a","contextWindow":200000.0,"maxTokens":4294967296},)"
            R"({"id":"b","contextWindow":0,"maxTokens":4294967295},{"id":"c","contextWindow":-1,"maxTokens":"9"}]})",
            "[" + m("a") + "," + m("b", false, R"(["text"])", 128000, 4294967295u) + "," + m("c") + "]"},
        ModelListCase{"own_member_wins_even_when_wrong_kind",
                      R"({"data":[{"id":"a","reasoning":"yes","capabilities":{"reasoning":true,"maxTokens":9}},)"
                      R"({"id":"b","capabilities":{"reasoning":true,"input":["image","text"]}}]})",
                      "[" + m("a", false, R"(["text"])", 128000, 9) + "," + m("b", true, R"(["image","text"])") + "]"},
        ModelListCase{"input_rules",
                      R"({"data":[{"id":"a","input":["image","image","video"]},{"id":"b","input":"text"},)"
                      R"({"id":"c","input":["Text",1]},{"id":"d","capabilities":[{"input":["image"]}]}]})",
                      "[" + m("a", false, R"(["image"])") + "," + m("b") + "," + m("c") + "," + m("d") + "]"},
        ModelListCase{"unusable_items_skipped", R"({"data":[1,null,{"id":5},{"id":" \t"},{"name":"x"},{"id":"ok"}]})",
                      "[" + m("ok") + "]"},
        ModelListCase{"data_object", R"({"data":{"id":"a"}})",
                      "!Player configuration is invalid: invalid OpenAI-compatible model response"},
        ModelListCase{"root_array", R"([{"id":"a"}])",
                      "!Player configuration is invalid: invalid OpenAI-compatible model response"},
        ModelListCase{"empty_data", R"({"data":[]})",
                      "!Player configuration is invalid: model response does not contain a usable model"},
        ModelListCase{"no_usable_id", R"({"data":[{"id":""}]})",
                      "!Player configuration is invalid: model response does not contain a usable model"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StoredKeyMatchesEndpoint, OnlyCustomProviderAndSameEndpoint) {
    model::PlayerModelConfig stored;
    stored.provider = "custom";
    stored.endpoint = "http://h/v1";
    EXPECT_TRUE(stored_key_matches_endpoint(stored, "http://h/v1"));
    EXPECT_FALSE(stored_key_matches_endpoint(stored, "http://h/v2"));
    stored.provider = "Custom";
    EXPECT_FALSE(stored_key_matches_endpoint(stored, "http://h/v1"));
    EXPECT_FALSE(stored_key_matches_endpoint(std::nullopt, "http://h/v1"));
}

}  // namespace
}  // namespace quinlet::player
