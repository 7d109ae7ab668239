/*
 * Declares the field tables of the cached manual index and of the manual's search and page
 * answers, and binds each struct's JSON methods to them. Index is read from text and written both
 * as text and as a value. The three answer types are only turned into values, and ManualSearchPage
 * nests ManualSearchHit's table for each of its results.
 */
#include "model/manual_records.hpp"

#include "model/json_record_forms.hpp"

namespace quinlet::model {
namespace {

// Unlike the answer tables, this one uses UnknownKeys::Ignore; files goes through KFileMap into
// the path-to-size map.
constexpr auto index_record = record<Index, 3>(
    "struct Index", UnknownKeys::Ignore,
    {field<KString, &Index::version>("version"), field<KString, &Index::archive_sha256>("archiveSha256"),
     field<KFileMap, &Index::files>("files")});

// The manual answers; written only.
constexpr auto manual_search_hit_record = record<ManualSearchHit, 6>(
    "struct ManualSearchHit", UnknownKeys::Refuse,
    {field<KString, &ManualSearchHit::path>("path"), field<KString, &ManualSearchHit::heading>("heading"),
     field<KOptional<KU64>, &ManualSearchHit::page>("page"), field<KU64, &ManualSearchHit::line>("line"),
     field<KU64, &ManualSearchHit::start_line>("startLine"), field<KString, &ManualSearchHit::text>("text")});

// results is a KList of KRecord over manual_search_hit_record, so each hit is written with that
// table's six keys.
constexpr auto manual_search_page_record = record<ManualSearchPage, 4>(
    "struct ManualSearchPage", UnknownKeys::Refuse,
    {field<KU64, &ManualSearchPage::total>("total"), field<KU64, &ManualSearchPage::offset>("offset"),
     field<KOptional<KU64>, &ManualSearchPage::next_offset>("nextOffset"),
     field<KList<KRecord<manual_search_hit_record>>, &ManualSearchPage::results>("results")});

constexpr auto manual_pdf_page_record = record<ManualPdfPage, 5>(
    "struct ManualPdfPage", UnknownKeys::Refuse,
    {field<KString, &ManualPdfPage::path>("path"), field<KU64, &ManualPdfPage::page>("page"),
     field<KU64, &ManualPdfPage::total_pages>("totalPages"), field<KString, &ManualPdfPage::text>("text"),
     field<KBool, &ManualPdfPage::ocr_required>("ocrRequired")});

}  // namespace

std::expected<Index, std::string> Index::from_json(std::string_view bytes) {
    return read_whole_text<Index>(bytes,
                                  [](JsonTextReader& r, Index& out) { return read_record_text(r, out, index_record); });
}

std::string Index::to_json_bytes() const { return record_text(*this, index_record); }

JsonValue Index::to_json() const { return record_value(*this, index_record); }

JsonValue ManualSearchHit::to_json() const { return record_value(*this, manual_search_hit_record); }

JsonValue ManualSearchPage::to_json() const { return record_value(*this, manual_search_page_record); }

JsonValue ManualPdfPage::to_json() const { return record_value(*this, manual_pdf_page_record); }

}  // namespace quinlet::model
