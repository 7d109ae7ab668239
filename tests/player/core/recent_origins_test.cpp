#include "player/core/recent_origins.hpp"

#include <gtest/gtest.h>

#include "tests/player/core/core_fixture.hpp"

namespace quinlet::player {
namespace {

TEST(RecentOrigins, MissingIsNoneAndWrittenIsRead) {
    testing::TempDir dir;
    const auto path = dir.path() / recent_origins_file_name;
    EXPECT_EQ(read_recent_origins(path), std::vector<std::string>{});
    const std::vector<std::string> origins{"http://a.example", "http://b.example:8080"};
    ASSERT_TRUE(write_recent_origins(path, origins));
    EXPECT_EQ(read_recent_origins(path), origins);
}

}  // namespace
}  // namespace quinlet::player
