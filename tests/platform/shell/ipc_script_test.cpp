#include "platform/shell/ipc_script.hpp"

#include <gtest/gtest.h>

namespace quinlet::platform::shell {
namespace {

TEST(IpcUserScript, FillsEachPlaceholderWithAStringLiteral) {
    const std::string secret = "00ff";
    struct Case {
        std::string_view script_template;
        std::string want;
    };
    const Case cases[] = {
        {"h[__QUINLET_IPC_HANDLER_NAME__];s=__QUINLET_IPC_SECRET__;", "h[\"quinletIpc\"];s=\"00ff\";"},
        // Every occurrence, also next to each other.
        {"__QUINLET_IPC_SECRET____QUINLET_IPC_SECRET__", "\"00ff\"\"00ff\""},
        {"no placeholders", "no placeholders"},
        {"", ""},
    };
    for (const auto& [script_template, want] : cases)
        EXPECT_EQ(ipc_user_script(script_template, secret), want) << script_template;
}

}  // namespace
}  // namespace quinlet::platform::shell
