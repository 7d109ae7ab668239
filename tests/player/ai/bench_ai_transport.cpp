// A 50 MB streamed answer from the fake endpoint through the transport task into page
// events, against curl -N reading the same stream in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include "fake_model_endpoint.hpp"
#include "player/ai/ai_transport_task.hpp"

namespace {

using namespace quinlet;
using Clock = std::chrono::steady_clock;

constexpr std::size_t answer_bytes = 50u * 1024 * 1024;

player::testing::FakeModelEndpoint& endpoint() {
    static player::testing::FakeModelEndpoint instance;
    return instance;
}

std::string stream_options() { return "big=" + std::to_string(answer_bytes); }

// Counts what a page would be handed; the scripts themselves are dropped.
class CountingWebview : public shell::Webview {
public:
    std::string label() const override { return "main"; }
    std::expected<void, std::string> eval(std::string script) override {
        std::lock_guard lock(mutex_);
        // The type stands near the front: look there only.
        const std::string_view head = std::string_view(script).substr(0, 128);
        if (head.find(R"("type":"chunk")") != std::string::npos) {
            if (chunks_ == 0) first_chunk_ = Clock::now();
            ++chunks_;
        }
        ++events_;
        bytes_ += script.size();
        if (head.find(R"("type":"end")") != std::string::npos || head.find(R"("type":"error")") != std::string::npos) {
            done_ = true;
            failed_ = head.find(R"("type":"error")") != std::string::npos;
            changed_.notify_all();
        }
        return {};
    }
    std::expected<void, std::string> navigate(std::string) override { return {}; }
    std::expected<std::string, std::string> current_url() const override { return std::string(); }
    void snapshot_png(std::function<void(shell::PngResult)>) override {}

    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done_; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    bool failed_ = false;
    std::size_t events_ = 0, chunks_ = 0, bytes_ = 0;
    Clock::time_point first_chunk_{};
};

void BM_TransportIntoPageEvents(benchmark::State& state) {
    platform::Runtime runtime(2, 1);
    auto client = *platform::request_client_build();
    auto registry = std::make_shared<platform::AsyncMutex<player::RunningAiRequests>>();
    double events = 0, latency_ms = 0;
    for (auto _ : state) {
        auto webview = std::make_shared<CountingWebview>();
        model::PlayerModelConfig config;
        config.enabled = true;
        config.endpoint = endpoint().endpoint(stream_options());
        config.api = model::PlayerAiApi::OpenaiCompletions;
        config.model.id = "m1";
        config.model.max_tokens = 4096;
        player::AiTransportRequest request{webview, "bench", config, R"({"messages":[]})", std::nullopt, {}};
        const auto start = Clock::now();
        platform::spawn_task(runtime, player::run_ai_transport_request(client, registry, std::move(request), {}));
        webview->wait();
        if (webview->failed_) state.SkipWithError("the stream ended with an error event");
        events += static_cast<double>(webview->events_);
        latency_ms += std::chrono::duration<double, std::milli>(webview->first_chunk_ - start).count();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer_bytes));
    state.counters["events_per_s"] = benchmark::Counter(events, benchmark::Counter::kIsRate);
    state.counters["first_chunk_ms"] = latency_ms / static_cast<double>(state.iterations());
}

void BM_CurlReadingTheSameStream(benchmark::State& state) {
    const std::string command =
        "curl -sN -o /dev/null -X POST -H 'content-type: application/json' -d '{\"model\":\"m1\"}' "
        "-w '%{time_starttransfer} %{size_download}' '" +
        endpoint().endpoint(stream_options()) + "/chat/completions'";
    double first_byte_ms = 0;
    for (auto _ : state) {
        FILE* pipe = popen(command.c_str(), "r");
        double first = 0, size = 0;
        if (pipe == nullptr || fscanf(pipe, "%lf %lf", &first, &size) != 2 || size < answer_bytes) {
            state.SkipWithError("curl did not read the stream");
        }
        if (pipe) pclose(pipe);
        first_byte_ms += first * 1000;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer_bytes));
    state.counters["first_byte_ms"] = first_byte_ms / static_cast<double>(state.iterations());
}

BENCHMARK(BM_TransportIntoPageEvents)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_CurlReadingTheSameStream)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
