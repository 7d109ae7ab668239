#include "platform/files/whole_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <system_error>

#include "platform/files/unique_fd.hpp"
#include "tests/support/temp_dir.hpp"

namespace quinlet::platform {
namespace {

TEST(WholeFile, ReadsEveryByteAndNamesAMissingFile) {
    test_support::TempDir dir("whole-file-test");
    const auto path = dir.path() / "data";
    // Longer than one read's buffer, with a NUL and bytes that are not UTF-8.
    std::string bytes(200 * 1024, 'x');
    bytes[7] = '\0';
    bytes[70000] = '\xff';
    std::ofstream(path, std::ios::binary) << bytes;
    EXPECT_EQ(read_whole_file(path), bytes);

    const auto missing = read_whole_file(dir.path() / "none");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(read_whole_file(dir.path()));  // a folder
}

TEST(WholeFile, ReadsFromTheDescriptorsPositionAndLeavesItOpen) {
    test_support::TempDir dir("whole-file-test");
    const auto path = dir.path() / "data";
    std::ofstream(path, std::ios::binary) << "header|body";
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::lseek(fd.get(), 7, SEEK_SET), 7);
    EXPECT_EQ(read_whole_file(fd.get()), "body");
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);  // still open
}

}  // namespace
}  // namespace quinlet::platform
