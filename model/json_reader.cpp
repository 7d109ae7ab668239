/*
 * Parses exactly one JSON value from text; if the value or the end check fails, the error is
 * placed and its text returned.
 */
#include "model/json_reader.hpp"

#include "model/json_text_reader.hpp"

namespace quinlet::model {

std::expected<JsonValue, std::string> parse_json_value(std::string_view text) {
    JsonTextReader r(text);
    JsonValue out;
    if (!r.parse_value(out) || !r.end()) {
        r.place_error();
        return std::unexpected(r.error_text());
    }
    return out;
}

}  // namespace quinlet::model
