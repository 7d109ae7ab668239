#pragma once
// Reads a whole file into memory.
#include <expected>
#include <filesystem>
#include <string>

#include "platform/files/io_error.hpp"

namespace quinlet::platform {

// The file's bytes; a missing file fails with `std::errc::no_such_file_or_directory` in `code`.
std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path);

// The bytes from the descriptor's position to the end; the descriptor stays open.
std::expected<std::string, IoError> read_whole_file(int fd);

}  // namespace quinlet::platform
