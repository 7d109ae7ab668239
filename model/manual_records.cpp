#include "model/manual_records.hpp"

#include "model/json_record_reading.hpp"
#include "model/json_text_writer.hpp"

namespace quinlet::model {
namespace {

constexpr auto index_record = record<Index, 3>(
    "struct Index", UnknownKeys::Ignore,
    {field<KString, &Index::version>("version"), field<KString, &Index::archive_sha256>("archiveSha256"),
     field<KFileMap, &Index::files>("files")});

JsonValue optional_number(const std::optional<std::uint64_t>& value) {
    return value ? JsonValue(*value) : JsonValue(nullptr);
}

}  // namespace

std::expected<Index, std::string> Index::from_json(std::string_view bytes) {
    return read_whole_text<Index>(bytes,
                                  [](JsonTextReader& r, Index& out) { return read_record_text(r, out, index_record); });
}

std::string Index::to_json_bytes() const {
    JsonTextWriter w;
    w.begin_object();
    w.key("version");
    w.string(version);
    w.key("archiveSha256");
    w.string(archive_sha256);
    w.key("files");
    w.begin_object();
    for (const auto& [path, size] : files) {
        w.key(path);
        w.unsigned_number(size);
    }
    w.end_object();
    w.end_object();
    return w.take();
}

JsonValue Index::to_json() const {
    JsonValue map = JsonValue::object();
    for (const auto& [path, size] : files) map[path] = size;
    JsonValue out = JsonValue::object();
    out["version"] = version;
    out["archiveSha256"] = archive_sha256;
    out["files"] = std::move(map);
    return out;
}

JsonValue ManualSearchHit::to_json() const {
    JsonValue out = JsonValue::object();
    out["path"] = path;
    out["heading"] = heading;
    out["page"] = optional_number(page);
    out["line"] = line;
    out["startLine"] = start_line;
    out["text"] = text;
    return out;
}

JsonValue ManualSearchPage::to_json() const {
    JsonValue hits = JsonValue::array();
    for (const auto& hit : results) hits.push_back(hit.to_json());
    JsonValue out = JsonValue::object();
    out["total"] = total;
    out["offset"] = offset;
    out["nextOffset"] = optional_number(next_offset);
    out["results"] = std::move(hits);
    return out;
}

JsonValue ManualPdfPage::to_json() const {
    JsonValue out = JsonValue::object();
    out["path"] = path;
    out["page"] = page;
    out["totalPages"] = total_pages;
    out["text"] = text;
    out["ocrRequired"] = ocr_required;
    return out;
}

}  // namespace quinlet::model
