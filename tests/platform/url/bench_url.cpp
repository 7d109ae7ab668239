// Parsing speed of our URL parser beside Node's built-in URL on the same inputs, in one run.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iterator>
#include <vector>

#include "platform/url/url.hpp"

namespace {

using quinlet::platform::Url;

// What the player meets: origins typed by users, page URLs, request URLs, one IDNA host.
const char* const url_inputs[] = {
    "https://example.com/",
    "  HTTPS://Example.COM:443/  ",
    "http://192.168.1.20:8080/pages/editor?x=1#top",
    "https://runtime.local:8443/api/system/runtime-host",
    "http://[fe80::1]:8080/",
    "https://user:pw@example.com/a/./b/../c",
    "https://api.example.com/v1/chat/completions",
    "https://b\xC3\xBC"
    "cher.example/",
};

void ParseTypical(benchmark::State& state) {
    for (auto _ : state) {
        for (const char* input : url_inputs) {
            auto url = Url::parse(input);
            benchmark::DoNotOptimize(url);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(std::size(url_inputs)));
}
BENCHMARK(ParseTypical);

void JoinRuntimeHost(benchmark::State& state) {
    auto base = Url::parse("https://runtime.local:8443");
    for (auto _ : state) {
        auto url = base->join("api/system/runtime-host");
        benchmark::DoNotOptimize(url);
    }
}
BENCHMARK(JoinRuntimeHost);

void ParseIdnaHost(benchmark::State& state) {
    for (auto _ : state) {
        auto url = Url::parse(
            "https://b\xC3\xBC"
            "cher.example/");
        benchmark::DoNotOptimize(url);
    }
}
BENCHMARK(ParseIdnaHost);

// The reference: Node's URL parsing the same inputs, timed by the script beside this file.
int run_node_reference() {
    std::vector<char*> argv{const_cast<char*>("/usr/bin/node"), const_cast<char*>(QUINLET_BENCH_URL_NODE_SCRIPT)};
    for (const char* input : url_inputs) argv.push_back(const_cast<char*>(input));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return run_node_reference();
}
