#pragma once
// Hand-written JSON reading with the program's exact error texts.
#include <expected>
#include <string>
#include <string_view>

#include "model/json_value_fwd.hpp"

namespace quinlet::model {

// Reads exactly one JSON value from text; errors carry " at line L column C".
// Nesting deeper than 127 arrays/objects is refused ("recursion limit exceeded").
// A key given twice keeps the last value.
std::expected<JsonValue, std::string> parse_json_value(std::string_view text);

}  // namespace quinlet::model
