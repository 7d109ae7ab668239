// Written forms: result records, JSON values in key byte order, string escaping, the index file.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "model/bridge_records.hpp"
#include "model/json_value.hpp"
#include "model/json_writer.hpp"
#include "model/manual_records.hpp"
#include "model/settings_results.hpp"

namespace quinlet::model {
namespace {

TEST(StringEscaping, WrittenForms) {
    std::string out;
    append_json_string(out, std::string("q\"b\\t\tu\x1f/\x7f\xC3\xA9\b\f\n\r\0", 17));
    EXPECT_EQ(out, std::string("\"q\\\"b\\\\t\\tu\\u001f/\x7f\xC3\xA9\\b\\f\\n\\r\\u0000\""));
    // Bytes that are not UTF-8 cannot travel in JSON text.
    out.clear();
    // The literal is split so that the "b" is not taken as more hex digits of \xFF. Each invalid
    // byte becomes one EF BF BD sequence, so the three bytes after b give three of them.
    append_json_string(out,
                       "a\xFF"
                       "b\xED\xA0\x80");
    EXPECT_EQ(out,
              "\"a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

// Long texts are escaped sixteen bytes at a time: every kind of byte that needs care, at
// every place around the 16- and 32-byte steps, and at the start and end of the text.
TEST(StringEscaping, EveryPlaceInALongText) {
    // Each pair holds a raw piece and the exact text it must become inside the quotes.
    const std::pair<std::string, std::string> kinds[] = {
        {"\"", "\\\""},
        {"\\", "\\\\"},
        {"\n", "\\n"},
        {"\x01", "\\u0001"},
        {"\x1f", "\\u001f"},
        {"\x7f", "\x7f"},
        {"\xC3\xA9", "\xC3\xA9"},                  // two-byte character
        {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},          // three-byte character
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // four-byte character
        {"\xFF", "\xEF\xBF\xBD"},
        {"\xBF", "\xEF\xBF\xBD"},                  // a continuation byte alone
        {"\xE4\xB8", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // a character cut short
        {"\"\\\n", "\\\"\\\\\\n"},                 // escapes side by side
    };
    for (const auto& [raw, escaped] : kinds) {
        // Lengths sit on either side of the 16- and 32-byte steps, and "at" runs from 0 to length.
        // For example, with length 16 and at 15, a two-byte character takes bytes 15 and 16,
        // straddling the first step.
        for (std::size_t length : {15u, 16u, 17u, 31u, 32u, 33u, 64u}) {
            for (std::size_t at = 0; at <= length; ++at) {
                const std::string text = std::string(at, 'a') + raw + std::string(length - at, 'b');
                // The output starts with "x" to check that the function appends to the string
                // rather than replacing it.
                std::string out = "x";
                append_json_string(out, text);
                EXPECT_EQ(out, "x\"" + std::string(at, 'a') + escaped + std::string(length - at, 'b') + "\"")
                    << "escaped " << escaped << " at " << at << " of " << length;
            }
        }
    }
    // Nothing but bytes that need care, long enough for many steps.
    std::string all;
    std::string expected = "\"";
    // Forty copies of three bytes give 120 bytes, every one of which needs escaping or
    // replacement.
    for (int k = 0; k < 40; ++k) {
        all += "\x02\"\xFF";
        expected += "\\u0002\\\"\xEF\xBF\xBD";
    }
    std::string out;
    append_json_string(out, all);
    EXPECT_EQ(out, expected + "\"");
}

// Keys are written in byte order: "B" (0x42) before "a" (0x61) before "b", before the key starting
// with 0xC3. Infinity is written as null, and integers stay free of a decimal point.
TEST(JsonValueText, KeysInByteOrderAndNumbers) {
    JsonValue v = JsonValue::object();
    v["b"] = 1;
    v["B"] = JsonValue::array({-2, 1.5, nullptr, true});
    v["a"] = JsonValue::object();
    v["\xC3\xA9"] = std::numeric_limits<double>::infinity();
    EXPECT_EQ(json_value_text(v), "{\"B\":[-2,1.5,null,true],\"a\":{},\"b\":1,\"\xC3\xA9\":null}");

    JsonValue deep = JsonValue::array();
    JsonValue* at = &deep;
    // 100,000 arrays nested inside the outer one make 100,001 pairs of brackets, which is 200,002
    // characters.
    for (int i = 0; i < 100'000; ++i) at = &at->emplace_back(JsonValue::array());
    EXPECT_EQ(json_value_text(deep).size(), 200'002u);
}

// to_json_text keeps the record's own key order (for example "view" before "error") rather than
// byte order. A default snapshot writes schema version 3, system language and theme, and null for
// every absent member.
TEST(SettingsResults, SnapshotText) {
    PlayerStateSnapshot snapshot;
    snapshot.secure_storage_available = true;
    EXPECT_EQ(
        snapshot.to_json_text(),
        R"({"config":{"schemaVersion":3,"runtimeOrigin":null,"runtimeIdentity":null,"language":"system","theme":"system","ai":null},)"
        R"("hasApiKey":false,"secureStorageAvailable":true,"secureStorageError":null,"view":"settings","error":null})");
    snapshot.secure_storage_available = false;
    snapshot.secure_storage_error = "no \"bus\"";
    snapshot.view = PlayerView::Error;
    snapshot.error = "line\nfeed";
    // Only the tail from "secureStorageAvailable" on is compared; the quote and the newline in the
    // texts come out escaped.
    EXPECT_EQ(
        snapshot.to_json_text().substr(snapshot.to_json_text().find("\"secureStorageAvailable\"")),
        R"("secureStorageAvailable":false,"secureStorageError":"no \"bus\"","view":"error","error":"line\nfeed"})");
    EXPECT_EQ(to_text(PlayerView::Connecting), "connecting");
}

TEST(SettingsResults, ConnectionErrorAndDiscoveredRuntimes) {
    // Through json_value_text, the keys come out in byte order.
    EXPECT_EQ(json_value_text(RuntimeConnectionError{"Runtime name is missing.", false, false}.to_json()),
              R"({"detail":"Runtime name is missing.","identityChanged":false,"retryable":false})");
    EXPECT_EQ(DiscoveredRuntime::list_to_json_text({}), "[]");
    EXPECT_EQ(
        DiscoveredRuntime::list_to_json_text(
            {{"01234567-89ab-cdef-0123-456789abcdef", "Rig", {"https://10.0.0.2:8443", "https://10.0.0.3:8443"}}}),
        R"([{"instanceId":"01234567-89ab-cdef-0123-456789abcdef","name":"Rig","origins":["https://10.0.0.2:8443","https://10.0.0.3:8443"]}])");
}

// Keys are sorted at both levels, an unset ai is written as null, and "kind" has the same value in
// both outputs.
TEST(BridgeConfig, ValueOrder) {
    PlayerBridgeConfig config;
    config.language = PlayerLanguage::En;
    EXPECT_EQ(json_value_text(config.to_json()),
              R"({"ai":null,"kind":"quinlet-player","language":"en","theme":"system"})");
    config.ai = PlayerBridgeAiConfig{"openai", PlayerAiApi::OpenaiCompletions, "gpt", true, {"text"}, 128000, 16384};
    EXPECT_EQ(
        json_value_text(config.to_json()),
        R"({"ai":{"api":"openai-completions","contextWindow":128000,"input":["text"],"maxTokens":16384,)"
        R"("model":"gpt","provider":"openai","reasoning":true},"kind":"quinlet-player","language":"en","theme":"system"})");
}

TEST(ManualIndex, FileTextAndValues) {
    // to_json_bytes keeps the order version, archiveSha256, files, and sorts the file names by
    // byte. The largest 64-bit size is written exactly and reads back equal.
    Index index{"v", "s", {{"b.md", 2}, {"B.md", 1}, {"a/c.pdf", 18446744073709551615ull}}};
    const std::string bytes = index.to_json_bytes();
    EXPECT_EQ(bytes,
              R"({"version":"v","archiveSha256":"s","files":{"B.md":1,"a/c.pdf":18446744073709551615,"b.md":2}})");
    auto back = Index::from_json(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, index);
    EXPECT_EQ(json_value_text(index.to_json()),
              R"({"archiveSha256":"s","files":{"B.md":1,"a/c.pdf":18446744073709551615,"b.md":2},"version":"v"})");

    // The unknown "comment" key is ignored, and a repeated file name keeps the later value, 5. A
    // repeated top-level field, in the next table, is an error instead.
    auto repeated = Index::from_json(R"({"comment":"x","version":"v","archiveSha256":"s","files":{"a":1,"a":5}})");
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->files.at("a"), 5u);

    // Index errors end with the line and column where reading stopped; empty input reports column
    // 0.
    const std::pair<std::string, std::string> faults[] = {
        {R"({"version":"v","archiveSha256":"s","files":[]})",
         "invalid type: sequence, expected a map at line 1 column 43"},
        {R"({"version":"v","archiveSha256":"s","files":{"a":-1}})",
         "invalid value: integer `-1`, expected u64 at line 1 column 50"},
        {R"({"version":"v","archiveSha256":"s","note":{}})", "missing field `files` at line 1 column 45"},
        {R"({"version":"v","version":"w"})", "duplicate field `version` at line 1 column 24"},
        {R"(["v","s"])", "invalid length 2, expected struct Index with 3 elements at line 1 column 9"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& [input, expected] : faults) {
        auto r = Index::from_json(input);
        ASSERT_FALSE(r) << input;
        EXPECT_EQ(r.error(), expected) << input;
    }
}

TEST(ManualResults, ValueOrder) {
    // Keys are sorted at every level, and an absent page or next offset is written as null.
    ManualSearchPage page{3, 1, std::nullopt, {{"a.pdf", "H", 4, 10, 8, "t"}, {"b.md", "G", std::nullopt, 1, 1, ""}}};
    EXPECT_EQ(
        json_value_text(page.to_json()),
        R"({"nextOffset":null,"offset":1,"results":[{"heading":"H","line":10,"page":4,"path":"a.pdf","startLine":8,"text":"t"},)"
        R"({"heading":"G","line":1,"page":null,"path":"b.md","startLine":1,"text":""}],"total":3})");
    // A default page writes zeros and an empty results array.
    EXPECT_EQ(json_value_text(ManualSearchPage{}.to_json()),
              R"({"nextOffset":null,"offset":0,"results":[],"total":0})");
    EXPECT_EQ(json_value_text(ManualPdfPage{"a.pdf", 1, 9, " \n", true}.to_json()),
              R"({"ocrRequired":true,"page":1,"path":"a.pdf","text":" \n","totalPages":9})");
}

}  // namespace
}  // namespace quinlet::model
