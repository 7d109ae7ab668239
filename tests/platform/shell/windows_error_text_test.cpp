// The Windows shell's error text, as the platform side would hand it its pieces.
#include "platform/shell/windows_error_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quinlet::platform::shell {
namespace {

TEST(WindowsErrorText, Forms) {
    const SystemMessageLookup table = [](std::uint32_t code, bool ntdll) -> std::string {
        if (!ntdll && code == 0x80004005u) return "Unspecified error\r\n";
        if (ntdll && code == 0xC0000005u) return "Access violation. \t";
        return "";
    };
    struct Case {
        std::uint32_t code;
        std::optional<ComErrorInfo> info;
        std::string expected;
    };
    const std::vector<Case> cases{
        {0x80004005u, std::nullopt, "Unspecified error (0x80004005)"},
        {0xD0000005u, std::nullopt, "Access violation. (0xD0000005)"},
        {0x8007000Eu, std::nullopt, "0x8007000E"},
        {0x80004005u, ComErrorInfo{"From the object  \n", std::nullopt}, "From the object (0x80004005)"},
        {0x80004005u, ComErrorInfo{"plain", "restricted"}, "restricted (0x80004005)"},
        {0x80004005u, ComErrorInfo{"plain", ""}, "plain (0x80004005)"},
        {0x00000000u, std::nullopt, "0x00000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(windows_error_text(c.code, c.info, table), c.expected);
}

TEST(WindowsErrorText, Win32CodesBecomeHresults) {
    EXPECT_EQ(hresult_from_win32(5), 0x80070005u);
    EXPECT_EQ(hresult_from_win32(0x12345), 0x80072345u);
    EXPECT_EQ(hresult_from_win32(0), 0u);
    EXPECT_EQ(hresult_from_win32(-2147467259), 0x80004005u);
}

}  // namespace
}  // namespace quinlet::platform::shell
