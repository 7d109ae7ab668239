#pragma once
// Access control of page commands: the manifests of the application context, the grants
// resolved from its capability, and the capabilities added while the program runs.
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quinlet::platform::shell {

struct AclPermission {
    std::string identifier;
    std::vector<std::string> commands_allow;
    std::vector<std::string> commands_deny;
};

struct AclDefaultPermission {
    std::string identifier;
    std::vector<std::string> permissions;
};

struct AclManifest {
    std::optional<AclDefaultPermission> default_permission;
    std::map<std::string, AclPermission> permissions;
    std::map<std::string, std::vector<std::string>> permission_sets;
};

enum class ExecutionContext { Local, Remote };

struct ResolvedCommandGrant {
    ExecutionContext context = ExecutionContext::Local;
    std::string url_pattern;  // remote grants only
    std::vector<std::string> window_patterns;
};

// A capability as the application context or the Player core states it.
struct Capability {
    std::string identifier;
    std::vector<std::string> windows;
    std::vector<std::string> remote_urls;  // empty: pages of the embedded web content only
    std::vector<std::string> permissions;
};

using Manifests = std::map<std::string, AclManifest>;
using ResolvedGrants = std::map<std::string, std::vector<ResolvedCommandGrant>>;

// Resolves permission identifiers ("allow-x" in the app manifest, "group:name" or a
// manifest key for its default set) to the commands they allow.
std::expected<std::vector<std::string>, std::string> resolve_permission(const Manifests& manifests,
                                                                        std::string_view identifier);

// Adds the grants that a capability gives to a grant map.
std::expected<void, std::string> resolve_capability(const Manifests& manifests, const Capability& capability,
                                                    ResolvedGrants& grants);

// True when a URL text matches a remote URL pattern. A trailing "*" matches any rest;
// anything else must match exactly.
bool url_matches_pattern(std::string_view pattern, std::string_view url);

// Window label glob: "*" matches any run of characters.
bool label_matches_pattern(std::string_view pattern, std::string_view label);

struct Caller {
    std::string window_label;
    std::string url;  // committed URL of the calling top-level document
};

// The running permission state: read on every command, widened at run time.
class PermissionTable {
public:
    PermissionTable(Manifests manifests, ResolvedGrants grants);

    std::expected<void, std::string> add_capability(const Capability& capability);

    // Whether some permission names the command at all; unknown commands skip the check.
    bool is_known_command(std::string_view command) const;
    bool is_allowed(std::string_view command, const Caller& caller) const;

    ResolvedGrants grants_snapshot() const;

private:
    mutable std::mutex mutex_;
    Manifests manifests_;
    ResolvedGrants grants_;
};

}  // namespace quinlet::platform::shell
