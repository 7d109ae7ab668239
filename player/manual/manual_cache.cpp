/*
 * Reads the per-project manual cache from disk without following symbolic links.
 * read_manual_index_bytes and read_manual_index load "index.json" and check it. locate serves
 * resolve_manual_file, read_manual_file and read_markdown_document: it checks a path against the
 * path rules and the index's file list, then opens it one component at a time from the version
 * folder. Opened files are checked to be regular files before anything is read.
 * prune_manual_project lists the project folder first and only then removes entries, keeping the
 * index, the current version folder and an optional extra path.
 */
#include "player/manual/manual_cache.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/files/whole_file.hpp"
#include "player/manual/fs_util.hpp"
#include "player/manual/manual_paths.hpp"
#include "text/text.hpp"
#include "text/try.hpp"

namespace quinlet::player {
namespace {

using Fail = std::unexpected<std::string>;

// Turns an errno value into the failure text, so each caller passes errno straight after the call
// that failed.
Fail io_fail(int code) { return Fail(io_error_text(code)); }

// Reads a regular file through an open descriptor; never blocks on a FIFO
// since the descriptor was opened non-blocking and checked first.
std::expected<std::string, std::string> read_all(int fd) {
    auto bytes = platform::read_whole_file(fd);
    // The platform error's message becomes the plain string failure that the rest of this code
    // uses.
    if (!bytes) return Fail(std::move(bytes.error().message));
    return std::move(*bytes);
}

std::expected<platform::UniqueFd, std::string> open_regular(int dir, const char* name) {
    // O_NOFOLLOW makes a final link fail with ELOOP, which is reported as link_or_special rather
    // than as an I/O error. O_NONBLOCK keeps the open from waiting on a FIFO that has no writer.
    int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) return Fail(std::string(link_or_special));
        return io_fail(errno);
    }
    // Wrapped before fstat, so every later failure return releases the descriptor through its
    // owner.
    platform::UniqueFd file(fd);
    struct stat st;
    if (::fstat(file.get(), &st) != 0) return io_fail(errno);
    // FIFOs, sockets and devices are refused here, so read_all is only handed regular files.
    if (!S_ISREG(st.st_mode)) return Fail(std::string(link_or_special));
    return file;
}

// What locate found: the full path for callers that need only the name, and the descriptor opened
// during the walk for callers that read the file.
struct Located {
    std::filesystem::path path;
    platform::UniqueFd file;
};

// Steps 1-5 of a lookup: the path rules, the cached index, then a walk from the
// version folder that examines every component without following links.
std::expected<Located, std::string> locate(const std::filesystem::path& project, std::string_view version,
                                           std::string_view path) {
    // The path rules run before any disk access, so a malformed path fails without touching the
    // cache.
    QUINLET_TRY(check_manual_path(path));
    const auto index = QUINLET_TRY(read_manual_index(project));
    if (!index) return Fail("No manual is cached");
    // The caller's version must equal the cached one. A mismatch means the cache was replaced
    // after the caller learned its version.
    if (index->version != version) return Fail("Manual cache changed; reopen documents or start a new task");
    // Only files listed in the index can be reached, even if other files sit in the version
    // folder. The search database gets its own message because it is looked up by name.
    if (!index->files.contains(std::string(path))) {
        return Fail(path == ".search.sqlite" ? "Manual search index missing; Build and deploy the app again"
                                             : "Manual file not found");
    }
    auto full = project / std::string(version);
    // Each component is resolved relative to its parent's descriptor instead of through the full
    // path.
    platform::UniqueFd current = QUINLET_TRY(open_folder(full));
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = path.find('/', start);
        bool last = slash == std::string_view::npos;
        // For "img/a.png": the first pass finds slash 3 and takes "img", then sets start to 4. The
        // second finds no slash, takes "a.png" and is the last.
        std::string component(path.substr(start, last ? std::string_view::npos : slash - start));
        full /= component;
        struct stat st;
        // AT_SYMLINK_NOFOLLOW reports a link itself, so a link is refused at every level, not only
        // at the end.
        if (::fstatat(current.get(), component.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return io_fail(errno);
        if (S_ISLNK(st.st_mode)) return Fail(std::string(link_or_special));
        if (last) {
            // The last component goes through open_regular, which repeats the link check at open
            // time and refuses anything that is not a regular file.
            auto file = QUINLET_TRY(open_regular(current.get(), component.c_str()));
            return Located{std::move(full), std::move(file)};
        }
        // O_DIRECTORY makes a component that is not a folder fail. O_NOFOLLOW refuses a link that
        // appeared after the fstatat above.
        int next =
            ::openat(current.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (next < 0) return io_fail(errno);
        current = platform::UniqueFd(next);
        start = slash + 1;
    }
}

}  // namespace

// Only the version and the archive digest are compared; the file lists are not.
bool same_archive(const model::Index& a, const model::Index& b) {
    return a.version == b.version && a.archive_sha256 == b.archive_sha256;
}

std::expected<std::optional<std::string>, std::string> read_manual_index_bytes(const std::filesystem::path& project) {
    // Opened directly with O_NOFOLLOW. A link here fails with its plain errno text, not
    // link_or_special.
    int fd = ::open((project / "index.json").c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A missing index is not an error: it means nothing is cached, and it comes back as an
        // empty optional.
        if (errno == ENOENT) return std::nullopt;
        return io_fail(errno);
    }
    platform::UniqueFd file(fd);
    struct stat st;
    if (::fstat(file.get(), &st) != 0) return io_fail(errno);
    if (!S_ISREG(st.st_mode)) return Fail(std::string(link_or_special));
    auto bytes = QUINLET_TRY(read_all(file.get()));
    return std::optional<std::string>(std::move(bytes));
}

std::expected<std::optional<model::Index>, std::string> read_manual_index(const std::filesystem::path& project) {
    const auto bytes = QUINLET_TRY(read_manual_index_bytes(project));
    if (!bytes) return std::nullopt;
    auto index = QUINLET_TRY(model::Index::from_json(*bytes));
    // Both fields must be 64 lower-case hex digits before the version is used as a folder name by
    // locate.
    if (!check_manual_digest(index.version) || !check_manual_digest(index.archive_sha256)) {
        return Fail(std::string(invalid_digest));
    }
    return std::optional<model::Index>(std::move(index));
}

std::expected<std::filesystem::path, std::string> resolve_manual_file(const std::filesystem::path& project,
                                                                      std::string_view version, std::string_view path) {
    // The walk still opens and checks the final file, so a path is returned only for a file that
    // could have been read.
    auto located = QUINLET_TRY(locate(project, version, path));
    return std::move(located.path);
}

std::expected<std::string, std::string> read_manual_file(const std::filesystem::path& project, std::string_view version,
                                                         std::string_view path) {
    const auto located = QUINLET_TRY(locate(project, version, path));
    // Reads through the descriptor that locate checked, not by opening the path again.
    return read_all(located.file.get());
}

std::expected<std::string, std::string> read_markdown_document(const std::filesystem::path& project,
                                                               std::string_view version, std::string_view path) {
    // The extension test ignores case, so "Guide.MD" passes. It runs before any disk access.
    std::string lowered = text::unicode_lower(path);
    if (!lowered.ends_with(".md") && !lowered.ends_with(".markdown")) return Fail("Expected a Markdown document");
    auto bytes = read_manual_file(project, version, path);
    if (!bytes) return bytes;
    // The document must be valid UTF-8; the text from utf8_error becomes the failure.
    if (auto bad = text::utf8_error(*bytes)) return Fail(*bad);
    return bytes;
}

std::expected<void, std::string> prune_manual_project(const std::filesystem::path& project,
                                                      const std::optional<model::Index>& current,
                                                      const std::optional<std::filesystem::path>& keep) {
    const auto folder = QUINLET_TRY(open_folder(project));
    // Names are collected first and removed after the listing ends, so nothing is removed while
    // the folder is being iterated.
    std::vector<std::string> names;
    // The entry type passed as the second argument is ignored; returning 0 lets the listing go on.
    const auto list = [&](const char* name, unsigned char) {
        names.emplace_back(name);
        return 0;
    };
    QUINLET_TRY(for_each_entry(folder.get(), list));
    for (const auto& name : names) {
        if (name == "index.json") continue;
        if (current && name == current->version) continue;
        // keep is compared as a whole path, such as an open download's temporary folder directly
        // under the project.
        if (keep && project / name == *keep) continue;
        // The first failure stops pruning; entries already removed stay removed.
        QUINLET_TRY(remove_entry(folder.get(), name));
    }
    return {};
}

}  // namespace quinlet::player
