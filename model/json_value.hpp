#pragma once
// The in-memory JSON value, whole (json_value_fwd.hpp names it: `JsonValue`). Object members are kept sorted by key
// bytes (see json_object_map.hpp), so they always come out in ascending byte order of the keys, which is what bridge
// answers need. Never use nlohmann's parser or at()/get<> on outside data: read with json_reader.hpp.
#include <nlohmann/json.hpp>

#include "model/json_object_map.hpp"
#include "model/json_value_fwd.hpp"
