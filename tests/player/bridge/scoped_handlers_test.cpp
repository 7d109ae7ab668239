/*
 * Tests the bridge handlers that check the page's deployment scope before acting:
 * quinletPlayerManual and quinletPlayerAiTransport. The manual handler remembers the probed key
 * for the current page load. Open downloads are reset when page_load_generation changes, and a
 * result is dropped if the page reloaded during the call. The AI transport handler validates the
 * request id and key before probing and probes on each call that passes. It registers a start by
 * id, hands it to start_ai_transport, and cancels only when both id and key match. Each fixture
 * preloads page_reports so probes answer with a known key.
 */
#include <string>

#include "player/ai/running_ai_requests.hpp"
#include "player/bridge/scoped_handlers.hpp"
#include "player/core/bounded_api_key_store.hpp"
#include "tests/player/bridge/bridge_fixture.hpp"

namespace quinlet::player::testing {
namespace {

using model::JsonValue;

// Builds the manual handler's argument: the key the page claims, plus the operation object.
JsonValue manual(const std::string& key, JsonValue operation) {
    return JsonValue{{"currentKey", key}, {"operation", std::move(operation)}};
}

// Deployment keys of the manual are UUID texts.
const std::string k1 = "0f8c2d1e-1a2b-4c3d-8e9f-001122334455";
const std::string k2 = "1f8c2d1e-1a2b-4c3d-8e9f-001122334455";
// 64-character values for the begin operation's version and archiveSha256 fields.
const std::string version(64, 'a');
const std::string digest(64, 'b');

class ManualHandlerTest : public BridgeTest {
protected:
    // Probes answer k1, the key most calls claim.
    ManualHandlerTest() { page_reports(k1); }

    BridgeAnswer begin(const std::string& key = k1) {
        return call("quinletPlayerManual",
                    {manual(key, {{"action", "begin"}, {"version", version}, {"archiveSha256", digest}})});
    }
    BridgeAnswer append(const std::string& transfer, const std::string& key = k1) {
        return call("quinletPlayerManual",
                    {manual(key, {{"action", "append"}, {"transferId", transfer}, {"data", "AAAA"}})});
    }
};

TEST_F(ManualHandlerTest, ScopeIsProbedOncePerPageLoad) {
    auto begun = begin();
    ASSERT_TRUE(begun) << begun.error();
    // The transfer id returned by begin is what append refers to.
    const std::string transfer = (*begun)["transferId"].get<std::string>();
    EXPECT_EQ(probes(), 1u);

    // Same load, same key: no probe, and the open download survives (no reset).
    EXPECT_EQ(error_of(append(transfer)), "<value null>");
    EXPECT_EQ(probes(), 1u);

    // A page load: probed again, and the reset drops the open download.
    ++state->page_load_generation;
    // The bumped generation triggers a new probe and a reset that drops the transfer begun under
    // the old load.
    EXPECT_EQ(error_of(append(transfer)), "Unknown manual download");
    EXPECT_EQ(probes(), 2u);
    // The reset drops the download, but the manual-v1 directory under the test's data dir still
    // exists.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / "manual-v1"));
}

TEST_F(ManualHandlerTest, WrongKeyLeavesTheMemo) {
    ASSERT_TRUE(call("quinletPlayerManual", {manual(k1, {{"action", "status"}})}));
    // A claim that differs from the remembered key triggers a new probe, which answers k1, so the
    // call is refused.
    EXPECT_EQ(error_of(call("quinletPlayerManual", {manual(k2, {{"action", "status"}})})),
              "Manual project does not match the running app");
    EXPECT_EQ(probes(), 2u);
    // The remembered key is still k1, so a matching claim needs no probe.
    EXPECT_TRUE(call("quinletPlayerManual", {manual(k1, {{"action", "status"}})}));
    EXPECT_EQ(probes(), 2u);
}

TEST_F(ManualHandlerTest, RefusedOffTheAppPageBeforeAnyProbe) {
    page->set_url(std::string(origin) + "/pages/a/b");
    // Both handlers refuse before probing: the manual one with its own text, the AI one with the
    // shared not-runtime text.
    EXPECT_EQ(error_of(call("quinletPlayerManual", {manual(k1, {{"action", "status"}})})),
              "Manual cache is available only on the running app page");
    EXPECT_EQ(error_of(call("quinletPlayerAiTransport",
                            {JsonValue{{"action", "cancel"}, {"currentKey", k1}, {"requestId", "r1"}}})),
              not_runtime_page_text);
    EXPECT_EQ(probes(), 0u);
}

TEST_F(ManualHandlerTest, ResultIsDroppedWhenThePageChangedMeanwhile) {
    // The page reloads while its call is under way (after the call read the generation).
    page_reports(k1, std::nullopt, [this] { ++state->page_load_generation; });
    // The generation is bumped while the probe is evaluated, after the handler read it, so the
    // result is discarded.
    EXPECT_EQ(error_of(call("quinletPlayerManual", {manual(k1, {{"action", "status"}})})),
              "Runtime page changed during manual access");
}

TEST_F(ManualHandlerTest, ProbeFailureIsAnsweredAndLeavesNoMemo) {
    page_reports(std::nullopt, "Runtime deployment scope failed: 503");
    // The probe's error reaches the caller and nothing is remembered, so the next call probes
    // again, two probes in all.
    EXPECT_EQ(error_of(call("quinletPlayerManual", {manual(k1, {{"action", "status"}})})),
              "Player bridge request is invalid: Runtime deployment scope failed: 503");
    page_reports(k1);
    EXPECT_TRUE(call("quinletPlayerManual", {manual(k1, {{"action", "status"}})}));
    EXPECT_EQ(probes(), 2u);
}

class AiHandlerTest : public BridgeTest {
protected:
    AiHandlerTest() {
        // Probes answer deploy-1, the default key of ai().
        page_reports("deploy-1");
        configure_ai();
    }
    void configure_ai() {
        set_config([](model::PlayerConfig& c) {
            // A custom provider using OpenAI completions at loopback port 9.
            c.ai = model::PlayerModelConfig{.enabled = true,
                                            .provider = "custom",
                                            .endpoint = "http://127.0.0.1:9/v1",
                                            .api = model::PlayerAiApi::OpenaiCompletions,
                                            .model = {"m", false, {"text"}, 1000, 100}};
        });
    }
    BridgeAnswer ai(const std::string& action, const std::string& id, const std::string& key = "deploy-1",
                    std::optional<std::string> body = "{}") {
        JsonValue command{{"action", action}, {"currentKey", key}, {"requestId", id}};
        // The body is sent only when given, which lets a start omit it.
        if (body) command["body"] = *body;
        return call("quinletPlayerAiTransport", {command});
    }
    std::size_t started_count() {
        std::lock_guard lock(record_mutex);
        return started.size();
    }
};

TEST_F(AiHandlerTest, ScopeAndRequestIdChecks) {
    const std::string invalid = "Player AI transport scope or request id is invalid.";
    struct Case {
        std::string key;
        std::string id;
        std::string expected;
    };
    // Ids of up to 80 letters, digits or hyphens pass, uppercase included; 81 characters, empty,
    // underscore or non-ASCII ids fail, as do blank keys, all without a probe.
    const std::vector<Case> cases{
        {"deploy-1", std::string(80, 'a'), R"(<value {"cancelled":false}>)"},
        {"deploy-1", "0f8c2d1e-1A2B-4c3d-8e9f-001122334455", R"(<value {"cancelled":false}>)"},
        {"deploy-1", std::string(81, 'a'), invalid},
        {"deploy-1", "", invalid},
        {"deploy-1", "a_b", invalid},
        {"deploy-1", "caf\xc3\xa9", invalid},
        {" \t ", "r1", invalid},
        {"", "r1", invalid},
        // The key is compared untrimmed.
        {" deploy-1", "r1", "Player AI deployment scope does not match the runtime page."},
    };
    for (const auto& c : cases) {
        const auto before = probes();
        EXPECT_EQ(error_of(ai("cancel", c.id, c.key)), c.expected) << c.key << " / " << c.id;
        // A failed input check costs no probe; every other case costs exactly one.
        EXPECT_EQ(probes(), before + (c.expected == invalid ? 0u : 1u)) << c.key << " / " << c.id;
    }
}

TEST_F(AiHandlerTest, UnknownActionCostsAProbe) {
    // A wrong key is caught by the probe before the action is looked at; with the right key the
    // unknown action is refused after probing.
    EXPECT_EQ(error_of(ai("stop", "r1", "other")), "Player AI deployment scope does not match the runtime page.");
    EXPECT_EQ(error_of(ai("stop", "r1")), "Unsupported Player AI transport action: stop");
    EXPECT_EQ(probes(), 2u);
}

TEST_F(AiHandlerTest, StartRegistersAndHandsOverThenCancelMatchesIdAndKey) {
    // The raw API key the start should read and hand over.
    credentials->set_raw(platform::api_key_entry(), "sk-test");
    EXPECT_EQ(error_of(ai("start", "r1")), R"(<value {"accepted":true}>)");
    ASSERT_EQ(started_count(), 1u);
    platform::CancellationToken token;
    {
        std::lock_guard lock(record_mutex);
        EXPECT_EQ(started[0].request_id, "r1");
        EXPECT_EQ(started[0].body, "{}");
        EXPECT_EQ(started[0].api_key, std::optional<std::string>("sk-test"));
        EXPECT_EQ(started[0].config.model.id, "m");
        EXPECT_EQ(started[0].webview, page);
        // Kept so that cancellation can be observed later.
        token = started[0].token;
    }

    // A running id cannot be started again, and the first request stays uncancelled.
    EXPECT_EQ(error_of(ai("start", "r1")), "Player AI request failed: Player AI request id is already running");
    EXPECT_EQ(started_count(), 1u);
    EXPECT_FALSE(token.is_cancelled());

    page_reports("deploy-2");
    // Under a different page key the cancel matches nothing and the request keeps running.
    EXPECT_EQ(error_of(ai("cancel", "r1", "deploy-2")), R"(<value {"cancelled":false}>)");
    page_reports("deploy-1");
    // Matching id and key cancel the token and remove the entry, so a repeated cancel finds
    // nothing.
    EXPECT_EQ(error_of(ai("cancel", "r1")), R"(<value {"cancelled":true}>)");
    EXPECT_TRUE(token.is_cancelled());
    EXPECT_EQ(error_of(ai("cancel", "r1")), R"(<value {"cancelled":false}>)");
}

TEST_F(AiHandlerTest, StartRefusals) {
    set_config([](model::PlayerConfig& c) { c.ai->enabled = false; });
    credentials->set_raw(platform::api_key_entry(), "sk-test");
    EXPECT_EQ(error_of(ai("start", "r1")), "Player AI is not configured.");

    set_config([](model::PlayerConfig& c) { c.ai->enabled = true; });
    // With AI enabled again, omitting the body is the next refusal.
    EXPECT_EQ(error_of(ai("start", "r1", "deploy-1", std::nullopt)), "Player AI start request is missing a body.");

    credentials->fail_read("no bus");
    // The store's failure message is passed on with a prefix.
    EXPECT_EQ(error_of(ai("start", "r1")), "Player secure credential storage is unavailable: no bus");
    EXPECT_EQ(started_count(), 0u);

    // Nothing was registered by the refusals.
    credentials->fail_read(std::nullopt);
    // An empty stored key does not stop a start.
    credentials->set_raw(platform::api_key_entry(), "");
    EXPECT_EQ(error_of(ai("start", "r1")), R"(<value {"accepted":true}>)");
}

TEST_F(AiHandlerTest, StartWaitsForTheUsersAnswerToTheKeyringsUnlockPrompt) {
    credentials->set_raw(platform::api_key_entry(), "sk-test");
    // Reads on the gated store block until open() is called.
    auto gated =
        std::make_shared<platform::GatedCredentialStore>(credentials, platform::GatedCredentialStore::Gate::Reads);
    // Reads through this store give up after 20 ms, yet the start waits past that limit for the
    // gated read.
    auto store =
        std::make_shared<BoundedReadApiKeyStore>(platform::make_api_key_store(gated), std::chrono::milliseconds(20));
    start_state(store);
    configure_ai();

    auto start =
        call_async("quinletPlayerAiTransport",
                   {JsonValue{{"action", "start"}, {"currentKey", "deploy-1"}, {"requestId", "r1"}, {"body", "{}"}}});
    ASSERT_TRUE(gated->wait_for_caller());
    EXPECT_FALSE(store->read_api_key().has_value()) << "a read within the limit gives up meanwhile";
    // The start is still waiting on the gated read.
    EXPECT_EQ(start.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    gated->open();
    EXPECT_EQ(error_of(start.get()), R"(<value {"accepted":true}>)");
    std::lock_guard lock(record_mutex);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].api_key, std::optional<std::string>("sk-test"));
}

TEST_F(AiHandlerTest, StartRunsTheTransportTaskWhichReportsToThePage) {
    // With the hook cleared, the handler runs the real transport task.
    services->start_ai_transport = nullptr;
    // The discard port on loopback: the model request fails to connect.
    EXPECT_EQ(error_of(ai("start", "r1", "deploy-1", R"({"messages":[{"role":"user","content":"hi"}]})")),
              R"(<value {"accepted":true}>)");
    // Waits for a page evaluation naming the transport event and this request id, sent when the
    // model request fails.
    EXPECT_TRUE(eventually([&] {
        for (const auto& script : page->evaluations())
            if (script.find("quinletPlayerAiTransportEvent") != std::string::npos &&
                script.find("\"r1\"") != std::string::npos)
                return true;
        return false;
    }));
    // The task removes its own entry when it ends.
    EXPECT_TRUE(eventually([&] {
        return platform::block_on(runtime, [](PlayerState& s) -> platform::Task<bool> {
            auto running = co_await s.running_ai_requests.lock();
            co_return running->empty();
        }(*state));
    }));
}

TEST(RequestId, Characters) {
    // Only ASCII letters, digits and hyphen are accepted here, and the empty string passes this
    // check.
    EXPECT_TRUE(is_valid_request_id(""));
    EXPECT_TRUE(is_valid_request_id("AZaz09-"));
    for (const char* bad : {"a b", "a.b", "a/b", "a_b", "\xc3\xa9", "a\n"})
        EXPECT_FALSE(is_valid_request_id(bad)) << bad;
}

}  // namespace
}  // namespace quinlet::player::testing
