/*
 * Tests reading files from a cached manual and pruning a project folder. The CachedProject fixture
 * writes one version folder of files plus an index.json listing them. Lookups are then checked
 * against their exact result or error text for links, FIFOs, unlisted and unsafe paths, another
 * version and a missing cache. Other tests cover index.json read failures and
 * prune_manual_project, which keeps the index, the current version and one named incoming folder,
 * and removes links without following them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "manual_test_support.hpp"
#include "player/manual/manual_cache.hpp"

namespace quinlet::player {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
using testing::spit;
using testing::TempDir;

// The cached version name must match the version recorded in index.json; 64 lowercase characters
// are accepted, while 64 uppercase ones are refused in ReadFailures.
const std::string sample_version(64, 'a');
const std::string sample_digest(64, 'b');

// A project with one cached version holding the given files.
class CachedProject : public ::testing::Test {
protected:
    void SetUp() override {
        // SetUp runs after construction, so files_ is already filled even though it is declared
        // below.
        project_ = dir_.path() / "project";
        fs::create_directories(project_ / sample_version / "docs");
        model::Index index{sample_version, sample_digest, {}};
        for (auto& [path, body] : files_) {
            spit(project_ / sample_version / path, body);
            // Each listed size is the byte length of the body written, so index and disk agree for
            // every fixture file.
            index.files[path] = body.size();
        }
        // gone.md is listed but never written, so its lookup reaches the file system and returns
        // the system error text.
        index.files["gone.md"] = 1;  // listed, but not on disk
        spit(project_ / "index.json", index.to_json_bytes());
    }

    // error_of collapses success to "ok", so a test can compare any outcome as a string.
    std::string error_of(std::string_view path) {
        auto result = read_manual_file(project_, sample_version, path);
        return result ? "ok" : result.error();
    }

    TempDir dir_;
    fs::path project_;
    // link.md, fifo.md and linked/x.md start as ordinary files here so they appear in the index;
    // LookupFailures replaces them with a symlink, a FIFO and a linked folder.
    std::vector<std::pair<std::string, std::string>> files_{
        {"guide.md", "# Guide\n"}, {"docs/setup.md", "setup"}, {"docs/notes.MARKDOWN", "n"},
        {"docs/plain.txt", "t"},   {"bad.md", "caf\xe9"},      {"link.md", ""},
        {"fifo.md", ""},           {"linked/x.md", ""}};
};

TEST_F(CachedProject, LookupFailures) {
    fs::remove(project_ / sample_version / "link.md");
    // link.md points at a real file inside the version, but it must still be refused as a link.
    fs::create_symlink(project_ / sample_version / "guide.md", project_ / sample_version / "link.md");
    fs::remove_all(project_ / sample_version / "linked");
    fs::create_directories(dir_.path() / "outside");
    spit(dir_.path() / "outside" / "x.md", "secret");
    // "linked" becomes a link to a folder outside the project, so linked/x.md would reach "secret"
    // if links were followed.
    fs::create_symlink(dir_.path() / "outside", project_ / sample_version / "linked");
    fs::remove(project_ / sample_version / "fifo.md");
    ASSERT_EQ(::mkfifo((project_ / sample_version / "fifo.md").c_str(), 0600), 0);

    EXPECT_EQ(error_of("guide.md"), "ok");
    EXPECT_EQ(*read_manual_file(project_, sample_version, "docs/setup.md"), "setup");
    // Lookups are case-sensitive: "Guide.md" is not listed even though guide.md is.
    EXPECT_EQ(error_of("Guide.md"), "Manual file not found");
    // The search index name gets its own message when absent rather than the generic not-found
    // text.
    EXPECT_EQ(error_of(".search.sqlite"), "Manual search index missing; Build and deploy the app again");
    EXPECT_EQ(error_of("gone.md"), "No such file or directory");
    EXPECT_EQ(error_of("link.md"), "Manual cache contains a link or special file");
    EXPECT_EQ(error_of("linked/x.md"), "Manual cache contains a link or special file");
    // A FIFO must be refused without waiting for a writer.
    EXPECT_EQ(error_of("fifo.md"), "Manual cache contains a link or special file");
    EXPECT_EQ(resolve_manual_file(project_, sample_version, "fifo.md").error(),
              "Manual cache contains a link or special file");
    EXPECT_EQ(error_of("../guide.md"), "Unsafe manual path: ../guide.md");
    // A version other than the one in index.json is reported as a changed cache, not as a missing
    // file.
    auto other = read_manual_file(project_, std::string(64, 'c'), "guide.md");
    EXPECT_EQ(other.error(), "Manual cache changed; reopen documents or start a new task");
    // dir_.path() holds no index.json directly, so the lookup reports that no manual is cached.
    auto none = read_manual_file(dir_.path(), sample_version, "guide.md");
    EXPECT_EQ(none.error(), "No manual is cached");
}

TEST_F(CachedProject, MarkdownDocuments) {
    EXPECT_EQ(*read_markdown_document(project_, sample_version, "guide.md"), "# Guide\n");
    EXPECT_EQ(*read_markdown_document(project_, sample_version, "docs/notes.MARKDOWN"), "n");
    EXPECT_EQ(read_markdown_document(project_, sample_version, "docs/plain.txt").error(),
              "Expected a Markdown document");
    EXPECT_EQ(read_markdown_document(project_, sample_version, "bad.md").error(),
              "incomplete utf-8 byte sequence from index 3");
}

TEST(ManualIndexFile, ReadFailures) {
    TempDir dir;
    // A missing index.json is not an error: the result holds an empty optional.
    EXPECT_EQ(*read_manual_index(dir.path()), std::nullopt);
    spit(dir.path() / "index.json", "{\"version\":");
    // Truncated JSON returns the parser's error text unchanged.
    EXPECT_EQ(read_manual_index(dir.path()).error(), "EOF while parsing a value at line 1 column 11");
    model::Index upper{std::string(64, 'A'), sample_digest, {}};
    spit(dir.path() / "index.json", upper.to_json_bytes());
    EXPECT_EQ(read_manual_index(dir.path()).error(), "Invalid manual version or digest");
    // A FIFO in place of "index.json" is refused without waiting for a writer.
    fs::remove(dir.path() / "index.json");
    ASSERT_EQ(::mkfifo((dir.path() / "index.json").c_str(), 0600), 0);
    EXPECT_EQ(read_manual_index(dir.path()).error(), "Manual cache contains a link or special file");
}

TEST(ManualPrune, KeepsOnlyWhatBelongs) {
    TempDir dir;
    fs::path project = dir.path() / "p";
    fs::create_directories(project / sample_version / "deep" / "er");
    // Another version folder and the stale incoming folder must both be removed; incoming-keep01
    // survives only because it is passed as the folder to keep.
    fs::create_directories(project / std::string(64, 'c') / "old");
    fs::create_directories(project / "incoming-keep01");
    fs::create_directories(project / "incoming-stale1");
    spit(project / "index.json", "{}");
    // "Index.json" differs from "index.json" only in case and is removed, as is the dot-prefixed
    // temporary-looking file.
    spit(project / "Index.json", "{}");
    spit(project / ".index.json.Ab12Cd", "");
    fs::create_directories(dir.path() / "target" / "inner");
    spit(dir.path() / "target" / "inner" / "keep.txt", "precious");
    spit(dir.path() / "target-file", "precious");
    // The links point at folders and files outside the project; pruning removes the links while
    // their targets keep their contents, as checked below.
    fs::create_symlink(dir.path() / "target", project / "folder-link");
    fs::create_symlink(dir.path() / "target-file", project / "file-link");
    ASSERT_EQ(::mkfifo((project / "pipe").c_str(), 0600), 0);
    // A planted link inside a removed folder must not be followed either.
    fs::create_symlink(dir.path() / "target", project / "incoming-stale1" / "inside-link");

    model::Index current{sample_version, sample_digest, {}};
    ASSERT_TRUE(prune_manual_project(project, current, project / "incoming-keep01"));

    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(project)) left.insert(entry.path().filename().string());
    // Exactly three names remain, and the kept version's nested folders stay in place.
    EXPECT_EQ(left, (std::set<std::string>{"index.json", sample_version, "incoming-keep01"}));
    EXPECT_TRUE(fs::exists(project / sample_version / "deep" / "er"));
    EXPECT_EQ(slurp(dir.path() / "target" / "inner" / "keep.txt"), "precious");
    EXPECT_EQ(slurp(dir.path() / "target-file"), "precious");

    // Without a current index or a folder to keep, only "index.json" stays.
    ASSERT_TRUE(prune_manual_project(project, std::nullopt, std::nullopt));
    left.clear();
    for (const auto& entry : fs::directory_iterator(project)) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"index.json"}));
}

TEST(ManualPrune, RemovesTreesDeeperThanPathMax) {
    TempDir dir;
    fs::path project = dir.path() / "p";
    fs::create_directories(project / "stale");
    // 1,400 levels of "dd": the full path is longer than PATH_MAX.
    int fd = ::open((project / "stale").c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 1400; ++i) {
        ASSERT_EQ(::mkdirat(fd, "dd", 0700), 0);
        int next = ::openat(fd, "dd", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    ::close(::openat(fd, "leaf.md", O_WRONLY | O_CREAT, 0600));
    ::close(fd);
    // With no index and no folder to keep, the whole deep "stale" tree must go; the project holds
    // no index.json, so it ends empty.
    ASSERT_TRUE(prune_manual_project(project, std::nullopt, std::nullopt));
    EXPECT_TRUE(fs::is_empty(project));
}

}  // namespace
}  // namespace quinlet::player
