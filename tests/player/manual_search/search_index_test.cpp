/*
 * Opens prebuilt SQLite fixtures with ManualIndex and checks search results and PDF page lookups.
 * The tests cover opening errors, ranking and paging, query and offset limits, snippet windows,
 * and row-level failures. Errors carry a message plus causes, and text() joins them with ": ",
 * which several tests compare in full.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "player/manual_search/search_index.hpp"

namespace {

namespace fs = std::filesystem;
using quinlet::model::ManualSearchHit;
using quinlet::model::ManualSearchPage;
using quinlet::player::manual_search::ManualIndex;

// Fixture databases come from a directory that the build passes in as a macro.
const fs::path fixtures = QUINLET_SEARCH_FIXTURES;

ManualIndex open_fixture(const char* name) {
    auto index = ManualIndex::open(fixtures / name);
    // gtest reports the exception as the test's failure.
    if (!index) throw std::runtime_error(std::string(name) + ": " + index.error().text());
    return std::move(*index);
}

const ManualSearchHit* hit_for(const ManualSearchPage& page, std::string_view path) {
    // Linear scan that returns the first hit with that path, or null.
    for (const auto& hit : page.results)
        if (hit.path == path) return &hit;
    return nullptr;
}

// --- opening ---

TEST(ManualIndexOpen, MissingFileHasTheUnavailableContext) {
    auto index = ManualIndex::open(fixtures / "does-not-exist.sqlite");
    ASSERT_FALSE(index);
    // A missing file keeps the SQLite error as a cause below the context message, and text()
    // begins with that message.
    ASSERT_GE(index.error().causes.size(), 1u);
    EXPECT_EQ(index.error().message, "Manual search index unavailable; Build and deploy the app again");
    EXPECT_TRUE(index.error().text().starts_with("Manual search index unavailable; Build and deploy the app again: "));
}

TEST(ManualIndexOpen, PathWithNulIsRefusedWithTheContext) {
    // A path with an embedded NUL cannot reach SQLite intact, and it gets the same context
    // message.
    auto index = ManualIndex::open(fs::path(std::string("a\0b", 3)));
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error().message, "Manual search index unavailable; Build and deploy the app again");
}

TEST(ManualIndexOpen, NotADatabaseGivesSqliteErrorWithoutContext) {
    const auto path = fs::path(testing::TempDir()) / "garbage.sqlite";
    std::ofstream(path, std::ios::binary) << std::string(4096, 'x');
    auto index = ManualIndex::open(path);
    ASSERT_FALSE(index);
    // A file that is not a database gives SQLite's text alone, with no context added.
    EXPECT_EQ(index.error().text(), "file is not a database");
}

TEST(ManualIndexOpen, OtherUserVersionIsUnsupported) {
    auto index = ManualIndex::open(fixtures / "version2.sqlite");
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error().text(), "Unsupported manual index; Build and deploy the app again");
}

TEST(ManualIndexOpen, NeverWritesTheFile) {
    const auto path = fixtures / "ranking.sqlite";
    // Time and size are taken before opening. After a search, both must match and no journal or
    // WAL file may exist.
    const auto before = fs::last_write_time(path);
    const auto size = fs::file_size(path);
    {
        auto index = open_fixture("ranking.sqlite");
        ASSERT_TRUE(index.search("paging", 0, 5));
    }
    EXPECT_EQ(fs::last_write_time(path), before);
    EXPECT_EQ(fs::file_size(path), size);
    EXPECT_FALSE(fs::exists(fs::path(path) += "-journal"));
    EXPECT_FALSE(fs::exists(fs::path(path) += "-wal"));
}

// --- ranking and paging ---

struct PageCase {
    std::uint64_t offset;
    std::size_t hits;
    std::optional<std::uint64_t> next;
};

TEST(ManualIndexSearch, PagesThroughTwentyFiveMatches) {
    auto index = open_fixture("ranking.sqlite");
    // 25 matches at 10 per page: next_offset is 10, then 20, then none. Offsets at or past 25 give
    // empty pages but still total 25.
    for (auto c : {PageCase{0, 10, 10}, PageCase{10, 10, 20}, PageCase{20, 5, std::nullopt},
                   PageCase{25, 0, std::nullopt}, PageCase{30, 0, std::nullopt}}) {
        SCOPED_TRACE(c.offset);
        auto page = index.search("paging", c.offset, 10);
        ASSERT_TRUE(page) << page.error().text();
        EXPECT_EQ(page->total, 25u);
        EXPECT_EQ(page->offset, c.offset);
        EXPECT_EQ(page->results.size(), c.hits);
        EXPECT_EQ(page->next_offset, c.next);
    }
}

std::vector<std::uint64_t> lines_of(const ManualSearchPage& page) {
    std::vector<std::uint64_t> out;
    for (const auto& hit : page.results) out.push_back(hit.line);
    return out;
}

// In the ranking fixture a chunk's start_line is its id, so `line` shows the order.
TEST(ManualIndexSearch, RankOrder) {
    struct Case {
        const char* query;
        std::vector<std::uint64_t> ids;
    };
    auto index = open_fixture("ranking.sqlite");
    for (const auto& c : {
             // Identical chunks, inserted in reverse: ascending id.
             Case{"tieword", {200, 201}},
             // Same bm25: reference 0 first (factor 1.5), then NULL and 1 by id.
             Case{"refword", {101, 100, 102}},
             // Column weights 5, 8, 1: the second column counts most, the third least.
             Case{"colword", {302, 301, 300}},
         }) {
        SCOPED_TRACE(c.query);
        auto page = index.search(c.query, 0, 10);
        ASSERT_TRUE(page) << page.error().text();
        EXPECT_EQ(lines_of(*page), c.ids);
    }
}

TEST(ManualIndexSearch, PagesFollowTheIdsOfEqualChunks) {
    auto index = open_fixture("ranking.sqlite");
    auto page = index.search("paging", 20, 10);
    ASSERT_TRUE(page);
    // Equal-ranked chunks keep ascending id order across pages, so offset 20 gives ids 21 through
    // 25.
    EXPECT_EQ(lines_of(*page), (std::vector<std::uint64_t>{21, 22, 23, 24, 25}));
}

TEST(ManualIndexSearch, QueryTermsAreJoinedWithOr) {
    auto index = open_fixture("ranking.sqlite");
    // Terms are matched without case or punctuation and joined with OR, so 2 tieword and 3 refword
    // chunks make 5.
    auto page = index.search("TIEWORD, refword!", 0, 50);
    ASSERT_TRUE(page) << page.error().text();
    EXPECT_EQ(page->total, 5u);
    auto none = index.search("absent", 0, 50);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->total, 0u);
    EXPECT_TRUE(none->results.empty());
    EXPECT_FALSE(none->next_offset);
}

// --- limits ---

TEST(ManualIndexSearch, Limits) {
    struct Case {
        const char* name;
        std::string query;
        std::uint64_t offset;
        std::uint64_t limit;
        const char* error;  // nullptr: passes
    };
    const std::string limits = "Use limit 1..50 and query <= 2048 bytes";
    const std::string words = "Search requires 1..64 words or parameter identifiers";
    auto distinct = [](int n) {
        std::string q;
        for (int i = 0; i < n; ++i) q += "w" + std::to_string(i) + " ";
        return q;
    };
    std::string repeated;
    // Each round is 246 bytes. Eight rounds make 1968, and the cut falls 80 bytes into the ninth
    // at "w2", a fragment of "w22" that is itself one of the 64 words.
    for (int i = 0; i < 200; ++i) repeated += distinct(64);
    repeated.resize(2048);  // cut inside the last round: still at most 64 distinct words
    // Offsets up to the largest signed 64-bit value pass; one more fails on conversion.
    const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    auto index = open_fixture("ranking.sqlite");
    for (const auto& c : {
             // "paging" is 6 bytes, so these rows are 2048 and 2049 bytes. Queries with no usable
             // words, or more than 64 distinct ones after folding case and punctuation, fail with
             // the words message.
             Case{"2048 bytes", "paging" + std::string(2042, ' '), 0, 10, nullptr},
             Case{"2049 bytes", "paging" + std::string(2043, ' '), 0, 10, limits.c_str()},
             Case{"limit 0", "paging", 0, 0, limits.c_str()},
             Case{"limit 1", "paging", 0, 1, nullptr},
             Case{"limit 50", "paging", 0, 50, nullptr},
             Case{"limit 51", "paging", 0, 51, limits.c_str()},
             Case{"empty", "", 0, 10, words.c_str()},
             Case{"only hyphens", "-- --- -", 0, 10, words.c_str()},
             Case{"64 distinct", distinct(64), 0, 10, nullptr},
             Case{"65 distinct", distinct(65), 0, 10, words.c_str()},
             Case{"many repeats of 64", repeated, 0, 10, nullptr},
             Case{"case and punctuation repeat", "Parse_JSON parse_json, PARSE_JSON.", 0, 10, nullptr},
             Case{"largest offset", "paging", max, 10, nullptr},
             Case{"offset past i64", "paging", max + 1, 10, "out of range integral type conversion attempted"},
         }) {
        SCOPED_TRACE(c.name);
        auto page = index.search(c.query, c.offset, c.limit);
        if (c.error) {
            ASSERT_FALSE(page);
            EXPECT_EQ(page.error().text(), c.error);
        } else {
            EXPECT_TRUE(page) << page.error().text();
        }
    }
}

// --- snippets ---

TEST(ManualIndexSearch, Snippets) {
    auto index = open_fixture("snippets.sqlite");
    auto page = index.search("zeta", 0, 10);
    ASSERT_TRUE(page) << page.error().text();
    ASSERT_EQ(page->total, 3u);

    // First match on the third line: lines 0..4.
    auto third = hit_for(*page, "a.md");
    ASSERT_TRUE(third);
    EXPECT_EQ(third->text, "Intro line\nsecond line\nthe Zeta setting\nfourth\nfifth");
    EXPECT_EQ(third->line, 42u);
    EXPECT_EQ(third->start_line, 40u);
    EXPECT_EQ(third->page, std::nullopt);
    EXPECT_EQ(third->heading, "Third line match");

    // Match on the first line: lines 0..2.
    auto first = hit_for(*page, "b.md");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text, "zeta first\nb\nc");
    EXPECT_EQ(first->line, 0u);
    EXPECT_EQ(first->start_line, 0u);
    EXPECT_EQ(first->page, 7u);

    // Matched only through its heading: treated as a match on the first line.
    auto none = hit_for(*page, "c.md");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->text, "one\ntwo\nthree");
    EXPECT_EQ(none->line, 10u);
    EXPECT_EQ(none->start_line, 10u);
}

TEST(ManualIndexSearch, SnippetKeepsCarriageReturnsAndTheEmptyLastLine) {
    auto index = open_fixture("snippets.sqlite");
    auto page = index.search("搜索", 0, 10);
    ASSERT_TRUE(page) << page.error().text();
    ASSERT_EQ(page->results.size(), 1u);
    EXPECT_EQ(page->results[0].text, "x\r\ny\r\n搜索引擎的设置\r\nz\n");
    EXPECT_EQ(page->results[0].line, 5u);
    EXPECT_EQ(page->results[0].start_line, 3u);
}

TEST(ManualIndexSearch, LongSnippetIsCutTo1600CharactersNotBytes) {
    auto index = open_fixture("snippets.sqlite");
    auto page = index.search("omega", 0, 10);
    ASSERT_TRUE(page) << page.error().text();
    ASSERT_EQ(page->results.size(), 1u);
    // "omega\n" is 6 characters and 1594 more make 1600. Each "界" is three bytes in UTF-8, so the
    // cut counts characters.
    std::string want = "omega\n";
    for (int i = 0; i < 1594; ++i) want += "界";
    EXPECT_EQ(page->results[0].text, want);
}

TEST(ManualIndexSearch, NegativeStartLineFailsTheWholeSearch) {
    auto index = open_fixture("negative_line.sqlite");
    auto page = index.search("alpha", 0, 10);
    ASSERT_FALSE(page);
    // A negative start_line in any row fails the whole search, naming the column.
    EXPECT_NE(page.error().text().find("start_line"), std::string::npos) << page.error().text();
}

// Answers become JSON text, which must be UTF-8: a stored text that is not fails its row.
TEST(ManualIndexSearch, TextThatIsNotUtf8FailsInsteadOfReachingTheAnswer) {
    auto index = open_fixture("bad_utf8.sqlite");
    auto page = index.search("alpha", 0, 10);
    ASSERT_FALSE(page);
    // The error names the column index and name of the bad text. pdf_page reports the same fault
    // under its not-found context.
    EXPECT_EQ(page.error().text(), "Invalid UTF-8 text at index: 4, name: text");
    auto pdf = index.pdf_page("b.pdf", 1);
    ASSERT_FALSE(pdf);
    EXPECT_EQ(pdf.error().text(), "PDF page not found in the manual index: Invalid UTF-8 text at index: 0, name: text");
}

TEST(ManualIndexSearch, MissingTableIsSqliteError) {
    auto index = open_fixture("no_chunks.sqlite");
    auto page = index.search("alpha", 0, 10);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().text(), "no such table: chunks");
}

// --- PDF pages ---

TEST(ManualIndexPdfPage, Pages) {
    auto index = open_fixture("pdf.sqlite");
    struct Case {
        std::uint64_t page;
        const char* text;
        bool ocr;
    };
    // Pages of whitespace, including the ideographic space, are flagged ocr_required. Every page
    // reports 3 as the total.
    for (auto c : {Case{1, "  \n\t ", true}, Case{2, "Page two text", false}, Case{3, "\u3000", true}}) {
        SCOPED_TRACE(c.page);
        auto got = index.pdf_page("docs/guide.pdf", c.page);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(got->path, "docs/guide.pdf");
        EXPECT_EQ(got->page, c.page);
        EXPECT_EQ(got->total_pages, 3u);
        EXPECT_EQ(got->text, c.text);
        EXPECT_EQ(got->ocr_required, c.ocr);
    }
}

TEST(ManualIndexPdfPage, Errors) {
    auto index = open_fixture("pdf.sqlite");
    auto zero = index.pdf_page("docs/guide.pdf", 0);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().text(), "PDF page numbers start at 1");

    // 2^63 exceeds the signed 64-bit range and fails on conversion.
    auto huge = index.pdf_page("docs/guide.pdf", std::uint64_t{1} << 63);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().text(), "out of range integral type conversion attempted");

    // A page past the last one and an unknown path both give the not-found message, with SQLite's
    // no-rows text as the cause.
    for (auto [path, page] : {std::pair{"docs/guide.pdf", 4}, std::pair{"docs/missing.pdf", 1}}) {
        auto past = index.pdf_page(path, static_cast<std::uint64_t>(page));
        ASSERT_FALSE(past);
        EXPECT_EQ(past.error().message, "PDF page not found in the manual index");
        EXPECT_EQ(past.error().text(), "PDF page not found in the manual index: Query returned no rows");
    }

    // A missing table gives the same context message, with SQLite's error as the cause.
    auto broken = open_fixture("no_chunks.sqlite").pdf_page("x.pdf", 1);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().text(), "PDF page not found in the manual index: no such table: chunks");
}

}  // namespace
