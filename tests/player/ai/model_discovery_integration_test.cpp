/*
 * Runs model discovery end to end against one fake HTTP model endpoint shared by the whole suite.
 * The tests check the answer text, which API key is sent, when the credential store is read, and
 * the exact failure texts. Each test goes through discover(), which builds a request and blocks on
 * the fixture's runtime. The services handed to discovery read the fixture's stored settings and
 * key store through lambdas, so a test changes behaviour by reassigning those members before
 * calling; last_authorization() reads back the newest request the fake recorded.
 */
#include <gtest/gtest.h>

#include "fake_model_endpoint.hpp"
#include "model/json_reader.hpp"
#include "model/json_value.hpp"
#include "platform/credentials/credential_record.hpp"
#include "platform/credentials/fake_credential_store.hpp"
#include "player/ai/model_discovery.hpp"

namespace quinlet::player {
namespace {

// Returns the error text of a failed answer, or fallback when discovery succeeded, so an
// unexpected success shows up as a plain mismatch in the comparisons.
std::string error_or(const std::expected<std::string, std::string>& answer, std::string fallback) {
    return answer ? fallback : answer.error();
}

using namespace std::chrono_literals;
using model::JsonValue;
using testing::FakeModelEndpoint;

class ModelDiscovery : public ::testing::Test {
protected:
    // One fake endpoint serves every test in the suite; individual tests steer it through the text
    // they pass to endpoint().
    static void SetUpTestSuite() { endpoint_ = new FakeModelEndpoint(); }
    static void TearDownTestSuite() {
        delete endpoint_;
        endpoint_ = nullptr;
    }

    // The lambdas capture this, so the stored settings and the key store are looked up when
    // discovery asks for them, not when the services are built.
    ModelDiscoveryServices services() {
        ModelDiscoveryServices s{
            client_,  [this] { return stored_; }, [this] { return read_stored_api_key(store_handle_); }, head_, body_,
            &runtime_};
        return s;
    }

    // use_stored lets discovery fall back to the stored key. The typed key is passed as given, so
    // its trimming is done and tested inside discovery.
    std::expected<std::string, std::string> discover(std::string endpoint, std::optional<std::string> key,
                                                     bool use_stored = false) {
        model::DiscoverModelsRequest request{std::move(endpoint), std::move(key), use_stored};
        return platform::block_on(runtime_, discover_player_models(services(), std::move(request)));
    }

    // Takes the last recorded request, so it must be called right after the discovery under test.
    // Headers come as name/value pairs, and any accept header must ask for JSON. Returns nullopt
    // when no authorization header was sent.
    std::optional<std::string> last_authorization() {
        auto body = endpoint_->recorded_requests(runtime_, client_);
        auto all = *model::parse_json_value(body);
        for (const auto& h : all.back()["headers"]) {
            if (h[0] == "accept") {
                EXPECT_EQ(h[1], "application/json");
            }
            if (h[0] == "authorization") return h[1].get<std::string>();
        }
        return std::nullopt;
    }

    // Writes the raw secret straight into the fake store under the API key entry, as an earlier
    // save would have left it.
    void store_key(const std::string& key) { fake_->set_raw(platform::api_key_entry(), key); }

    static FakeModelEndpoint* endpoint_;
    platform::Runtime runtime_{2, 1};
    platform::HttpClient client_ = *platform::request_client_build();
    std::shared_ptr<platform::FakeCredentialStore> fake_ = std::make_shared<platform::FakeCredentialStore>();
    // Held as an expected so a test can replace it with a failure and see how discovery reports a
    // store that cannot be opened.
    std::expected<std::shared_ptr<platform::ApiKeyStore>, PlayerError> store_handle_ =
        platform::make_api_key_store(fake_);
    std::optional<model::PlayerModelConfig> stored_;
    // Header and body time limits; FailureTexts lowers both so its stall cases fail quickly.
    std::chrono::milliseconds head_ = 15s, body_ = 15s;
};

FakeModelEndpoint* ModelDiscovery::endpoint_ = nullptr;

TEST_F(ModelDiscovery, AnswersTheListInRecordOrder) {
    // The trailing slash is accepted, and the models come back as compact JSON in the order the
    // fake lists them.
    auto answer = discover(endpoint_->endpoint() + "/", std::string("sk-typed"));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(
        *answer,
        R"([{"id":"fake-large","reasoning":true,"input":["text","image"],"contextWindow":200000,"maxTokens":32000},)"
        R"({"id":"fake-small","reasoning":false,"input":["text"],"contextWindow":128000,"maxTokens":16384}])");
    EXPECT_EQ(last_authorization(), "Bearer sk-typed");
}

// A typed key is trimmed and wins without reading the store, and a blank typed key means no
// header. The stored key is used only when the stored settings name the same provider, compared
// case-sensitively, and the same endpoint after normalisation. So "/" still matches but "/other"
// does not, and a mismatch or missing settings is refused before the store is read.
TEST_F(ModelDiscovery, KeyChoice) {
    model::PlayerModelConfig custom;
    custom.provider = "custom";
    custom.endpoint = endpoint_->endpoint();
    struct Case {
        const char* name;
        std::optional<std::string> typed;
        bool use_stored;
        std::optional<model::PlayerModelConfig> stored;
        std::optional<std::string> stored_key;
        std::string endpoint_suffix;
        std::optional<std::string> authorization;  // sent header, when the request goes
        std::optional<std::string> error;
        int store_reads;
    };
    auto other = custom;
    other.provider = "Custom";
    const std::vector<Case> cases{
        {"typed_key_trimmed", " sk-a \t", true, custom, "sk-stored", "", "Bearer sk-a", {}, 0},
        {"blank_typed_key_means_none", "   ", true, custom, "sk-stored", "", std::nullopt, {}, 0},
        {"no_key_at_all", std::nullopt, false, custom, "sk-stored", "", std::nullopt, {}, 0},
        {"stored_key_lent_to_its_endpoint", std::nullopt, true, custom, "sk-stored", "/", "Bearer sk-stored", {}, 1},
        {"stored_but_none_kept", std::nullopt, true, custom, std::nullopt, "", std::nullopt, {}, 1},
        {"other_provider",
         std::nullopt,
         true,
         other,
         "sk-stored",
         "",
         {},
         "Stored API key does not belong to this service.",
         0},
        {"other_endpoint",
         std::nullopt,
         true,
         custom,
         "sk-stored",
         "/other",
         {},
         "Stored API key does not belong to this service.",
         0},
        {"no_stored_settings",
         std::nullopt,
         true,
         std::nullopt,
         "sk-stored",
         "",
         {},
         "Stored API key does not belong to this service.",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fake store per row keeps the read count, checked at the end of the row, from
        // adding up across rows.
        fake_ = std::make_shared<platform::FakeCredentialStore>();
        store_handle_ = platform::make_api_key_store(fake_);
        if (c.stored_key) store_key(*c.stored_key);
        stored_ = c.stored;
        // The typed key, the stored-key flag and the endpoint suffix vary per row; stored_ was set
        // just above and is read during this call.
        auto answer = discover(endpoint_->endpoint() + c.endpoint_suffix, c.typed, c.use_stored);
        if (c.error) {
            EXPECT_EQ(error_or(answer, ""), *c.error);
        } else {
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(last_authorization(), c.authorization);
        }
        EXPECT_EQ(fake_->calls().read, c.store_reads);
    }
}

// A store that cannot be opened yields its own text under the storage prefix. A failed read also
// yields the storage prefix, followed by whatever detail the store reported.
TEST_F(ModelDiscovery, CredentialStoreFailures) {
    model::PlayerModelConfig custom;
    custom.provider = "custom";
    custom.endpoint = endpoint_->endpoint();
    stored_ = custom;
    store_handle_ = std::unexpected(PlayerError::credential_storage("no secret service"));
    EXPECT_EQ(error_or(discover(endpoint_->endpoint(), std::nullopt, true), ""),
              "Player secure credential storage is unavailable: no secret service");
    store_handle_ = platform::make_api_key_store(fake_);
    fake_->fail_read("locked");
    auto answer = discover(endpoint_->endpoint(), std::nullopt, true);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("Player secure credential storage is unavailable: ")) << answer.error();
}

TEST_F(ModelDiscovery, FailureTexts) {
    // Shortened limits so the stalls below exceed them well within a test run.
    head_ = 300ms;
    body_ = 300ms;
    struct Case {
        std::string endpoint;
        std::string error;
    };
    // A 404 or a 301 is reported with its status. An empty 204 body and a cut-off JSON body fail
    // as decoding errors, while "data" that is not a list, or a list whose only id is blank, is a
    // config error. A stalled header hits the 300 ms discovery limit, and a body that stalls after
    // its first piece hits the response limit. A query in the endpoint is refused with the
    // endpoint check's own text.
    const auto& e = *endpoint_;
    const std::vector<Case> cases{
        {e.endpoint("status=404"), "Model endpoint returned HTTP 404."},
        {e.endpoint("status=301"), "Model endpoint returned HTTP 301."},
        {e.endpoint("status=204," + testing::raw_pieces({""})),
         "Player network request failed: error decoding response body"},
        {e.endpoint("body=" + testing::b64url("{\"data\":")),
         "Player network request failed: error decoding response body"},
        {e.endpoint("body=" + testing::b64url("{\"data\":{}}")),
         "Player configuration is invalid: invalid OpenAI-compatible model response"},
        {e.endpoint("body=" + testing::b64url("{\"data\":[{\"id\":\" \"}]}")),
         "Player configuration is invalid: model response does not contain a usable model"},
        {e.endpoint("stall_head=2000"), "Model discovery timed out after 300 ms."},
        {e.endpoint(testing::raw_pieces({"{\"data\":", "[]}"}) + ",stall_after=1"),
         "Model response timed out after 300 ms."},
        {e.endpoint() + "?x=1",
         "Player configuration is invalid: model endpoint must not contain credentials, query, or fragment"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_or(discover(c.endpoint, std::nullopt), "(answered)"), c.error) << c.endpoint;
}

}  // namespace
}  // namespace quinlet::player
