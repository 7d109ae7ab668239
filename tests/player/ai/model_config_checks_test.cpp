/*
 * Checks the model-settings normalisers through their public functions. Endpoint URLs are reduced
 * to one normal form or refused with one of two fixed texts. A whole model config is validated in
 * a fixed order, and a model's input kinds and limits are normalised. Each table row is traced on
 * its own so a failing row names its input, and every accepted endpoint is fed back in to show
 * that the normal form does not change a second time.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "player/ai/model_config_checks.hpp"

namespace quinlet::player {
namespace {

// Detail for input that does not parse as an http or https URL at all, including empty and blank
// text.
const std::string complete = "model endpoint must be a complete HTTP or HTTPS URL";
// Detail for a URL that parses but has another scheme, user info, or any query or fragment marker,
// even an empty one such as a bare "?" or "#".
const std::string plain = "model endpoint must not contain credentials, query, or fragment";

struct EndpointCase {
    std::string input;
    std::string expected;  // the normal form, or the detail of the refusal
    bool ok;
};

// Surrounding whitespace is trimmed, including the non-ASCII escapes in one row. Scheme and host
// are lowercased while the path keeps its case. The default port 443 is dropped but 8080 is kept,
// every trailing slash goes, and a space in the path becomes %20.
TEST(NormalizeModelEndpoint, Table) {
    const std::vector<EndpointCase> cases = {
        {" \tHTTPS://API.Example.COM/v1/\n", "https://api.example.com/v1", true},
        {"https://api.example.com", "https://api.example.com", true},
        {"https://api.example.com/", "https://api.example.com", true},
        {"https://api.example.com//", "https://api.example.com", true},
        {"https://api.example.com:443/v1", "https://api.example.com/v1", true},
        {"http://localhost:8080/v1//", "http://localhost:8080/v1", true},
        {"http://127.0.0.1:11434/v1", "http://127.0.0.1:11434/v1", true},
        {"https://api.example.com/a b/", "https://api.example.com/a%20b", true},
        {"\u3000https://h.example/v1\u00a0", "https://h.example/v1", true},
        {"", complete, false},
        {"   ", complete, false},
        {"api.example.com/v1", complete, false},
        {"localhost:8080/v1", plain, false},  // the host name parses as a scheme
        {"ftp://files.example.com/v1", plain, false},
        {"https://user@api.example.com/v1", plain, false},
        {"https://:secret@api.example.com/v1", plain, false},
        {"https://api.example.com/v1?", plain, false},
        {"https://api.example.com/v1#", plain, false},
        {"https://api.example.com/v1?key=1", plain, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto result = normalize_model_endpoint(c.input);
        if (c.ok) {
            // On an unexpected refusal, the refusal detail is printed with the failure.
            ASSERT_TRUE(result.has_value()) << result.error().detail;
            EXPECT_EQ(*result, c.expected);
            // The normal form is a fixed point.
            EXPECT_EQ(normalize_model_endpoint(*result).value_or("?"), *result);
        } else {
            ASSERT_FALSE(result.has_value()) << *result;
            // The whole error is compared, so both its kind (a config error) and its detail must
            // match.
            EXPECT_EQ(result.error(), PlayerError::config(c.expected));
        }
    }
}

// Padded provider and id, an upper-case scheme with a trailing slash, and input kinds with a
// duplicate and an unrecognised entry, each of which validation treats differently.
model::PlayerModelConfig sample_config() {
    model::PlayerModelConfig config;
    config.enabled = true;
    config.provider = " OpenAI ";
    config.endpoint = "HTTPS://api.example.com/v1/";
    config.model.id = "  gpt-x  ";
    config.model.input = {"image", "text", "image", "audio"};
    return config;
}

// The provider is kept byte for byte while the endpoint and id are normalised. Input drops the
// repeated "image" and the "audio" entry but keeps first-seen order, and the limits the sample
// never sets come back as 128000 and 16384.
TEST(ValidateModelConfig, NormalisesEndpointAndModelKeepsProvider) {
    auto result = validate_model_config(sample_config());
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(result->provider, " OpenAI ");
    EXPECT_EQ(result->endpoint, "https://api.example.com/v1");
    EXPECT_EQ(result->model.id, "gpt-x");
    EXPECT_EQ(result->model.input, (std::vector<std::string>{"image", "text"}));
    EXPECT_EQ(result->model.context_window, 128000u);
    EXPECT_EQ(result->model.max_tokens, 16384u);
    EXPECT_TRUE(result->enabled);
}

// Validation runs even when disabled and stops at the first failure: the blank provider wins over
// the bad endpoint, then the bad endpoint wins over the blank id.
TEST(ValidateModelConfig, ChecksInOrderAndWhenDisabled) {
    auto config = sample_config();
    config.enabled = false;
    config.provider = "  ";
    config.endpoint = "not a url";
    EXPECT_EQ(validate_model_config(config).error().display(),
              "Player configuration is invalid: model provider is required");

    config.provider = "p";
    config.model.id = " \t ";
    EXPECT_EQ(validate_model_config(config).error().detail, complete);

    config.endpoint = "https://api.example.com";
    EXPECT_EQ(validate_model_config(config).error().detail, "the selected model must declare a non-empty id");
}

// Kinds are matched exactly, so "Text" and "IMAGE" are not taken. When nothing usable is left the
// list becomes {"text"}, and repeats collapse to one.
TEST(NormalizeAiModel, InputKindsAndDefaults) {
    struct Case {
        std::vector<std::string> input;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{}, {"text"}},         {{"Text", "IMAGE"}, {"text"}}, {{" text"}, {"text"}}, {{"text", "text"}, {"text"}},
        {{"image"}, {"image"}},
    };
    for (const auto& c : cases) {
        model::PlayerAiModel model{.id = "m", .input = c.input};
        EXPECT_EQ(normalize_ai_model(model)->input, c.expected);
    }

    // Explicit limits, even 1 and the largest uint32, and the reasoning flag pass through
    // untouched.
    model::PlayerAiModel kept{.id = "m",
                              .reasoning = true,
                              .input = {"text"},
                              .context_window = 1,
                              .max_tokens = std::numeric_limits<std::uint32_t>::max()};
    auto normalized = normalize_ai_model(kept);
    EXPECT_EQ(normalized->context_window, 1u);
    EXPECT_EQ(normalized->max_tokens, std::numeric_limits<std::uint32_t>::max());
    EXPECT_TRUE(normalized->reasoning);
}

}  // namespace
}  // namespace quinlet::player
