// Commit of a 256 MiB manual of 4,096 files (digest, zstd decoding, tar reading,
// exclusive file creation with a flush per file) against the shell doing the
// same steps: `sha256sum` of the archive, then `zstd -dc | tar -x` into a fresh folder.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>

#include "platform/crypto/sha256.hpp"
#include "platform/text/text.hpp"
#include "player/manual/manual_worker.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quinlet;

constexpr int file_count = 4096;
constexpr std::size_t file_size = 64 * 1024;

struct Setup {
    fs::path dir;
    fs::path archive;
    std::string sha256;
};

const Setup& setup() {
    static const Setup s = [] {
        Setup s;
        std::string pattern = (fs::temp_directory_path() / "quinlet-bench-manual-XXXXXX").string();
        s.dir = ::mkdtemp(pattern.data());
        fs::path tree = s.dir / "tree";
        std::ofstream list(s.dir / "files.txt");
        std::uint64_t seed = 12345;
        static const char* words[] = {"device ", "runtime ", "manual ", "setup ",  "the ",   "of ", "sensor ",
                                      "value ",  "page ",    "\n",      "config ", "error ", "42 ", "network "};
        for (int i = 0; i < file_count; ++i) {
            std::string rel = "docs/section-" + std::to_string(i / 64) + "/page-" + std::to_string(i) + ".md";
            fs::create_directories((tree / rel).parent_path());
            std::string body;
            body.reserve(file_size);
            while (body.size() < file_size) {
                seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
                body += words[(seed >> 33) % 14];
                if ((seed >> 20) % 7 == 0) body += std::to_string(seed % 100000) + " ";
            }
            body.resize(file_size);
            std::ofstream(tree / rel, std::ios::binary).write(body.data(), static_cast<std::streamsize>(body.size()));
            list << rel << "\n";
        }
        list.close();
        s.archive = s.dir / "manual.tar.zst";
        std::string cmd = "cd '" + tree.string() + "' && tar --no-recursion -T '" + (s.dir / "files.txt").string() +
                          "' -cf - | zstd -q -3 -T0 -o '" + s.archive.string() + "'";
        if (std::system(cmd.c_str()) != 0) std::abort();
        fs::remove_all(tree);
        std::ifstream in(s.archive, std::ios::binary);
        platform::Sha256 hasher;
        std::vector<char> buffer(1 << 20);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
            hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
        }
        s.sha256 = platform::lower_hex(hasher.finish());
        return s;
    }();
    return s;
}

// Peak resident memory of this process since the last reset, in KiB.
long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return -1;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

long commit_peak_kib = -1;

const std::string origin = "https://bench.test";
const std::string sample_key = "0f8fad5b-d9cb-469f-a165-70867728950e";

void BM_ManualCommit(benchmark::State& state) {
    const Setup& s = setup();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::path root = s.dir / ("root-" + std::to_string(round++));
        std::optional<player::ManualTransfer> slot;
        auto run = [&](auto op) {
            return player::run_manual_command(slot, root, origin, model::Command{sample_key, {op}});
        };
        auto begun = run(model::OperationBegin{std::string(64, 'a'), s.sha256});
        std::string id = (*begun)["transferId"];
        fs::copy_file(s.archive, slot->transfer_dir.path() / "archive.zst", fs::copy_options::overwrite_existing);
        state.ResumeTiming();
        auto committed = run(model::OperationCommit{id});
        state.PauseTiming();
        if (!committed || (*committed)["files"].size() != file_count) {
            state.SkipWithError(committed ? "wrong file count" : committed.error().c_str());
        }
        fs::remove_all(root);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file_count * file_size));
    commit_peak_kib = peak_rss_kib();
}

void BM_ShellSha256sumZstdTar(benchmark::State& state) {
    const Setup& s = setup();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::path out = s.dir / ("shell-" + std::to_string(round++));
        fs::create_directories(out);
        std::string cmd = "sha256sum '" + s.archive.string() + "' >/dev/null && zstd -q -dc '" + s.archive.string() +
                          "' | tar -x -C '" + out.string() + "'";
        state.ResumeTiming();
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("shell pipeline failed");
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file_count * file_size));
}

BENCHMARK(BM_ManualCommit)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ShellSha256sumZstdTar)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Collects both mean times so that the ratio can be printed after the run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            double ms = run.GetAdjustedRealTime();
            if (run.benchmark_name().starts_with("BM_ManualCommit")) ours = ms;
            if (run.benchmark_name().starts_with("BM_ShellSha256sumZstdTar")) shell = ms;
        }
    }
    double ours = 0, shell = 0;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    setup();
    reset_peak_rss();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    rusage children{};
    ::getrusage(RUSAGE_CHILDREN, &children);
    if (reporter.shell > 0) {
        std::printf("manual commit %.1f ms, sha256sum + zstd -dc | tar -x %.1f ms, ratio %.2f (target <= 1.3)\n",
                    reporter.ours, reporter.shell, reporter.ours / reporter.shell);
    }
    std::printf("peak RSS: manual commit %ld KiB (whole benchmark process), largest shell child %ld KiB\n",
                commit_peak_kib, children.ru_maxrss);
    fs::remove_all(setup().dir);
    benchmark::Shutdown();
}
