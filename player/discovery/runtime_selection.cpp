/*
 * Filters resolved service candidates into listed runtimes and merges those that share an instance
 * id. select_runtimes checks each candidate's TXT properties, port, id and name, and asks
 * runtime_origins for its usable addresses. It then folds each accepted candidate into a map keyed
 * by the canonical id text, so the output comes out sorted by that text. runtime_origins relies on
 * parse_ipv4 accepting only canonical dotted quads, which lets it put the address string into the
 * origin as it stands.
 */
#include "player/discovery/runtime_selection.hpp"

#include <algorithm>
#include <optional>

#include "model/uuid.hpp"
#include "text/text.hpp"

namespace quinlet::player::discovery {
namespace {

// Dotted quad with four decimal parts of 0..255 and no leading zeros.
std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
    std::uint32_t out = 0;
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') return std::nullopt;
            ++pos;
        }
        std::size_t start = pos;
        std::uint32_t value = 0;
        // At most three digits are taken per part, so "1234.0.0.0" stops after "123" and then
        // fails the dot check; the 255 test rejects "256".
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
            value = value * 10 + static_cast<std::uint32_t>(text[pos] - '0');
            ++pos;
        }
        std::size_t digits = pos - start;
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
        out = (out << 8) | value;
    }
    if (pos != text.size()) return std::nullopt;
    return out;
}

std::optional<std::string> property(const RuntimeCandidate& c, const std::string& key) {
    auto it = c.properties.find(key);
    if (it == c.properties.end()) return std::nullopt;
    return it->second;
}

}  // namespace

bool contains_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80) {
            return true;
        }
    }
    return false;
}

std::set<std::string> runtime_origins(const RuntimeCandidate& candidate) {
    std::set<std::string> origins;
    // Only the first max_candidate_addresses entries are examined, even if later ones would be
    // usable.
    std::size_t count = std::min(candidate.addresses.size(), max_candidate_addresses);
    for (std::size_t i = 0; i < count; ++i) {
        auto addr = parse_ipv4(candidate.addresses[i]);
        if (!addr) continue;
        std::uint32_t first = *addr >> 24;
        if (*addr == 0 || *addr == 0xFFFFFFFF || first == 127 || (first >= 224 && first <= 239)) continue;
        origins.insert("https://" + candidate.addresses[i] + ":" + std::to_string(candidate.port));
    }
    return origins;
}

std::vector<model::DiscoveredRuntime> select_runtimes(const std::vector<RuntimeCandidate>& candidates) {
    std::map<std::string, model::DiscoveredRuntime> merged;
    std::size_t count = std::min(candidates.size(), max_discovered_services);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& c = candidates[i];
        // A missing property compares unequal to the literal, so its absence rejects the candidate
        // just like a wrong value.
        if (property(c, "version") != "1") continue;
        if (property(c, "scheme") != "https") continue;
        if (c.port == 0) continue;
        auto id_text = property(c, "instanceId");
        if (!id_text) continue;
        auto id = model::parse_uuid(*id_text);
        if (!id) continue;
        auto origins = runtime_origins(c);
        if (origins.empty()) continue;
        auto txt_name = property(c, "name");
        // The TXT name wins over the candidate's own name; trimming comes before the length and
        // control checks, so a name of only spaces is dropped.
        std::string_view name = text::trim_white_space(txt_name ? *txt_name : c.name);
        if (name.empty() || name.size() > max_runtime_name_bytes || contains_control_character(name)) continue;

        auto instance_id = model::uuid_text(*id);
        // When several candidates share an id, the first accepted one fixes the name; later ones
        // only add origins, and sort plus unique keep the list ordered and free of repeats.
        auto [entry, fresh] = merged.try_emplace(instance_id);
        if (fresh) {
            entry->second.instance_id = instance_id;
            entry->second.name = std::string(name);
        }
        auto& list = entry->second.origins;
        list.insert(list.end(), origins.begin(), origins.end());
        std::ranges::sort(list);
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    std::vector<model::DiscoveredRuntime> out;
    out.reserve(merged.size());
    // Map order makes the result sorted by id text, whatever the input order.
    for (auto& [id, runtime] : merged) out.push_back(std::move(runtime));
    return out;
}

}  // namespace quinlet::player::discovery
