#pragma once
// The manual operations of a runtime page: one at a time for the whole
// program, with at most one open download.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "model/json_value_fwd.hpp"
#include "model/manual_commands.hpp"
#include "model/manual_records.hpp"
#include "player/manual/manual_transfer.hpp"
#include "player/manual_search/search_index.hpp"

namespace quinlet::player {

inline constexpr std::string_view poisoned_lock = "poisoned lock: another task failed inside";

// SHA-256 of origin, a line feed and the key as given, in lower-case hex.
std::string manual_project_key(std::string_view runtime_origin, std::string_view current_key);

// The open download when its id and project match; it stays in the slot.
ManualTransfer* find_manual_transfer(std::optional<ManualTransfer>& slot, std::string_view transfer_id,
                                     const std::filesystem::path& project);

std::optional<model::Index> stale_manual_index(const std::optional<model::Index>& previous,
                                               std::string_view new_version);

struct ManualLine {
    std::uint64_t line = 0;
    std::string text;
};

// Lines end at "\n" (a "\r" right before it is dropped); no empty last line.
std::vector<std::string_view> split_manual_lines(std::string_view text);

std::vector<ManualLine> collect_manual_lines(const std::vector<std::string_view>& lines, std::uint64_t start_line,
                                             std::uint64_t line_count);

// Tells one file from another at a path: a file replaced there differs.
struct FileIdentity {
    dev_t device{};
    ino_t inode{};
    bool operator==(const FileIdentity&) const = default;
};

// The identity of what is at `path` itself (a link is not followed); none when nothing is.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// Search indexes of committed versions, kept open between operations since a version folder
// never changes after its commit. An index is closed before its folder is pruned or replaced.
class OpenManualIndexes {
public:
    // The kept index of `version` when the project's "index.json" still reads `listing`, as at its
    // last full lookup, and the index file is still the one it was opened from; nullptr otherwise.
    manual_search::ManualIndex* unchanged(const std::filesystem::path& project, std::string_view version,
                                          const std::string& listing);
    // After a full lookup found `file` while "index.json" read `listing`: the kept index when
    // `file` is still the file it was opened from, else `file` opened now.
    std::expected<manual_search::ManualIndex*, std::string> get(const std::filesystem::path& project,
                                                                std::string_view version,
                                                                const std::filesystem::path& file,
                                                                std::optional<std::string> listing);
    // Closes the indexes of `project`, all of them or all but `keep`'s.
    void close(const std::filesystem::path& project, std::optional<std::string_view> keep = std::nullopt);

private:
    struct Entry {
        std::filesystem::path project;
        std::string version;
        std::optional<FileIdentity> file;
        std::optional<std::string> listing;
        manual_search::ManualIndex index;
    };
    manual_search::ManualIndex* use(std::vector<Entry>::iterator entry);
    std::vector<Entry> entries_;  // the most recently used last
};

// What the manual operations keep between calls: the one open download and the open indexes.
struct ManualState {
    std::optional<ManualTransfer> transfer;
    OpenManualIndexes indexes;
};

// One command against the state; the caller holds the lock.
std::expected<model::JsonValue, std::string> run_manual_command(ManualState& state,
                                                                const std::filesystem::path& manual_root,
                                                                std::string_view runtime_origin,
                                                                const model::Command& command);

// The open-download slot of the program with its lock. A failure that escapes
// an operation poisons the lock for the rest of the process, as the slot may
// then be half-changed.
class ManualWorker {
public:
    // Blocking: call from the pool for blocking work.
    std::expected<model::JsonValue, std::string> run(bool reset, const std::filesystem::path& manual_root,
                                                     std::string_view runtime_origin, const model::Command& command);

private:
    std::mutex mutex_;
    bool poisoned_ = false;
    ManualState state_;
};

}  // namespace quinlet::player
