// Search with 64 terms on a 50,000-chunk index against the sqlite3 shell running the same two
// queries, the whole search operation of a cached 1,000-chunk manual (2 terms) against one
// prepared SQLite statement, and the segmenter's load time and cut throughput against
// python3-jieba. Reference figures are measured in the same run and printed before Google
// Benchmark's table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "model/json_value.hpp"
#include "platform/crypto/base64.hpp"
#include "platform/crypto/sha256.hpp"
#include "platform/files/whole_file.hpp"
#include "player/manual/manual_worker.hpp"
#include "player/manual_search/search_index.hpp"
#include "player/manual_search/terms.hpp"
#include "player/manual_search/word_segmenter.hpp"
#include "text/text.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// QUINLET_BENCH_DATA is set by the build; every generated file lives below it, including each
// index's companion "<index>.query.txt".
const fs::path data_dir = QUINLET_BENCH_DATA;
const fs::path index_file = data_dir / "search50k.sqlite";
const fs::path corpus_file = data_dir / "segment-corpus.txt";
// Both are filled in main before print_references and the registered benchmarks read them, so
// main's order of calls matters.
std::string query_text;
std::string corpus;

// Uses the steady clock, so measured spans cannot jump when the wall clock is adjusted.
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Returns the raw std::system status; callers treat any nonzero value as failure, and it has
// already been reported on stderr.
int run(const std::string& command) {
    int rc = std::system(command.c_str());
    if (rc != 0) std::cerr << "failed (" << rc << "): " << command << "\n";
    return rc;
}

// A missing or unreadable file becomes an empty string, so a missing query file gives an empty
// query rather than an error here.
std::string read_file(const fs::path& p) { return quinlet::platform::read_whole_file(p).value_or(std::string{}); }

bool prepare_index() {
    // The build is skipped only when both the index and its query file exist; `+=` appends to the
    // file name, giving "search50k.sqlite.query.txt", not a child path.
    if (fs::exists(index_file) && fs::exists(fs::path(index_file) += ".query.txt")) return true;
    fs::create_directories(data_dir);
    std::cerr << "building the 50,000-chunk benchmark index (about a minute)...\n";
    return run(std::string(QUINLET_PYTHON) + " " + QUINLET_INDEX_BUILDER + " --synthetic 50000 '" +
               index_file.string() + "'") == 0;
}

// Chinese prose with punctuation, digits and a few English words, about 2 MB.
void prepare_corpus() {
    // The paragraph is repeated until the corpus reaches 2 MiB, so the loop overshoots by up to
    // one paragraph and the size is at least 2,097,152 bytes.
    const std::string paragraph =
        "我们在搜索引擎的设置中加入了中文分词功能，用户可以通过关键词快速找到手册中的相关章节。"
        "系统会根据词频和上下文计算每个候选结果的相关性，并按照分数从高到低排列。"
        "如果文档来自PDF文件，页码也会一并返回，方便读者定位原文。"
        "为了保证性能，索引在发布之前就已经构建完成，播放器只需要以只读方式打开数据库。"
        "配置参数包括 limit、offset 和 query，其中查询长度不能超过2048字节。"
        "中华人民共和国的科学技术发展迅速，人工智能与自然语言处理研究取得了许多新进展。\n";
    corpus.clear();
    while (corpus.size() < 2 * 1024 * 1024) corpus += paragraph;
    // The same bytes go to corpus_file so the python3-jieba run segments exactly the text our
    // segmenter cuts; binary mode leaves the newlines unchanged.
    std::ofstream(corpus_file, std::ios::binary) << corpus;
}

// Per-run time of the two queries in the sqlite3 shell: (time with R rounds - time with none) / R.
double sqlite_shell_seconds(const std::string& match, int rounds) {
    // script(n) writes shell-n.sql with n copies of both queries after the same setup lines, so
    // the n = 0 script measures shell start, opening the index and parameter setup alone.
    auto script = [&](int n) {
        fs::path p = data_dir / ("shell-" + std::to_string(n) + ".sql");
        std::ofstream out(p);
        out << ".output /dev/null\n"
            << ".parameter init\n"
            << ".parameter set ?1 \"'" << match << "'\"\n"
            << ".parameter set ?2 50\n"
            << ".parameter set ?3 0\n";
        for (int i = 0; i < n; ++i)
            out << "SELECT count(*) FROM search WHERE search MATCH ?1;\n"
                << "SELECT c.path,c.heading,c.page,c.start_line,c.text FROM search\n"
                << "         JOIN chunks c ON c.id=search.rowid WHERE search MATCH ?1\n"
                << "         ORDER BY bm25(search,5.0,8.0,1.0) * CASE WHEN c.reference=0 THEN 1.5 ELSE 1.0 END, "
                   "c.id LIMIT ?2 OFFSET ?3;\n";
        return p;
    };
    // Each script runs three times and the fastest wall time is kept; any failed run returns -1.
    auto timed = [&](const fs::path& p) {
        std::string cmd = "sqlite3 -readonly '" + index_file.string() + "' < '" + p.string() + "' > /dev/null";
        double best = 1e9;
        for (int i = 0; i < 3; ++i) {
            auto t = Clock::now();
            if (run(cmd) != 0) return -1.0;
            best = std::min(best, seconds_since(t));
        }
        return best;
    };
    // Example with 20 rounds: if the empty script takes 12 ms and the full one 72 ms, one round of
    // both queries costs (72 - 12) / 20 = 3 ms.
    double empty = timed(script(0));
    double full = timed(script(rounds));
    if (empty < 0 || full < 0) return -1;
    return (full - empty) / rounds;
}

void print_references() {
    // Our dictionary load, timed on the first use in this process.
    auto t = Clock::now();
    (void)quinlet::player::manual_search::WordSegmenter::instance();
    // This measures the load only if nothing earlier in the process called
    // WordSegmenter::instance(), which is why main calls this before the benchmarks run.
    double ours_load = seconds_since(t);
    std::printf("segmenter dictionary load: ours %.2f ms\n", ours_load * 1e3);
    std::fflush(stdout);
    // python3-jieba: its load (from its prefix-dictionary cache when present) and its cut rate.
    run(std::string(QUINLET_PYTHON) + " -c \"" + "import time,jieba;jieba.setLogLevel(60);jieba.dt.tmp_dir='" +
        data_dir.string() +
        "';"
        "import os;[os.remove(os.path.join(jieba.dt.tmp_dir,f)) for f in os.listdir(jieba.dt.tmp_dir) if "
        "f.startswith('jieba.')];"
        "t=time.perf_counter();jieba.dt.initialize();l=time.perf_counter()-t;"
        "t2=jieba.Tokenizer();t2.tmp_dir=jieba.dt.tmp_dir;"
        "t=time.perf_counter();t2.initialize();c=time.perf_counter()-t;"
        "s=open('" +
        corpus_file.string() +
        "',encoding='utf-8').read();"
        "t=time.perf_counter();n=sum(1 for _ in jieba.cut_for_search(s,HMM=False));d=time.perf_counter()-t;"
        "b=len(s.encode());"
        "print('segmenter dictionary load: python3-jieba %.0f ms (cold), %.0f ms (from its cache)'%(l*1e3,c*1e3));"
        "print('cut_for_search HMM off: python3-jieba %.2f MB/s (%d bytes, %d pieces)'%(b/d/1e6,b,n))\"");
    // Our cut is timed in a single pass over the whole corpus, like the single python pass, rather
    // than over the repeated iterations of BM_CutForSearch.
    t = Clock::now();
    // The pieces are string_views into corpus, so corpus must stay unchanged while they are used.
    std::vector<std::string_view> pieces;
    quinlet::player::manual_search::WordSegmenter::instance().cut_for_search(corpus, pieces);
    double d = seconds_since(t);
    std::printf("cut_for_search HMM off: ours %.2f MB/s (%zu bytes, %zu pieces)\n", corpus.size() / d / 1e6,
                corpus.size(), pieces.size());

    auto terms = quinlet::player::manual_search::tokenize_terms(query_text);
    std::sort(terms.begin(), terms.end());
    // Terms are sorted and deduplicated before being joined with " OR ", so {b, a, b} gives "a OR
    // b", and the printed count is of distinct terms.
    terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
    std::string match;
    for (const auto& term : terms) match += (match.empty() ? "" : " OR ") + term;
    double shell = sqlite_shell_seconds(match, 20);
    std::printf("search, %zu terms, 50,000 chunks: sqlite3 shell %.3f ms for the count and the page query\n",
                terms.size(), shell * 1e3);
    std::fflush(stdout);
}

// --- the search operation of a cached manual: 1,000 chunks, 2 terms ---

const fs::path small_index_file = data_dir / "search1k.sqlite";
const std::string origin = "https://bench.test";
const std::string sample_key = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Holds what print_cached_search_ratio needs after the commit: the cache root, the committed
// version, the two-word query and the worker that runs the search operation.
struct CachedManual {
    fs::path root;
    std::string version;
    std::string query;  // two words of the synthetic query
    quinlet::player::ManualWorker worker;
};

// Lowercase hex SHA-256 of the archive bytes, sent with OperationBegin as the digest the committed
// transfer must match.
std::string sha256_hex(std::string_view bytes) {
    quinlet::platform::Sha256 hasher;
    hasher.update(bytes);
    return quinlet::text::lower_hex(hasher.finish());
}

// Commits a manual of 100 Markdown pages and the 1,000-chunk index through the manual operations.
bool prepare_cached_manual(CachedManual& m) {
    // The 1k index is built only if it or its query file is missing; data_dir already exists
    // because main runs prepare_index first.
    if (!fs::exists(small_index_file) || !fs::exists(fs::path(small_index_file) += ".query.txt")) {
        if (run(std::string(QUINLET_PYTHON) + " " + QUINLET_INDEX_BUILDER + " --synthetic 1000 '" +
                small_index_file.string() + "'") != 0)
            return false;
    }
    std::istringstream words(read_file(fs::path(small_index_file) += ".query.txt"));
    std::string first, second;
    // Only the first two whitespace-separated words are read; if the file holds fewer, the query
    // has empty parts.
    words >> first >> second;
    m.query = first + " " + second;

    fs::path tree = data_dir / "manual-1k-tree";
    fs::remove_all(tree);
    fs::create_directories(tree / "docs");
    // The index goes into the tree as ".search.sqlite", the name PreparedPeer later opens under
    // the committed version.
    fs::copy_file(small_index_file, tree / ".search.sqlite");
    for (int i = 0; i < 100; ++i) {
        std::ofstream(tree / "docs" / ("page-" + std::to_string(i) + ".md")) << "# Page " << i << "\n\nText.\n";
    }
    fs::path archive = data_dir / "manual-1k.tar.zst";
    // The tree is packed with tar and compressed with zstd into one archive, then the tree is
    // deleted so only the archive bytes are used.
    if (run("cd '" + tree.string() + "' && tar -cf - .search.sqlite docs/*.md | zstd -q -f -o '" + archive.string() +
            "'") != 0)
        return false;
    fs::remove_all(tree);
    std::string bytes = read_file(archive);

    m.root = data_dir / "manual-1k-root";
    fs::remove_all(m.root);
    m.version = std::string(64, 'b');
    using namespace quinlet::model;
    // Every operation is wrapped in a Command with the same key and run against m.root and the
    // same origin with a first argument of false.
    auto call = [&](auto op) { return m.worker.run(false, m.root, origin, Command{sample_key, {std::move(op)}}); };
    auto begun = call(OperationBegin{m.version, sha256_hex(bytes)});
    if (!begun) return false;
    std::string id = (*begun)["transferId"];
    // The archive is sent in 393,216-byte slices, each base64-encoded; a 1,000,000-byte archive
    // goes as two full slices and one of 213,568 bytes.
    for (std::size_t at = 0; at < bytes.size(); at += 393'216) {
        if (!call(OperationAppend{id, quinlet::platform::base64_encode(bytes.substr(at, 393'216))})) return false;
    }
    auto committed = call(OperationCommit{id});
    // A failed commit prints its error; the return value is the commit's success alone.
    if (!committed) std::cerr << committed.error() << "\n";
    return committed.has_value();
}

// The peer: the page query prepared once on an open connection, bound, stepped and reset.
struct PreparedPeer {
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    // Built once in open; query binds it with SQLITE_STATIC, so it must stay alive and unchanged
    // while the statement uses it.
    std::string match;

    // Builds the match the same way print_references does and prepares the page query without the
    // count query. Returns false if opening or preparing fails; the destructor still finalizes and
    // closes whatever handles were set.
    bool open(const fs::path& file, const std::string& query) {
        auto terms = quinlet::player::manual_search::tokenize_terms(query);
        std::sort(terms.begin(), terms.end());
        terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
        for (const auto& term : terms) match += (match.empty() ? "" : " OR ") + term;
        const char* sql =
            "SELECT c.path,c.heading,c.page,c.start_line,c.text FROM search\n"
            "         JOIN chunks c ON c.id=search.rowid WHERE search MATCH ?1\n"
            "         ORDER BY bm25(search,5.0,8.0,1.0) * CASE WHEN c.reference=0 THEN 1.5 ELSE 1.0 END, c.id "
            "LIMIT ?2 OFFSET ?3";
        return sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
               sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK;
    }
    ~PreparedPeer() {
        sqlite3_finalize(stmt);
        sqlite3_close_v2(db);
    }
    // Binds the match, limit 10 and offset 0, then steps every row. It sums the byte lengths of
    // path, heading and text plus page and start_line, so the fetched columns are really read. The
    // reset makes the statement runnable again on the next call.
    std::size_t query() {
        sqlite3_bind_text(stmt, 1, match.data(), static_cast<int>(match.size()), SQLITE_STATIC);
        sqlite3_bind_int64(stmt, 2, 10);
        sqlite3_bind_int64(stmt, 3, 0);
        std::size_t bytes = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int col : {0, 1, 4}) {
                benchmark::DoNotOptimize(sqlite3_column_text(stmt, col));
                bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, col));
            }
            bytes += static_cast<std::size_t>(sqlite3_column_int64(stmt, 2) + sqlite3_column_int64(stmt, 3));
        }
        sqlite3_reset(stmt);
        return bytes;
    }
};

// Rotated rounds of the operation against the prepared statement; the median of per-round ratios.
void print_cached_search_ratio() {
    CachedManual m;
    if (!prepare_cached_manual(m)) {
        std::printf("search operation, 1,000 chunks: could not prepare the manual\n");
        return;
    }
    PreparedPeer peer;
    // The index path is the cache root, then the project key for origin and key, then the version:
    // the folder the commit filled.
    if (!peer.open(m.root / quinlet::player::manual_project_key(origin, sample_key) / m.version / ".search.sqlite",
                   m.query)) {
        std::printf("search operation, 1,000 chunks: could not prepare the peer statement\n");
        return;
    }
    using namespace quinlet::model;
    const Command command{sample_key, {OperationSearch{m.version, m.query, 0, 10}}};
    std::uint64_t total = 0;
    auto ours = [&] {
        auto page = m.worker.run(false, m.root, origin, command);
        // A failed search aborts the whole program, so error paths are never timed as if they were
        // searches.
        if (!page) {
            std::fprintf(stderr, "search failed: %s\n", page.error().c_str());
            std::abort();
        }
        // Only the hit count of the last search is kept, for the printed report.
        total = (*page)["total"];
    };
    auto theirs = [&] { benchmark::DoNotOptimize(peer.query()); };
    constexpr int rounds = 21;
    constexpr int per_round = 200;
    // Runs one side 200 times and returns the mean seconds per call.
    auto time = [&](auto& side) {
        auto t = Clock::now();
        for (int i = 0; i < per_round; ++i) side();
        return seconds_since(t) / per_round;
    };
    ours();  // the first query opens the index
    // The peer is warmed too, so neither side's first timed round pays for cold pages.
    theirs();
    std::vector<double> ratios, ours_s, theirs_s;
    for (int r = 0; r < rounds; ++r) {
        double a, b;
        // The side that goes first alternates, so with 21 rounds ours leads 11 times and theirs
        // 10, and a position effect is shared between the two.
        if (r % 2 == 0) {
            a = time(ours);
            b = time(theirs);
        } else {
            b = time(theirs);
            a = time(ours);
        }
        ours_s.push_back(a);
        theirs_s.push_back(b);
        ratios.push_back(a / b);
    }
    // Takes a copy so each vector keeps its round order; with 21 values, index 10 is the middle
    // one. The median of ratios is computed on its own, not from the two medians.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf(
        "search operation, 1,000 chunks, 2 terms (%llu hits): ours %.3f ms, prepared statement %.3f ms, "
        "ratio %.2f (median of %d rotated rounds; goal <= 2)\n",
        static_cast<unsigned long long>(total), median(ours_s) * 1e3, median(theirs_s) * 1e3, median(ratios), rounds);
    std::fflush(stdout);
    // Only the cache root is removed; the 1k index and the archive stay in data_dir for later
    // runs.
    fs::remove_all(m.root);
}

// The index is opened once outside the loop, so only the search of 64 terms for 50 results from
// offset 0 is timed.
void BM_Search64Terms(benchmark::State& state) {
    auto index = quinlet::player::manual_search::ManualIndex::open(index_file);
    if (!index) {
        state.SkipWithError(index.error().text().c_str());
        return;
    }
    for (auto _ : state) {
        auto page = index->search(query_text, 0, 50);
        if (!page) {
            state.SkipWithError(page.error().text().c_str());
            return;
        }
        benchmark::DoNotOptimize(page->total);
    }
}
BENCHMARK(BM_Search64Terms)->Unit(benchmark::kMillisecond);

void BM_OpenAndSearch64Terms(benchmark::State& state) {
    for (auto _ : state) {
        auto index = quinlet::player::manual_search::ManualIndex::open(index_file);
        // Here the open is timed too; an open error is converted into the same unexpected type so
        // a single check covers both steps.
        auto page = index ? index->search(query_text, 0, 50) : std::unexpected(index.error());
        if (!page) {
            state.SkipWithError(page.error().text().c_str());
            return;
        }
        benchmark::DoNotOptimize(page->total);
    }
}
BENCHMARK(BM_OpenAndSearch64Terms)->Unit(benchmark::kMillisecond);

void BM_CutForSearch(benchmark::State& state) {
    const auto& segmenter = quinlet::player::manual_search::WordSegmenter::instance();
    std::vector<std::string_view> pieces;
    for (auto _ : state) {
        // Clearing keeps the vector's capacity, so later iterations time the cut without regrowing
        // it.
        pieces.clear();
        segmenter.cut_for_search(corpus, pieces);
        benchmark::DoNotOptimize(pieces.data());
    }
    // Bytes processed let the benchmark table report throughput comparable to the MB/s reference
    // lines.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.size()));
}
BENCHMARK(BM_CutForSearch)->Unit(benchmark::kMillisecond);

void BM_TokenizeQuery(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(quinlet::player::manual_search::tokenize_terms(query_text));
}
BENCHMARK(BM_TokenizeQuery)->Unit(benchmark::kMicrosecond);

}  // namespace

// The order matters: the index and query text must exist before print_references, and the
// reference figures print before the benchmark table.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!prepare_index()) return 1;
    query_text = read_file(fs::path(index_file) += ".query.txt");
    prepare_corpus();
    print_references();
    print_cached_search_ratio();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
