#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/crypto/random.hpp"
#include "platform/files/atomic_file.hpp"
#include "platform/files/whole_file.hpp"

namespace fs = std::filesystem;

namespace quinlet::platform {
namespace {

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("atomic-file-test-" + random_alphanumeric(10));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string read(const fs::path& path) { return read_whole_file(path).value_or(std::string{}); }
    static void put(const fs::path& path, std::string_view content) {
        std::ofstream(path, std::ios::binary) << content;
    }
    // Names in the folder, so a test can see that no temporary file stayed behind.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

TEST_F(AtomicFileTest, PersistCreatesOrReplacesTheTargetAndLeavesNothingElse) {
    for (const bool exists : {false, true}) {
        const fs::path target = dir_ / "player-config.v3.json";
        if (exists) put(target, "old content that is longer than the new one");
        auto file = AtomicFile::create(target);
        ASSERT_TRUE(file) << file.error().message;

        const std::string temporary = file->temporary_path().filename().string();
        EXPECT_EQ(file->temporary_path().parent_path(), dir_);
        ASSERT_EQ(temporary.size(), std::string(".player-config.v3.json.").size() + 6);
        EXPECT_TRUE(temporary.starts_with(".player-config.v3.json."));
        EXPECT_TRUE(fs::exists(file->temporary_path()));

        ASSERT_TRUE(file->write("{\n  \"a\": 1\n}"));
        ASSERT_TRUE(file->write(std::string_view("\n\0x", 3)));
        ASSERT_TRUE(std::move(*file).persist());
        EXPECT_EQ(read(target), std::string("{\n  \"a\": 1\n}\n\0x", 15));
        EXPECT_EQ(entries(), std::vector<std::string>{"player-config.v3.json"});
    }
}

TEST_F(AtomicFileTest, StaleTemporariesOfTheTargetAloneAreRemoved) {
    const fs::path target = dir_ / "player-config.v3.json";
    put(target, "kept");
    // A writer that ends between create and rename, as a killed process does.
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        auto file = AtomicFile::create(target);
        if (file) (void)file->write("half of a new");
        ::_exit(file ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string left_behind;
    for (const auto& name : entries())
        if (name.starts_with(".player-config.v3.json.")) left_behind = name;
    ASSERT_FALSE(left_behind.empty());
    // A live writer of another target keeps its file.
    auto abandoned = AtomicFile::create(dir_ / "other");
    ASSERT_TRUE(abandoned);

    const fs::path outside = dir_ / "outside";
    put(outside, "not ours");
    fs::create_directory(dir_ / ".player-config.v3.json.Folder");
    fs::create_symlink(outside, dir_ / ".player-config.v3.json.Link01");
    const std::vector<std::string> kept = {".player-config.v3.json.Ab3xY",
                                           ".player-config.v3.json.Ab3xY9z",
                                           ".player-config.v3.json.Ab-xY9",
                                           ".player-config.v3.jsonXAb3xY9",
                                           "player-config.v3.json.Ab3xY9",
                                           ".player-config.v3.json.Ab3xY9.x",
                                           ".other.json.Ab3xY9"};
    for (const auto& name : kept) put(dir_ / name, "x");
    put(dir_ / ".player-config.v3.json.000000", "y");

    EXPECT_EQ(AtomicFile::remove_stale_temporaries(target), 2u);
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir_ / name)) << name;
    EXPECT_FALSE(fs::exists(dir_ / left_behind));
    EXPECT_FALSE(fs::exists(dir_ / ".player-config.v3.json.000000"));
    EXPECT_TRUE(fs::is_directory(dir_ / ".player-config.v3.json.Folder"));
    EXPECT_TRUE(fs::is_symlink(dir_ / ".player-config.v3.json.Link01"));
    EXPECT_EQ(read(outside), "not ours");
    EXPECT_EQ(read(target), "kept");
    EXPECT_TRUE(fs::exists(abandoned->temporary_path()));
    EXPECT_EQ(AtomicFile::remove_stale_temporaries(dir_ / "missing-folder" / "x"), 0u);
}

TEST_F(AtomicFileTest, RelativeTargetUsesTheCurrentFolder) {
    const fs::path before = fs::current_path();
    fs::current_path(dir_);
    auto file = AtomicFile::create("relative.txt");
    ASSERT_TRUE(file) << file.error().message;
    ASSERT_TRUE(file->write("x"));
    const auto persisted = std::move(*file).persist();
    fs::current_path(before);
    ASSERT_TRUE(persisted) << persisted.error().message;
    EXPECT_EQ(read(dir_ / "relative.txt"), "x");
    EXPECT_EQ(entries(), std::vector<std::string>{"relative.txt"});
}

TEST_F(AtomicFileTest, TakenNameIsDrawnAgain) {
    const fs::path target = dir_ / "t";
    put(dir_ / ".t.AAAAAA", "someone else's");
    // Six words that give "AAAAAA", then six that give "BBBBBB".
    int drawn = 0;
    auto file = AtomicFile::create(target, [&] { return drawn++ < 6 ? 0u : 1u << 26; });
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->temporary_path(), dir_ / ".t.BBBBBB");
    EXPECT_EQ(drawn, 12);
    ASSERT_TRUE(std::move(*file).persist());
    EXPECT_EQ(read(dir_ / ".t.AAAAAA"), "someone else's");
}

TEST_F(AtomicFileTest, PathWithoutFolderOrFileNameIsADirectory) {
    for (const fs::path& path : {fs::path("/"), fs::path(""), dir_ / "..", dir_ / ".", fs::path(".."), dir_ / ""}) {
        const auto file = AtomicFile::create(path);
        ASSERT_FALSE(file) << path;
        EXPECT_EQ(file.error().message, "path is a directory") << path;
        EXPECT_EQ(file.error().code, std::errc::invalid_argument) << path;
    }
    EXPECT_TRUE(entries().empty());
}

TEST_F(AtomicFileTest, CreateFailsWithTheSystemText) {
    put(dir_ / "plain-file", "keep");
    const struct {
        fs::path target;
        std::string message;
    } cases[] = {
        {dir_ / "plain-file" / "config.json", "Not a directory"},
        {dir_ / "missing" / "config.json", "No such file or directory"},
    };
    for (const auto& c : cases) {
        const auto file = AtomicFile::create(c.target);
        ASSERT_FALSE(file) << c.target;
        EXPECT_EQ(file.error().message, c.message) << c.target;
    }
    EXPECT_EQ(entries(), std::vector<std::string>{"plain-file"});
    EXPECT_EQ(read(dir_ / "plain-file"), "keep");
}

TEST_F(AtomicFileTest, FailedRenameRemovesTheTemporaryFileAndKeepsTheTarget) {
    const fs::path target = dir_ / "folder";
    fs::create_directory(target);
    put(target / "inside", "kept");
    auto file = AtomicFile::create(target);
    ASSERT_TRUE(file) << file.error().message;
    ASSERT_TRUE(file->write("new"));
    const auto persisted = std::move(*file).persist();
    ASSERT_FALSE(persisted);
    EXPECT_EQ(persisted.error().message, "Is a directory");
    EXPECT_EQ(entries(), std::vector<std::string>{"folder"});
    EXPECT_EQ(read(target / "inside"), "kept");
}

TEST_F(AtomicFileTest, FailedCommitKeepsFailingAndDiscardStillCleansUp) {
    const fs::path target = dir_ / "folder";
    fs::create_directory(target);
    auto file = AtomicFile::create(target);
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->commit());
    EXPECT_FALSE(file->commit());  // never a late success for content that was not written
    EXPECT_TRUE(fs::exists(file->temporary_path()));
    EXPECT_TRUE(file->discard());
    EXPECT_EQ(entries(), std::vector<std::string>{"folder"});
}

// A file-size limit makes writes fail with EFBIG, which works as root too.
TEST_F(AtomicFileTest, WriteFailureThenDiscardLeavesTheOldTarget) {
    const fs::path target = dir_ / "config.json";
    put(target, "old");
    auto file = AtomicFile::create(target);
    ASSERT_TRUE(file);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto written = file->write(std::string(64, 'x'));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "File too large");
    EXPECT_TRUE(file->discard());
    EXPECT_FALSE(fs::exists(file->temporary_path()));
    EXPECT_EQ(read(target), "old");
    EXPECT_EQ(entries(), std::vector<std::string>{"config.json"});
}

TEST_F(AtomicFileTest, SecondCommitOrDiscardDoesNothing) {
    const fs::path target = dir_ / "a";
    {
        auto file = AtomicFile::create(target);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write("one"));
        ASSERT_TRUE(file->commit());
        EXPECT_TRUE(file->commit());
        EXPECT_TRUE(file->discard());  // must not remove the committed content
    }
    EXPECT_EQ(read(target), "one");
    {
        auto file = AtomicFile::create(target);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write("two"));
        ASSERT_TRUE(file->discard());
        EXPECT_TRUE(file->discard());
        EXPECT_TRUE(file->commit());
    }
    EXPECT_EQ(read(target), "one");
    EXPECT_EQ(entries(), std::vector<std::string>{"a"});
}

TEST_F(AtomicFileTest, AbandonedFileIsRemoved) {
    const fs::path target = dir_ / "a";
    put(target, "old");
    fs::path temporary;
    {
        auto file = AtomicFile::create(target);
        ASSERT_TRUE(file);
        temporary = file->temporary_path();
        ASSERT_TRUE(file->write("new"));
        AtomicFile moved = std::move(*file);  // ownership moves with the object
        EXPECT_TRUE(fs::exists(temporary));
    }
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_EQ(read(target), "old");
}

TEST_F(AtomicFileTest, ConcurrentWritersEachReplaceTheTargetWhole) {
    const fs::path target = dir_ / "shared";
    std::vector<std::thread> writers;
    for (int w = 0; w < 8; ++w) {
        writers.emplace_back([&, w] {
            for (int round = 0; round < 20; ++round) {
                auto file = AtomicFile::create(target);
                ASSERT_TRUE(file);
                ASSERT_TRUE(file->write(std::string(4096, static_cast<char>('a' + w))));
                ASSERT_TRUE(std::move(*file).persist());
            }
        });
    }
    for (auto& t : writers) t.join();
    const std::string content = read(target);
    ASSERT_EQ(content.size(), 4096u);
    EXPECT_EQ(content, std::string(4096, content[0]));
    EXPECT_EQ(entries(), std::vector<std::string>{"shared"});
}

}  // namespace
}  // namespace quinlet::platform
