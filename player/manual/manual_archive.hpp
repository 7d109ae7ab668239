#pragma once
// Verifies a received manual archive and unpacks it below "ready" in its
// transfer folder, under fixed limits.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>

namespace quinlet::player {

inline constexpr std::uint64_t manual_max_file_size = 67'108'864;
inline constexpr std::uint64_t manual_max_total_size = 1'073'741'824;
inline constexpr std::uint64_t manual_max_files = 10'000;
inline constexpr std::uint64_t manual_max_decoded = 1'140'850'688;

using ManualFileSizes = std::map<std::string, std::uint64_t>;

// Checks the SHA-256 of `transfer_dir`/archive.zst against `archive_sha256`
// (lower-case hex) before decoding anything, then unpacks it to `transfer_dir`/ready.
std::expected<ManualFileSizes, std::string> extract_manual_files(const std::filesystem::path& transfer_dir,
                                                                 const std::string& archive_sha256);

}  // namespace quinlet::player
