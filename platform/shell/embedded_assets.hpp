#pragma once
// Web content carried inside a program, as the shell serves it: the assets (Brotli streams keyed
// by URL path) and their CSP hash sources.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quinlet::platform::shell {

enum class CspHashKind { Script, Style };

struct AssetCspHash {
    CspHashKind kind = CspHashKind::Script;
    std::string source;  // "'sha256-<base64>'", 53 characters
};

struct EmbeddedAsset {
    std::string_view path;
    std::span<const std::uint8_t> stored;  // one Brotli stream
};

class EmbeddedAssetTable {
public:
    EmbeddedAssetTable() = default;
    EmbeddedAssetTable(std::vector<EmbeddedAsset> assets, std::vector<AssetCspHash> global,
                       std::map<std::string, std::vector<AssetCspHash>, std::less<>> pages);

    // The plain bytes, decompressed anew on every call; nothing for an unknown path or a
    // stream that does not decode.
    std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;
    const std::vector<EmbeddedAsset>& entries() const { return assets_; }
    // The global hashes followed by the page's own (none for a path that is not a key).
    std::vector<AssetCspHash> csp_hashes(std::string_view html_path) const;

private:
    std::vector<EmbeddedAsset> assets_;
    std::vector<AssetCspHash> global_;
    std::map<std::string, std::vector<AssetCspHash>, std::less<>> pages_;
};

// How the shell maps a request path to a key: one trailing "/" dropped, "" is "/index.html",
// then the path, path + ".html", path + "/index.html", and last "/index.html".
std::string resolve_asset_path(const EmbeddedAssetTable& table, std::string_view request_path);

// The policy with the page's script hashes appended to its script-src directive.
std::string csp_with_hashes(std::string_view policy, const std::vector<AssetCspHash>& hashes);

}  // namespace quinlet::platform::shell
