/*
 * Tests extract_manual_files on fixture archives. Each case copies one .tar.zst fixture into a
 * transfer folder nested in a temporary project folder, then extracts it with the digest of its
 * own bytes, or with a digest that does not match. Accepted archives are checked by the returned
 * path-to-size map, the bytes written under "ready" and the file mode. Refused archives are
 * checked by their exact error text and by nothing having been written outside the transfer
 * folder.
 */
#include <gtest/gtest.h>

#include "manual_test_support.hpp"
#include "platform/crypto/sha256.hpp"
#include "player/manual/manual_archive.hpp"
#include "text/text.hpp"

namespace quinlet::player {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
using testing::TempDir;

// QUINLET_MANUAL_FIXTURES is set by the build; the tests read "good", "edge", "bad", "tree" and
// "tree-files.txt" below it.
const fs::path fixtures = QUINLET_MANUAL_FIXTURES;

std::string file_sha256(const fs::path& path) {
    platform::Sha256 hasher;
    hasher.update(slurp(path));
    return text::lower_hex(hasher.finish());
}

// A transfer folder inside a project folder, holding a copy of one fixture.
struct Transfer {
    TempDir root;
    // dir is declared after root, so it is initialised from the temporary folder root already
    // holds; the folder itself is created in the constructor.
    fs::path dir = root.path() / "project" / "incoming-Test01";

    explicit Transfer(const fs::path& archive) {
        fs::create_directories(dir);
        fs::copy_file(archive, dir / "archive.zst");
    }
    std::expected<ManualFileSizes, std::string> extract() {
        // The digest comes from the copied file, so a good fixture always passes the digest check
        // and only its content decides the result.
        return extract_manual_files(dir, file_sha256(dir / "archive.zst"));
    }

    // Every path under the root lies inside the transfer folder.
    std::vector<std::string> written_outside() const {
        std::vector<std::string> outside;
        for (auto it = fs::recursive_directory_iterator(root.path()); it != fs::recursive_directory_iterator(); ++it) {
            auto rel = fs::relative(it->path(), dir);
            // A path is inside when its path relative to dir is neither empty nor starts with
            // "..", and dir itself gives ".". Parents such as "project" are allowed by the string
            // prefix test on the next line.
            bool inside = !rel.empty() && *rel.begin() != "..";
            bool ancestor = dir.string().starts_with(it->path().string());
            if (!inside && !ancestor) outside.push_back(it->path().string());
        }
        return outside;
    }
};

// tree-files.txt holds one "path<TAB>size" line per file; it is parsed into the map that
// extract_manual_files is expected to return.
ManualFileSizes expected_sample() {
    ManualFileSizes files;
    std::ifstream list(fixtures / "tree-files.txt");
    std::string line;
    while (std::getline(list, line)) {
        auto tab = line.find('\t');
        files[line.substr(0, tab)] = std::stoull(line.substr(tab + 1));
    }
    return files;
}

TEST(ManualArchive, EveryTarWriterGivesTheSameFiles) {
    auto expected = expected_sample();
    // The fixture tree has 11 files; checking this first keeps an empty or unreadable list from
    // making every comparison pass.
    ASSERT_EQ(expected.size(), 11u);
    for (const char* writer : {"gnu", "ustar", "pax", "bsdtar"}) {
        SCOPED_TRACE(writer);
        Transfer transfer(fixtures / "good" / (std::string(writer) + ".tar.zst"));
        auto files = transfer.extract();
        ASSERT_TRUE(files) << files.error();
        EXPECT_EQ(*files, expected);
        for (const auto& [path, size] : expected) {
            EXPECT_EQ(slurp(transfer.dir / "ready" / path), slurp(fixtures / "tree" / path)) << path;
        }
        struct stat st;
        ASSERT_EQ(::stat((transfer.dir / "ready" / "guide.md").c_str(), &st), 0);
        EXPECT_EQ(
            st.st_mode & 07777, 0666u & ~[] {
                mode_t m = ::umask(0);
                ::umask(m);
                return m;
            }());
    }
}

TEST(ManualArchive, DigestIsCheckedBeforeDecoding) {
    Transfer transfer(fixtures / "good" / "gnu.tar.zst");
    // With a wrong digest the call must fail before decoding, so no "ready" folder may appear.
    auto result = extract_manual_files(transfer.dir, std::string(64, '0'));
    EXPECT_EQ(result.error(), "Manual archive SHA-256 mismatch");
    EXPECT_FALSE(fs::exists(transfer.dir / "ready"));
}

TEST(ManualArchive, AcceptedCorners) {
    struct Case {
        const char* name;
        ManualFileSizes files;
    } cases[] = {
        {"empty", {}},
        {"no-end-blocks", {{"a.md", 4}}},
        {"trailing-data", {{"a.md", 4}}},
        {"two-frames", {{"a.md", 4}}},
        {"exactly-64mib", {{"big.bin", 67'108'864}}},
        {"long-names",
         {{"gnu/" + std::string(150, 'n') + ".md", 1},
          {"pax/" + std::string(150, 'p') + ".md", 1},
          {"ustar-prefix/dir/name.md", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Transfer transfer(fixtures / "edge" / (std::string(c.name) + ".tar.zst"));
        auto files = transfer.extract();
        ASSERT_TRUE(files) << files.error();
        EXPECT_EQ(*files, c.files);
    }
}

TEST(ManualArchive, RefusedArchives) {
    const std::string regular_only = "Manual archive accepts regular files only";
    // One shared message covers the per-file, total and file-count limits, so the file-over-64mib
    // and too-many-files cases expect the same text.
    const std::string limits = "Manual exceeds 64 MiB/file, 1 GiB total or 10000 files";
    std::pair<const char*, std::string> cases[] = {
        {"traversal", "Unsafe manual path: ../x"},
        {"absolute", "Unsafe manual path: /x"},
        {"long-name-traversal", "Unsafe manual path: ../../evil.md"},
        {"pax-path-absolute", "Unsafe manual path: /tmp/evil.md"},
        {"symlink", regular_only},
        {"hardlink", regular_only},
        {"device", regular_only},
        {"fifo", regular_only},
        {"folder", regular_only},
        {"pax-global", regular_only},
        {"duplicate-case", "Duplicate manual archive path"},
        {"not-utf8", "Manual path is not UTF-8"},
        {"file-over-64mib", limits},
        {"too-many-files", limits},
        {"truncated-file", "Truncated manual file"},
        {"bad-checksum", "tar header checksum mismatch"},
        {"huge-long-name", "tar metadata record too large"},
        {"file-then-folder", "Not a directory"},
        {"folder-then-file", "File exists"},
        {"bomb", "Manual decompression limit exceeded"},
        {"window-log-28", "Frame requires too much memory for decoding"},
        {"cut-frame", "incomplete zstd frame at end of input"},
        {"trailing-garbage", "Unknown frame descriptor"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        Transfer transfer(fixtures / "bad" / (std::string(name) + ".tar.zst"));
        auto result = transfer.extract();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), text);
        // Even a refused archive must not have written anything outside the transfer folder, for
        // example through "../" or an absolute pax path.
        EXPECT_EQ(transfer.written_outside(), std::vector<std::string>{});
    }
    // The pax-path-absolute case names this path; it must not exist after the run.
    EXPECT_FALSE(fs::exists("/tmp/evil.md"));
}

}  // namespace
}  // namespace quinlet::player
