// Commit of a 256 MiB manual of 4,096 files (digest, zstd decoding, tar reading,
// exclusive file creation with a flush per file) against the shell doing the
// same steps: `sha256sum` of the archive, then `zstd -dc | tar -x` into a fresh folder;
// and against a plain loop that only writes the same files and flushes each one before
// the next, the floor the commit's own work is measured from. Everything lives in a
// folder under the build tree, so on the disk that holds it and not on a tmpfs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "model/json_value.hpp"
#include "platform/crypto/sha256.hpp"
#include "player/manual/manual_worker.hpp"
#include "text/text.hpp"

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

struct ManualFile {
    std::string path;
    std::string body;
};

// The manual's files: 64 folders of 64 pages of word soup, the same on every call.
std::vector<ManualFile> manual_files() {
    std::vector<ManualFile> files;
    std::uint64_t seed = 12345;
    static const char* words[] = {"device ", "runtime ", "manual ", "setup ",  "the ",   "of ", "sensor ",
                                  "value ",  "page ",    "\n",      "config ", "error ", "42 ", "network "};
    for (int i = 0; i < file_count; ++i) {
        std::string rel = "docs/section-" + std::to_string(i / 64) + "/page-" + std::to_string(i) + ".md";
        std::string body;
        body.reserve(file_size);
        while (body.size() < file_size) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            body += words[(seed >> 33) % 14];
            if ((seed >> 20) % 7 == 0) body += std::to_string(seed % 100000) + " ";
        }
        body.resize(file_size);
        files.push_back(ManualFile{std::move(rel), std::move(body)});
    }
    return files;
}

std::string filesystem_name(const fs::path& dir) {
    struct statfs st {};
    if (::statfs(dir.c_str(), &st) != 0) return "unknown";
    switch (static_cast<unsigned long>(st.f_type)) {
        case 0xEF53: return "ext4";
        case 0x01021994: return "tmpfs";
        case 0x9123683E: return "btrfs";
        case 0x58465342: return "xfs";
        case 0x794C7630: return "overlayfs";
        default: {
            char hex[32];
            std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(st.f_type));
            return hex;
        }
    }
}

const Setup& setup() {
    static const Setup s = [] {
        Setup s;
        fs::create_directories(QUINLET_BENCH_DATA);
        std::string pattern = (fs::path(QUINLET_BENCH_DATA) / "manual-commit-XXXXXX").string();
        s.dir = ::mkdtemp(pattern.data());
        fs::path tree = s.dir / "tree";
        std::ofstream list(s.dir / "files.txt");
        for (const auto& file : manual_files()) {
            fs::create_directories((tree / file.path).parent_path());
            std::ofstream(tree / file.path, std::ios::binary)
                .write(file.body.data(), static_cast<std::streamsize>(file.body.size()));
            list << file.path << "\n";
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
        s.sha256 = quinlet::text::lower_hex(hasher.finish());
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
        player::ManualState manual;
        auto& slot = manual.transfer;
        auto run = [&](auto op) {
            return player::run_manual_command(manual, root, origin, model::Command{sample_key, {op}});
        };
        auto begun = run(model::OperationBegin{std::string(64, 'a'), s.sha256});
        std::string id = (*begun)["transferId"];
        fs::copy_file(s.archive, slot->transfer_dir.path() / "archive.zst", fs::copy_options::overwrite_existing);
        ::sync();  // the copy's write-back is not the commit's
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

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// User and system time of this process so far, in seconds.
double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One commit of the benchmark archive into a fresh root; its time in seconds, or -1, and the
// CPU time it took in `cpu`.
double commit_seconds(const Setup& s, const fs::path& root, double& cpu) {
    player::ManualState manual;
    auto& slot = manual.transfer;
    auto run = [&](auto op) {
        return player::run_manual_command(manual, root, origin, model::Command{sample_key, {op}});
    };
    auto begun = run(model::OperationBegin{std::string(64, 'a'), s.sha256});
    if (!begun) return -1;
    std::string id = (*begun)["transferId"];
    fs::copy_file(s.archive, slot->transfer_dir.path() / "archive.zst", fs::copy_options::overwrite_existing);
    ::sync();  // the copy's write-back is not the commit's
    cpu = cpu_seconds();
    auto t = Clock::now();
    auto committed = run(model::OperationCommit{id});
    double seconds = seconds_since(t);
    cpu = cpu_seconds() - cpu;
    if (!committed || (*committed)["files"].size() != file_count) {
        std::fprintf(stderr, "commit failed: %s\n", committed ? "wrong file count" : committed.error().c_str());
        return -1;
    }
    return seconds;
}

// The floor: each file written with one write and flushed before the next, in a plain loop.
double fsync_loop_seconds(const std::vector<ManualFile>& files, const fs::path& out) {
    auto t = Clock::now();
    if (::mkdir(out.c_str(), 0777) != 0) return -1;
    std::string made;
    for (const auto& file : files) {
        std::string folder = file.path.substr(0, file.path.rfind('/'));
        if (folder != made) {
            for (std::size_t slash = 0; slash != std::string::npos;) {
                slash = folder.find('/', slash + 1);
                std::string part = (out / folder.substr(0, slash)).string();
                if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return -1;
            }
            made = folder;
        }
        int fd = ::open((out / file.path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return -1;
        bool ok = ::write(fd, file.body.data(), file.body.size()) == static_cast<ssize_t>(file.body.size()) &&
                  ::fsync(fd) == 0;
        ::close(fd);
        if (!ok) return -1;
    }
    return seconds_since(t);
}

// Rotated rounds of the commit against the loop; the median of the per-round ratios of wall
// time, and the CPU time of each side, which shows the commit's own work apart from the waits.
void print_commit_to_loop_ratio() {
    const Setup& s = setup();
    const auto files = manual_files();
    constexpr int rounds = 5;
    std::vector<double> ratios, commits, loops, commit_cpu, loop_cpu;
    for (int r = 0; r < rounds; ++r) {
        fs::path commit_root = s.dir / ("ratio-commit-" + std::to_string(r));
        fs::path loop_root = s.dir / ("ratio-loop-" + std::to_string(r));
        double commit = -1, loop = -1;
        for (int side = 0; side < 2; ++side) {
            ::sync();  // the last round's removals are not flushed inside the next timing
            double cpu = 0;
            if ((side == 0) == (r % 2 == 0)) {
                commit = commit_seconds(s, commit_root, cpu);
                commit_cpu.push_back(cpu);
            } else {
                cpu = cpu_seconds();
                loop = fsync_loop_seconds(files, loop_root);
                loop_cpu.push_back(cpu_seconds() - cpu);
            }
        }
        fs::remove_all(commit_root);
        fs::remove_all(loop_root);
        if (commit < 0 || loop < 0) {
            std::printf("manual commit : fsync loop could not be measured\n");
            return;
        }
        commits.push_back(commit);
        loops.push_back(loop);
        ratios.push_back(commit / loop);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf(
        "manual commit %.0f ms : fsync-per-file loop %.0f ms = %.2f (median of %d rotated rounds; goal <= 1.1) "
        "in %s (%s); CPU time: commit %.0f ms, loop %.0f ms\n",
        median(commits) * 1e3, median(loops) * 1e3, median(ratios), rounds, s.dir.c_str(),
        filesystem_name(s.dir).c_str(), median(commit_cpu) * 1e3, median(loop_cpu) * 1e3);
}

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
    print_commit_to_loop_ratio();
    fs::remove_all(setup().dir);
    benchmark::Shutdown();
}
