#pragma once
// The two bridge handlers that act for one deployment of the runtime app: the manual cache and
// the AI transport. Both confirm the page's deployment scope first.
#include <string_view>

#include "model/bridge_records.hpp"
#include "model/manual_commands.hpp"
#include "player/bridge/bridge_call.hpp"

namespace quinlet::player {

// Letters, digits and "-" only; the empty text passes (the caller checks the length).
bool is_valid_request_id(std::string_view request_id);

platform::Task<BridgeAnswer> handle_manual_call(const BridgeContext& context, model::Command command);
platform::Task<BridgeAnswer> handle_ai_transport_call(const BridgeContext& context,
                                                      model::PlayerAiTransportCommand command);

}  // namespace quinlet::player
