#pragma once
// The web content carried inside the program: the served assets (Brotli streams keyed by
// URL path), their CSP hash sources, and the plain script texts that are not served.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quinlet::context {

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

// A part of the assistant that its script does not carry: the module text its part loader
// compiles, handed over by the bridge on the part's first use.
struct AssistantPart {
    std::string_view name;
    std::string_view text;
};

struct EmbeddedTexts {
    std::string_view page_bridge_script;
    std::string_view scope_probe_template;
    std::string_view player_ai_script;  // the same bytes as "/runtime-ai/player-ai.js"
    std::vector<AssistantPart> assistant_parts;
};

// The program's own content (generated at build time).
EmbeddedAssetTable embedded_asset_table();
EmbeddedTexts embedded_asset_table_texts();

}  // namespace quinlet::context
