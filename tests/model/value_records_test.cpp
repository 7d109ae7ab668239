// Records read from JSON values: settings requests, bridge arguments, manual commands.
#include <gtest/gtest.h>

#include <string>

#include "model/bridge_records.hpp"
#include "model/json_reader.hpp"
#include "model/json_value.hpp"
#include "model/manual_commands.hpp"
#include "model/settings_requests.hpp"

namespace quinlet::model {
namespace {

// Parses the text and, on a parse failure, records a non-fatal test failure but still returns a
// default-constructed JsonValue, so the reader under test runs and its own result is checked too.
JsonValue value(const std::string& text) {
    auto v = parse_json_value(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : JsonValue();
}

// "" on success, else the error text.
template <class R>
std::string error_of(const std::string& text) {
    // Success maps to the empty string, so a case that should have failed shows up as a mismatch
    // against its expected text; no expected error in the tables below is empty.
    auto r = R::from_value(value(text));
    return r ? "" : r.error();
}

// One input in JSON text and the exact error text the reader must give for it; the whole message
// is compared, so any change in reader wording must be made here as well.
struct FaultCase {
    std::string input;
    std::string error;
};

// The request is a variant chosen by its "section" tag and can be read as an object with keys in
// any order or as an array whose first element is the tag and whose other elements are the members
// in order.
TEST(SavePlayerSettingsRequestReading, Sections) {
    using R = SavePlayerSettingsRequest;
    // "theme" comes before "section" here, so the reader must not require the tag to be the first
    // key.
    auto display = R::from_value(value(R"({"theme":"dark","section":"display","language":"en"})"));
    ASSERT_TRUE(display);
    EXPECT_EQ(display->section, R::Section(R::Display{PlayerLanguage::En, PlayerTheme::Dark}));

    // Keep has no members, yet the extra "value" key next to it is accepted, and the absent "ai"
    // reads back as an empty optional.
    auto assistant = R::from_value(value(R"({"section":"assistant","apiKeyUpdate":{"action":"keep","value":"x"}})"));
    ASSERT_TRUE(assistant);
    const auto& a = std::get<R::Assistant>(assistant->section);
    EXPECT_FALSE(a.ai);
    EXPECT_TRUE(std::holds_alternative<ApiKeyUpdate::Keep>(a.api_key_update.action));

    // An integer action picks the variant by index in the order keep, replace, clear, so 1 selects
    // Replace and its "value" is then required.
    auto replace = R::from_value(value(R"({"section":"assistant","apiKeyUpdate":{"action":1,"value":"k"}})"));
    ASSERT_TRUE(replace);
    EXPECT_EQ(std::get<ApiKeyUpdate::Replace>(std::get<R::Assistant>(replace->section).api_key_update.action).value,
              "k");

    auto device = R::from_value(value(R"(["device","https://x"])"));
    ASSERT_TRUE(device);
    EXPECT_EQ(std::get<R::Device>(device->section).runtime_origin, "https://x");

    // Array form for the assistant section: the tag, then the ai object, then apiKeyUpdate as the
    // array ["clear"]. Inside ai, the api is given as a single-key map whose value is empty, and
    // the model object's unknown "extra" key is ignored.
    auto with_model = R::from_value(value(
        R"(["assistant",{"enabled":true,"provider":"p","endpoint":"e","api":{"openai-responses":{}},"model":{"id":"m","reasoning":false,"input":["text"],"contextWindow":1,"maxTokens":2,"extra":0}},["clear"]])"));
    ASSERT_TRUE(with_model) << with_model.error();
    EXPECT_EQ(std::get<R::Assistant>(with_model->section).ai->model.id, "m");

    // Unknown keys are rejected in the display and device sections, and tag names are
    // case-sensitive. An enum member may be a string or a map with exactly one key whose value is
    // a unit. In array forms the counts leave out the tag: ["display","en","dark",1] has three
    // members after the tag against the two expected, while too few members gives the "struct
    // variant ... with N elements" wording. A bare string or null is reported against the whole
    // tagged request.
    const FaultCase faults[] = {
        {R"({"section":"display","language":"en","theme":"dark","extra":1})",
         "unknown field `extra`, expected `language` or `theme`"},
        {R"({"section":"device","runtimeOrigin":null})", "invalid type: null, expected a string"},
        {R"({"section":"device","runtimeOrigin":"o","x":1})", "unknown field `x`, expected `runtimeOrigin`"},
        {R"({"section":"Display"})", "unknown variant `Display`, expected one of `display`, `device`, `assistant`"},
        {R"({"section":0})", "invalid type: integer `0`, expected variant identifier"},
        {R"({"section":null})", "invalid type: null, expected variant identifier"},
        {R"({"language":"xx"})", "missing field `section`"},
        // The tag's fault comes before any member's.
        {R"({"language":"xx","section":"nope"})",
         "unknown variant `nope`, expected one of `display`, `device`, `assistant`"},
        {R"({"section":"display"})", "missing field `language`"},
        {R"({"section":"display","language":"xx","theme":"dark"})",
         "unknown variant `xx`, expected one of `system`, `zh`, `en`"},
        {R"({"section":"display","language":{},"theme":"dark"})", "invalid value: map, expected map with a single key"},
        {R"({"section":"display","language":{"en":1},"theme":"dark"})", "invalid type: integer `1`, expected unit"},
        {R"({"section":"display","language":7,"theme":"dark"})", "invalid type: integer `7`, expected string or map"},
        {R"({"section":"assistant","ai":null})", "missing field `apiKeyUpdate`"},
        {R"({"section":"assistant","apiKeyUpdate":null})",
         "invalid type: null, expected internally tagged enum ApiKeyUpdate"},
        {R"({"section":"assistant","apiKeyUpdate":{"action":"replace"}})", "missing field `value`"},
        {R"({"section":"assistant","apiKeyUpdate":{"action":3,"value":"k"}})",
         "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {R"({"section":"assistant","apiKeyUpdate":{"action":"Keep"}})",
         "unknown variant `Keep`, expected one of `keep`, `replace`, `clear`"},
        {R"({"section":"assistant","apiKeyUpdate":{"action":-1}})",
         "invalid type: integer `-1`, expected variant identifier"},
        {R"({"section":"assistant","apiKeyUpdate":{}})", "missing field `action`"},
        {R"({"section":"assistant","ai":{"enabled":true},"apiKeyUpdate":{"action":"keep"}})",
         "missing field `provider`"},
        {R"([])", "missing field `section`"},
        {R"(["display","en"])",
         "invalid length 1, expected struct variant SavePlayerSettingsRequest::Display with 2 elements"},
        {R"(["display","en","dark",1])", "invalid length 3, expected 2 elements in sequence"},
        {R"(["device","o",1])", "invalid length 2, expected 1 element in sequence"},
        {R"(["assistant",null,["keep",1]])", "invalid length 1, expected 0 elements in sequence"},
        {R"(["assistant",null,["replace"]])",
         "invalid length 0, expected struct variant ApiKeyUpdate::Replace with 1 element"},
        {R"(["assistant",null,["replace","k","z"]])", "invalid length 2, expected 1 element in sequence"},
        {R"("display")", "invalid type: string \"display\", expected internally tagged enum SavePlayerSettingsRequest"},
        {R"(null)", "invalid type: null, expected internally tagged enum SavePlayerSettingsRequest"},
    };
    // Each case is checked on its own with a non-fatal check, and the input is printed so a
    // mismatch names the case that produced it.
    for (const auto& c : faults) EXPECT_EQ(error_of<R>(c.input), c.error) << c.input;
}

// from_command_arg looks for the request under the "request" key of the command's argument object;
// an argument that is not an object, such as [1], is reported as that key being missing.
TEST(SavePlayerSettingsRequestReading, CommandArgument) {
    using R = SavePlayerSettingsRequest;
    auto ok = R::from_command_arg(value(R"({"request":{"section":"display","language":"en","theme":"dark"}})"));
    EXPECT_TRUE(ok);
    // Every failure from from_command_arg starts with this lead, which names the argument and the
    // command. A fault inside the request keeps its own text after the lead, as the case at the
    // "extra" field shows.
    const std::string lead = "invalid args `request` for command `save_player_settings`: ";
    EXPECT_EQ(R::from_command_arg(value(R"({})")).error(),
              lead + "command save_player_settings missing required key request");
    EXPECT_EQ(R::from_command_arg(value("[1]")).error(),
              lead + "command save_player_settings missing required key request");
    // With true as the second argument, the call fails with the bytes-payload message even though
    // the argument is an empty object.
    EXPECT_EQ(
        R::from_command_arg(value("{}"), true).error(),
        lead + "command save_player_settings expected a value for key request but the IPC call used a bytes payload");
    EXPECT_EQ(
        R::from_command_arg(value(R"({"request":{"section":"display","language":"en","theme":"dark","extra":1}})"))
            .error(),
        lead + "unknown field `extra`, expected `language` or `theme`");
    // The discover request uses the same wrapper, with its own command name in both places.
    EXPECT_EQ(DiscoverModelsRequest::from_command_arg(value("{}")).error(),
              "invalid args `request` for command `discover_player_models`: command discover_player_models missing "
              "required key request");
}

// Unlike the settings sections, this record ignores unknown keys such as "other". A missing
// "apiKey" reads as nullopt, and so does a null in the second array position.
TEST(DiscoverModelsRequestReading, Forms) {
    using R = DiscoverModelsRequest;
    auto plain = R::from_value(value(R"({"endpoint":"e","useStoredApiKey":false,"other":[1]})"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, (R{"e", std::nullopt, false}));
    auto array = R::from_value(value(R"(["e",null,true])"));
    ASSERT_TRUE(array);
    EXPECT_EQ(*array, (R{"e", std::nullopt, true}));
    // An empty string key is kept as a present value and not turned into nullopt, so "no key
    // given" and "empty key" stay distinct.
    auto key = R::from_value(value(R"({"endpoint":"e","apiKey":"","useStoredApiKey":true})"));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->api_key, std::optional<std::string>(""));

    // With several members missing, the first one in member order is reported, so {} names
    // `endpoint`. A struct array that is too short states the expected count, while one that is
    // too long uses the "fewer elements in array" wording rather than the variant wording.
    const FaultCase faults[] = {
        {R"({"useStoredApiKey":false})", "missing field `endpoint`"},
        {R"({"endpoint":"e"})", "missing field `useStoredApiKey`"},
        {R"({})", "missing field `endpoint`"},
        {R"({"endpoint":"e","apiKey":1,"useStoredApiKey":true})", "invalid type: integer `1`, expected a string"},
        {R"({"endpoint":"e","useStoredApiKey":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"(["e",null])", "invalid length 2, expected struct DiscoverModelsRequest with 3 elements"},
        {R"(["e",null,true,4])", "invalid length 4, expected fewer elements in array"},
        {R"(3.5)", "invalid type: floating point `3.5`, expected struct DiscoverModelsRequest"},
    };
    for (const auto& c : faults) EXPECT_EQ(error_of<R>(c.input), c.error) << c.input;
}

// Unknown keys are ignored in these bridge records, for example "x" here and "stack" in the load
// report. The array form lists members in member order, so status comes before url.
TEST(BridgeArgumentReading, Records) {
    auto nav = NavigationErrorReport::from_value(value(R"({"url":"u","status":404,"x":{}})"));
    ASSERT_TRUE(nav);
    EXPECT_EQ(*nav, (NavigationErrorReport{404, "u"}));
    auto nav200 = NavigationErrorReport::from_value(value(R"([200,"u"])"));
    ASSERT_TRUE(nav200);
    EXPECT_EQ(nav200->status, 200);

    // A missing optional string and a null in its array position both read back as nullopt.
    auto scope = PlayerScopeReport::from_value(value(R"({"validationId":"v","error":"e"})"));
    ASSERT_TRUE(scope);
    EXPECT_EQ(*scope, (PlayerScopeReport{"v", std::nullopt, "e"}));
    auto scope_array = PlayerScopeReport::from_value(value(R"(["v","k",null])"));
    ASSERT_TRUE(scope_array);
    EXPECT_EQ(*scope_array, (PlayerScopeReport{"v", "k", std::nullopt}));

    // The body is optional, so a cancel without a "body" key reads with an empty body.
    auto cancel =
        PlayerAiTransportCommand::from_value(value(R"({"action":"cancel","currentKey":"k","requestId":"r"})"));
    ASSERT_TRUE(cancel);
    EXPECT_FALSE(cancel->body);
    auto load = LoadFailureReport::from_value(value(R"({"url":"u","message":"m","stack":"s"})"));
    ASSERT_TRUE(load);
    EXPECT_EQ(*load, (LoadFailureReport{"u", "m"}));

    // Values built in code may carry signed numbers.
    JsonValue built = {{"status", 404}, {"url", "u"}};
    EXPECT_EQ(NavigationErrorReport::from_value(built)->status, 404);

    // Status must be an integer from 0 to 65535. 70000 and -4 are out of range and count as
    // invalid values. 404.0 is rejected as a floating-point type even though it is whole, and
    // "404" is rejected as a string.
    const FaultCase faults[] = {
        {R"({"status":70000,"url":"u"})", "invalid value: integer `70000`, expected u16"},
        {R"({"status":-4,"url":"u"})", "invalid value: integer `-4`, expected u16"},
        {R"({"status":404.0,"url":"u"})", "invalid type: floating point `404.0`, expected u16"},
        {R"({"status":"404","url":"u"})", "invalid type: string \"404\", expected u16"},
        {R"({"url":"u"})", "missing field `status`"},
        {R"({"status":404})", "missing field `url`"},
        {R"([404])", "invalid length 1, expected struct NavigationErrorReport with 2 elements"},
    };
    for (const auto& c : faults) EXPECT_EQ(error_of<NavigationErrorReport>(c.input), c.error) << c.input;

    // An optional member may be absent, but when present it must have its own type, so false in
    // currentKey fails instead of being read as absent.
    EXPECT_EQ(error_of<PlayerScopeReport>(R"({"currentKey":"k"})"), "missing field `validationId`");
    EXPECT_EQ(error_of<PlayerScopeReport>(R"({"validationId":"v","currentKey":false})"),
              "invalid type: boolean `false`, expected a string");
    EXPECT_EQ(error_of<PlayerScopeReport>("null"), "invalid type: null, expected struct PlayerScopeReport");
    // The array form needs all four positions, action, currentKey, requestId and body, so the
    // optional body must appear, for example as null; three elements are too few and five are too
    // many.
    EXPECT_EQ(error_of<PlayerAiTransportCommand>(R"(["cancel","k","r"])"),
              "invalid length 3, expected struct PlayerAiTransportCommand with 4 elements");
    EXPECT_EQ(error_of<PlayerAiTransportCommand>(R"(["cancel","k","r",null,1])"),
              "invalid length 5, expected fewer elements in array");
    EXPECT_EQ(error_of<PlayerAiTransportCommand>(R"({"body":"b"})"), "missing field `action`");
    EXPECT_EQ(error_of<PlayerAiTransportCommand>(R"({"action":"a","requestId":"r"})"), "missing field `currentKey`");
    EXPECT_EQ(error_of<LoadFailureReport>(R"({"message":"m"})"), "missing field `url`");
}

// The three forms read to the same command: an object whose operation is an object, an object
// whose operation is an array, and an array of [currentKey, operation].
TEST(CommandReading, Forms) {
    auto status = Command::from_value(value(R"({"currentKey":"K","operation":{"action":"status"}})"));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->current_key, "K");
    EXPECT_TRUE(std::holds_alternative<Operation::Status>(status->operation.action));
    EXPECT_EQ(*Command::from_value(value(R"({"currentKey":"K","operation":["status"]})")), *status);
    EXPECT_EQ(*Command::from_value(value(R"(["K",["status"]])")), *status);

    // Keys are in any order, with the action tag after path, and the missing page reads as
    // nullopt.
    auto read = Command::from_value(value(
        R"({"currentKey":"K","operation":{"path":"a.md","action":"read","version":"V","startLine":1,"lineCount":2}})"));
    ASSERT_TRUE(read);
    EXPECT_EQ(std::get<Operation::Read>(read->operation.action), (Operation::Read{"V", "a.md", 1, 2, std::nullopt}));
    // In the array form the sixth element is the page, and 0 reads as a present zero, not as
    // absent.
    auto page0 = Operation::from_value(value(R"(["read","V","p",1,2,0])"));
    ASSERT_TRUE(page0);
    EXPECT_EQ(std::get<Operation::Read>(page0->action).page, std::optional<std::uint64_t>(0));

    // The largest 64-bit unsigned value must be read exactly, so the offset cannot pass through a
    // floating-point step that would round it.
    auto search = Operation::from_value(
        value(R"({"action":"search","version":"V","query":"Q","offset":18446744073709551615,"limit":10})"));
    ASSERT_TRUE(search);
    EXPECT_EQ(std::get<Operation::Search>(search->action).offset, 18446744073709551615ull);

    // Moving the value hands the large string over without a copy.
    JsonValue big = value(R"({"currentKey":"K","operation":{"action":"append","transferId":"T","data":"QUJD"}})");
    auto append = Command::from_value(std::move(big));
    ASSERT_TRUE(append);
    EXPECT_EQ(std::get<Operation::Append>(append->operation.action), (Operation::Append{"T", "QUJD"}));
}

// Status has no fields, so any extra key is rejected, while each other variant rejects unknown
// keys and lists its own fields. usize members reject negative numbers as invalid values and
// numbers written with a decimal point as invalid types. The tag is checked before any member, so
// "Status" with a query reports the tag. When both version and path have the wrong type, the
// expected message names the path value 2. Array lengths leave out the tag: ["read","V","P",1,10]
// has 4 members against the 5 expected.
TEST(CommandReading, Faults) {
    const FaultCase operation_faults[] = {
        {R"({"action":"status","query":"Q"})", "unknown field `query`, there are no fields"},
        {R"({"action":"read","version":"V","path":"P","startLine":-1,"lineCount":1})",
         "invalid value: integer `-1`, expected usize"},
        {R"({"action":"read","version":"V","path":"P","startLine":1,"lineCount":2.0})",
         "invalid type: floating point `2.0`, expected usize"},
        {R"({"action":"search","version":"V","query":"Q","offset":0,"limit":"10"})",
         "invalid type: string \"10\", expected usize"},
        {R"({"action":"Read"})",
         "unknown variant `Read`, expected one of `status`, `begin`, `append`, `commit`, `cancel`, `file`, `read`, "
         "`search`"},
        {R"({"action":"Status","query":1})",
         "unknown variant `Status`, expected one of `status`, `begin`, `append`, `commit`, `cancel`, `file`, `read`, "
         "`search`"},
        {R"({"version":"V"})", "missing field `action`"},
        {R"({"action":5})", "invalid type: integer `5`, expected variant identifier"},
        {R"({"action":"read","version":1,"path":2,"startLine":1,"lineCount":1})",
         "invalid type: integer `2`, expected a string"},
        {R"({"action":"append","transferId":"T"})", "missing field `data`"},
        {R"({"action":"commit","transferId":"T","data":"x"})", "unknown field `data`, expected `transferId`"},
        {R"({"action":"begin","version":"V","x":1})", "unknown field `x`, expected `version` or `archiveSha256`"},
        {R"({"action":"search","version":"V","query":"Q","offset":0,"limit":10,"page":1})",
         "unknown field `page`, expected one of `version`, `query`, `offset`, `limit`"},
        {R"([])", "missing field `action`"},
        {R"([1])", "invalid type: integer `1`, expected variant identifier"},
        {R"(["commit"])", "invalid length 0, expected struct variant Operation::Commit with 1 element"},
        {R"(["commit","T","x"])", "invalid length 2, expected 1 element in sequence"},
        {R"(["read","V","P",1,10])", "invalid length 4, expected struct variant Operation::Read with 5 elements"},
        {R"(["status",0])", "invalid length 1, expected 0 elements in sequence"},
        {R"("status")", "invalid type: string \"status\", expected internally tagged enum Operation"},
        {R"(null)", "invalid type: null, expected internally tagged enum Operation"},
    };
    // Each operation input is read with Operation::from_value, and the whole error text is
    // compared.
    for (const auto& c : operation_faults) EXPECT_EQ(error_of<Operation>(c.input), c.error) << c.input;

    // A command array must have exactly two elements. When both members have the wrong type, the
    // currentKey fault (5) is reported before the operation's. The operation member reports null
    // with the operation's own message, and unknown keys are rejected at the command level.
    const FaultCase command_faults[] = {
        {R"(["K"])", "invalid length 1, expected struct Command with 2 elements"},
        {R"([])", "invalid length 0, expected struct Command with 2 elements"},
        {R"(["K",["status"],1])", "invalid length 3, expected fewer elements in array"},
        {R"([5,["status"]])", "invalid type: integer `5`, expected a string"},
        {R"({"currentKey":5,"operation":1})", "invalid type: integer `5`, expected a string"},
        {R"({"operation":["status"]})", "missing field `currentKey`"},
        {R"({"currentKey":"K"})", "missing field `operation`"},
        {R"({"currentKey":"K","operation":null})", "invalid type: null, expected internally tagged enum Operation"},
        {R"(null)", "invalid type: null, expected struct Command"},
        {R"({"currentKey":"K","operation":["status"],"extra":0})",
         "unknown field `extra`, expected `currentKey` or `operation`"},
    };
    // Each command input is read with Command::from_value, and the whole error text is compared.
    for (const auto& c : command_faults) EXPECT_EQ(error_of<Command>(c.input), c.error) << c.input;
}

}  // namespace
}  // namespace quinlet::model
