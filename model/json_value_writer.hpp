#pragma once
// Writer of a JSON value, for records answered as values (bridge and command answers).
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/json_sink.hpp"
#include "model/json_value.hpp"

namespace quinlet::model {

class JsonValueWriter final : public JsonSink {
public:
    void begin_object() override { open(JsonValue::object()); }
    void end_object() override { open_.pop_back(); }
    void begin_array() override { open(JsonValue::array()); }
    void end_array() override { open_.pop_back(); }

    void key(std::string_view name) override { key_.assign(name); }

    void string(std::string_view text) override { place(JsonValue(std::string(text))); }
    void boolean(bool value) override { place(JsonValue(value)); }
    void null() override { place(JsonValue(nullptr)); }
    void unsigned_number(std::uint64_t value) override { place(JsonValue(value)); }

    JsonValue take() { return std::move(root_); }

private:
    // Only the containers still open are held: a member is never added to an object
    // while one of its members is open, so none of them moves.
    JsonValue& place(JsonValue value) {
        if (open_.empty()) return root_ = std::move(value);
        JsonValue& parent = *open_.back();
        if (parent.is_object()) return parent[key_] = std::move(value);
        parent.push_back(std::move(value));
        return parent.back();
    }
    void open(JsonValue container) { open_.push_back(&place(std::move(container))); }

    JsonValue root_;
    std::vector<JsonValue*> open_;
    std::string key_;
};

}  // namespace quinlet::model
