#pragma once
// Read-only access to a manual's prebuilt full-text index (".search.sqlite"):
// ranked, paged search over its chunks and the stored text of a PDF page.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/manual_records.hpp"
#include "text/error_chain.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace quinlet::player::manual_search {

// `text()` joins the message and its causes by ": ", as the manual operations answer them.
using IndexError = text::ErrorChain;

inline constexpr std::string_view index_unavailable_text =
    "Manual search index unavailable; Build and deploy the app again";
inline constexpr std::string_view unsupported_index_text = "Unsupported manual index; Build and deploy the app again";
inline constexpr std::string_view out_of_range_text = "out of range integral type conversion attempted";
inline constexpr std::string_view pdf_page_zero_text = "PDF page numbers start at 1";
inline constexpr std::string_view pdf_page_missing_text = "PDF page not found in the manual index";

// One open, read-only connection on one index file, with its statements prepared on first use.
// A committed version's index never changes, so one may serve many operations; not for two
// threads at once.
class ManualIndex {
public:
    static std::expected<ManualIndex, IndexError> open(const std::filesystem::path& file);

    std::expected<model::ManualSearchPage, IndexError> search(std::string_view query, std::uint64_t offset,
                                                              std::uint64_t limit) const;

    std::expected<model::ManualPdfPage, IndexError> pdf_page(std::string_view path, std::uint64_t page) const;

private:
    struct Close {
        void operator()(sqlite3* db) const;
    };
    struct Finalize {
        void operator()(sqlite3_stmt* stmt) const;
    };
    using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;
    explicit ManualIndex(std::unique_ptr<sqlite3, Close> db) : db_(std::move(db)) {}

    std::expected<sqlite3_stmt*, IndexError> statement(Statement& slot, std::string_view sql) const;

    std::unique_ptr<sqlite3, Close> db_;
    // Declared after the connection, so finalized before it is closed.
    mutable Statement count_;
    mutable Statement rank_;
    mutable Statement chunks_;
    mutable Statement pdf_page_;
};

}  // namespace quinlet::player::manual_search
