/*
 * Resolves permission identifiers from manifests into the command names they allow, and checks
 * calls against the grants that result. resolve_into walks default permissions and permission sets
 * recursively and appends the allowed commands of each plain permission it reaches.
 * resolve_capability then attaches each of those commands to local or remote grants that carry the
 * capability's window patterns. PermissionTable keeps manifests and grants under one mutex, so
 * adding a capability and checking a call never interleave. A call is allowed when one grant
 * matches both its page and its window label.
 */
#include "platform/shell/acl.hpp"

#include <algorithm>

#include "platform/shell/settings_origin.hpp"
#include "text/try.hpp"

namespace quinlet::platform::shell {

namespace {

// Identifiers without a colon are looked up under this key, as the app's own permissions.
constexpr std::string_view app_manifest_key = "__app-acl__";

// Appends to a list, not a set, so a command reached twice appears twice. Depth is capped so that
// a permission whose set names itself fails instead of recursing without end.
std::expected<void, std::string> resolve_into(const Manifests& manifests, std::string_view identifier,
                                              std::vector<std::string>& out, int depth) {
    if (depth > 8) return std::unexpected("Permission " + std::string(identifier) + " nests too deeply");
    std::string key;
    std::string name;
    // The last colon splits the identifier, so "a:b:c" gives key "a:b" and name "c".
    if (auto colon = identifier.rfind(':'); colon != std::string_view::npos) {
        key = std::string(identifier.substr(0, colon));
        name = std::string(identifier.substr(colon + 1));
    } else {
        key = std::string(app_manifest_key);
        name = std::string(identifier);
    }
    // "core:default" names the default set of manifest "core"; "core" alone does the same.
    auto whole = manifests.find(std::string(identifier));
    // An identifier equal to a whole manifest key uses that manifest's default, and its entries
    // are resolved exactly as written, without the key in front.
    if (whole != manifests.end() && whole->second.default_permission) {
        for (const auto& p : whole->second.default_permission->permissions)
            if (auto r = resolve_into(manifests, p, out, depth + 1); !r) return r;
        return {};
    }
    auto manifest = manifests.find(key);
    if (manifest == manifests.end()) return std::unexpected("Permission " + std::string(identifier) + " not found");
    const auto& m = manifest->second;
    // Default entries without a colon get this manifest's key in front, so "read" in manifest "fs"
    // becomes "fs:read"; in the app manifest they stay bare.
    if (m.default_permission && m.default_permission->identifier == name) {
        for (const auto& p : m.default_permission->permissions) {
            std::string qualified = p.find(':') == std::string::npos && key != app_manifest_key ? key + ":" + p : p;
            if (auto r = resolve_into(manifests, qualified, out, depth + 1); !r) return r;
        }
        return {};
    }
    // Set members always get this manifest's key in front, even when they contain a colon; members
    // in the app manifest stay as written.
    if (auto set = m.permission_sets.find(name); set != m.permission_sets.end()) {
        for (const auto& p : set->second) {
            std::string qualified = key == app_manifest_key ? p : key + ":" + p;
            if (auto r = resolve_into(manifests, qualified, out, depth + 1); !r) return r;
        }
        return {};
    }
    auto perm = m.permissions.find(name);
    if (perm == m.permissions.end()) return std::unexpected("Permission " + std::string(identifier) + " not found");
    // Only commands_allow is collected, so commands_deny plays no part in grants.
    out.insert(out.end(), perm->second.commands_allow.begin(), perm->second.commands_allow.end());
    return {};
}

}  // namespace

std::expected<std::vector<std::string>, std::string> resolve_permission(const Manifests& manifests,
                                                                        std::string_view identifier) {
    std::vector<std::string> out;
    QUINLET_TRY(resolve_into(manifests, identifier, out, 0));
    return out;
}

// Every permission must resolve before grants is touched, so a failure leaves grants unchanged.
std::expected<void, std::string> resolve_capability(const Manifests& manifests, const Capability& capability,
                                                    ResolvedGrants& grants) {
    std::vector<std::string> commands;
    for (const auto& p : capability.permissions) {
        auto resolved = QUINLET_TRY(resolve_permission(manifests, p));
        commands.insert(commands.end(), resolved.begin(), resolved.end());
    }
    std::vector<ResolvedCommandGrant> new_grants;
    // With no remote URLs there is one local grant; otherwise there is one remote grant per URL,
    // each with the same window patterns.
    if (capability.remote_urls.empty()) {
        new_grants.push_back({ExecutionContext::Local, {}, capability.windows});
    } else {
        for (const auto& url : capability.remote_urls)
            new_grants.push_back({ExecutionContext::Remote, url, capability.windows});
    }
    for (const auto& command : commands) {
        // operator[] creates a command's list on first use; grants accumulate, so adding the same
        // capability twice doubles its entries.
        auto& list = grants[command];
        list.insert(list.end(), new_grants.begin(), new_grants.end());
    }
    return {};
}

bool url_matches_pattern(std::string_view pattern, std::string_view url) {
    if (!pattern.empty() && pattern.back() == '*') {
        auto prefix = pattern.substr(0, pattern.size() - 1);
        return url.substr(0, prefix.size()) == prefix;
    }
    return url == pattern;
}

// '*' matches any run of characters and every other byte matches only itself. For "m*n" on "mxn",
// the star first takes nothing, 'n' fails against 'x', and the backtrack lets the star take 'x' so
// 'n' then matches.
bool label_matches_pattern(std::string_view pattern, std::string_view label) {
    // Iterative glob with backtracking to the last '*'.
    std::size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
    while (l < label.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = l;
        } else if (p < pattern.size() && pattern[p] == label[l]) {
            ++p;
            ++l;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            l = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

PermissionTable::PermissionTable(Manifests manifests, ResolvedGrants grants)
    : manifests_(std::move(manifests)), grants_(std::move(grants)) {}

std::expected<void, std::string> PermissionTable::add_capability(const Capability& capability) {
    std::lock_guard lock(mutex_);
    return resolve_capability(manifests_, capability, grants_);
}

bool PermissionTable::is_known_command(std::string_view command) const {
    std::lock_guard lock(mutex_);
    // A command that has a grant counts as known even if no manifest lists it; otherwise it is
    // known when any permission allows or denies it.
    if (grants_.contains(std::string(command))) return true;
    for (const auto& [key, manifest] : manifests_)
        for (const auto& [name, permission] : manifest.permissions) {
            auto names = [&](const std::vector<std::string>& list) {
                return std::find(list.begin(), list.end(), command) != list.end();
            };
            if (names(permission.commands_allow) || names(permission.commands_deny)) return true;
        }
    return false;
}

bool PermissionTable::is_allowed(std::string_view command, const Caller& caller) const {
    std::lock_guard lock(mutex_);
    auto it = grants_.find(std::string(command));
    if (it == grants_.end()) return false;
    // Settings UI pages may use only local grants, and other pages only remote grants whose
    // pattern matches their URL.
    const bool local_page = is_settings_ui_url(caller.url);
    for (const auto& grant : it->second) {
        bool page_ok = grant.context == ExecutionContext::Local
                           ? local_page
                           : !local_page && url_matches_pattern(grant.url_pattern, caller.url);
        if (!page_ok) continue;
        for (const auto& pattern : grant.window_patterns)
            if (label_matches_pattern(pattern, caller.window_label)) return true;
    }
    return false;
}

// Returns a copy taken under the lock, which the caller can read while the table keeps changing.
ResolvedGrants PermissionTable::grants_snapshot() const {
    std::lock_guard lock(mutex_);
    return grants_;
}

}  // namespace quinlet::platform::shell
