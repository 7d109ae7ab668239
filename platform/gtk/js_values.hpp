#pragma once
// What a page's script message carries, read as our own values: JavaScriptCore values that
// JSON.parse made on the page side.
#include <jsc/jsc.h>

#include <expected>
#include <string>

#include "model/json_value.hpp"

namespace quinlet::platform::gtk {

// Arrays and objects nested deeper than this are refused.
inline constexpr int max_json_depth = 128;

// The value as JSON: integers within ±2^53 - 1 as integers, other finite numbers as doubles, a
// number that is not finite, undefined and anything that is not a JSON type as null; object
// members in ascending key order.
std::expected<model::JsonValue, std::string> js_value_to_json(JSCValue* value);

// The text of a string member of an object; empty when there is none.
std::string js_string_property(JSCValue* object, const char* name);

}  // namespace quinlet::platform::gtk
