/*
 * Answers full-text queries and page requests against a read-only SQLite manual index. open checks
 * the path, opens the file as immutable with defensive settings and requires user_version 1.
 * search turns a query into sorted unique encoded terms joined with OR and scans every match once,
 * counting them while keeping the best offset + limit chunk ids. It then loads just that page's
 * chunks and builds each snippet around the first line that shares a query term. Prepared
 * statements are created on first use and kept; each is reset when its use ends.
 */
#include "player/manual_search/search_index.hpp"

#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>

#include "player/manual_search/terms.hpp"
#include "text/text.hpp"
#include "text/try.hpp"

namespace quinlet::player::manual_search {
namespace {

// Limits on query size, page size and term count, checked before any statement runs.
constexpr std::uint64_t max_query_bytes = 2048;
constexpr std::uint64_t max_limit = 50;
constexpr std::size_t max_terms = 64;
constexpr std::size_t snippet_chars = 1600;
// The largest value that can be bound as an SQLite 64-bit integer; larger offsets and pages are
// refused.
constexpr std::uint64_t max_i64 = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

constexpr std::string_view count_sql = "SELECT count(*) FROM search WHERE search MATCH ?1";
// Every match once, with the rank of the chunk it found: the count and the order in one pass.
// A match without a chunk counts but is never shown. The page's texts are read afterwards, for
// its chunks only.
constexpr std::string_view rank_sql =
    "SELECT c.id,bm25(search,5.0,8.0,1.0) * CASE WHEN c.reference=0 THEN 1.5 ELSE 1.0 END FROM search\n"
    "         LEFT JOIN chunks c ON c.id=search.rowid WHERE search MATCH ?1";
// The page's chunks in the order of the ids in ?1, a JSON array.
constexpr std::string_view chunks_sql =
    "SELECT c.path,c.heading,c.page,c.start_line,c.text FROM json_each(?1) AS p\n"
    "         JOIN chunks c ON c.id=p.value ORDER BY p.key";
// Gives no row when the page is missing. The subquery counts every chunk row with that path, and
// pdf_page reports that count as the page total.
constexpr std::string_view pdf_page_sql =
    "SELECT text,(SELECT count(*) FROM chunks WHERE path=?1) FROM chunks WHERE path=?1 AND page=?2";

// An IndexError with only a message and an empty second member.
IndexError error(std::string_view message) { return IndexError{std::string(message), {}}; }

IndexError sqlite_error(sqlite3* db) { return error(sqlite3_errmsg(db)); }

// Owner for statements prepared for a single use and finalized when it goes out of scope.
struct FinalizeOnce {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using OneShot = std::unique_ptr<sqlite3_stmt, FinalizeOnce>;

std::expected<OneShot, IndexError> prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // sqlite3_finalize on a null statement is a no-op, so this is harmless when prepare gave none.
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::unexpected(sqlite_error(db));
    }
    return OneShot(stmt);
}

// Resets a kept statement when its use ends, so no read transaction stays open between operations.
struct ResetAfterUse {
    sqlite3_stmt* stmt;
    ~ResetAfterUse() { sqlite3_reset(stmt); }
};

std::expected<void, IndexError> bind_text(sqlite3_stmt* stmt, int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive the bind.
    if (sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        return std::unexpected(sqlite_error(sqlite3_db_handle(stmt)));
    return {};
}

std::expected<void, IndexError> bind_int(sqlite3_stmt* stmt, int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt, index, value) != SQLITE_OK)
        return std::unexpected(sqlite_error(sqlite3_db_handle(stmt)));
    return {};
}

// SQLITE_ROW gives true, SQLITE_DONE false, anything else the connection's error.
std::expected<bool, IndexError> step(sqlite3_stmt* stmt) {
    switch (sqlite3_step(stmt)) {
        case SQLITE_ROW: return true;
        case SQLITE_DONE: return false;
        default: return std::unexpected(sqlite_error(sqlite3_db_handle(stmt)));
    }
}

std::string_view type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}

// For example: "Invalid column type Null at index: 2, name: page".
IndexError column_type_error(sqlite3_stmt* stmt, int col) {
    const char* name = sqlite3_column_name(stmt, col);
    return error("Invalid column type " + std::string(type_name(sqlite3_column_type(stmt, col))) +
                 " at index: " + std::to_string(col) + ", name: " + (name ? name : ""));
}

// U8_NEXT gives a negative code point for any ill-formed sequence, which rejects the whole string.
bool valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

// Only a stored TEXT value is accepted, with no type conversion. The length comes from
// sqlite3_column_bytes, so embedded NULs are kept and then checked as UTF-8.
std::expected<std::string, IndexError> column_text(sqlite3_stmt* stmt, int col) {
    if (sqlite3_column_type(stmt, col) != SQLITE_TEXT) return std::unexpected(column_type_error(stmt, col));
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
    std::string text(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
    if (!valid_utf8(text)) {
        const char* name = sqlite3_column_name(stmt, col);
        return std::unexpected(
            error("Invalid UTF-8 text at index: " + std::to_string(col) + ", name: " + (name ? name : "")));
    }
    return text;
}

// Requires a stored INTEGER and rejects negatives, since the callers' values are counts, lines and
// pages.
std::expected<std::uint64_t, IndexError> column_unsigned(sqlite3_stmt* stmt, int col) {
    if (sqlite3_column_type(stmt, col) != SQLITE_INTEGER) return std::unexpected(column_type_error(stmt, col));
    auto value = sqlite3_column_int64(stmt, col);
    if (value < 0) {
        const char* name = sqlite3_column_name(stmt, col);
        return std::unexpected(error("Integer " + std::to_string(value) + " out of range at index: " +
                                     std::to_string(col) + ", name: " + (name ? name : "")));
    }
    return static_cast<std::uint64_t>(value);
}

// NULL is the only value read as absent; any other non-integer is still a type error.
std::expected<std::optional<std::uint64_t>, IndexError> column_optional_unsigned(sqlite3_stmt* stmt, int col) {
    if (sqlite3_column_type(stmt, col) == SQLITE_NULL) return std::optional<std::uint64_t>{};
    return std::optional<std::uint64_t>{QUINLET_TRY(column_unsigned(stmt, col))};
}

// Runs the count query for its errors alone; search calls it only on the out-of-range offset path.
std::expected<std::uint64_t, IndexError> count_search_matches(sqlite3_stmt* count, std::string_view match) {
    QUINLET_TRY(bind_text(count, 1, match));
    if (!QUINLET_TRY(step(count))) return std::unexpected(error("Query returned no rows"));
    return column_unsigned(count, 0);
}

// The order of ORDER BY rank, c.id: a NULL rank first, then ascending rank, then ascending id.
struct RankKey {
    bool has_rank;
    double rank;
    std::int64_t id;
    bool operator<(const RankKey& other) const {
        // A key without a rank orders before every key with one.
        if (has_rank != other.has_rank) return !has_rank;
        if (rank != other.rank) return rank < other.rank;
        return id < other.id;
    }
};

// The `keep` best keys seen, as a max-heap until `sorted` puts them in ascending order.
class BestKeys {
public:
    explicit BestKeys(std::uint64_t keep) : keep_(keep) {}
    void offer(const RankKey& key) {
        if (keys_.size() < keep_) {
            keys_.push_back(key);
            std::push_heap(keys_.begin(), keys_.end());
        } else if (key < keys_.front()) {
            std::pop_heap(keys_.begin(), keys_.end());
            keys_.back() = key;
            std::push_heap(keys_.begin(), keys_.end());
        }
    }
    // Callable only on an rvalue, because the heap is sorted in place and moved out.
    std::vector<RankKey> sorted() && {
        std::sort_heap(keys_.begin(), keys_.end());
        return std::move(keys_);
    }

private:
    std::uint64_t keep_;
    std::vector<RankKey> keys_;
};

// The query's encoded terms, sorted and unique, and the lower-cased words they stand for.
struct QueryTerms {
    std::vector<std::string> encoded;
    std::vector<std::string> words;
    bool only_ascii = true;  // then no segmenter piece can be one of them
};

// Skips the first character and reads each following pair of lower-case hex digits as one byte, so
// "?6869" gives "hi". An odd trailing digit is ignored.
std::string decode_term(std::string_view encoded) {
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::string word;
    for (std::size_t i = 1; i + 1 < encoded.size(); i += 2)
        word += static_cast<char>(nibble(encoded[i]) << 4 | nibble(encoded[i + 1]));
    return word;
}

// Each of a line's terms is a piece of the line lower-cased: a line holding none of the query's
// words shares no term with it. Its ASCII words are checked first, as only a query with other
// words needs the segmenter.
bool shares_term(std::string_view line, const QueryTerms& query) {
    const std::string lower = text::unicode_lower(line);
    // A cheap substring filter: if no query word appears anywhere in the lower-cased line, no term
    // can match.
    if (std::none_of(query.words.begin(), query.words.end(),
                     [&](const std::string& word) { return lower.find(word) != std::string::npos; }))
        return false;
    auto wanted = [&](std::string_view word) {
        return std::find(query.words.begin(), query.words.end(), word) != query.words.end();
    };
    // ASCII words are checked first, as a query with only ASCII words needs no segmenter.
    for (auto word : ascii_words(lower))
        if (wanted(word)) return true;
    if (query.only_ascii) return false;
    // Runs the full tokenizer on the original line and looks each term up in the sorted encoded
    // list.
    for (const auto& term : tokenize_terms(line))
        if (std::binary_search(query.encoded.begin(), query.encoded.end(), term)) return true;
    return false;
}

// The first `limit` Unicode scalar values of valid UTF-8 text.
std::string_view first_chars(std::string_view s, std::size_t limit) {
    std::size_t i = 0;
    for (std::size_t n = 0; i < s.size() && n < limit; ++n) {
        auto b = static_cast<unsigned char>(s[i]);
        i += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    }
    return s.substr(0, std::min(i, s.size()));
}

std::expected<model::ManualSearchHit, IndexError> map_search_row(sqlite3_stmt* row, const QueryTerms& query) {
    auto path = QUINLET_TRY(column_text(row, 0));
    auto heading = QUINLET_TRY(column_text(row, 1));
    const auto page = QUINLET_TRY(column_optional_unsigned(row, 2));
    const auto start_line = QUINLET_TRY(column_unsigned(row, 3));
    const auto text = QUINLET_TRY(column_text(row, 4));

    std::vector<std::string_view> lines;
    std::string_view rest = text;
    for (;;) {
        auto nl = rest.find('\n');
        lines.push_back(rest.substr(0, nl));
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    std::size_t k = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (shares_term(lines[i], query)) {
            k = i;
            break;
        }
    const std::size_t first = k >= 2 ? k - 2 : 0;
    const std::size_t last = std::min(k + 3, lines.size());
    std::string snippet;
    for (std::size_t i = first; i < last; ++i) {
        if (i != first) snippet += '\n';
        snippet += lines[i];
    }
    // Cuts the joined lines to at most 1600 scalar values without splitting a character.
    snippet.resize(first_chars(snippet, snippet_chars).size());

    model::ManualSearchHit hit;
    hit.path = std::move(path);
    hit.heading = std::move(heading);
    hit.page = page;
    hit.line = start_line + k;
    hit.start_line = start_line + first;
    hit.text = std::move(snippet);
    return hit;
}

struct PdfPageRow {
    std::string text;
    std::uint64_t total_pages;
};

// Binds the path and page, then reads the first row; a missing page gives "Query returned no
// rows".
std::expected<PdfPageRow, IndexError> read_pdf_page_row(sqlite3_stmt* stmt, std::string_view path, std::uint64_t page) {
    QUINLET_TRY(bind_text(stmt, 1, path));
    QUINLET_TRY(bind_int(stmt, 2, static_cast<std::int64_t>(page)));
    if (!QUINLET_TRY(step(stmt))) return std::unexpected(error("Query returned no rows"));
    auto text = QUINLET_TRY(column_text(stmt, 0));
    const auto count = QUINLET_TRY(column_unsigned(stmt, 1));
    return PdfPageRow{std::move(text), count};
}

// A "file:" URI for `path` with every byte but unreserved ones percent-encoded, so no '?',
// '#' or '%' in a folder name can add a parameter.
std::string immutable_uri(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = path.starts_with('/') ? "file://" : "file:";
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
            c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    out += "?immutable=1";
    return out;
}

// Empty text counts as blank, and so do ill-formed bytes only when there are none; an invalid
// sequence makes the text not blank.
bool blank(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0 || !u_isUWhiteSpace(c)) return false;
    }
    return true;
}

}  // namespace

void ManualIndex::Close::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

void ManualIndex::Finalize::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

// Prepares the SQL on the first call for a slot and returns the kept statement on later calls; a
// failed prepare leaves the slot empty so the next call tries again.
std::expected<sqlite3_stmt*, IndexError> ManualIndex::statement(Statement& slot, std::string_view sql) const {
    if (!slot) {
        slot.reset(QUINLET_TRY(prepare(db_.get(), sql)).release());
    }
    return slot.get();
}

std::expected<ManualIndex, IndexError> ManualIndex::open(const std::filesystem::path& file) {
    const std::string& name = file.native();
    // A NUL would cut the path short when passed to SQLite as a C string.
    if (name.find('\0') != std::string::npos)
        return std::unexpected(text::with_context(index_unavailable_text, error("path contains a NUL character")));
    if (!valid_utf8(name))
        return std::unexpected(text::with_context(index_unavailable_text, error("path is not valid UTF-8")));

    // Immutable: a committed version's index never changes, so SQLite may skip the file locks
    // and change checks it would otherwise make for every statement, and keep its page cache.
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(immutable_uri(name).c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    std::unique_ptr<sqlite3, Close> db(raw);
    if (rc != SQLITE_OK) {
        // Without a handle there is no connection message, so the text for the return code is used
        // instead.
        auto cause = db ? sqlite_error(db.get()) : error(sqlite3_errstr(rc));
        return std::unexpected(text::with_context(index_unavailable_text, std::move(cause)));
    }
    // The file comes from outside: no writes to the schema, no functions from it.
    if (sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) != SQLITE_OK)
        return std::unexpected(sqlite_error(db.get()));
    // query_only stops the connection from making any change, and trusted_schema=OFF limits what
    // the schema may call.
    if (sqlite3_exec(db.get(), "PRAGMA trusted_schema=OFF; PRAGMA query_only=ON;", nullptr, nullptr, nullptr) !=
        SQLITE_OK)
        return std::unexpected(sqlite_error(db.get()));

    const auto version = QUINLET_TRY(prepare(db.get(), "PRAGMA user_version"));
    if (!QUINLET_TRY(step(version.get()))) return std::unexpected(error("Query returned no rows"));
    if (sqlite3_column_type(version.get(), 0) != SQLITE_INTEGER)
        return std::unexpected(column_type_error(version.get(), 0));
    // Any user_version other than 1 is refused as an unsupported index.
    if (sqlite3_column_int64(version.get(), 0) != 1) return std::unexpected(error(unsupported_index_text));
    return ManualIndex(std::move(db));
}

std::expected<model::ManualSearchPage, IndexError> ManualIndex::search(std::string_view query, std::uint64_t offset,
                                                                       std::uint64_t limit) const {
    // Limits are checked before tokenizing, so an oversized query never reaches the tokenizer.
    if (query.size() > max_query_bytes || limit < 1 || limit > max_limit)
        return std::unexpected(error("Use limit 1.." + std::to_string(max_limit) +
                                     " and query <= " + std::to_string(max_query_bytes) + " bytes"));

    auto terms = tokenize_terms(query);
    std::sort(terms.begin(), terms.end());
    // Sorted and unique both for the OR expression and for the binary_search in shares_term.
    terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
    if (terms.empty() || terms.size() > max_terms)
        return std::unexpected(
            error("Search requires 1.." + std::to_string(max_terms) + " words or parameter identifiers"));

    std::string match;
    QueryTerms wanted;
    for (const auto& term : terms) {
        if (!match.empty()) match += " OR ";
        match += term;
        // A query counts as ASCII-only only if every decoded word is.
        wanted.words.push_back(decode_term(term));
        if (!std::all_of(wanted.words.back().begin(), wanted.words.back().end(),
                         [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            wanted.only_ascii = false;
    }
    wanted.encoded = std::move(terms);

    if (offset > max_i64) {
        // Refused after the count and the statements, as a failing index reports its own error first.
        sqlite3_stmt* const count = QUINLET_TRY(statement(count_, count_sql));
        ResetAfterUse reset_count{count};
        QUINLET_TRY(count_search_matches(count, match));
        QUINLET_TRY(statement(rank_, rank_sql));
        return std::unexpected(error(out_of_range_text));
    }

    sqlite3_stmt* const rank = QUINLET_TRY(statement(rank_, rank_sql));
    model::ManualSearchPage page;
    page.offset = offset;
    // offset is at most max_i64 here and limit at most 50, so offset + limit cannot overflow.
    BestKeys best(offset + limit);
    {
        ResetAfterUse reset_rank{rank};
        QUINLET_TRY(bind_text(rank, 1, match));
        while (QUINLET_TRY(step(rank))) {
            // Every row is counted, matches without a chunk included, so total can exceed what
            // paging can ever show.
            ++page.total;
            if (sqlite3_column_type(rank, 0) == SQLITE_NULL) continue;  // no chunk for this match
            if (sqlite3_column_type(rank, 0) != SQLITE_INTEGER) return std::unexpected(column_type_error(rank, 0));
            const bool has_rank = sqlite3_column_type(rank, 1) != SQLITE_NULL;
            best.offer(
                RankKey{has_rank, has_rank ? sqlite3_column_double(rank, 1) : 0.0, sqlite3_column_int64(rank, 0)});
        }
    }

    const auto ranked = std::move(best).sorted();
    // An offset at or past the number of ranked chunks gives an empty page, with total still
    // filled in.
    if (ranked.size() > offset) {
        // The page's ids as a JSON array such as [12,7,30]; chunks_sql returns their rows in this
        // order through json_each's key.
        std::string ids = "[";
        for (std::size_t i = static_cast<std::size_t>(offset); i < ranked.size(); ++i) {
            if (ids.size() > 1) ids += ',';
            ids += std::to_string(ranked[i].id);
        }
        ids += ']';
        sqlite3_stmt* const chunks = QUINLET_TRY(statement(chunks_, chunks_sql));
        ResetAfterUse reset_chunks{chunks};
        QUINLET_TRY(bind_text(chunks, 1, ids));
        while (QUINLET_TRY(step(chunks))) page.results.push_back(QUINLET_TRY(map_search_row(chunks, wanted)));
    }
    // next_offset is set only while matches remain after this page: with total 12 and offset 10,
    // two results give 12 and no next offset.
    const std::uint64_t next = offset + page.results.size();
    if (next < page.total) page.next_offset = next;
    return page;
}

std::expected<model::ManualPdfPage, IndexError> ManualIndex::pdf_page(std::string_view path, std::uint64_t page) const {
    // Pages are numbered from 1.
    if (page == 0) return std::unexpected(error(pdf_page_zero_text));
    if (page > max_i64) return std::unexpected(error(out_of_range_text));
    auto stmt = statement(pdf_page_, pdf_page_sql);
    // Both a failed prepare and a missing row are reported under the missing-page context.
    if (!stmt) return std::unexpected(text::with_context(pdf_page_missing_text, std::move(stmt.error())));
    ResetAfterUse reset{*stmt};
    auto row = read_pdf_page_row(*stmt, path, page);
    if (!row) return std::unexpected(text::with_context(pdf_page_missing_text, std::move(row.error())));

    model::ManualPdfPage out;
    out.path = std::string(path);
    out.page = page;
    out.total_pages = row->total_pages;
    // A page with no visible text is flagged as needing OCR.
    out.ocr_required = blank(row->text);
    out.text = std::move(row->text);
    return out;
}

}  // namespace quinlet::player::manual_search
