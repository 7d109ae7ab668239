#pragma once
// One-pass reader over JSON text. It holds the first error met and the byte index that
// its " at line L column C" suffix is computed from.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_value.hpp"

namespace quinlet::model {

struct JsonNumber {
    enum class Kind { Unsigned, Signed, Float } kind = Kind::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
};

class JsonTextReader {
public:
    explicit JsonTextReader(std::string_view text) : text_(text) {}

    // Next byte after whitespace, not taken; -1 at the end.
    int peek_ws() {
        while (index_ < text_.size()) {
            char c = text_[index_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
            ++index_;
        }
        return -1;
    }
    void eat() { ++index_; }
    std::size_t index() const { return index_; }

    // Error recorders; all return false so callers can `return fail_...`.
    bool fail_peek(std::string message);      // at the byte looked at (index + 1)
    bool fail_here(std::string message);      // after the bytes taken
    bool fail_unplaced(std::string message);  // placed later by place_error()
    void place_error();
    bool error_placed() const { return placed_; }
    // The error text with its position suffix.
    std::string error_text() const;

    // Nesting guard of arrays and objects read into records, members and values.
    bool enter();
    void leave() { ++remaining_depth_; }

    bool parse_ident(std::string_view rest);
    // After the opening quotation mark.
    bool parse_string(std::string& out);
    // After '-' was taken when negative.
    bool parse_integer(bool positive, JsonNumber& out);
    bool ignore_value();
    bool parse_object_colon();
    // Closing of a container after its members; errors are placed.
    bool end_map();
    bool end_seq();
    // The "invalid type" error for the value at hand; scalars are taken first.
    bool fail_invalid_type(std::string_view expected);
    // Whole value into a JsonValue (depth-bounded).
    bool parse_value(JsonValue& out);
    // Only whitespace may follow the top-level value.
    bool end();

    // Elements and keys: returns 1 when there is one to read, 0 at the end, -1 on error.
    int next_element(bool& first);
    int next_key(bool& first);

private:
    bool parse_escape(std::string& out);
    bool parse_unicode_escape(std::string& out);
    bool decode_hex_escape(std::uint16_t& out);
    bool parse_float_token(std::size_t start, bool positive, JsonNumber& out);
    bool parse_array(JsonValue& out);
    bool parse_object(JsonValue& out);

    // Members and elements of the containers being read, one list per nesting level,
    // reused from container to container so that each finished container is moved
    // into storage of its exact size with one allocation.
    struct Scratch {
        std::vector<JsonValue::object_t::Container> members;
        std::vector<JsonValue::array_t> elements;
    };
    Scratch& scratch();
    std::size_t level() const { return static_cast<std::size_t>(max_depth - remaining_depth_); }

    static constexpr int max_depth = 128;
    std::string_view text_;
    std::size_t index_ = 0;
    int remaining_depth_ = max_depth;
    std::unique_ptr<Scratch> scratch_;
    std::string message_;
    bool placed_ = false;
    std::size_t error_index_ = 0;
};

std::string describe_number(const JsonNumber& n);

}  // namespace quinlet::model
