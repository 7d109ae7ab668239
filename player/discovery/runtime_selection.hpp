#pragma once
// Which resolved services become listed runtimes, and how they merge.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/settings_results.hpp"

namespace quinlet::player::discovery {

inline constexpr std::size_t max_discovered_services = 128;
inline constexpr std::size_t max_candidate_addresses = 32;
inline constexpr std::size_t max_runtime_name_bytes = 240;

struct RuntimeCandidate {
    std::string name;  // TXT `name`, or the full name without one
    std::vector<std::string> addresses;
    std::map<std::string, std::string> properties;  // at most version, scheme, instanceId, name
    std::uint16_t port = 0;
};

// Candidates in the byte order of their full names.
std::vector<model::DiscoveredRuntime> select_runtimes(const std::vector<RuntimeCandidate>& candidates);

// "https://{ip}:{port}" for each usable IPv4 address among the first 32, in byte order.
std::set<std::string> runtime_origins(const RuntimeCandidate& candidate);

// U+0000..U+001F or U+007F..U+009F; `text` is UTF-8.
bool contains_control_character(std::string_view text);

}  // namespace quinlet::player::discovery
