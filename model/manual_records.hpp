#pragma once
// A cached manual version's file index ("index.json") and the manual answers.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_value_fwd.hpp"

namespace quinlet::model {

struct Index {
    std::string version;
    std::string archive_sha256;
    // Path to size in bytes; std::map keeps the paths in ascending byte order.
    std::map<std::string, std::uint64_t> files;

    bool operator==(const Index&) const = default;

    // The bytes of "index.json"; errors carry " at line L column C".
    static std::expected<Index, std::string> from_json(std::string_view bytes);
    // Compact text for "index.json": version, archiveSha256, files; no line feed.
    std::string to_json_bytes() const;
    // Object value: archiveSha256, files, version.
    JsonValue to_json() const;
};

struct ManualSearchHit {
    std::string path;
    std::string heading;
    std::optional<std::uint64_t> page;
    std::uint64_t line = 0;
    std::uint64_t start_line = 0;
    std::string text;

    bool operator==(const ManualSearchHit&) const = default;
    JsonValue to_json() const;
};

struct ManualSearchPage {
    std::uint64_t total = 0;
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> next_offset;
    std::vector<ManualSearchHit> results;

    bool operator==(const ManualSearchPage&) const = default;
    JsonValue to_json() const;
};

struct ManualPdfPage {
    std::string path;
    std::uint64_t page = 0;
    std::uint64_t total_pages = 0;
    std::string text;
    bool ocr_required = false;

    bool operator==(const ManualPdfPage&) const = default;
    JsonValue to_json() const;
};

}  // namespace quinlet::model
