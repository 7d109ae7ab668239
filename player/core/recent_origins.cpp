/*
 * Keeps a list of origins as newline-terminated lines. The reader splits the file's text at each
 * newline. The writer joins the list and writes it through an AtomicFile, which is persisted only
 * after the write succeeded.
 */
#include "player/core/recent_origins.hpp"

#include "platform/files/atomic_file.hpp"
#include "platform/files/whole_file.hpp"

namespace quinlet::player {

std::expected<std::vector<std::string>, PlayerError> read_recent_origins(const std::filesystem::path& path) {
    auto bytes = platform::read_whole_file(path);
    // A missing file reads as an empty list; any other read failure becomes a configuration
    // storage error.
    if (!bytes && bytes.error().code == std::errc::no_such_file_or_directory) return std::vector<std::string>{};
    if (!bytes) return std::unexpected(PlayerError::config_storage(bytes.error().message));
    std::vector<std::string> origins;
    std::size_t start = 0;
    // Only lines ending in a newline are collected, so "a\nb" gives just ["a"], and an empty line
    // gives an empty string.
    for (std::size_t end; (end = bytes->find('\n', start)) != std::string::npos; start = end + 1)
        origins.push_back(bytes->substr(start, end - start));
    return origins;
}

std::expected<void, PlayerError> write_recent_origins(const std::filesystem::path& path,
                                                      const std::vector<std::string>& origins) {
    std::string text;
    for (const auto& origin : origins) text += origin + "\n";
    auto file = platform::AtomicFile::create(path);
    if (!file) return std::unexpected(PlayerError::config_storage(file.error().message));
    if (auto written = file->write(text); !written)
        return std::unexpected(PlayerError::config_storage(written.error().message));
    if (auto kept = std::move(*file).persist(); !kept)
        return std::unexpected(PlayerError::config_storage(kept.error().message));
    return {};
}

}  // namespace quinlet::player
