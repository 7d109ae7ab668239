// Outside JSON through the reader and every record reader. Beyond not crashing: a record that
// reads writes a text that reads back as the same record, and a value read from text is written
// as text that reads back as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

namespace {

using namespace quinlet::model;

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

// A record read from a value reads the same from that value written out and read again,
// and from its own written text.
template <class R>
void value_round_trip(const JsonValue& value, const JsonValue& again) {
    auto first = R::from_value(value);
    auto second = R::from_value(again);
    require(first.has_value() == second.has_value(), "a value and its written text read alike");
    if (!first) return;
    require(*first == *second, "a record reads back the same from its value's text");
    const std::string written = first->to_json_text();
    auto own = parse_json_value(written);
    require(own.has_value(), "a record's own text reads");
    auto third = R::from_value(*own);
    require(third.has_value() && *third == *first, "a record's own text reads back the same record");
}

template <class R>
void text_round_trip(std::string_view text, auto write) {
    auto record = R::from_json(text);
    if (!record) return;
    auto written = write(*record);
    auto again = R::from_json(written);
    require(again.has_value(), "a record's own text reads");
    require(*again == *record, "a record's own text reads back the same record");
    require(write(*again) == written, "writing is stable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    text_round_trip<PlayerConfig>(text, [](const PlayerConfig& c) { return c.to_file_text(); });
    text_round_trip<RuntimeIdentity>(text, [](const RuntimeIdentity& r) { return r.to_json_text(); });
    text_round_trip<Index>(text, [](const Index& i) { return i.to_json_bytes(); });

    auto value = parse_json_value(text);
    if (!value) return 0;
    const std::string written = json_value_text(*value);
    auto again = parse_json_value(written);
    require(again.has_value(), "a value's own text reads");
    require(*again == *value, "a value's own text reads back the same value");
    require(json_value_text(*again) == written, "writing a value is stable");

    value_round_trip<LoadFailureReport>(*value, *again);
    value_round_trip<NavigationErrorReport>(*value, *again);
    value_round_trip<PlayerScopeReport>(*value, *again);
    value_round_trip<PlayerAiTransportCommand>(*value, *again);
    value_round_trip<Operation>(*value, *again);
    value_round_trip<Command>(*value, *again);
    value_round_trip<SavePlayerSettingsRequest>(*value, *again);
    value_round_trip<DiscoverModelsRequest>(*value, *again);
    return 0;
}
