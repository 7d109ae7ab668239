/*
 * POSIX helpers that list and delete folders through open descriptors rather than full paths.
 * for_each_entry lists a folder through its own duplicate descriptor, and clear_files uses it to
 * unlink non-folders and pick one sub-folder. remove_entry repeats that while moving down and back
 * up one descriptor at a time until the tree is gone. remove_tree is the path-based entry point
 * and treats a missing target as success.
 */
#include "player/manual/fs_util.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "text/try.hpp"

namespace quinlet::player {

// Turns an errno value into the system's message text; remove_tree compares against this text to
// recognise ENOENT.
std::string io_error_text(int code) { return std::system_category().message(code); }

std::expected<platform::UniqueFd, std::string> open_folder(const std::filesystem::path& path) {
    // No O_NOFOLLOW here, so a link at the final component is followed.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(io_error_text(errno));
    return platform::UniqueFd(fd);
}

bool write_all(int fd, const void* data, std::size_t size, int& error) {
    auto* next = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t put = ::write(fd, next, size);
        if (put < 0) {
            // An interrupted call is retried with the same remaining span; a short write advances
            // the pointer and loops.
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        next += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

std::expected<void, std::string> for_each_entry(int dir, const std::function<int(const char*, unsigned char)>& visit) {
    // Reopening "." yields a separate descriptor, so the caller's dir keeps its own offset and
    // stays open after closedir.
    platform::UniqueFd copy(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!copy) return std::unexpected(io_error_text(errno));
    DIR* listing = ::fdopendir(copy.get());
    if (listing == nullptr) return std::unexpected(io_error_text(errno));
    // Released only after fdopendir succeeds; if fdopendir fails, the UniqueFd still closes the
    // copy.
    copy.release();  // the listing owns it now
    for (;;) {
        // readdir returns null both at the end and on error, so errno is cleared first to tell the
        // two apart.
        errno = 0;
        dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            int code = errno;
            ::closedir(listing);
            if (code != 0) return std::unexpected(io_error_text(code));
            return {};
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (int code = visit(entry->d_name, entry->d_type); code != 0) {
            ::closedir(listing);
            return std::unexpected(io_error_text(code));
        }
    }
}

namespace {

// One pass over a folder: removes every entry that is not a folder and gives
// the name of one sub-folder left (empty when none is).
std::expected<std::string, std::string> clear_files(int dir) {
    std::string folder;
    const auto visit = [&](const char* name, unsigned char type) {
        bool is_folder = type == DT_DIR;
        // Some filesystems report no type; fstatat without following links then decides, so a link
        // to a folder counts as a non-folder and is unlinked.
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
            is_folder = S_ISDIR(st.st_mode);
        }
        if (is_folder) {
            if (folder.empty()) folder = name;
        } else if (::unlinkat(dir, name, 0) != 0) {
            return errno;
        }
        return 0;
    };
    QUINLET_TRY(for_each_entry(dir, visit));
    return folder;
}

}  // namespace

std::expected<void, std::string> remove_entry(int parent, const std::string& name) {
    struct stat st;
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(io_error_text(errno));
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(parent, name.c_str(), 0) != 0) return std::unexpected(io_error_text(errno));
        return {};
    }
    // Depth-first with one open folder at a time: climb back through ".." of a
    // folder entered without following links, keeping only names on the stack.
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(io_error_text(errno));
    platform::UniqueFd current(fd);
    // For a tree a/b/c the stack grows to [a,b,c]; c is empty, so the walk opens b through c's
    // "..", unlinks c, rescans b, climbs to a the same way, and finally unlinks a from parent.
    std::vector<std::string> names{name};
    for (;;) {
        auto folder = QUINLET_TRY(clear_files(current.get()));
        if (!folder.empty()) {
            int child = ::openat(current.get(), folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) return std::unexpected(io_error_text(errno));
            current = platform::UniqueFd(child);
            names.push_back(std::move(folder));
            continue;
        }
        // The folder is empty: remove it from its parent.
        std::string done = std::move(names.back());
        names.pop_back();
        if (names.empty()) {
            // The last open folder is closed before the top folder itself is removed.
            current = platform::UniqueFd();
            if (::unlinkat(parent, done.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(io_error_text(errno));
            return {};
        }
        int up = ::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (up < 0) return std::unexpected(io_error_text(errno));
        current = platform::UniqueFd(up);
        if (::unlinkat(current.get(), done.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(io_error_text(errno));
    }
}

std::expected<void, std::string> remove_tree(const std::filesystem::path& path) {
    const auto parent = QUINLET_TRY(open_folder(path.parent_path().empty() ? "." : path.parent_path()));
    auto removed = remove_entry(parent.get(), path.filename().string());
    // ENOENT is recognised by comparing message text, since the error carries only a string.
    if (!removed && removed.error() == io_error_text(ENOENT)) return {};
    return removed;
}

}  // namespace quinlet::player
