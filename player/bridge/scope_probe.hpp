#pragma once
// The deployment-scope probe: the page fetches "/api/deployment" and reports the deployment's
// key back through quinletPlayerReportCurrentScope, matched by a one-time validation id.
#include <expected>
#include <string>
#include <string_view>

#include "model/bridge_records.hpp"
#include "player/bridge/bridge_call.hpp"
#include "player/bridge/bridge_handler_names.hpp"

namespace quinlet::player {

inline constexpr std::string_view not_runtime_page_text = "Player AI is only available on a runtime page.";
inline constexpr std::string_view unknown_scope_validation_text =
    "Unknown or expired Player deployment scope validation.";

// Fills the template's two placeholders with JSON string literals, in one pass, so that a
// value can never become script or be scanned for the other placeholder.
std::string fill_scope_probe_script(std::string_view probe_template, std::string_view validation_id,
                                    std::string_view handler_name);

// The page's deployment key (exactly as reported), or an error text. Every entry it puts in
// the pending map is gone again when it returns.
platform::Task<std::expected<std::string, std::string>> inspect_deployment_scope(const BridgeContext& context);

// quinletPlayerReportCurrentScope: hands the report to the waiting probe.
platform::Task<BridgeAnswer> deliver_scope_report(const BridgeContext& context, model::PlayerScopeReport report);

}  // namespace quinlet::player
