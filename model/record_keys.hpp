#pragma once
// The keys of the records pages send and read, taken from their field tables, for the
// web's generated key lists (player/core/tools/web_record_keys.cpp).
#include <string>
#include <string_view>
#include <vector>

namespace quinlet::model {

struct RecordKey {
    std::string_view key;
    bool optional;  // may be absent or null
};

struct RecordKeys {
    std::string record;           // the C++ struct's name, or "Union.variant" (whose keys start with the tag)
    std::vector<RecordKey> keys;  // in table order
};

// Page-bridge arguments and the settings view answered to pages (model/bridge_records.cpp).
std::vector<RecordKeys> bridge_record_keys();
// What the settings page is answered, with the configuration it shows (model/settings_results.cpp).
std::vector<RecordKeys> settings_result_record_keys();
// The settings commands' requests (model/settings_requests.cpp).
std::vector<RecordKeys> settings_request_record_keys();
// The manual handler's command and its operations (model/manual_commands.cpp).
std::vector<RecordKeys> manual_command_record_keys();

}  // namespace quinlet::model
