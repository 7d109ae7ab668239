#pragma once
// Replaces a file as a whole: the content goes into a fresh temporary file beside the target,
// which is flushed to disk and renamed over the target. Readers see the old file or the new one,
// never a mixture, and a failure at any step leaves the target as it was.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "platform/files/io_error.hpp"
#include "platform/files/unique_fd.hpp"

namespace quinlet::platform {

class AtomicFile {
public:
    // Creates "." + file name + "." + 6 random letters or digits in the target's folder,
    // exclusively; a name already taken is drawn again. A path without a folder or file name
    // (a bare root, a last component of "..") fails with "path is a directory".
    static std::expected<AtomicFile, IoError> create(const std::filesystem::path& target);
    // The same, drawing the name's random words from `next_word`.
    static std::expected<AtomicFile, IoError> create(const std::filesystem::path& target,
                                                     const std::function<std::uint32_t()>& next_word);

    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&& other) noexcept;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    // Released without persist: the temporary file is removed.
    ~AtomicFile();

    // Writes all of `bytes` at the current end of the temporary file.
    std::expected<void, IoError> write(std::span<const std::uint8_t> bytes);
    std::expected<void, IoError> write(std::string_view bytes);

    // Flushes the temporary file to disk and renames it over the target. Once committed or
    // discarded, further calls of either do nothing and succeed; a commit that failed answers
    // its failure again.
    std::expected<void, IoError> commit();
    // Removes the temporary file (also after a failed commit).
    std::expected<void, IoError> discard();
    // Commits; on failure removes the temporary file. Closes the file in both cases.
    std::expected<void, IoError> persist() &&;

    // Removes what a process that ended between create and rename left beside `target`:
    // regular files named like our temporary files for it. Links and other kinds of entry stay,
    // and no link is followed. Best effort; answers how many were removed. Call it only while
    // no other writer of `target` runs (at start-up).
    static std::size_t remove_stale_temporaries(const std::filesystem::path& target);

    const std::filesystem::path& temporary_path() const { return temporary_path_; }

private:
    AtomicFile(std::filesystem::path temporary, std::filesystem::path target, UniqueFd fd);
    void close_fd();
    void release();

    std::filesystem::path temporary_path_;
    std::filesystem::path target_path_;
    UniqueFd fd_;
    bool done_ = false;
    // The temporary name was renamed away: never unlink it again, another writer may own it now.
    bool renamed_ = false;
    bool removed_ = false;
    std::optional<IoError> failure_;
};

}  // namespace quinlet::platform
