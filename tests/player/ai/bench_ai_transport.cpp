// A 50 MB streamed answer from the fake endpoint through the transport task into page
// events, against curl -N reading the same stream in the same run (rounds alternate which
// goes first; the ratio is the median of the per-round ratios).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <time.h>
#include <vector>

#include "fake_model_endpoint.hpp"
#include "player/ai/ai_transport_task.hpp"
#include "player/context/player_context.hpp"

namespace {

using namespace quinlet;
using Clock = std::chrono::steady_clock;

// A 50 MiB answer per stream, read in ten rounds; goal is printed next to the ratio and is not
// checked.
constexpr std::size_t answer_bytes = 50u * 1024 * 1024;
constexpr int rounds = 10;
constexpr double goal = 1.2;

player::testing::FakeModelEndpoint& endpoint() {
    // One endpoint process for the whole run, started on first use.
    static player::testing::FakeModelEndpoint instance;
    return instance;
}

std::string stream_options() { return "big=" + std::to_string(answer_bytes); }

// Counts what a page would be handed; the scripts themselves are dropped.
class CountingWebview : public quinlet::platform::shell::Webview {
public:
    std::string label() const override { return quinlet::player::context::main_window_label; }
    // Runtime threads call eval while wait reads the same fields, so each call holds the mutex.
    std::expected<void, std::string> eval(std::string script) override {
        std::lock_guard lock(mutex_);
        // The type stands near the front: look there only.
        const std::string_view head = std::string_view(script).substr(0, 128);
        if (head.find(R"("type":"chunk")") != std::string::npos) {
            // The time of the first chunk event, used for first_chunk_ms.
            if (chunks_ == 0) first_chunk_ = Clock::now();
            ++chunks_;
        }
        ++events_;
        bytes_ += script.size();
        if (head.find(R"("type":"end")") != std::string::npos || head.find(R"("type":"error")") != std::string::npos) {
            done_ = true;
            // failed_ tells whether the final event was an error or an end.
            failed_ = head.find(R"("type":"error")") != std::string::npos;
            changed_.notify_all();
        }
        return {};
    }
    std::expected<void, std::string> navigate(std::string) override { return {}; }
    std::expected<std::string, std::string> current_url() const override { return std::string(); }
    void snapshot_png(std::function<void(quinlet::platform::shell::PngResult)>) override {}

    void wait() {
        std::unique_lock lock(mutex_);
        // Returns once an end or error event has been seen.
        changed_.wait(lock, [&] { return done_; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    bool failed_ = false;
    std::size_t events_ = 0, chunks_ = 0, bytes_ = 0;
    Clock::time_point first_chunk_{};
};

// CPU seconds of this process, and of its children that were waited for.
double own_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}
// pclose waits for curl, so its CPU time shows here; a child still running, such as the endpoint,
// is not counted.
double children_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct TransportRun {
    double seconds = 0;
    double cpu_seconds = 0;
    double events = 0;
    double first_chunk_ms = 0;
    bool ok = false;
};

TransportRun run_transport(platform::Runtime& runtime, const platform::HttpClient& client,
                           const std::shared_ptr<platform::AsyncMutex<player::RunningAiRequests>>& registry) {
    auto webview = std::make_shared<CountingWebview>();
    model::PlayerModelConfig config;
    config.enabled = true;
    config.endpoint = endpoint().endpoint(stream_options());
    config.api = model::PlayerAiApi::OpenaiCompletions;
    config.model.id = "m1";
    config.model.max_tokens = 4096;
    // Id "bench", no key and a default cancellation token.
    player::AiTransportRequest request{webview, "bench", config, R"({"messages":[]})", std::nullopt, {}};
    const auto start = Clock::now();
    const double cpu_start = own_cpu_seconds();
    // Default timeouts; the time runs from spawning until the webview sees the final event.
    platform::spawn_task(runtime, player::run_ai_transport_request(client, registry, std::move(request), {}));
    webview->wait();
    TransportRun run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.cpu_seconds = own_cpu_seconds() - cpu_start;
    run.ok = !webview->failed_;
    run.events = static_cast<double>(webview->events_);
    run.first_chunk_ms = std::chrono::duration<double, std::milli>(webview->first_chunk_ - start).count();
    return run;
}

// curl -N reading the same stream to /dev/null; the time includes starting the process.
double run_curl(bool& ok, double& cpu_seconds) {
    // Built once; the body goes to /dev/null, and -w writes the downloaded size to stdout for
    // fscanf to read.
    static const std::string command =
        "curl -sN -o /dev/null -X POST -H 'content-type: application/json' -d '{\"model\":\"m1\"}' "
        "-w '%{size_download}' '" +
        endpoint().endpoint(stream_options()) + "/chat/completions'";
    const auto start = Clock::now();
    const double cpu_start = children_cpu_seconds();
    FILE* pipe = popen(command.c_str(), "r");
    double size = 0;
    // The run counts only if curl reports at least answer_bytes.
    ok = pipe != nullptr && fscanf(pipe, "%lf", &size) == 1 && size >= answer_bytes;
    // pclose returns curl's exit status, which must be 0.
    if (pipe) ok = pclose(pipe) == 0 && ok;
    cpu_seconds = children_cpu_seconds() - cpu_start;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // For an even count this takes the upper middle value: with 10 ratios, the sixth smallest.
    return values[values.size() / 2];
}

// Each round reads the stream once through the transport and once with curl -N, the order
// swapped every round; the ratio printed is the median of the per-round ratios.
void BM_TransportVsCurl(benchmark::State& state) {
    platform::Runtime runtime(2, 1);
    auto client = *platform::request_client_build();
    auto registry = std::make_shared<platform::AsyncMutex<player::RunningAiRequests>>();
    bool ok = true;
    double cpu = 0;
    // A warm-up of each reader, whose results are dropped, before anything is measured.
    run_transport(runtime, client, registry);  // warm-up
    run_curl(ok, cpu);
    std::vector<double> ratios, cpu_ratios;
    double transport_s = 0, curl_s = 0, events = 0, first_chunk_ms = 0;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            TransportRun transport;
            double curl = 0, curl_cpu = 0;
            bool curl_ok = true;
            // Even rounds run the transport first, odd rounds curl first, so neither always meets
            // a warmer machine.
            if (round % 2 == 0) {
                transport = run_transport(runtime, client, registry);
                curl = run_curl(curl_ok, curl_cpu);
            } else {
                curl = run_curl(curl_ok, curl_cpu);
                transport = run_transport(runtime, client, registry);
            }
            // SkipWithError marks the benchmark failed, but the round still records its numbers.
            if (!transport.ok) state.SkipWithError("the stream ended with an error event");
            if (!curl_ok) state.SkipWithError("curl did not read the stream");
            // Above 1 means the transport took longer than curl.
            ratios.push_back(transport.seconds / curl);
            cpu_ratios.push_back(transport.cpu_seconds / curl_cpu);
            transport_s += transport.seconds;
            curl_s += curl;
            events += transport.events;
            first_chunk_ms += transport.first_chunk_ms;
        }
    }
    // With Iterations(1) this is 10 runs, the divisor for every mean below.
    const double runs = static_cast<double>(state.iterations() * rounds);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer_bytes));
    state.counters["transport_ms"] = transport_s / runs * 1000;
    state.counters["curl_ms"] = curl_s / runs * 1000;
    state.counters["events"] = events / runs;
    state.counters["first_chunk_ms"] = first_chunk_ms / runs;
    state.counters["ratio"] = median(ratios);
    state.counters["cpu_ratio"] = median(cpu_ratios);
    // The CPU ratio leaves out the endpoint and the machine's other work, so it says more than
    // the time on a busy machine.
    std::printf(
        "AI stream 50 MB into page events: transport : curl -N = %.3f (goal <= %.1f; median of %zu rounds; mean ms "
        "transport %.1f, curl %.1f; %.0f events a stream); CPU time transport : curl -N = %.3f\n",
        median(ratios), goal, ratios.size(), transport_s / runs * 1000, curl_s / runs * 1000, events / runs,
        median(cpu_ratios));
}

BENCHMARK(BM_TransportVsCurl)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
