#pragma once
// JsonValue by name only, for headers that take values by reference or declare functions
// returning them: nlohmann/json.hpp costs seconds of parsing in every file that includes it.
// Files that build, read, copy or hold values include model/json_value.hpp.
#include <functional>
#include <nlohmann/json_fwd.hpp>

namespace quinlet::model {

// Defined in json_object_map.hpp.
template <class Key, class T, class IgnoredCompare = std::less<>, class IgnoredAllocator = void>
class JsonObjectMap;

using JsonValue = nlohmann::basic_json<JsonObjectMap>;

}  // namespace quinlet::model
