// Writes the web's list of record keys (web/shared/record-keys.ts) from the field tables of the
// records pages send and read, or tells whether the file holds exactly that text (see generated_file.hpp).
#include <string>

#include "model/record_keys.hpp"
#include "player/core/tools/generated_file.hpp"

namespace {

std::string module_text() {
    std::string text =
        "// Written from the field tables (model/bridge_records.cpp) by player/core/tools/web_record_keys.cpp:\n"
        "// edit a table, then run `cmake --build build --target web_record_keys`. Each record's keys in table\n"
        "// order, \"optional\" where it may be absent or null; web/shared/table-keys.ts checks a type against them.\n"
        "export interface RecordKeys {\n";
    for (const auto& record : quinlet::model::bridge_record_keys()) {
        text += "  " + std::string(record.record) + ": {\n";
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
