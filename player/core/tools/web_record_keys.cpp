// Writes the web's list of record keys (web/shared/record-keys.ts) from the field tables of the
// records pages and the settings page send and read, and the keys of the AI transport's page event, or tells whether
// the file holds exactly that text (see generated_file.hpp).
#include <string>
#include <vector>

#include "model/record_keys.hpp"
#include "player/ai/ai_transport_event.hpp"
#include "player/core/tools/generated_file.hpp"

namespace {

std::string module_text() {
    std::string text =
        "// Written from the field tables (model/bridge_records.cpp, settings_results.cpp, settings_requests.cpp,\n"
        "// manual_commands.cpp) and the AI transport event's keys (player/ai/ai_transport_event.cpp)\n"
        "// by player/core/tools/web_record_keys.cpp: edit a table, then run\n"
        "// `cmake --build build --target web_record_keys`. Each record's keys in table order, \"optional\" where it\n"
        "// may be absent or null (a union's variant is \"Union.variant\", its tag first); web/shared/table-keys.ts\n"
        "// checks a TypeScript type against them.\n"
        "export interface RecordKeys {\n";
    std::vector<quinlet::model::RecordKeys> records = quinlet::model::bridge_record_keys();
    for (auto more : {quinlet::model::settings_result_record_keys(), quinlet::model::settings_request_record_keys(),
                      quinlet::model::manual_command_record_keys(), quinlet::player::ai_transport_event_record_keys()})
        records.insert(records.end(), more.begin(), more.end());
    for (const auto& record : records) {
        // A variant's name ("Union.variant") is quoted; Prettier keeps the quotes it needs.
        const bool plain = record.record.find('.') == std::string::npos;
        text += "  " + (plain ? record.record : "\"" + record.record + "\"") + ": {\n";
        for (const auto& key : record.keys)
            text += "    " + std::string(key.key) + ": \"" + (key.optional ? "optional" : "required") + "\";\n";
        text += "  };\n";
    }
    text += "}\n";
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    return quinlet::player::tools::write_or_check(argc, argv, module_text(), "web_record_keys");
}
