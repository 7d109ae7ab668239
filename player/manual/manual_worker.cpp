/*
 * Carries out a runtime page's manual commands against a project folder derived from the runtime
 * origin and the command's key. ManualWorker::run takes the lock. run_manual_command creates the
 * folder and dispatches the operation with a Context that holds the shared state, the download
 * slot and the folder. A download goes begin, then append chunks, then commit or cancel, and only
 * one can be open in the program. Reads go through the cache lookups, while search and PDF reads
 * reuse search indexes kept in OpenManualIndexes, which are closed before their folder is pruned
 * or replaced.
 */
#include "player/manual/manual_worker.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "model/json_value.hpp"
#include "model/uuid.hpp"
#include "platform/crypto/base64.hpp"
#include "platform/crypto/random.hpp"
#include "platform/crypto/sha256.hpp"
#include "platform/files/atomic_file.hpp"
#include "platform/files/unique_fd.hpp"
#include "player/manual/fs_util.hpp"
#include "player/manual/manual_archive.hpp"
#include "player/manual/manual_cache.hpp"
#include "player/manual/manual_paths.hpp"
#include "player/manual_search/search_index.hpp"
#include "text/text.hpp"
#include "text/try.hpp"

namespace quinlet::player {
namespace {

namespace fs = std::filesystem;
using model::JsonValue;
using Result = std::expected<JsonValue, std::string>;
using Fail = std::unexpected<std::string>;

// Limits on one chunk's base64 text before decoding, on the decoded bytes of a whole download, and
// on the lines returned by one read.
constexpr std::size_t max_chunk_text = 524'288;
constexpr std::uint64_t max_archive = 536'870'912;
constexpr std::uint64_t max_line_count = 2'000;

Fail io_fail(int code) { return Fail(io_error_text(code)); }

// At most this many version indexes stay open across projects.
constexpr std::size_t max_open_indexes = 4;

// References valid for one command only; slot is the program-wide download.
struct Context {
    ManualState& state;
    std::optional<ManualTransfer>& slot;
    const fs::path& project;
};

// The version whose index survives a close; none closes all of the project's indexes.
std::optional<std::string_view> current_version(const std::optional<model::Index>& index) {
    if (index) return std::string_view(index->version);
    return std::nullopt;
}

// The open download's folder is kept out of pruning. Indexes of every version but the current one
// close first, since their folders may be removed.
Result status(Context& c) {
    const auto index = QUINLET_TRY(read_manual_index(c.project));
    std::optional<fs::path> keep;
    if (c.slot) keep = c.slot->transfer_dir.path();
    c.state.indexes.close(c.project, current_version(index));
    QUINLET_TRY(prune_manual_project(c.project, index, keep));
    return index ? index->to_json() : JsonValue(nullptr);
}

Result begin(Context& c, const model::OperationBegin& op) {
    // Checked first because the version later becomes a folder name.
    if (!check_manual_digest(op.version) || !check_manual_digest(op.archive_sha256)) {
        return Fail(std::string(invalid_digest));
    }
    // Refused even when the open download belongs to another project, since the slot is shared.
    if (c.slot) return Fail("A manual download is already in progress");
    const auto index = QUINLET_TRY(read_manual_index(c.project));
    c.state.indexes.close(c.project, current_version(index));
    // No download is open here, so nothing is kept and leftover temporary folders go too.
    QUINLET_TRY(prune_manual_project(c.project, index, std::nullopt));
    auto folder = QUINLET_TRY(TempFolder::create(c.project));
    // Creates an empty "archive.zst" for the appends to extend.
    const platform::UniqueFd archive(
        ::open((folder.path() / "archive.zst").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!archive) return io_fail(errno);  // the folder goes with `folder`
    std::string id = model::uuid_text(platform::uuid_v4());
    // received starts at zero; the slot takes over the folder.
    c.slot.emplace(ManualTransfer{id, c.project, op.version, op.archive_sha256, std::move(folder), 0});
    return JsonValue{{"transferId", id}};
}

Result append(Context& c, const model::OperationAppend& op) {
    ManualTransfer* transfer = find_manual_transfer(c.slot, op.transfer_id, c.project);
    if (transfer == nullptr) return Fail("Unknown manual download");
    // Measured on the text before decoding, so an oversized chunk is never decoded.
    if (op.data.size() > max_chunk_text)
        return Fail("Manual chunk exceeds " + text::size_text(max_chunk_text) + " base64");
    const auto bytes = QUINLET_TRY(platform::base64_decode(op.data));
    // The refused length stays counted: a download that once passed the
    // limit keeps failing until it is committed or cancelled.
    transfer->received += bytes.size();
    // If received stands 100 below the limit and a 300-byte chunk arrives, it goes 200 over. That
    // append and every later one fail without writing.
    if (transfer->received > max_archive) return Fail("Manual archive exceeds " + text::size_text(max_archive));
    // Reopened in append mode for each chunk, so no descriptor stays open between operations and
    // each write lands at the end.
    int fd =
        ::open((transfer->transfer_dir.path() / "archive.zst").c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return io_fail(errno);
    platform::UniqueFd file(fd);
    int error = 0;
    // write_all reports the failing errno through its out parameter.
    if (!write_all(file.get(), bytes.data(), bytes.size(), error)) return io_fail(error);
    return JsonValue(nullptr);
}

Result commit(Context& c, const model::OperationCommit& op) {
    if (find_manual_transfer(c.slot, op.transfer_id, c.project) == nullptr) return Fail("Unknown manual download");
    // Taken out first: whatever happens below, the download is over and its
    // folder goes when `transfer` does.
    ManualTransfer transfer = std::move(*c.slot);
    c.slot.reset();

    // Extraction is given the archive digest. The rename below moves the "ready" folder inside the
    // transfer folder into place.
    auto files = QUINLET_TRY(extract_manual_files(transfer.transfer_dir.path(), transfer.archive_sha256));
    model::Index fresh{transfer.version, transfer.archive_sha256, std::move(files)};

    const auto previous = QUINLET_TRY(read_manual_index(c.project));

    fs::path version_dir = c.project / fresh.version;
    struct stat st;
    // An existing version folder is accepted only when the current index describes the same
    // archive. Otherwise the commit fails and the fresh extraction is dropped with the transfer
    // folder.
    if (::stat(version_dir.c_str(), &st) == 0) {
        if (!previous || !same_archive(*previous, fresh)) return Fail("Manual version has conflicting content");
        // The folder stays as it was: so may its open index.
        c.state.indexes.close(c.project, std::string_view(fresh.version));
    } else {
        // A new folder is going in, so every index of the project closes.
        c.state.indexes.close(c.project);
        if (::rename((transfer.transfer_dir.path() / "ready").c_str(), version_dir.c_str()) != 0) {
            return io_fail(errno);
        }
    }

    // The index is written after the folder is in place, so it never names a version whose folder
    // is absent.
    auto file = platform::AtomicFile::create(c.project / "index.json");
    if (!file) return Fail(file.error().message);
    if (auto written = file->write(fresh.to_json_bytes()); !written) return Fail(written.error().message);
    if (auto persisted = std::move(*file).persist(); !persisted) return Fail(persisted.error().message);

    // The old version folder is removed only after the new index is saved, and only if the version
    // changed.
    if (auto stale = stale_manual_index(previous, fresh.version)) QUINLET_TRY(remove_tree(c.project / stale->version));
    return fresh.to_json();
}

Result cancel(Context& c, const model::OperationCancel& op) {
    // An unknown id is not an error; resetting the slot drops the download's folder with it.
    if (find_manual_transfer(c.slot, op.transfer_id, c.project) != nullptr) c.slot.reset();
    return JsonValue(nullptr);
}

Result file(Context& c, const model::OperationFile& op) {
    // The media type comes from the path alone; any file in the index can be read this way.
    std::string mime = manual_mime_type(op.path);
    const auto bytes = QUINLET_TRY(read_manual_file(c.project, op.version, op.path));
    return JsonValue{{"data", platform::base64_encode(bytes)}, {"mimeType", mime}};
}

// The version's search index, kept open for the next operation on it.
std::expected<manual_search::ManualIndex*, std::string> search_index(Context& c, std::string_view version) {
    // Read before the lookup reads it again: a change in between shows on the next operation.
    // The same bytes as at the last full lookup give the same answer, without parsing them.
    std::optional<std::string> listing;
    // If "index.json" cannot be read or is absent, listing stays empty and the full lookup below
    // decides.
    if (auto bytes = read_manual_index_bytes(c.project); bytes && *bytes) {
        if (auto* kept = c.state.indexes.unchanged(c.project, version, **bytes)) return kept;
        listing = std::move(**bytes);
    }
    // The full lookup checks the version against the index, the file list and the link-free walk.
    auto file = resolve_manual_file(c.project, version, ".search.sqlite");
    if (!file) {
        // Whatever changed under the project, nothing kept from it is trusted any more.
        c.state.indexes.close(c.project);
        return Fail(file.error());
    }
    // Without a listing the entry can never match unchanged, so the next call does the full lookup
    // again.
    return c.state.indexes.get(c.project, version, *file, std::move(listing));
}

Result read(Context& c, const model::OperationRead& op) {
    // PDF pages come from the search index, starting at page 1 by default.
    if (text::ascii_lower(op.path).ends_with(".pdf")) {
        // The PDF itself must pass the same lookup even though its text comes from the index.
        QUINLET_TRY(resolve_manual_file(c.project, op.version, op.path));
        manual_search::ManualIndex* const index = QUINLET_TRY(search_index(c, op.version));
        auto page = index->pdf_page(op.path, op.page.value_or(1));
        if (!page) return Fail(page.error().text());
        return page->to_json();
    }
    if (op.page) return Fail("page is only valid for PDFs");
    // startLine must be at least 1, and lineCount between 1 and max_line_count.
    if (op.start_line == 0 || op.line_count == 0 || op.line_count > max_line_count) {
        return Fail("Use startLine >= 1 and lineCount 1.." + std::to_string(max_line_count));
    }
    const auto text = QUINLET_TRY(read_markdown_document(c.project, op.version, op.path));
    // The lines are views into text, which stays alive until the window is built.
    auto lines = split_manual_lines(text);
    JsonValue window = JsonValue::array();
    for (auto& line : collect_manual_lines(lines, op.start_line, op.line_count)) {
        window.push_back(JsonValue{{"line", line.line}, {"text", std::move(line.text)}});
    }
    // totalLines counts every line of the document, not just the window.
    return JsonValue{{"lines", std::move(window)}, {"path", op.path}, {"totalLines", std::uint64_t{lines.size()}}};
}

Result search(Context& c, const model::OperationSearch& op) {
    manual_search::ManualIndex* const index = QUINLET_TRY(search_index(c, op.version));
    // offset and limit go to the index as given.
    auto page = index->search(op.query, op.offset, op.limit);
    if (!page) return Fail(page.error().text());
    return page->to_json();
}

}  // namespace

// The line feed keeps "ab" + "c" apart from "a" + "bc".
std::string manual_project_key(std::string_view runtime_origin, std::string_view current_key) {
    platform::Sha256 hasher;
    hasher.update(runtime_origin);
    hasher.update(std::string_view("\n"));
    hasher.update(current_key);
    return text::lower_hex(hasher.finish());
}

ManualTransfer* find_manual_transfer(std::optional<ManualTransfer>& slot, std::string_view transfer_id,
                                     const std::filesystem::path& project) {
    // Both the id and the project must match, so an id sent for another project cannot reach the
    // download.
    return slot && slot->matches(transfer_id, project) ? &*slot : nullptr;
}

std::optional<model::Index> stale_manual_index(const std::optional<model::Index>& previous,
                                               std::string_view new_version) {
    // The previous index is stale only when its version differs; the same version or no previous
    // index gives none.
    if (previous && previous->version != new_version) return previous;
    return std::nullopt;
}

// "a\r\nb\n" gives ["a", "b"], "a\n\nb" gives ["a", "", "b"], and empty text gives no lines.
std::vector<std::string_view> split_manual_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t feed = text.find('\n');
        if (feed == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        std::string_view line = text.substr(0, feed);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(feed + 1);
    }
    return lines;
}

std::vector<ManualLine> collect_manual_lines(const std::vector<std::string_view>& lines, std::uint64_t start_line,
                                             std::uint64_t line_count) {
    std::vector<ManualLine> out;
    if (start_line == 0 || start_line - 1 >= lines.size()) return out;
    for (std::uint64_t i = start_line - 1; i < lines.size() && out.size() < line_count; ++i) {
        out.push_back(ManualLine{i + 1, std::string(lines[i])});
    }
    return out;
}

std::optional<FileIdentity> file_identity(const fs::path& path) {
    struct stat st {};
    // Any failure of lstat, such as a missing file, gives none.
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

manual_search::ManualIndex* OpenManualIndexes::use(std::vector<Entry>::iterator entry) {
    // Moves the entry to the back, keeping the most recently used last so eviction takes the
    // front.
    std::rotate(entry, entry + 1, entries_.end());
    return &entries_.back().index;
}

manual_search::ManualIndex* OpenManualIndexes::unchanged(const fs::path& project, std::string_view version,
                                                         const std::string& listing) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.project == project && e.version == version; });
    // An entry without a stored listing or identity never takes this path.
    if (it == entries_.end() || !it->listing || !it->file || *it->listing != listing) return nullptr;
    // lstat on the expected path, so a file or link put there since the open shows a different
    // identity.
    if (file_identity(project / std::string(version) / ".search.sqlite") != it->file) return nullptr;
    return use(it);
}

std::expected<manual_search::ManualIndex*, std::string> OpenManualIndexes::get(const fs::path& project,
                                                                               std::string_view version,
                                                                               const fs::path& file,
                                                                               std::optional<std::string> listing) {
    const auto identity = file_identity(file);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.project == project && e.version == version; });
    if (it != entries_.end()) {
        // Same file: reuse it and store the new listing. A different or unknown identity drops the
        // entry and reopens the file.
        if (identity && it->file == identity) {
            it->listing = std::move(listing);
            return use(it);
        }
        // Dropped before the open, so a failed open leaves no stale entry behind.
        entries_.erase(it);
    }
    auto opened = manual_search::ManualIndex::open(file);
    if (!opened) return Fail(opened.error().text());
    // At the limit, the least recently used index is evicted.
    if (entries_.size() >= max_open_indexes) entries_.erase(entries_.begin());
    // Without an identity the entry is never used again and goes on the next lookup.
    entries_.push_back(Entry{project, std::string(version), identity, std::move(listing), std::move(*opened)});
    // The pointer points into entries_, so it is valid only until the next call that changes
    // entries_.
    return &entries_.back().index;
}

void OpenManualIndexes::close(const fs::path& project, std::optional<std::string_view> keep) {
    // Without keep every index of the project closes; with it, all but that version's.
    std::erase_if(entries_, [&](const Entry& e) { return e.project == project && (!keep || e.version != *keep); });
}

std::expected<model::JsonValue, std::string> run_manual_command(ManualState& state,
                                                                const std::filesystem::path& manual_root,
                                                                std::string_view runtime_origin,
                                                                const model::Command& command) {
    // The key must parse as a UUID before it is hashed into a folder name.
    if (!model::parse_uuid(command.current_key)) return Fail("Invalid manual project key");
    fs::path project = manual_root / manual_project_key(runtime_origin, command.current_key);
    std::error_code ec;
    // An existing folder is not an error.
    fs::create_directories(project, ec);
    if (ec) return Fail(ec.message());
    Context c{state, state.transfer, project};
    return std::visit(
        [&](const auto& op) -> Result {
            using T = std::decay_t<decltype(op)>;
            // Any operation not listed here is handled as search.
            if constexpr (std::is_same_v<T, model::OperationStatus>)
                return status(c);
            else if constexpr (std::is_same_v<T, model::OperationBegin>)
                return begin(c, op);
            else if constexpr (std::is_same_v<T, model::OperationAppend>)
                return append(c, op);
            else if constexpr (std::is_same_v<T, model::OperationCommit>)
                return commit(c, op);
            else if constexpr (std::is_same_v<T, model::OperationCancel>)
                return cancel(c, op);
            else if constexpr (std::is_same_v<T, model::OperationFile>)
                return file(c, op);
            else if constexpr (std::is_same_v<T, model::OperationRead>)
                return read(c, op);
            else
                return search(c, op);
        },
        command.operation.action);
}

std::expected<model::JsonValue, std::string> ManualWorker::run(bool reset, const std::filesystem::path& manual_root,
                                                               std::string_view runtime_origin,
                                                               const model::Command& command) {
    std::lock_guard lock(mutex_);
    // Once poisoned, every later call fails at once without touching the state.
    if (poisoned_) return Fail(std::string(poisoned_lock));
    try {
        // A reset drops the open download, and its folder with it, before the command runs.
        if (reset) state_.transfer.reset();
        return run_manual_command(state_, manual_root, runtime_origin, command);
    } catch (const std::exception& e) {
        // An escaping exception may have left the slot half-changed, so the lock is poisoned.
        poisoned_ = true;
        return Fail(e.what());
    } catch (...) {
        poisoned_ = true;
        return Fail(std::string(poisoned_lock));
    }
}

}  // namespace quinlet::player
