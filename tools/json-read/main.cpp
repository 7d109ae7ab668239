// json-read RECORD FILE: reads FILE as JSON text into RECORD and prints its written
// form (exit 0), or prints the reader's error text (exit 1). A probe for golden tests.
#include <expected>
#include <iostream>
#include <string>
#include <string_view>

#include "model/bridge_records.hpp"
#include "model/config_records.hpp"
#include "model/json_reader.hpp"
#include "model/json_value.hpp"
#include "model/json_writer.hpp"
#include "model/manual_commands.hpp"
#include "model/manual_records.hpp"
#include "model/settings_requests.hpp"
#include "platform/files/whole_file.hpp"

namespace {

using namespace quinlet::model;

using Printed = std::expected<std::string, std::string>;

template <class R>
Printed printed(const std::expected<R, std::string>& record, std::string (R::*write)() const) {
    if (!record) return std::unexpected(record.error());
    return ((*record).*write)() + '\n';
}

// Records read from a JSON value, as the bridge and the commands read them.
template <class R>
Printed from_value(const std::string& text) {
    auto value = parse_json_value(text);
    if (!value) return std::unexpected(value.error());
    return printed(R::from_value(*value), &R::to_json_text);
}

struct Probe {
    std::string_view record;
    Printed (*run)(const std::string& text);
};

Printed config_file(const std::string& text) {
    auto config = PlayerConfig::from_json(text);
    if (!config) return std::unexpected(config.error());
    return config->to_file_text();
}

Printed value_text(const std::string& text) {
    auto value = parse_json_value(text);
    if (!value) return std::unexpected(value.error());
    return json_value_text(*value) + '\n';
}

// Each record printed by its own writer; the configuration as its file (which ends with a line feed).
constexpr Probe probes[] = {
    {"PlayerConfig", config_file},
    {"RuntimeIdentity",
     [](const std::string& t) { return printed(RuntimeIdentity::from_json(t), &RuntimeIdentity::to_json_text); }},
    {"Index", [](const std::string& t) { return printed(Index::from_json(t), &Index::to_json_bytes); }},
    {"value", value_text},
    {"SavePlayerSettingsRequest", from_value<SavePlayerSettingsRequest>},
    {"DiscoverModelsRequest", from_value<DiscoverModelsRequest>},
    {"LoadFailureReport", from_value<LoadFailureReport>},
    {"NavigationErrorReport", from_value<NavigationErrorReport>},
    {"PlayerScopeReport", from_value<PlayerScopeReport>},
    {"PlayerAiTransportCommand", from_value<PlayerAiTransportCommand>},
    {"Operation", from_value<Operation>},
    {"Command", from_value<Command>},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: json-read RECORD FILE\n";
        return 2;
    }
    const std::string_view record = argv[1];
    const auto read = quinlet::platform::read_whole_file(argv[2]);
    if (!read) {
        std::cerr << "cannot open " << argv[2] << '\n';
        return 2;
    }
    const std::string& text = *read;

    for (const auto& probe : probes) {
        if (probe.record != record) continue;
        auto result = probe.run(text);
        if (!result) {
            std::cout << result.error() << '\n';
            return 1;
        }
        std::cout << *result;
        return 0;
    }
    std::cerr << "unknown record " << record << '\n';
    return 2;
}
