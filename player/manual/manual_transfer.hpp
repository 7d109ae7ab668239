#pragma once
// The one open manual download of the program.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "player/manual/temp_folder.hpp"

namespace quinlet::player {

struct ManualTransfer {
    std::string transfer_id;
    std::filesystem::path project_dir;
    std::string version;
    std::string archive_sha256;
    TempFolder transfer_dir;  // holds "archive.zst" and, while committing, "ready"
    std::uint64_t received = 0;

    // Byte-equal id and the same folder compared component by component.
    bool matches(std::string_view id, const std::filesystem::path& project) const {
        return transfer_id == id && project_dir == project;
    }
};

}  // namespace quinlet::player
