/*
 * Finds the size of the volume holding a path, walking up to a folder that exists, and turns it
 * into WebKit's per-origin storage ratio.
 */
#include "platform/gtk/storage_quota.hpp"

#include <algorithm>

namespace quinlet::platform::gtk {

double origin_storage_ratio(std::uint64_t volume_bytes) {
    if (volume_bytes == 0) return -1.0;
    // For example, 4 GiB on a 6 GiB volume gives 0.67, capped to 0.5; on 100 GiB it gives 0.04.
    return std::min(max_origin_storage_ratio,
                    static_cast<double>(origin_storage_quota_bytes) / static_cast<double>(volume_bytes));
}

std::uint64_t volume_size(std::filesystem::path path) {
    std::error_code error;
    while (path.has_relative_path() && !std::filesystem::exists(path, error)) path = path.parent_path();
    const auto space = std::filesystem::space(path, error);
    return error ? 0 : space.capacity;
}

}  // namespace quinlet::platform::gtk
