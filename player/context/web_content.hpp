#pragma once
// The program's own web content (generated at build time): the served assets and the plain
// script texts that are not served.
#include <string_view>

#include "platform/shell/embedded_assets.hpp"

namespace quinlet::player::context {

// The content is described in the shell's terms, since the shell serves it.
using platform::shell::AssetCspHash;
using platform::shell::CspHashKind;
using platform::shell::EmbeddedAsset;
using platform::shell::EmbeddedAssetTable;

// A part of the assistant that its script does not carry: the module text its part loader
// compiles, handed over by the bridge on the part's first use.
struct AssistantPart {
    std::string_view name;
    std::string_view text;
};

struct EmbeddedTexts {
    std::string_view page_bridge_script;
    std::string_view first_listeners_script;  // for every frame, the top one too
    std::string_view scope_probe_template;
    std::string_view ipc_script_template;  // what the shell installs as its IPC object, before filling
    std::string_view player_ai_script;     // the same bytes as "/runtime-ai/player-ai.js"
    std::vector<AssistantPart> assistant_parts;
};

EmbeddedAssetTable embedded_asset_table();
EmbeddedTexts embedded_asset_table_texts();

}  // namespace quinlet::player::context
