#pragma once
// The per-project manual cache on disk: "index.json", the current version
// folder, lookups that never follow a link, and the pruning of everything else.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "model/manual_records.hpp"

namespace quinlet::player {

// The manual cache's folder in the app's local data folder (its layout's version in the name).
inline constexpr std::string_view manual_folder_name = "manual-v1";

inline constexpr std::string_view link_or_special = "Manual cache contains a link or special file";

// None when the project has no "index.json".
std::expected<std::optional<model::Index>, std::string> read_manual_index(const std::filesystem::path& project);

// The bytes of "index.json" as they are, unparsed; none when the project has none.
std::expected<std::optional<std::string>, std::string> read_manual_index_bytes(const std::filesystem::path& project);

std::expected<std::filesystem::path, std::string> resolve_manual_file(const std::filesystem::path& project,
                                                                      std::string_view version, std::string_view path);

std::expected<std::string, std::string> read_manual_file(const std::filesystem::path& project, std::string_view version,
                                                         std::string_view path);

std::expected<std::string, std::string> read_markdown_document(const std::filesystem::path& project,
                                                               std::string_view version, std::string_view path);

// Removes every entry of the project folder but "index.json", the current
// version's folder and `keep`. Links are removed as links, never entered.
std::expected<void, std::string> prune_manual_project(const std::filesystem::path& project,
                                                      const std::optional<model::Index>& current,
                                                      const std::optional<std::filesystem::path>& keep);

bool same_archive(const model::Index& a, const model::Index& b);

}  // namespace quinlet::player
