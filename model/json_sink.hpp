#pragma once
// What a record writer writes to: JSON text (json_text_writer.hpp) or a JSON value
// (json_value_writer.hpp), so that one description of a record gives both forms.
#include <cstdint>
#include <string_view>

namespace quinlet::model {

class JsonSink {
public:
    virtual void begin_object() = 0;
    virtual void end_object() = 0;
    virtual void begin_array() = 0;
    virtual void end_array() = 0;
    // Object member key; the value follows with one of the value calls.
    virtual void key(std::string_view name) = 0;
    virtual void string(std::string_view text) = 0;
    virtual void boolean(bool value) = 0;
    virtual void null() = 0;
    virtual void unsigned_number(std::uint64_t value) = 0;

protected:
    ~JsonSink() = default;
};

}  // namespace quinlet::model
