#pragma once
// How much of its volume one origin's stored data may take. WebKit's own limit (1 GiB an origin)
// is below what a runtime page's assistant history reaches in a few months of daily use; past it
// every write fails. The limit is 4 GiB, or half of a smaller volume.
#include <cstdint>
#include <filesystem>

namespace quinlet::platform::gtk {

inline constexpr std::uint64_t origin_storage_quota_bytes = std::uint64_t{4} << 30;
inline constexpr double max_origin_storage_ratio = 0.5;

// The "origin-storage-ratio" of the website data manager for a volume of this size; -1 (WebKit's
// default) when the size is unknown (0).
double origin_storage_ratio(std::uint64_t volume_bytes);

// The size of the volume that holds this path (or its nearest existing folder); 0 when unknown.
std::uint64_t volume_size(std::filesystem::path path);

}  // namespace quinlet::platform::gtk
