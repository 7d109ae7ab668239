/*
 * Checks both text forms of each PlayerError kind. display puts a fixed prefix for the kind before
 * the unchanged message, and debug writes the kind name with the message quoted and escaped.
 */
#include "player/error/player_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quinlet::player {
namespace {

TEST(PlayerError, DisplayAndDebugForms) {
    struct Case {
        PlayerError error;
        std::string display;
        std::string debug;
    };
    const std::vector<Case> cases = {
        {PlayerError::config("x"), "Player configuration is invalid: x", "Config(\"x\")"},
        {PlayerError::config_storage("disk \"full\""), "Player configuration storage failed: disk \"full\"",
         "ConfigStorage(\"disk \\\"full\\\"\")"},
        {PlayerError::credential_storage("a\\b\n"), "Player secure credential storage is unavailable: a\\b\n",
         "CredentialStorage(\"a\\\\b\\n\")"},
        {PlayerError::network("t\x01"), "Player network request failed: t\x01", "Network(\"t\\u{1}\")"},
        {PlayerError::bridge("b"), "Player bridge request is invalid: b", "Bridge(\"b\")"},
        {PlayerError::ai("model stream timed out"), "Player AI request failed: model stream timed out",
         "Ai(\"model stream timed out\")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
}

}  // namespace
}  // namespace quinlet::player
