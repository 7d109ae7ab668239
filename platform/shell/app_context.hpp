#pragma once
// What a program hands the shell to run it: its name and policy, its web content, its window icon
// and the permissions of its commands.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/shell/acl.hpp"
#include "platform/shell/embedded_assets.hpp"

namespace quinlet::platform::shell {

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

// The same drawing at another size, in the same layout: task switchers and docks pick the size they show.
struct SizedWindowIcon {
    int size = 0;
    std::vector<std::uint8_t> rgba;
};

struct AppContext {
    AppConfig config;
    EmbeddedAssetTable assets;
    WindowIcon default_window_icon{};
    // Larger sizes of it; the window carries them all.
    std::vector<SizedWindowIcon> window_icons;
    AppPackageInfo package_info;
    Manifests manifests;
    Capability local_player;
    ResolvedGrants resolved_grants;
    // The page-side IPC script with its handler-name and secret placeholders (see ipc_script.hpp).
    std::string ipc_script_template;
};

}  // namespace quinlet::platform::shell
