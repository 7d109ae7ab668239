#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/json_value.hpp"
#include "player/ai/ai_request.hpp"

namespace quinlet::player {
namespace {

using model::PlayerAiApi;

model::PlayerModelConfig config(PlayerAiApi api, std::string endpoint = "http://127.0.0.1:9/v1") {
    model::PlayerModelConfig c;
    c.enabled = true;
    c.provider = "custom";
    c.endpoint = std::move(endpoint);
    c.api = api;
    c.model.id = "m1";
    c.model.max_tokens = 4096;
    return c;
}

struct RewriteCase {
    const char* name;
    PlayerAiApi api;
    std::string body;
    std::string expected;  // the compact output, or "!" + the error detail
};

void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }

class RewriteTest : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(RewriteTest, WritesExactBodyOrRefuses) {
    const auto& c = GetParam();
    auto out = prepare_ai_request_body(c.body, config(c.api));
    if (c.expected.starts_with("!")) {
        ASSERT_FALSE(out) << *out;
        EXPECT_EQ(out.error().kind, PlayerErrorKind::Ai);
        EXPECT_EQ(out.error().detail, c.expected.substr(1));
    } else {
        ASSERT_TRUE(out) << out.error().detail;
        EXPECT_EQ(*out, c.expected);
    }
}

const auto C = PlayerAiApi::OpenaiCompletions;
const auto R = PlayerAiApi::OpenaiResponses;

INSTANTIATE_TEST_SUITE_P(
    Cases, RewriteTest,
    ::testing::Values(
        RewriteCase{"completions_max_tokens", C, R"({"messages":[],"max_tokens":5})",
                    R"({"max_tokens":4096,"messages":[],"model":"m1","stream":true})"},
        RewriteCase{"completions_max_completion_tokens", C,
                    R"({"messages":[],"max_completion_tokens":1,"max_tokens":5,"store":true,"max_output_tokens":9})",
                    R"({"max_completion_tokens":4096,"messages":[],"model":"m1","stream":true})"},
        RewriteCase{"completions_null_max_completion_tokens_still_counts", C,
                    R"({"messages":[],"max_completion_tokens":null})",
                    R"({"max_completion_tokens":4096,"messages":[],"model":"m1","stream":true})"},
        RewriteCase{"responses_text_input", R, R"({"input":"hi","max_tokens":5,"stream":false,"model":"x"})",
                    R"({"input":"hi","max_output_tokens":4096,"model":"m1","store":false,"stream":true})"},
        RewriteCase{"responses_array_input_keeps_messages", R,
                    R"({"input":[],"messages":7,"max_completion_tokens":3,"store":true})",
                    R"({"input":[],"max_output_tokens":4096,"messages":7,"model":"m1","store":false,"stream":true})"},
        RewriteCase{"nested_keys_in_byte_order", C,
                    "{\"messages\":[{\"role\":\"user\",\"content\":\"\\u00e9\\n\",\"Z\":1,\"a\":{\"b\":1,\"B\":2}}]}",
                    "{\"max_tokens\":4096,\"messages\":[{\"Z\":1,\"a\":{\"B\":2,\"b\":1},\"content\":\"\xc3\xa9\\n\","
                    "\"role\":\"user\"}],\"model\":\"m1\",\"stream\":true}"},
        RewriteCase{"numbers_kept_exact", C,
                    R"({"messages":[],"seed":18446744073709551615,"n":-9223372036854775808,"t":0.1,"e":1e300,"z":-0})",
                    R"({"e":1e300,"max_tokens":4096,"messages":[],"model":"m1","n":-9223372036854775808,)"
                    R"("seed":18446744073709551615,"stream":true,"t":0.1,"z":-0.0})"},
        RewriteCase{"last_duplicate_wins", C, R"({"messages":1,"messages":[],"x":1,"x":2})",
                    R"({"max_tokens":4096,"messages":[],"model":"m1","stream":true,"x":2})"},
        RewriteCase{"trailing_white_space", R, "{\"input\":\"a\"} \t\r\n",
                    R"({"input":"a","max_output_tokens":4096,"model":"m1","store":false,"stream":true})"},
        RewriteCase{"empty", C, "", "!request body is empty or exceeds 2 MiB"},
        RewriteCase{"only_white_space", C, "  ",
                    "!invalid JSON request body: EOF while parsing a value at line 1 column 2"},
        RewriteCase{"trailing_garbage", C, R"({"messages":[]}x)",
                    "!invalid JSON request body: trailing characters at line 1 column 16"},
        RewriteCase{"array_body", C, "[]", "!request body must be an object"},
        RewriteCase{"empty_object_completions", C, "{}", "!request body does not match the selected model API"},
        RewriteCase{"empty_object_responses", R, "{}", "!request body does not match the selected model API"},
        RewriteCase{"null_input", R, R"({"input":null})", "!request body does not match the selected model API"},
        RewriteCase{"object_input", R, R"({"input":{}})", "!request body does not match the selected model API"},
        RewriteCase{"text_messages", C, R"({"messages":"hi"})", "!request body does not match the selected model API"},
        RewriteCase{"other_api_member_only", C, R"({"input":[]})",
                    "!request body does not match the selected model API"}),
    [](const auto& info) { return std::string(info.param.name); });

std::string nested(int depth) {
    // depth levels: the object itself plus depth-1 arrays.
    return "{\"messages\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

TEST(PrepareAiRequestBody, NestingOf127IsReadAnd128Refused) {
    EXPECT_TRUE(prepare_ai_request_body(nested(127), config(C)));
    auto refused = prepare_ai_request_body(nested(128), config(C));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().detail.starts_with("invalid JSON request body: recursion limit exceeded"))
        << refused.error().detail;
}

TEST(PrepareAiRequestBody, SizeLimitIsCountedInBytesBeforeParsing) {
    const std::string head = R"({"messages":[],"pad":")";
    const std::string tail = R"("})";
    std::string exact = head + std::string(max_ai_request_body_bytes - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(exact.size(), 2097152u);
    EXPECT_TRUE(prepare_ai_request_body(exact, config(C)));
    // One byte more is refused for its size even though it would not parse either.
    auto over = prepare_ai_request_body(exact + "!", config(C));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().detail, "request body is empty or exceeds 2 MiB");
}

TEST(WriteExactJson, RefusesNumbersJsonCannotCarry) {
    model::JsonValue value = {{"a", std::numeric_limits<double>::infinity()}};
    EXPECT_FALSE(write_exact_json(value));
    value = {{"a", {1, std::nan("")}}};
    EXPECT_FALSE(write_exact_json(value));
}

TEST(AiRequestUrl, TrailingSlashesAndApiPath) {
    EXPECT_EQ(ai_request_url(config(C, "http://h:1/v1///")), "http://h:1/v1/chat/completions");
    EXPECT_EQ(ai_request_url(config(C, "http://h:1/v1")), "http://h:1/v1/chat/completions");
    EXPECT_EQ(ai_request_url(config(R, "http://h:1/v1/")), "http://h:1/v1/responses");
    EXPECT_EQ(ai_request_url(config(R, " http://h:1 ")), " http://h:1 /responses");  // only '/' is trimmed
}

TEST(BuildModelRequest, BearerOnlyForNonEmptyKey) {
    auto names = [](const platform::HttpRequest& r) {
        std::string out;
        for (const auto& h : r.headers) out += h.name + "=" + h.value + ";";
        return out;
    };
    auto keyed = build_model_request("http://h/v1/responses", "{}", std::string("sk-1"));
    EXPECT_EQ(keyed.method, "POST");
    EXPECT_EQ(names(keyed), "accept=text/event-stream;content-type=application/json;authorization=Bearer sk-1;");
    EXPECT_EQ(names(build_model_request("u", "{}", std::string())),
              "accept=text/event-stream;content-type=application/json;");
    EXPECT_EQ(names(build_model_request("u", "{}", std::nullopt)),
              "accept=text/event-stream;content-type=application/json;");
}

}  // namespace
}  // namespace quinlet::player
