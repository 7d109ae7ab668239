#pragma once
// Builders of the reader's error texts, shared by the text and value readers.
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "model/json_value_fwd.hpp"

namespace quinlet::model::json_errors {

// What a value met is called in "invalid type" texts: "null", "boolean `true`",
// "integer `7`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const JsonValue& value);
std::string describe_unsigned(std::uint64_t value);
std::string describe_signed(std::int64_t value);
std::string describe_float(double value);
std::string describe_string(std::string_view text);

std::string invalid_type(std::string_view what, std::string_view expected);
std::string invalid_value(std::string_view what, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
std::string one_of(std::span<const std::string_view> names);
std::string unknown_field(std::string_view key, std::span<const std::string_view> names);
std::string unknown_variant(std::string_view text, std::span<const std::string_view> names);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// "struct X with N elements" / "with 1 element"
std::string with_elements(std::string_view expecting, std::size_t count);
// "N elements in sequence" / "1 element in sequence"
std::string elements_in_sequence(std::size_t count);

// " at line L column C" for byte index p of text.
std::string position_suffix(std::string_view text, std::size_t p);

}  // namespace quinlet::model::json_errors
