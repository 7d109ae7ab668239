/*
 * Runs whole manual-cache commands through ManualWorker against a temporary root: uploads via
 * begin, append and commit, then file, read, search, status and cancel. It also covers the
 * messages for bad input and the single transfer shared by the whole program. A fixture pairs a
 * worker with a fresh root and two packed sample archives. Some tests inspect the project folder
 * or this process's open descriptors to see what the worker keeps, prunes or closes. One test
 * drives run_manual_command on a bare ManualState to reach the transfer slot.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>

#include "manual_test_support.hpp"
#include "model/json_value.hpp"
#include "platform/crypto/base64.hpp"
#include "platform/crypto/sha256.hpp"
#include "player/manual/manual_worker.hpp"
#include "text/text.hpp"

namespace quinlet::player {
namespace {

namespace fs = std::filesystem;
using model::Command;
using model::JsonValue;
using testing::slurp;
using testing::TempDir;

// Test data comes from a directory that the build passes in as a macro.
const fs::path fixture_dir = QUINLET_MANUAL_FIXTURES;
const std::string origin = "https://runtime.test";
const std::string sample_key = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string other_key = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
// Each version is 64 hex digits, so it also passes as a digest where a test needs any well-formed
// one.
const std::string version_1(64, '1');
const std::string version_2(64, '2');

std::string sha256_hex(std::string_view bytes) {
    platform::Sha256 hasher;
    hasher.update(bytes);
    // Lowercase hex, because the digest check refuses uppercase.
    return text::lower_hex(hasher.finish());
}

// The sample tree with one more chunk ("replacement") in its search index, packed by tar and zstd.
std::string archive_with_extra_chunk(const fs::path& work) {
    // Copies the fixture tree, adds one row to its index, and packs it into a new archive. The
    // EXPECTs report a failed step without stopping the test.
    const fs::path tree = work / "tree";
    fs::create_directories(work);
    fs::copy(fixture_dir / "tree", tree, fs::copy_options::recursive);
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((tree / ".search.sqlite").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "INSERT INTO chunks VALUES(5,'guide.md','Later',NULL,9,'Replacement text',0);"
                           "INSERT INTO search(rowid,title,heading,body) VALUES(5,'','','t7265706c6163656d656e74');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    const fs::path archive = work / "changed.tar.zst";
    // find prints paths relative to the tree and --no-recursion keeps tar to that list, so the
    // archive holds only files and no directory entries.
    const std::string pack = "cd '" + tree.string() +
                             "' && find . -type f -printf '%P\\n' | tar --no-recursion -T - -cf - | zstd -q -c > '" +
                             archive.string() + "'";
    EXPECT_EQ(std::system(pack.c_str()), 0);
    return slurp(archive);
}

// Whether this process holds a descriptor on anything inside `folder`, deleted or not.
bool holds_file_in(const fs::path& folder) {
    const std::string prefix = folder.string() + "/";
    // Each entry under /proc/self/fd links to its open target, and a deleted file's target still
    // begins with its old path, so deleted files count too.
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = fs::read_symlink(fd.path(), ec);
        if (!ec && target.string().starts_with(prefix)) return true;
    }
    return false;
}

class ManualWorkerTest : public ::testing::Test {
protected:
    // Status runs without a scope reset. The template overload lets a test pass reset=true to act
    // as a call from a new scope.
    std::expected<JsonValue, std::string> run(model::Operation::Status op, const std::string& key = sample_key) {
        return worker_.run(false, root_, origin, Command{key, {op}});
    }
    template <typename Op>
    std::expected<JsonValue, std::string> run(Op op, const std::string& key = sample_key, bool reset = false) {
        return worker_.run(reset, root_, origin, Command{key, {std::move(op)}});
    }
    // "ok: " plus the JSON dump, or the error text, so one EXPECT_EQ states the whole answer.
    std::string error(auto op, const std::string& key = sample_key) {
        auto result = run(std::move(op), key);
        return result ? "ok: " + result->dump() : result.error();
    }

    // begin, append in chunks of at most 512 KiB of base64, commit.
    std::expected<JsonValue, std::string> upload(const std::string& version, const std::string& archive,
                                                 const std::string& key = sample_key) {
        // The archive's real digest goes to begin, so commit's SHA-256 check passes unless the
        // test wants otherwise.
        auto begun = run(model::OperationBegin{version, sha256_hex(archive)}, key);
        if (!begun) return begun;
        std::string id = (*begun)["transferId"];
        const std::size_t piece = 1000;  // small pieces so that several appends happen
        for (std::size_t at = 0; at < archive.size(); at += piece) {
            auto appended = run(model::OperationAppend{id, platform::base64_encode(archive.substr(at, piece))}, key);
            // Returns the first failing step's result unchanged, so callers see which step failed.
            if (!appended) return appended;
            // A successful append answers JSON null.
            EXPECT_TRUE(appended->is_null());
        }
        return run(model::OperationCommit{id}, key);
    }

    // Each project folder is named by manual_project_key of the origin and the raw key.
    fs::path project(const std::string& key = sample_key) const { return root_ / manual_project_key(origin, key); }

    std::set<std::string> project_entries(const std::string& key = sample_key) const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(project(key))) names.insert(e.path().filename().string());
        return names;
    }

    TempDir dir_;
    // Declared after dir_ because members start in declaration order and this path is built from
    // dir_.
    fs::path root_ = dir_.path() / "manual-v1";
    ManualWorker worker_;
    std::string gnu_ = slurp(fixture_dir / "good" / "gnu.tar.zst");
    std::string pax_ = slurp(fixture_dir / "good" / "pax.tar.zst");
};

TEST_F(ManualWorkerTest, Lifecycle) {
    // A project that was never uploaded reports null.
    EXPECT_EQ(*run(model::OperationStatus{}), JsonValue(nullptr));

    auto committed = upload(version_1, gnu_);
    ASSERT_TRUE(committed) << committed.error();
    EXPECT_EQ((*committed)["version"], version_1);
    EXPECT_EQ((*committed)["archiveSha256"], sha256_hex(gnu_));
    EXPECT_EQ((*committed)["files"]["guide.md"], 36);
    EXPECT_EQ((*committed)["files"].size(), 11u);
    EXPECT_EQ(*run(model::OperationStatus{}), *committed);
    // After commit only the listing and the version folder remain; the transfer folder is gone.
    EXPECT_EQ(project_entries(), (std::set<std::string>{"index.json", version_1}));

    auto file = run(model::OperationFile{version_1, "guide.md"});
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->dump(), R"({"data":")" + platform::base64_encode(slurp(fixture_dir / "tree" / "guide.md")) +
                                R"(","mimeType":"text/markdown"})");

    auto lines = run(model::OperationRead{version_1, "guide.md", 1, 2000, std::nullopt});
    ASSERT_TRUE(lines) << lines.error();
    EXPECT_EQ(lines->dump(),
              R"({"lines":[{"line":1,"text":"# Guide"},{"line":2,"text":""},{"line":3,"text":"First steps."},)"
              R"({"line":4,"text":"Second line"}],"path":"guide.md","totalLines":4})");
    // A start past the last line gives no lines but still reports totalLines.
    auto past = run(model::OperationRead{version_1, "guide.md", 10, 1, std::nullopt});
    EXPECT_EQ(past->dump(), R"({"lines":[],"path":"guide.md","totalLines":4})");

    // A PDF read goes to the search index; the line window is ignored, even 0.
    EXPECT_EQ(error(model::OperationRead{version_1, "MANUAL.pdf", 1, 1, std::nullopt}), "Manual file not found");
    auto scan = run(model::OperationRead{version_1, "scans/Report.PDF", 0, 0, std::nullopt});
    ASSERT_TRUE(scan) << scan.error();
    EXPECT_EQ(scan->dump(),
              R"({"ocrRequired":false,"page":1,"path":"scans/Report.PDF","text":"Scanned report","totalPages":1})");
    EXPECT_EQ(error(model::OperationRead{version_1, "scans/Report.PDF", 1, 1, 0}), "PDF page numbers start at 1");
    auto page = run(model::OperationRead{version_1, "manual.pdf", 0, 0, std::nullopt});
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ((*page)["page"], 1);
    EXPECT_EQ((*page)["text"], "Welcome to the device");
    EXPECT_EQ((*page)["totalPages"], 2);
    // Page 2 has no usable text, so the answer flags ocrRequired.
    auto blank = run(model::OperationRead{version_1, "manual.pdf", 0, 0, 2});
    ASSERT_TRUE(blank) << blank.error();
    EXPECT_EQ((*blank)["ocrRequired"], true);

    auto found = run(model::OperationSearch{version_1, "device", 0, 10});
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ((*found)["total"], 1);
    EXPECT_EQ((*found)["results"][0]["path"], "manual.pdf");
    EXPECT_EQ((*found)["results"][0]["page"], 1);

    // A new version replaces the old one.
    auto second = upload(version_2, pax_);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(project_entries(), (std::set<std::string>{"index.json", version_2}));
    // Replacing a version leaves requests for the old one failing with this message rather than
    // "not found".
    EXPECT_EQ(error(model::OperationFile{version_1, "guide.md"}),
              "Manual cache changed; reopen documents or start a new task");

    // The same version and digest again keeps the folder; another digest conflicts.
    auto again = upload(version_2, pax_);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *second);
    // Same version with another digest is refused and leaves the cache untouched, as the next two
    // checks show.
    auto conflict = upload(version_2, gnu_);
    EXPECT_EQ(conflict.error(), "Manual version has conflicting content");
    EXPECT_EQ(project_entries(), (std::set<std::string>{"index.json", version_2}));
    EXPECT_EQ(*run(model::OperationStatus{}), *second);
}

TEST_F(ManualWorkerTest, SearchIndexClosesWhenItsVersionIsReplacedOrPruned) {
    // Built first, because it needs the fixture tree and sqlite3, which upload does not.
    const std::string changed = archive_with_extra_chunk(dir_.path() / "changed");
    auto total = [&](const std::string& version, const char* query) -> JsonValue {
        auto found = run(model::OperationSearch{version, query, 0, 10});
        return found ? (*found)["total"] : JsonValue(found.error());
    };

    ASSERT_TRUE(upload(version_1, gnu_));
    EXPECT_EQ(total(version_1, "device"), 1);
    EXPECT_EQ(total(version_1, "replacement"), 0);
    // A search keeps the version's index open afterwards, which shows here as a descriptor inside
    // the version folder.
    EXPECT_TRUE(holds_file_in(project() / version_1));  // kept for the next query

    ASSERT_TRUE(upload(version_2, pax_));
    EXPECT_FALSE(holds_file_in(project() / version_1));
    EXPECT_EQ(total(version_2, "device"), 1);

    // The first version comes back with other content: its old index must not answer.
    ASSERT_TRUE(upload(version_1, changed));
    EXPECT_FALSE(holds_file_in(project() / version_2));
    EXPECT_EQ(total(version_2, "device"), "Manual cache changed; reopen documents or start a new task");
    EXPECT_EQ(total(version_1, "replacement"), 1);

    // Without "index.json" a status prunes the version folder, and its index goes first.
    EXPECT_TRUE(holds_file_in(project() / version_1));
    // Without the listing, status treats the project as empty and removes the version folder after
    // closing the index held on it.
    fs::remove(project() / "index.json");
    EXPECT_EQ(*run(model::OperationStatus{}), JsonValue(nullptr));
    EXPECT_FALSE(fs::exists(project() / version_1));
    EXPECT_FALSE(holds_file_in(project() / version_1));
}

// A kept index answers only while "index.json" still says what it said: here it is rewritten in
// place with another version of the same length.
TEST_F(ManualWorkerTest, KeptSearchIndexFollowsIndexJsonRewrittenInPlace) {
    ASSERT_TRUE(upload(version_1, gnu_));
    ASSERT_TRUE(run(model::OperationSearch{version_1, "device", 0, 10}));
    std::string listing = slurp(project() / "index.json");
    // Both versions are 64 characters, so the rewrite keeps the file's size; only its content
    // tells the change.
    listing.replace(listing.find(version_1), version_1.size(), version_2);
    testing::spit(project() / "index.json", listing);
    EXPECT_EQ(error(model::OperationSearch{version_1, "device", 0, 10}),
              "Manual cache changed; reopen documents or start a new task");
}

TEST_F(ManualWorkerTest, OperationTexts) {
    // Project keys must be UUIDs. Bare hex, braces and a urn:uuid prefix in uppercase are all
    // accepted.
    EXPECT_EQ(error(model::OperationStatus{}, "not-a-uuid"), "Invalid manual project key");
    for (std::string key : {"0f8fad5bd9cb469fa16570867728950e", "{0f8fad5b-d9cb-469f-a165-70867728950e}",
                            "urn:uuid:0F8FAD5B-D9CB-469F-A165-70867728950E"}) {
        EXPECT_TRUE(run(model::OperationStatus{}, key)) << key;
    }
    // The version is checked with the same rule as the digest, so uppercase fails.
    EXPECT_EQ(error(model::OperationBegin{std::string(64, 'A'), version_1}), "Invalid manual version or digest");
    EXPECT_EQ(error(model::OperationBegin{version_1, "short"}), "Invalid manual version or digest");
    // Reading a project that was never cached creates its folder and says so.
    EXPECT_EQ(error(model::OperationFile{version_1, "guide.md"}, other_key), "No manual is cached");
    EXPECT_TRUE(fs::is_directory(project(other_key)));
    EXPECT_EQ(error(model::OperationSearch{version_1, "x", 0, 10}, other_key), "No manual is cached");
    EXPECT_EQ(error(model::OperationRead{version_1, "a.md", 1, 1, 1}), "page is only valid for PDFs");
    // Line windows need startLine at least 1 and lineCount in 1..2000, checked before the file is
    // looked up.
    for (auto [start, count] : {std::pair<std::uint64_t, std::uint64_t>{0, 1}, {1, 0}, {1, 2001}}) {
        EXPECT_EQ(error(model::OperationRead{version_1, "a.md", start, count, std::nullopt}),
                  "Use startLine >= 1 and lineCount 1..2000");
    }
    EXPECT_EQ(error(model::OperationRead{version_1, "a.txt", 1, 1, std::nullopt}), "Expected a Markdown document");
    EXPECT_EQ(error(model::OperationCommit{"nope"}), "Unknown manual download");
    EXPECT_EQ(error(model::OperationAppend{"nope", ""}), "Unknown manual download");
    // Cancelling an unknown id is not an error.
    EXPECT_EQ(error(model::OperationCancel{"nope"}), "ok: null");

    // An "index.json" that is not JSON is reported and nothing is pruned.
    fs::create_directories(project() / "stray");
    testing::spit(project() / "index.json", "not json");
    // The parser's own message is passed through, and the stray folder shows that nothing was
    // pruned.
    EXPECT_EQ(error(model::OperationStatus{}), "expected ident at line 1 column 2");
    EXPECT_TRUE(fs::exists(project() / "stray"));
}

TEST_F(ManualWorkerTest, OneTransferForTheWholeProgram) {
    auto begun = run(model::OperationBegin{version_1, version_1});
    ASSERT_TRUE(begun) << begun.error();
    std::string id = (*begun)["transferId"];
    // A 36-character id with '4' at index 14 is the text form of a version-4 UUID.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');

    // Only one transfer may be open, even for a different project.
    EXPECT_EQ(error(model::OperationBegin{version_2, version_2}, other_key),
              "A manual download is already in progress");
    // Another project does not see this download.
    EXPECT_EQ(error(model::OperationAppend{id, "QUJD"}, other_key), "Unknown manual download");
    EXPECT_EQ(error(model::OperationCommit{id}, other_key), "Unknown manual download");
    // The other project's cancel answers null, yet the owner's next append still works, so it did
    // not drop the transfer.
    EXPECT_EQ(error(model::OperationCancel{id}, other_key), "ok: null");
    EXPECT_EQ(error(model::OperationAppend{id, "QUJD"}), "ok: null");

    // A status keeps the open transfer folder and prunes everything else.
    fs::create_directories(project() / "incoming-old123");
    testing::spit(project() / "stray.txt", "x");
    EXPECT_EQ(error(model::OperationStatus{}), "ok: null");
    auto entries = project_entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries.begin()->starts_with("incoming-"));
    EXPECT_EQ(slurp(project() / *entries.begin() / "archive.zst"), "ABC");

    // A call from a new scope drops the download first.
    auto reset = run(model::OperationAppend{id, "QUJD"}, sample_key, true);
    EXPECT_EQ(reset.error(), "Unknown manual download");
    EXPECT_TRUE(project_entries().empty());

    // After a failed commit the id is gone as well.
    begun = run(model::OperationBegin{version_1, version_2});
    id = (*begun)["transferId"];
    EXPECT_EQ(error(model::OperationCommit{id}), "Manual archive SHA-256 mismatch");
    EXPECT_EQ(error(model::OperationCommit{id}), "Unknown manual download");
    EXPECT_TRUE(project_entries().empty());
}

TEST(ManualAppend, ChunkAndArchiveLimits) {
    TempDir dir;
    fs::path root = dir.path() / "manual-v1";
    // Built without ManualWorker so the test can read and set the transfer slot directly.
    ManualState state;
    auto& slot = state.transfer;
    auto run = [&](auto op) { return run_manual_command(state, root, origin, Command{sample_key, {op}}); };
    auto begun = run(model::OperationBegin{version_1, version_1});
    ASSERT_TRUE(begun);
    std::string id = (*begun)["transferId"];
    fs::path archive = slot->transfer_dir.path() / "archive.zst";

    // 524,288 base64 characters decode to 524,288 / 4 * 3 = 393,216 bytes. That is the largest
    // chunk; one more character is refused.
    std::string exact(524'288, 'A');  // decodes to 393,216 zero bytes
    EXPECT_TRUE(run(model::OperationAppend{id, exact}));
    EXPECT_EQ(run(model::OperationAppend{id, exact + "!"}).error(), "Manual chunk exceeds 512 KiB base64");
    EXPECT_EQ(slot->received, 393'216u);

    // Malformed base64 of several kinds, including a newline, a space and the URL-safe characters,
    // all fail. The unchanged byte count below shows that nothing was written.
    for (std::string bad : {"QQ", "QQ==\n", "QR==", "Q===", "QUJD QUJD", "-_8="}) {
        auto result = run(model::OperationAppend{id, bad});
        ASSERT_FALSE(result) << bad;
        EXPECT_FALSE(result.error().empty());
    }
    EXPECT_EQ(slot->received, 393'216u);
    EXPECT_TRUE(run(model::OperationAppend{id, ""}));
    EXPECT_EQ(fs::file_size(archive), 393'216u);

    // 3 bytes short of 536,870,912 (512 MiB). One 3-byte chunk reaches the cap exactly; a further
    // byte fails. Once at the cap, even an empty append fails.
    slot->received = 536'870'912 - 3;
    EXPECT_TRUE(run(model::OperationAppend{id, "QUJD"}));
    EXPECT_EQ(run(model::OperationAppend{id, "QQ=="}).error(), "Manual archive exceeds 512 MiB");
    EXPECT_EQ(run(model::OperationAppend{id, ""}).error(), "Manual archive exceeds 512 MiB");
    EXPECT_EQ(fs::file_size(archive), 393'219u);
    // Append errors keep the transfer open, unlike a failed commit.
    EXPECT_TRUE(slot.has_value());
}

}  // namespace
}  // namespace quinlet::player
