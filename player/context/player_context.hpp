#pragma once
// The Player's built-in description of itself, built once at start-up and handed to the shell.
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/app_context.hpp"
#include "player/context/product_version.hpp"
#include "player/context/web_content.hpp"

namespace quinlet::player::context {

inline constexpr std::string_view product_name = "Quinlet Player";
inline constexpr std::string_view app_identifier = "ai.halvo.quinlet.player";
// The Player's one window: the settings UI's capability and every handler name it by this label.
inline constexpr const char* main_window_label = "main";

// The origin our shell gives its command endpoint in connect-src. The bridge itself runs over
// a script message handler, which no CSP directive governs.
inline constexpr std::string_view ipc_endpoint_origin = "http://ipc.quinlet.localhost";

// The description is built in the shell's types, since the shell runs it.
using platform::shell::AppConfig;
using platform::shell::AppContext;
using platform::shell::AppPackageInfo;
using platform::shell::icon_size;
using platform::shell::SemanticVersion;
using platform::shell::SizedWindowIcon;
using platform::shell::WindowIcon;

// Who may call one of the Player's own commands: the settings UI (local pages in window "main",
// granted here), or any page the shell admits (a runtime page, granted when it connects).
enum class CommandCaller { SettingsUi, AnyPage };

// One of the Player's own commands. The list comes from the command table
// (player::own_commands()), which sits above this library.
struct OwnCommand {
    std::string_view name;
    CommandCaller caller;
};

std::string content_security_policy();
// "allow-" / "deny-" followed by the command with '_' replaced by '-'.
std::string allow_permission(std::string_view command);
std::string deny_permission(std::string_view command);
WindowIcon draw_window_icon();
// The icon's drawing at size x size pixels (RGBA, straight alpha, top row first).
SizedWindowIcon draw_window_icon(int size);
// The sizes the window carries beside the 16 x 16 one: those the desktop package installs as pictures, up to
// 128 (GTK leaves larger images out of the window's properties; a desktop takes those from the icon theme).
inline constexpr int window_icon_sizes[] = {24, 32, 48, 64, 128};

// Each command gets an allow and a deny permission; the settings UI's are granted to it.
AppContext create_app_context(EmbeddedAssetTable assets, std::span<const OwnCommand> commands);
AppContext context_thread_body(EmbeddedAssetTable assets, std::span<const OwnCommand> commands);

// Builds the context on a thread with an 8 MiB stack and waits for it. The error is the
// fatal text for standard error.
std::expected<AppContext, std::string> build_context_on_thread(EmbeddedAssetTable assets,
                                                               std::span<const OwnCommand> commands);

inline constexpr std::string_view context_panic_text = "the generated application context panicked during creation";

}  // namespace quinlet::player::context
