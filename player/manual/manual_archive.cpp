/*
 * Verifies and unpacks a received manual. The archive file is hashed whole first, then reopened
 * and decoded as zstd through a BudgetSource that caps decoded bytes, with a TarReader reading
 * entries from that stream. Each entry is checked for type, UTF-8, path rules, case-insensitive
 * duplicates and size limits. It is then created exclusively under "ready", whose sub-folders
 * ParentCache opens or creates relative to that folder. Afterwards the rest of the decoded stream
 * is drained, and the result maps each path to its size.
 */
#include "player/manual/manual_archive.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/crypto/sha256.hpp"
#include "player/manual/byte_source.hpp"
#include "player/manual/fs_util.hpp"
#include "player/manual/manual_paths.hpp"
#include "player/manual/tar_reader.hpp"
#include "player/manual/zstd_source.hpp"
#include "text/text.hpp"
#include "text/try.hpp"

namespace quinlet::player {
namespace {

using Fail = std::unexpected<std::string>;

Fail io_fail(int code) { return Fail(io_error_text(code)); }

std::expected<platform::UniqueFd, std::string> open_archive(const std::filesystem::path& path) {
    // O_NOFOLLOW makes a link named archive.zst fail to open instead of being read through.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return io_fail(errno);
    return platform::UniqueFd(fd);
}

std::expected<std::string, std::string> archive_digest(int fd) {
    platform::Sha256 hasher;
    // Hashing in 1 MiB chunks keeps memory use fixed whatever the archive size; EINTR retries the
    // read.
    std::vector<std::uint8_t> buffer(1024 * 1024);
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return io_fail(errno);
        }
        if (got == 0) break;
        hasher.update(std::span(buffer.data(), static_cast<std::size_t>(got)));
    }
    return text::lower_hex(hasher.finish());
}

// Opens (creating when missing) the folder `name` inside `parent`, never following a link.
std::expected<platform::UniqueFd, std::string> enter_folder(int parent, const std::string& name) {
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // The requested mode 0777 is further narrowed by the process umask.
        if (::mkdirat(parent, name.c_str(), 0777) != 0) return io_fail(errno);
        fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return io_fail(errno);
    return platform::UniqueFd(fd);
}

// Consecutive entries usually share a folder: keep the last parent open.
class ParentCache {
public:
    explicit ParentCache(int root) : root_(root) {}

    std::expected<int, std::string> folder(const std::string& parent) {
        // A hit needs both an open descriptor and the same name; fd_ is cleared first, so a failed
        // walk leaves the cache empty and the next call walks again.
        if (fd_ && parent == name_) return fd_.get();
        fd_ = platform::UniqueFd();
        platform::UniqueFd current;
        int at = root_;
        std::size_t start = 0;
        while (start < parent.size()) {
            std::size_t slash = parent.find('/', start);
            if (slash == std::string::npos) slash = parent.size();
            current = QUINLET_TRY(enter_folder(at, parent.substr(start, slash - start)));
            at = current.get();
            start = slash + 1;
        }
        // An empty parent means a top-level file; reopening "." gives a descriptor the cache can
        // own without touching root_.
        if (!current) {
            int fd = ::openat(root_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) return io_fail(errno);
            current = platform::UniqueFd(fd);
        }
        fd_ = std::move(current);
        name_ = parent;
        return fd_.get();
    }

private:
    int root_;
    std::string name_;
    platform::UniqueFd fd_;
};

}  // namespace

std::expected<ManualFileSizes, std::string> extract_manual_files(const std::filesystem::path& transfer_dir,
                                                                 const std::string& archive_sha256) {
    auto archive_path = transfer_dir / "archive.zst";
    {
        // The scope closes the hashed descriptor before decoding starts; nothing is decoded unless
        // the digest matches.
        const auto archive = QUINLET_TRY(open_archive(archive_path));
        if (QUINLET_TRY(archive_digest(archive.get())) != archive_sha256)
            return Fail("Manual archive SHA-256 mismatch");
    }

    const auto decoder = QUINLET_TRY(ZstdFileSource::open(QUINLET_TRY(open_archive(archive_path))));
    // manual_max_decoded is the total limit plus one file limit: 1,073,741,824 + 67,108,864 =
    // 1,140,850,688 bytes.
    BudgetSource budget(*decoder, manual_max_decoded);
    TarReader tar(budget);

    const auto transfer = QUINLET_TRY(open_folder(transfer_dir));
    const auto ready = QUINLET_TRY(enter_folder(transfer.get(), "ready"));
    ParentCache parents(ready.get());

    ManualFileSizes files;
    std::set<std::string> lowered;
    std::uint64_t total = 0;
    std::vector<std::byte> buffer(1024 * 1024);
    for (;;) {
        const auto next = QUINLET_TRY(tar.next());
        if (!next) break;
        const TarEntry& entry = *next;
        if (!entry.is_regular()) return Fail("Manual archive accepts regular files only");
        if (text::utf8_error(entry.path)) return Fail("Manual path is not UTF-8");
        QUINLET_TRY(check_manual_path(entry.path));
        // Paths are compared after Unicode lowering, so "Guide.md" and "guide.md" clash, though
        // they would be distinct files on a case-sensitive disk.
        if (!lowered.insert(text::unicode_lower(entry.path)).second) return Fail("Duplicate manual archive path");
        // Testing against UINT64_MAX minus total first keeps the sum below from wrapping.
        if (entry.size > UINT64_MAX - total) return Fail("Manual archive size overflow");
        std::uint64_t new_total = total + entry.size;
        // files.size() is tested before the insert, so the 10,000th file passes and the 10,001st
        // fails.
        if (entry.size > manual_max_file_size || new_total > manual_max_total_size ||
            files.size() >= manual_max_files) {
            return Fail("Manual exceeds " + text::size_text(manual_max_file_size) + "/file, " +
                        text::size_text(manual_max_total_size) + " total or " + std::to_string(manual_max_files) +
                        " files");
        }

        auto slash = entry.path.rfind('/');
        // For "a/b/c.html" the parent is "a/b" and the leaf is "c.html"; a path without a slash
        // goes straight into ready.
        std::string parent = slash == std::string::npos ? std::string() : entry.path.substr(0, slash);
        std::string leaf = slash == std::string::npos ? entry.path : entry.path.substr(slash + 1);
        const int folder = QUINLET_TRY(parents.folder(parent));
        // Exclusive creation: nothing of that name may exist, and no mode,
        // owner or time is taken from the archive.
        int raw = ::openat(folder, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (raw < 0) return io_fail(errno);
        platform::UniqueFd file(raw);

        // Whole buffers per write: a page of the manual usually goes out in one.
        std::uint64_t copied = 0;
        for (bool more = true; more;) {
            std::size_t filled = 0;
            // Several reads fill the buffer before one write; a zero read marks the end of this
            // entry's data.
            while (filled < buffer.size()) {
                const std::size_t got = QUINLET_TRY(tar.read_data(std::span(buffer).subspan(filled)));
                if (got == 0) {
                    more = false;
                    break;
                }
                filled += got;
            }
            if (filled == 0) break;
            int error = 0;
            if (!write_all(file.get(), buffer.data(), filled, error)) return io_fail(error);
            copied += filled;
        }
        // If read_data returns 0 before entry.size bytes have arrived, the entry's data ended
        // early.
        if (copied != entry.size) return Fail("Truncated manual file");
        // Each file is flushed to disk before the next entry and before it is recorded in the
        // result.
        if (::fsync(file.get()) != 0) return io_fail(errno);
        files.emplace(entry.path, entry.size);
        total = new_total;
    }

    // Reads whatever decoded data follows the end of the tar; reaching the cap at any point, even
    // exactly, leaves the budget exhausted and fails the extraction.
    while (QUINLET_TRY(budget.read(buffer)) != 0) {
    }
    if (budget.exhausted()) return Fail("Manual decompression limit exceeded");
    return files;
}

}  // namespace quinlet::player
