#pragma once
// The Player's built-in description of itself, built once at start-up and handed to the shell.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/shell/acl.hpp"
#include "player/context/embedded_assets.hpp"

namespace quinlet::context {

inline constexpr std::string_view product_name = "Quinlet Player";
inline constexpr std::string_view product_version = "26.1020.453";
inline constexpr std::string_view app_identifier = "ai.halvo.quinlet.player";

// The origin our shell gives its command endpoint in connect-src. The bridge itself runs over
// a script message handler, which no CSP directive governs.
inline constexpr std::string_view ipc_endpoint_origin = "http://ipc.quinlet.localhost";

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string content_security_policy;
    std::vector<std::string> capabilities;  // by identifier
};

struct SemanticVersion {
    std::uint64_t major = 0, minor = 0, patch = 0;
};

struct AppPackageInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

inline constexpr int icon_size = 16;
using WindowIcon = std::array<std::uint8_t, icon_size * icon_size * 4>;  // RGBA, straight alpha, top row first

struct AppContext {
    AppConfig config;
    EmbeddedAssetTable assets;
    WindowIcon default_window_icon{};
    AppPackageInfo package_info;
    shell::Manifests manifests;
    shell::Capability local_player;
    shell::ResolvedGrants resolved_grants;
};

std::string content_security_policy();
// The Player's nine own commands, in ascending byte order.
const std::vector<std::string>& own_commands();
// "allow-" / "deny-" followed by the command with '_' replaced by '-'.
std::string allow_permission(std::string_view command);
std::string deny_permission(std::string_view command);
WindowIcon draw_window_icon();

AppContext create_app_context(EmbeddedAssetTable assets);
AppContext context_thread_body(EmbeddedAssetTable assets);

// Builds the context on a thread with an 8 MiB stack and waits for it. The error is the
// fatal text for standard error.
std::expected<AppContext, std::string> build_context_on_thread(EmbeddedAssetTable assets);

inline constexpr std::string_view context_panic_text = "the generated application context panicked during creation";

}  // namespace quinlet::context
