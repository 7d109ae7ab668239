// How pages paint and how much an origin may store: choices the shell makes from the machine.
#include "platform/gtk/webview_rendering.hpp"
#include "platform/gtk/storage_quota.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace quinlet::platform::gtk {
namespace {

TEST(WebviewRendering, TheUsersWordWinsElseSoftwareGlPaintsOnTheProcessor) {
    struct Case {
        std::optional<std::string_view> user;
        GlDevices devices;
        WebviewRendering expected;
    };
    const Case cases[] = {
        {std::nullopt, GlDevices::SoftwareOnly, WebviewRendering::Cpu},
        {std::nullopt, GlDevices::HardwareOrUnknown, WebviewRendering::Gpu},
        {"gpu", GlDevices::SoftwareOnly, WebviewRendering::Gpu},
        {"cpu", GlDevices::HardwareOrUnknown, WebviewRendering::Cpu},
        {"GPU", GlDevices::SoftwareOnly, WebviewRendering::Cpu},
        {"", GlDevices::HardwareOrUnknown, WebviewRendering::Gpu},
    };
    for (const auto& c : cases)
        EXPECT_EQ(choose_webview_rendering(c.user, c.devices), c.expected) << (c.user ? *c.user : "(unset)");
}

// An origin may keep 4 GiB (half of a smaller volume); an unknown volume keeps WebKit's default.
TEST(StorageQuota, FourGibibytesOrHalfOfASmallerVolume) {
    constexpr std::uint64_t gib = std::uint64_t{1} << 30;
    EXPECT_EQ(origin_storage_ratio(0), -1.0);
    EXPECT_DOUBLE_EQ(origin_storage_ratio(100 * gib), 0.04);
    EXPECT_DOUBLE_EQ(origin_storage_ratio(8 * gib), 0.5);
    EXPECT_DOUBLE_EQ(origin_storage_ratio(2 * gib), 0.5);
    // A data folder not made yet is measured on the volume that will hold it.
    EXPECT_GT(volume_size(std::filesystem::temp_directory_path() / "not-made-yet" / "webview"), 0u);
}

}  // namespace
}  // namespace quinlet::platform::gtk
