/*
 * Writes a file's new content into an exclusively created temporary file beside it, then fsyncs it
 * and renames it over the target. It also removes temporaries left behind by interrupted runs. An
 * AtomicFile goes through create and write, then commit, discard or persist. Flags record whether
 * finishing was tried and whether the temporary was renamed away or removed. The destructor
 * discards a temporary that was neither renamed nor removed, and a move marks its source as
 * finished.
 */
#include "platform/files/atomic_file.hpp"

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/crypto/random.hpp"
#include "platform/files/unique_fd.hpp"

namespace quinlet::platform {
namespace {

// errno is read at once, before any other call can change it.
std::unexpected<IoError> last_error() { return std::unexpected(io_error_from_errno(errno)); }

std::unexpected<IoError> path_is_a_directory() {
    return std::unexpected(IoError{std::make_error_code(std::errc::invalid_argument), "path is a directory"});
}

// Makes the rename itself durable. Best effort: the target is already replaced by now, and
// reporting a failure here would claim the old content is still in place.
void sync_folder(const std::filesystem::path& folder) {
    // An empty parent path means the current folder.
    const UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

constexpr std::size_t temporary_suffix_length = 6;

// Matches "." + file_name + "." + six letters or digits; for "cfg" that is 3 + 2 + 6 = 11
// characters, as in ".cfg.Ab12Xy".
bool is_temporary_name_of(std::string_view entry, std::string_view file_name) {
    if (entry.size() != file_name.size() + 2 + temporary_suffix_length) return false;
    if (entry[0] != '.' || entry.substr(1, file_name.size()) != file_name || entry[1 + file_name.size()] != '.')
        return false;
    for (char c : entry.substr(entry.size() - temporary_suffix_length)) {
        const bool alphanumeric = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alphanumeric) return false;
    }
    return true;
}

}  // namespace

std::size_t AtomicFile::remove_stale_temporaries(const std::filesystem::path& target) {
    const std::filesystem::path name = target.filename();
    // A target without a usable file name has no temporaries to match.
    if (name.empty() || name == "." || name == "..") return 0;
    const std::filesystem::path folder = target.parent_path();
    UniqueFd opened(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened) return 0;
    // fdopendir takes over the descriptor only on success; if it fails, opened still closes it.
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(opened.get()), &::closedir);
    if (!listing) return 0;
    // The listing owns the descriptor from here and closes it when it goes.
    const int folder_fd = opened.release();
    // All names are gathered first and removed after the scan, so no unlink changes the folder
    // while readdir walks it.
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(listing.get())) {
        if (!is_temporary_name_of(entry->d_name, name.native())) continue;
        struct stat info {};
        // With AT_SYMLINK_NOFOLLOW a link reports itself, so it never counts as a regular file.
        if (::fstatat(folder_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            stale.emplace_back(entry->d_name);
    }
    std::size_t removed = 0;
    // unlinkat never follows a link, even if a name was swapped for one since the check.
    for (const auto& entry : stale)
        if (::unlinkat(folder_fd, entry.c_str(), 0) == 0) ++removed;
    return removed;
}

std::expected<AtomicFile, IoError> AtomicFile::create(const std::filesystem::path& target) {
    return create(target, [] { return random_u32(); });
}

std::expected<AtomicFile, IoError> AtomicFile::create(const std::filesystem::path& target,
                                                      const std::function<std::uint32_t()>& next_word) {
    // A root or empty path has no relative part, so "/" fails here, while "a/.." fails on the next
    // check.
    if (!target.has_relative_path()) return path_is_a_directory();
    const std::filesystem::path name = target.filename();
    if (name.empty() || name == "." || name == "..") return path_is_a_directory();
    const std::filesystem::path folder = target.parent_path();

    for (;;) {
        // The suffix length 6 must match temporary_suffix_length, which remove_stale_temporaries
        // uses to recognize these names.
        const std::string temporary_name = "." + name.native() + "." + random_alphanumeric(6, next_word);
        std::filesystem::path temporary =
            folder.empty() ? std::filesystem::path(temporary_name) : folder / temporary_name;
        // O_EXCL fails rather than open a file that already exists, so the temporary is always
        // newly made by this call; the mode 0666 is narrowed by the umask.
        UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd) return AtomicFile(std::move(temporary), target, std::move(fd));
        // EEXIST means the drawn name is taken, so a new one is drawn; any other error ends the
        // attempt.
        if (errno == EEXIST || errno == EINTR) continue;
        return last_error();
    }
}

AtomicFile::AtomicFile(std::filesystem::path temporary, std::filesystem::path target, UniqueFd fd)
    : temporary_path_(std::move(temporary)), target_path_(std::move(target)), fd_(std::move(fd)) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : temporary_path_(std::move(other.temporary_path_)),
      target_path_(std::move(other.target_path_)),
      fd_(std::move(other.fd_)),
      done_(other.done_),
      renamed_(other.renamed_),
      removed_(other.removed_),
      failure_(std::move(other.failure_)) {
    // Marking the source as done and removed turns its destructor's discard into a no-op.
    other.done_ = true;
    other.removed_ = true;  // the moved-from object owns no file any more
    other.failure_.reset();
}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
    if (this != &other) {
        // This object's own temporary is removed and its descriptor closed before it takes over
        // the other's.
        release();
        temporary_path_ = std::move(other.temporary_path_);
        target_path_ = std::move(other.target_path_);
        fd_ = std::move(other.fd_);
        done_ = other.done_;
        renamed_ = other.renamed_;
        removed_ = other.removed_;
        failure_ = std::move(other.failure_);
        other.done_ = true;
        other.removed_ = true;
        other.failure_.reset();
    }
    return *this;
}

AtomicFile::~AtomicFile() { release(); }

// Unlinking does not need the descriptor, and discard leaves a renamed or already removed file
// alone.
void AtomicFile::release() {
    (void)discard();
    close_fd();
}

void AtomicFile::close_fd() { fd_.reset(); }

std::expected<void, IoError> AtomicFile::write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, IoError> AtomicFile::write(std::string_view bytes) {
    return write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<void, IoError> AtomicFile::commit() {
    // A commit that failed keeps failing: answering success later would hide the loss.
    if (done_) {
        if (failure_) return std::unexpected(*failure_);
        return {};
    }
    // Set before trying, so a failed commit is never retried; failure_ keeps its answer for later
    // calls.
    done_ = true;
    // fsync runs first so the data is on disk before the target's name points at it; errno comes
    // from whichever call failed.
    if (::fsync(fd_.get()) != 0 || ::rename(temporary_path_.c_str(), target_path_.c_str()) != 0) {
        failure_ = io_error_from_errno(errno);
        return std::unexpected(*failure_);
    }
    renamed_ = true;
    // Its outcome is not reported, for the reason given at sync_folder.
    sync_folder(target_path_.parent_path());
    return {};
}

std::expected<void, IoError> AtomicFile::discard() {
    // After a failed commit the temporary file is still there, so it is removed here too.
    if (renamed_ || removed_) return {};
    done_ = true;
    // ENOENT counts as success because the file is already gone.
    if (::unlink(temporary_path_.c_str()) != 0 && errno != ENOENT) return last_error();
    removed_ = true;
    return {};
}

// Callable only on an rvalue, as in std::move(file).persist().
std::expected<void, IoError> AtomicFile::persist() && {
    auto result = commit();
    // After a failed commit renamed_ is still false, so discard removes the temporary.
    if (!result) (void)discard();
    close_fd();
    return result;
}

}  // namespace quinlet::platform
