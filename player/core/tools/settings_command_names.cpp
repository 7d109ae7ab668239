// Writes the settings page's module of command names (web/settings/src/command-names.ts) from the
// command table, or tells whether the file holds exactly that text (see generated_file.hpp).
#include <cctype>
#include <string>
#include <string_view>

#include "player/core/player_commands.hpp"
#include "player/core/tools/generated_file.hpp"

namespace {

// load_player_state -> loadPlayerState
std::string camel_case(std::string_view name) {
    std::string out;
    bool upper = false;
    for (const char c : name) {
        // Each underscore is dropped and makes the next character upper case, so "_a__b" gives
        // "AB" and a trailing underscore just disappears.
        if (c == '_') {
            upper = true;
            continue;
        }
        // The cast to unsigned char keeps std::toupper defined for bytes above 127.
        out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return out;
}

std::string module_text() {
    std::string text =
        "// Written from the command table (player/core/player_commands.cpp) by\n"
        "// player/core/tools/settings_command_names.cpp: edit the table, then run\n"
        "// `cmake --build build --target settings_command_names`. The settings UI's commands, in the table's order.\n"
        "export const SETTINGS_COMMANDS = {\n";
    // Only commands whose caller is the settings UI are listed, in the table's order. Each key is
    // the camel-cased name, and each value is the name as the table spells it.
    for (const auto& command : quinlet::player::own_commands())
        if (command.caller == quinlet::player::context::CommandCaller::SettingsUi)
            text += "  " + camel_case(command.name) + ": \"" + std::string(command.name) + "\",\n";
    text +=
        "} as const;\n"
        "\n"
        "export type SettingsCommand = (typeof SETTINGS_COMMANDS)[keyof typeof SETTINGS_COMMANDS];\n";
    return text;
}

}  // namespace

// The exit status is that of write_or_check: 0 on success, 1 when the check or the write fails, 2
// on wrong usage.
int main(int argc, char** argv) {
    return quinlet::player::tools::write_or_check(argc, argv, module_text(), "settings_command_names");
}
