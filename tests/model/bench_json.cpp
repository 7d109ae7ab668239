// Reading and re-writing JSON: our reader and writers against nlohmann's parser and
// dump() and against simdjson's DOM parser and minifier, on the same inputs, in the same run.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <functional>
#include <malloc.h>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "model/json_reader.hpp"
#include "model/json_value.hpp"
#include "model/json_writer.hpp"
#include "model/manual_commands.hpp"
#include "model/manual_records.hpp"

namespace {

using quinlet::model::JsonValue;
// The peer, with its own std::map objects.
using PeerJson = nlohmann::json;

// glibc moves its mmap and trim thresholds after each large free, so that one side's
// buffers would change what the next side pays in page faults. Fixed thresholds keep
// the sides independent; each still allocates and frees all that it uses.
const bool fixed_malloc_thresholds = [] {
    return mallopt(M_MMAP_THRESHOLD, 32 << 20) == 1 && mallopt(M_TRIM_THRESHOLD, 1 << 30) == 1;
}();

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
        auto value = PeerJson::parse(text);
        std::string out = value.dump();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// A fresh parser each time, as a program reading one answer has it.
std::string simdjson_rewrite(const std::string& text) {
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    if (parser.parse(text).get(doc) != simdjson::SUCCESS) return {};
    return simdjson::minify(doc);
}

void BM_Body_Simdjson(benchmark::State& state) {
    const auto& text = body_2mib();
    for (auto _ : state) {
        std::string out = simdjson_rewrite(text);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// This thread's CPU time (user and system): on a shared, busy machine the wall clock
// mostly measures the waits for a core.
double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The model list row: each round runs ours, nlohmann and simdjson once, in an order that
// rotates from round to round, so that all three see the same machine load; times are
// the thread's CPU time, and the ratios the medians of the per-round ratios.
void BM_Body_Ratios(benchmark::State& state) {
    const auto& text = body_2mib();
    const std::array<std::function<std::size_t()>, 3> sides = {
        [&] { return quinlet::model::json_value_text(*quinlet::model::parse_json_value(text)).size(); },
        [&] { return PeerJson::parse(text).dump().size(); },
        [&] { return simdjson_rewrite(text).size(); },
    };
    std::vector<double> ours_ms, nlohmann_ms, simdjson_ms, ours_ratio, nlohmann_ratio;
    std::size_t round = 0;
    for (auto _ : state) {
        std::array<double, 3> ms{};
        for (std::size_t k = 0; k < sides.size(); ++k) {
            std::size_t side = (round + k) % sides.size();
            double start = thread_cpu_ms();
            benchmark::DoNotOptimize(sides[side]());
            ms[side] = thread_cpu_ms() - start;
        }
        ++round;
        ours_ms.push_back(ms[0]);
        nlohmann_ms.push_back(ms[1]);
        simdjson_ms.push_back(ms[2]);
        ours_ratio.push_back(ms[0] / ms[2]);
        nlohmann_ratio.push_back(ms[1] / ms[2]);
    }
    state.counters["ours_ms"] = median(ours_ms);
    state.counters["nlohmann_ms"] = median(nlohmann_ms);
    state.counters["simdjson_ms"] = median(simdjson_ms);
    state.counters["ours_per_simdjson"] = median(ours_ratio);
    state.counters["nlohmann_per_simdjson"] = median(nlohmann_ratio);
    std::printf(
        "2 MiB model list parse + rewrite, %zu rounds: ours %.1f ms, nlohmann %.1f ms, simdjson %.1f ms; "
        "ours : simdjson %.2f (goal <= 3), nlohmann : simdjson %.2f\n",
        round, median(ours_ms), median(nlohmann_ms), median(simdjson_ms), median(ours_ratio), median(nlohmann_ratio));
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
        auto value = PeerJson::parse(text);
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
        auto value = PeerJson::parse(text);
        auto data = std::move(value["operation"]["data"].get_ref<std::string&>());
        benchmark::DoNotOptimize(data);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_Body_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Body_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Body_Simdjson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Body_Ratios)->Unit(benchmark::kMillisecond)->Iterations(31);
BENCHMARK(BM_Index_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Index_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendCommand_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AppendCommand_Nlohmann)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
