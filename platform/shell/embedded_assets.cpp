/*
 * Serves the embedded web content: it finds an asset by exact path and decodes its Brotli stream,
 * merges global and per-page CSP hash sources, maps a request path to an asset key, and appends
 * hash sources to a content security policy. resolve_asset_path picks the key, get supplies its
 * bytes, and csp_hashes feeds csp_with_hashes to build the policy for a page.
 */
#include "platform/shell/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace quinlet::platform::shell {

EmbeddedAssetTable::EmbeddedAssetTable(std::vector<EmbeddedAsset> assets, std::vector<AssetCspHash> global,
                                       std::map<std::string, std::vector<AssetCspHash>, std::less<>> pages)
    : assets_(std::move(assets)), global_(std::move(global)), pages_(std::move(pages)) {}

std::optional<std::vector<std::uint8_t>> EmbeddedAssetTable::get(std::string_view path) const {
    // Linear search by exact path; with duplicate paths the first entry wins.
    auto it = std::find_if(assets_.begin(), assets_.end(), [&](const EmbeddedAsset& a) { return a.path == path; });
    if (it == assets_.end()) return std::nullopt;
    // A fresh decoder on every call, freed by the unique_ptr on each return path.
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;
    std::vector<std::uint8_t> out;
    std::size_t available_in = it->stored.size();
    const std::uint8_t* next_in = it->stored.data();
    // Output goes through a 64 KiB stack buffer; each pass appends what was written before the
    // result is judged.
    std::uint8_t buffer[64 * 1024];
    for (;;) {
        std::size_t available_out = sizeof buffer;
        std::uint8_t* next_out = buffer;
        auto result =
            BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        out.insert(out.end(), buffer, next_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
        // NEEDS_MORE_OUTPUT only means the buffer filled, so the loop drains it again with the
        // remaining input.
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        // NEEDS_MORE_INPUT lands here too: all stored bytes were consumed before the stream ended.
        return std::nullopt;  // an error, or a stream that ends early
    }
}

std::vector<AssetCspHash> EmbeddedAssetTable::csp_hashes(std::string_view html_path) const {
    // Global sources come first and page sources follow, with duplicates kept.
    std::vector<AssetCspHash> out = global_;
    if (auto it = pages_.find(html_path); it != pages_.end())
        out.insert(out.end(), it->second.begin(), it->second.end());
    return out;
}

std::string resolve_asset_path(const EmbeddedAssetTable& table, std::string_view request_path) {
    std::string path(request_path);
    // Only one trailing slash is dropped: "/docs/" becomes "/docs", and "/" becomes "", which is
    // served as "/index.html".
    if (!path.empty() && path.back() == '/') path.pop_back();
    if (path.empty()) return "/index.html";
    auto has = [&](const std::string& key) {
        const auto& entries = table.entries();
        return std::any_of(entries.begin(), entries.end(), [&](const EmbeddedAsset& a) { return a.path == key; });
    };
    // For "/docs" the tries are "/docs", "/docs.html", "/docs/index.html"; the first present key
    // wins, otherwise "/index.html" is answered whether or not it exists.
    for (const auto& candidate : {path, path + ".html", path + "/index.html"})
        if (has(candidate)) return candidate;
    return "/index.html";
}

std::string csp_with_hashes(std::string_view policy, const std::vector<AssetCspHash>& hashes) {
    std::string out;
    std::string_view rest = policy;
    bool first = true;
    // first forces one pass, so an empty policy gives an empty result; directives split only on ";
    // ", so a ";" without a space stays inside a directive.
    while (!rest.empty() || first) {
        auto end = rest.find("; ");
        std::string_view directive = rest.substr(0, end);
        if (!first) out += "; ";
        out += directive;
        // Matched by prefix, so a directive such as script-src-elem takes the script hashes too;
        // sources are appended after its existing ones in vector order. Example: "default-src
        // 'self'; script-src 'self'" with script hash H gives "default-src 'self'; script-src
        // 'self' H".
        if (directive.starts_with("script-src"))
            for (const auto& h : hashes)
                if (h.kind == CspHashKind::Script) out += " " + h.source;
        if (directive.starts_with("style-src"))
            for (const auto& h : hashes)
                if (h.kind == CspHashKind::Style) out += " " + h.source;
        first = false;
        // npos means the last directive has been written; otherwise skip the two separator
        // characters.
        if (end == std::string_view::npos) break;
        rest = rest.substr(end + 2);
    }
    return out;
}

}  // namespace quinlet::platform::shell
