/*
 * Builds a read-only BridgeServices from the shared player state's runtime and timeouts, the
 * scope-probe template and the assistant parts.
 */
#include "player/startup/bridge_services.hpp"

#include <utility>

namespace quinlet::player {

std::shared_ptr<const BridgeServices> make_bridge_services(
    const std::shared_ptr<PlayerState>& state, std::string_view scope_probe_template,
    std::map<std::string, std::string_view, std::less<>> assistant_parts) {
    auto services = std::make_shared<BridgeServices>();
    // The map's values are views, so the text they point to must outlive the services.
    services->assistant_parts = std::move(assistant_parts);
    services->runtime = state->runtime;
    services->timeouts = state->timeouts;
    // Copied into an owned string, so the caller's template buffer need not outlive the services.
    services->scope_probe_template = std::string(scope_probe_template);
    return services;
}

}  // namespace quinlet::player
