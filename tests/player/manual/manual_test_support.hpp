#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/files/whole_file.hpp"
#include "tests/support/temp_dir.hpp"

namespace quinlet::player::testing {

class TempDir : public quinlet::test_support::TempDir {
public:
    TempDir() : quinlet::test_support::TempDir("quinlet-manual", base()) {}

private:
    // Extraction flushes every file; on tmpfs that costs nothing, which keeps
    // the 10,000-file cases quick. Durability is not what these tests check.
    static std::filesystem::path base() {
        return std::filesystem::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0
                   ? std::filesystem::path("/dev/shm")
                   : std::filesystem::temp_directory_path();
    }
};

inline std::string slurp(const std::filesystem::path& path) {
    return platform::read_whole_file(path).value_or(std::string{});
}

inline void spit(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace quinlet::player::testing
