#pragma once
// JSON text writers shared by the records.
#include <string>
#include <string_view>

#include "model/json_value_fwd.hpp"

namespace quinlet::model {

// Compact text of a JSON value: object members in ascending byte order of their
// keys, arrays in order, non-finite numbers as null.
std::string json_value_text(const JsonValue& value);

// Appends a JSON string literal (quotes included) with the writers' escaping.
void append_json_string(std::string& out, std::string_view text);

// The shortest text that reads back as the same double, always with a point or an
// exponent ("1.5", "3.0", "-0.0", "1e16", "1.5e-7").
std::string float_text(double value);

}  // namespace quinlet::model
