// Reading and re-writing JSON: our reader and writers against nlohmann's parser and
// dump() on the same inputs, in the same run.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "model/json_reader.hpp"
#include "model/json_writer.hpp"
#include "model/manual_commands.hpp"
#include "model/manual_records.hpp"

namespace {

using quinlet::model::JsonValue;

// A 2 MiB body shaped like a model list answer: objects, strings with escapes and
// non-ASCII text, integers, floats, booleans, nulls and nested arrays.
const std::string& body_2mib() {
    static const std::string text = [] {
        std::mt19937 rng(7);
        std::string out = "{\"object\":\"list\",\"data\":[";
        for (int i = 0; out.size() < 2 * 1024 * 1024 - 512; ++i) {
            if (i > 0) out += ',';
            out += "{\"id\":\"model-" + std::to_string(i) + "\",\"owned_by\":\"org \\\"q\\\" \xC3\xA9t\xC3\xA9\",";
            out += "\"created\":" + std::to_string(1700000000 + rng() % 1000000) + ",";
            out += "\"score\":" + std::to_string(rng() % 1000) + "." + std::to_string(rng() % 1000) + ",";
            out += "\"capabilities\":{\"reasoning\":" + std::string(i % 2 ? "true" : "false") +
                   ",\"input\":[\"text\",\"image\"],\"contextWindow\":128000,\"note\":null},";
            out += "\"description\":\"A general model for text tasks.\\nSecond line with a tab\\t.\"}";
        }
        out += "]}";
        return out;
    }();
    return text;
}

const std::string& index_2mib() {
    static const std::string text = [] {
        quinlet::model::Index index{std::string(64, 'a'), std::string(64, 'b'), {}};
        for (int i = 0; index.to_json_bytes().size() < 2 * 1024 * 1024; i += 1000) {
            for (int k = i; k < i + 1000; ++k) index.files["docs/section-" + std::to_string(k) + "/page.md"] = k * 37;
        }
        return index.to_json_bytes();
    }();
    return text;
}

const std::string& append_command_512kib() {
    static const std::string text = [] {
        std::string data;
        static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::mt19937 rng(11);
        for (int i = 0; i < 512 * 1024; ++i) data += alphabet[rng() % 64];
        return R"({"currentKey":"3f2a9c4e-1b7d-4e8a-9c3f-2a9c4e1b7d4e","operation":{"action":"append","transferId":"7d4e3f2a-9c4e-1b7d-4e8a-9c3f2a9c4e1b","data":")" +
               data + "\"}}";
    }();
    return text;
}

void BM_Body_Ours(benchmark::State& state) {
    const auto& text = body_2mib();
    for (auto _ : state) {
        auto value = quinlet::model::parse_json_value(text);
        std::string out = quinlet::model::json_value_text(*value);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Body_Nlohmann(benchmark::State& state) {
    const auto& text = body_2mib();
    for (auto _ : state) {
        auto value = JsonValue::parse(text);
        std::string out = value.dump();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Index_Ours(benchmark::State& state) {
    const auto& text = index_2mib();
    for (auto _ : state) {
        auto index = quinlet::model::Index::from_json(text);
        std::string out = index->to_json_bytes();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Index_Nlohmann(benchmark::State& state) {
    const auto& text = index_2mib();
    for (auto _ : state) {
        auto value = JsonValue::parse(text);
        std::string out = value.dump();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_AppendCommand_Ours(benchmark::State& state) {
    const auto& text = append_command_512kib();
    for (auto _ : state) {
        auto value = quinlet::model::parse_json_value(text);
        auto command = quinlet::model::Command::from_value(std::move(*value));
        benchmark::DoNotOptimize(command);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_AppendCommand_Nlohmann(benchmark::State& state) {
    const auto& text = append_command_512kib();
    for (auto _ : state) {
        auto value = JsonValue::parse(text);
        auto data = std::move(value["operation"]["data"].get_ref<std::string&>());
        benchmark::DoNotOptimize(data);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_Body_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Body_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Index_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Index_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendCommand_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AppendCommand_Nlohmann)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
