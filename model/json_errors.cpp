/*
 * Builds the readers' error texts: descriptions of the value that was met, fixed sentences for
 * wrong types, values and lengths and for unknown, missing or duplicate keys, and a
 * line-and-column suffix. String descriptions decode UTF-8 one character at a time. They use ICU
 * character properties to escape anything that would be invisible or ambiguous in a message, and
 * they replace malformed bytes instead of failing.
 */
#include "model/json_errors.hpp"

#include <unicode/uchar.h>

#include "model/json_value.hpp"
#include "model/json_writer.hpp"
#include "text/text.hpp"

namespace quinlet::model::json_errors {
namespace {

// Decodes one UTF-8 character at s[i]; returns its length, or 0 when malformed.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    // The length comes from the lead byte. Bytes 0x80 to 0xC1 give 0, which rejects stray
    // continuation bytes and the overlong two-byte leads 0xC0 and 0xC1.
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    // Leads above 0xF4 would start values past 0x10FFFF, and a sequence cut off by the end of the
    // text is also malformed.
    if (len == 0 || c > 0xF4 || i + len > s.size()) return 0;
    // Keeps the payload bits of the lead byte. For C3 A9 the mask is 0x1F, which gives 0x03, and
    // then (0x03 << 6) | 0x29 = 0xE9.
    cp = c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Rejects overlong three-byte forms, four-byte values outside 0x10000 to 0x10FFFF, and encoded
    // surrogates.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return len;
}

// Characters written as \u{..} in a string description: control, format, surrogate,
// private-use, unassigned, line/paragraph separators, spaces other than ' ', and
// combining (grapheme-extending) characters.
bool needs_hex_escape(char32_t cp) {
    // Printable ASCII passes untouched; describe_string has already turned quote and backslash
    // into escapes. 0x7F goes on to ICU and is classed as a control character.
    if (cp >= 0x20 && cp < 0x7F) return false;
    // Combining marks are escaped before the category check, since on their own they would attach
    // to the character or quote before them.
    if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND)) return true;
    switch (u_charType(static_cast<UChar32>(cp))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR: return true;
        default: return false;
    }
}

void append_hex_escape(std::string& out, char32_t cp) {
    out += "\\u{";
    bool started = false;
    // Walks six nibbles from bit 20 down, which is enough for 0x10FFFF. Leading zeros are skipped,
    // but the last nibble is always written, so 0xFFFD gives four digits and 0 gives one.
    for (int shift = 20; shift >= 0; shift -= 4) {
        unsigned d = (cp >> shift) & 0xF;
        if (d != 0 || started || shift == 0) {
            out.push_back(text::lower_hex_digit(d));
            started = true;
        }
    }
    out.push_back('}');
}

}  // namespace

std::string describe_unsigned(std::uint64_t value) { return "integer `" + std::to_string(value) + "`"; }
std::string describe_signed(std::int64_t value) { return "integer `" + std::to_string(value) + "`"; }
std::string describe_float(double value) { return "floating point `" + float_text(value) + "`"; }

std::string describe_string(std::string_view text) {
    std::string out = "string \"";
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        std::size_t len = decode_utf8(text, i, cp);
        // A malformed byte is replaced and skipped on its own, so decoding resumes at the very
        // next byte.
        if (len == 0) {
            // Not reachable from parsed JSON; keep the description readable.
            append_hex_escape(out, 0xFFFD);
            ++i;
            continue;
        }
        // Common escapes get their short forms; quote and backslash are escaped so that the
        // description stays one unambiguous quoted string.
        switch (cp) {
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\0': out += "\\0"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (needs_hex_escape(cp)) {
                    append_hex_escape(out, cp);
                } else {
                    out.append(text.substr(i, len));
                }
        }
        i += len;
    }
    out.push_back('"');
    return out;
}

std::string describe(const JsonValue& value) {
    switch (value.type()) {
        case JsonValue::value_t::null: return "null";
        case JsonValue::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case JsonValue::value_t::number_unsigned: return describe_unsigned(value.get<std::uint64_t>());
        case JsonValue::value_t::number_integer: return describe_signed(value.get<std::int64_t>());
        case JsonValue::value_t::number_float: return describe_float(value.get<double>());
        case JsonValue::value_t::string: return describe_string(value.get_ref<const std::string&>());
        case JsonValue::value_t::array: return "sequence";
        case JsonValue::value_t::object: return "map";
        case JsonValue::value_t::binary: return "byte array";
        // A discarded value, like any type the switch does not list, is described as null.
        case JsonValue::value_t::discarded: return "null";
    }
    return "null";
}

std::string invalid_type(std::string_view what, std::string_view expected) {
    std::string out = "invalid type: ";
    out.append(what).append(", expected ").append(expected);
    return out;
}

std::string invalid_value(std::string_view what, std::string_view expected) {
    std::string out = "invalid value: ";
    out.append(what).append(", expected ").append(expected);
    return out;
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    std::string out = "invalid length " + std::to_string(length) + ", expected ";
    out.append(expected);
    return out;
}

// The wording depends on the count: one name stands alone, two are joined with "or", and three or
// more follow "one of" as a comma list. An empty span falls to the last form, and the callers
// below rule that case out first.
std::string one_of(std::span<const std::string_view> names) {
    std::string out;
    if (names.size() == 1) {
        out.append("`").append(names[0]).append("`");
    } else if (names.size() == 2) {
        out.append("`").append(names[0]).append("` or `").append(names[1]).append("`");
    } else {
        out = "one of ";
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i > 0) out += ", ";
            out.append("`").append(names[i]).append("`");
        }
    }
    return out;
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> names) {
    std::string out = "unknown field `";
    out.append(key);
    // No names means the record accepts no keys at all, and that case gets its own sentence
    // instead of an empty list.
    if (names.empty()) return out + "`, there are no fields";
    return out + "`, expected " + one_of(names);
}

std::string unknown_variant(std::string_view text, std::span<const std::string_view> names) {
    std::string out = "unknown variant `";
    out.append(text);
    if (names.empty()) return out + "`, there are no variants";
    return out + "`, expected " + one_of(names);
}

std::string missing_field(std::string_view key) {
    std::string out = "missing field `";
    return out.append(key).append("`");
}

std::string duplicate_field(std::string_view key) {
    std::string out = "duplicate field `";
    return out.append(key).append("`");
}

std::string with_elements(std::string_view expecting, std::size_t count) {
    std::string out(expecting);
    return out + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

std::string elements_in_sequence(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence");
}

std::string position_suffix(std::string_view text, std::size_t p) {
    if (p > text.size()) p = text.size();
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < p; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(p - line_start);
}

}  // namespace quinlet::model::json_errors
