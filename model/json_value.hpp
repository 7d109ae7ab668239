#pragma once
// The in-memory JSON value. Objects are std::map-ordered, so their members always
// come out in ascending byte order of the keys, which is what bridge answers need.
// Never use nlohmann's parser or at()/get<> on outside data: read with json_reader.hpp.
#include <nlohmann/json.hpp>

namespace quinlet::model {

using JsonValue = nlohmann::json;

}  // namespace quinlet::model
