// Every record that is read is written from the same table: what a record writes reads back as
// the same record, and every key it writes is one its reader takes (take any one away, at any
// depth, and the read fails or gives another record). Samples set every optional member, so a
// key the reader takes but the writer left out would read back as another record.
#include <gtest/gtest.h>

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "model/bridge_records.hpp"
#include "model/config_records.hpp"
#include "model/json_reader.hpp"
#include "model/json_value.hpp"
#include "model/json_writer.hpp"
#include "model/manual_commands.hpp"
#include "model/manual_records.hpp"
#include "model/settings_requests.hpp"

namespace quinlet::model {
namespace {

template <class R>
using ReadValue = std::function<std::expected<R, std::string>(const JsonValue&)>;

// Records read from text are given the value's text; the reader takes keys in any order.
template <class R>
ReadValue<R> through_text() {
    return [](const JsonValue& v) { return R::from_json(json_value_text(v)); };
}
template <class R>
ReadValue<R> from_value() {
    return [](const JsonValue& v) { return R::from_value(v); };
}

// Calls `visit` with each object of `value` and each of its keys, depth first.
void each_key(JsonValue& value, const std::function<void(JsonValue& object, const std::string& key)>& visit) {
    if (value.is_object()) {
        std::vector<std::string> keys;
        for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
        for (const auto& key : keys) {
            visit(value, key);
            each_key(value[key], visit);
        }
    } else if (value.is_array()) {
        for (auto& item : value) each_key(item, visit);
    }
}

template <class R>
void expect_round_trip(const std::vector<R>& samples, std::string (R::*write)() const, const ReadValue<R>& read) {
    for (const R& sample : samples) {
        const std::string text = (sample.*write)();
        auto written = parse_json_value(text);
        ASSERT_TRUE(written) << text;
        auto back = read(*written);
        ASSERT_TRUE(back) << text << ": " << back.error();
        EXPECT_EQ(*back, sample) << text;
        EXPECT_EQ(((*back).*write)(), text);

        JsonValue whole = *written;
        each_key(whole, [&](JsonValue& object, const std::string& key) {
            // An absent optional member is written as null and read back from null or from nothing.
            if (object[key].is_null()) return;
            JsonValue taken = std::move(object[key]);
            object.erase(key);
            auto without = read(whole);
            EXPECT_TRUE(!without || !(*without == sample)) << "`" << key << "` is written but not read: " << text;
            object[key] = std::move(taken);
        });
    }
}

PlayerConfig full_config() {
    PlayerConfig config;
    config.runtime_origin = "https://rig.local:8443";
    config.runtime_identity = RuntimeIdentity{*parse_uuid("0123abcd-89ab-cdef-0123-456789abcdef"), "Rig \"1\""};
    config.language = PlayerLanguage::Zh;
    config.theme = PlayerTheme::Dark;
    config.ai = PlayerModelConfig{
        true, "custom", "https://models.example/v1", PlayerAiApi::OpenaiCompletions, {"m", true, {"text"}, 1, 2}};
    return config;
}

TEST(RecordRoundTrip, ConfigurationRecords) {
    expect_round_trip<PlayerConfig>({PlayerConfig::defaults(), full_config()}, &PlayerConfig::to_json_text,
                                    through_text<PlayerConfig>());
    expect_round_trip<PlayerConfig>({full_config()}, &PlayerConfig::to_file_text, through_text<PlayerConfig>());
    expect_round_trip<RuntimeIdentity>({*full_config().runtime_identity}, &RuntimeIdentity::to_json_text,
                                       through_text<RuntimeIdentity>());
    expect_round_trip<Index>({{"v1", "ab", {}}, {"v2", "cd", {{"a.md", 1}, {"b/c.pdf", 18446744073709551615ull}}}},
                             &Index::to_json_bytes, through_text<Index>());
}

TEST(RecordRoundTrip, SettingsRequests) {
    using R = SavePlayerSettingsRequest;
    expect_round_trip<R>({{R::Display{PlayerLanguage::En, PlayerTheme::Light}},
                          {R::Device{"https://rig.local:8443"}},
                          {R::Assistant{full_config().ai, {ApiKeyUpdate::Replace{"sk-1"}}}},
                          {R::Assistant{std::nullopt, {ApiKeyUpdate::Keep{}}}},
                          {R::Assistant{std::nullopt, {ApiKeyUpdate::Clear{}}}}},
                         &R::to_json_text, from_value<R>());
    expect_round_trip<DiscoverModelsRequest>({{"https://models.example/v1", "sk-1", true}},
                                             &DiscoverModelsRequest::to_json_text, from_value<DiscoverModelsRequest>());
}

TEST(RecordRoundTrip, BridgeArguments) {
    expect_round_trip<LoadFailureReport>({{"https://rig/x", "boom"}}, &LoadFailureReport::to_json_text,
                                         from_value<LoadFailureReport>());
    expect_round_trip<NavigationErrorReport>({{404, "https://rig/x"}}, &NavigationErrorReport::to_json_text,
                                             from_value<NavigationErrorReport>());
    expect_round_trip<PlayerScopeReport>({{"v", "k", "e"}}, &PlayerScopeReport::to_json_text,
                                         from_value<PlayerScopeReport>());
    expect_round_trip<PlayerAiTransportCommand>({{"start", "k", "r", "{}"}}, &PlayerAiTransportCommand::to_json_text,
                                                from_value<PlayerAiTransportCommand>());
}

TEST(RecordRoundTrip, ManualCommands) {
    using O = Operation;
    const std::vector<Operation> operations = {
        {O::Status{}},    {O::Begin{"1", "ab"}},    {O::Append{"t", "QUJD"}},     {O::Commit{"t"}},
        {O::Cancel{"t"}}, {O::File{"1", "a/b.md"}}, {O::Read{"1", "a", 1, 2, 3}}, {O::Search{"1", "q", 4, 5}},
    };
    expect_round_trip<Operation>(operations, &Operation::to_json_text, from_value<Operation>());
    std::vector<Command> commands;
    for (const auto& operation : operations) commands.push_back({"K", operation});
    expect_round_trip<Command>(commands, &Command::to_json_text, from_value<Command>());
}

// Records answered as values are written from the same table as their text.
TEST(RecordRoundTrip, ValueAndTextAgree) {
    const RuntimeIdentity identity = *full_config().runtime_identity;
    EXPECT_EQ(identity.to_json(), *parse_json_value(identity.to_json_text()));
    const Index index{"v", "s", {{"a", 1}, {"b", 2}}};
    EXPECT_EQ(index.to_json(), *parse_json_value(index.to_json_bytes()));
}

}  // namespace
}  // namespace quinlet::model
