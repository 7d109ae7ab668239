// Writes the settings page's module of command names (web/settings/src/command-names.ts) from the
// command table, or tells whether the file holds exactly that text:
//   quinlet_settings_command_names FILE          writes FILE
//   quinlet_settings_command_names --check FILE  fails, saying how to write it, when FILE differs
#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/files/whole_file.hpp"
#include "player/core/player_commands.hpp"

namespace {

// load_player_state -> loadPlayerState
std::string camel_case(std::string_view name) {
    std::string out;
    bool upper = false;
    for (const char c : name) {
        if (c == '_') {
            upper = true;
            continue;
        }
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

int main(int argc, char** argv) {
    const bool check = argc == 3 && std::string_view(argv[1]) == "--check";
    if (argc != 2 && !check) {
        std::fprintf(stderr, "usage: %s [--check] FILE\n", argv[0]);
        return 2;
    }
    const std::string path = argv[argc - 1];
    const std::string text = module_text();
    if (check) {
        if (quinlet::platform::read_whole_file(path).value_or(std::string{}) == text) return 0;
        std::fprintf(stderr,
                     "%s does not hold the command table's names: run `cmake --build build --target "
                     "settings_command_names` and commit it. It should read:\n%s",
                     path.c_str(), text.c_str());
        return 1;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
