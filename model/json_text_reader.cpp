/*
 * Reads JSON text in one forward pass over a string_view, moving a byte index forward at each step
 * and recording the first error along with the index its position suffix is computed from. Scalars
 * are parsed by small routines for identifiers, strings with escapes, and integers that fall back
 * to doubles. Each routine records a failure and returns false, so every caller stops at the first
 * one. parse_value builds a JsonValue recursively through parse_array and parse_object, which are
 * bounded by enter/leave and collect members in per-level scratch lists, while ignore_value walks
 * a value of any depth with an explicit stack instead. next_element, next_key, end_seq and end_map
 * apply the comma and bracket rules for callers that read containers themselves.
 */
#include "model/json_text_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <limits>

#include "model/json_errors.hpp"
#include "text/text.hpp"

namespace quinlet::model {
namespace {

// Repeated byte patterns for scanning a word at a time: `ones` has 1 in every byte, and `highs`
// has the top bit of every byte.
constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;

// Nonzero exactly when some byte of `w` equals `b`. The XOR turns matching bytes into zero,
// subtracting one from a zero byte sets its top bit, and ~x drops bytes whose top bit was set
// already.
inline std::uint64_t has_byte(std::uint64_t w, unsigned char b) {
    std::uint64_t x = w ^ (ones * b);
    return (x - ones) & ~x & highs;
}
// Any byte that ends a plain run inside a string: '"', '\\' or a control byte.
inline bool word_stops_string(std::uint64_t w) {
    // Nonzero when some byte is below 0x20, because subtracting 0x20 from such a byte sets its top
    // bit. ~w discards bytes that already had the top bit set, so bytes of 0x80 and up never count
    // as control bytes.
    std::uint64_t control = (w - ones * 0x20) & ~w & highs;
    return (has_byte(w, '"') | has_byte(w, '\\') | control) != 0;
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Index of the quotation mark that ends the string around `i`, or the text's end.
std::size_t escaped_extent(std::string_view text, std::size_t i) {
    // Starts at a backslash, so an escaped quotation mark is stepped over together with its
    // backslash. A backslash as the last byte steps past the end, and the loop then returns the
    // size.
    while (i < text.size()) {
        if (text[i] == '"') return i;
        i += text[i] == '\\' ? 2 : 1;
    }
    return text.size();
}

int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Encodes one code point as UTF-8 in one to four bytes, chosen by its range; for example, 0xE9
// gives 0xC3 0xA9.
void push_code_point(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Whether an out-of-range decimal token is too large (true) or too small (false).
bool token_overflows(std::string_view token) {
    // Only gets tokens already checked by parse_float_token: an optional '-', digits, an optional
    // fraction and an optional exponent with digits. `magnitude` counts integer digits from the
    // first nonzero one; when the integer part is zero, it is minus the number of zeros right
    // after the point. So magnitude + exponent > 0 means the value is at least 1: 1e400 gives 1 +
    // 400 (too large), and 0.001e-400 gives -2 - 400 (too small).
    std::size_t i = 0;
    if (i < token.size() && token[i] == '-') ++i;
    long long magnitude = 0;
    bool seen_nonzero = false;
    long long leading_fraction_zeros = 0;
    for (; i < token.size() && is_digit(token[i]); ++i) {
        if (token[i] != '0') seen_nonzero = true;
        if (seen_nonzero) ++magnitude;
    }
    if (i < token.size() && token[i] == '.') {
        for (++i; i < token.size() && is_digit(token[i]); ++i) {
            if (seen_nonzero) continue;
            if (token[i] == '0') {
                ++leading_fraction_zeros;
            } else {
                seen_nonzero = true;
            }
        }
    }
    // If every digit is zero the value is zero, which can only be treated as too small.
    if (!seen_nonzero) return false;
    if (magnitude == 0) magnitude = -leading_fraction_zeros;
    long long exponent = 0;
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
        for (; i < token.size(); ++i) {
            // Growth stops once the exponent reaches a billion, which keeps the long long from
            // overflowing on very long exponents while staying far beyond any double's range.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (token[i] - '0');
        }
        if (negative) exponent = -exponent;
    }
    return magnitude + exponent > 0;
}

}  // namespace

// Text for a number in invalid-type errors, taken from the member that the kind marks as set; the
// final return only serves values outside the enum.
std::string describe_number(const JsonNumber& n) {
    switch (n.kind) {
        case JsonNumber::Kind::Unsigned: return json_errors::describe_unsigned(n.u);
        case JsonNumber::Kind::Signed: return json_errors::describe_signed(n.i);
        case JsonNumber::Kind::Float: return json_errors::describe_float(n.f);
    }
    return {};
}

// Used after peek_ws, which leaves index_ on the byte it looked at, so the error lands just after
// that byte; the position is clamped to the text's size at the last byte or at the end.
bool JsonTextReader::fail_peek(std::string message) {
    message_ = std::move(message);
    placed_ = true;
    error_index_ = index_ + 1 < text_.size() ? index_ + 1 : text_.size();
    return false;
}

bool JsonTextReader::fail_here(std::string message) {
    message_ = std::move(message);
    placed_ = true;
    error_index_ = index_;
    return false;
}

// Leaves the position open, so that place_error can later set it to the index reached by then.
bool JsonTextReader::fail_unplaced(std::string message) {
    message_ = std::move(message);
    placed_ = false;
    return false;
}

void JsonTextReader::place_error() {
    // Only the first placement holds, so a later call cannot move an error that is already placed.
    if (!placed_) {
        placed_ = true;
        error_index_ = index_;
    }
}

std::string JsonTextReader::error_text() const {
    // An unplaced error falls back to the current index.
    return message_ + json_errors::position_suffix(text_, placed_ ? error_index_ : index_);
}

bool JsonTextReader::enter() {
    // Pre-decrement from 128 means the 128th nested level fails, so at most 127 levels are open
    // and level() stays within 1..127, inside the scratch lists of size max_depth.
    if (--remaining_depth_ == 0) return fail_peek("recursion limit exceeded");
    return true;
}

bool JsonTextReader::parse_ident(std::string_view rest) {
    // Compares the rest of a literal byte by byte after its first letter was taken; index_ moves
    // past a mismatching byte, so the error points after it.
    for (char expected : rest) {
        if (index_ >= text_.size()) return fail_here("EOF while parsing a value");
        char c = text_[index_++];
        if (c != expected) return fail_here("expected ident");
    }
    return true;
}

bool JsonTextReader::parse_string(std::string& out) {
    // `start` marks the first byte not yet copied to `out`, so each plain run is copied in one
    // append when an escape or the closing quote is reached.
    out.clear();
    const char* s = text_.data();
    const std::size_t n = text_.size();
    std::size_t start = index_;
    // `high` records any byte of 0x80 or more, so UTF-8 validation runs only for strings that
    // contain such a byte.
    bool high = false;
    bool reserved = false;
    for (;;) {
        std::size_t i = index_;
        while (i < n) {
            // Reads eight bytes at a time while none of them stops the string; memcpy avoids
            // misaligned reads, and byte order does not matter because the test covers every byte.
            // A word that does stop the string, and the last few bytes, are examined one at a
            // time.
            if (i + 8 <= n) {
                std::uint64_t w;
                std::memcpy(&w, s + i, 8);
                if (!word_stops_string(w)) {
                    high |= (w & highs) != 0;
                    i += 8;
                    continue;
                }
            }
            auto c = static_cast<unsigned char>(s[i]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            high |= c >= 0x80;
            ++i;
        }
        index_ = i;
        if (index_ == n) return fail_here("EOF while parsing a string");
        auto c = static_cast<unsigned char>(s[index_]);
        if (c == '"') {
            out.append(s + start, index_ - start);
            ++index_;
            // Escapes always decode to valid UTF-8, so this check is in effect about the raw bytes
            // copied from the text.
            if (high && !text::is_valid_utf8(out)) return fail_here("invalid unicode code point");
            return true;
        }
        if (c == '\\') {
            if (!reserved) {
                // Unescaped text is never longer than its escaped form: one allocation.
                reserved = true;
                out.reserve(out.size() + escaped_extent(text_, index_) - start);
            }
            out.append(s + start, index_ - start);
            ++index_;
            if (!parse_escape(out)) return false;
            start = index_;
            continue;
        }
        // Takes the control byte, so the error points just after it.
        ++index_;
        return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
}

bool JsonTextReader::parse_escape(std::string& out) {
    if (index_ >= text_.size()) return fail_here("EOF while parsing a string");
    char c = text_[index_++];
    switch (c) {
        case '"': out += '"'; return true;
        case '\\': out += '\\'; return true;
        case '/': out += '/'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': return parse_unicode_escape(out);
        default: return fail_here("invalid escape");
    }
}

bool JsonTextReader::decode_hex_escape(std::uint16_t& out) {
    // With fewer than four bytes left, index_ moves to the end so the EOF error points there.
    if (text_.size() - index_ < 4) {
        index_ = text_.size();
        return fail_here("EOF while parsing a string");
    }
    unsigned value = 0;
    bool ok = true;
    // All four bytes are read, and index_ passes them even after a bad digit, so the error
    // position falls after the whole escape; d & 0xF keeps a -1 from setting bits outside the
    // digit.
    for (int k = 0; k < 4; ++k) {
        int d = hex_digit(static_cast<unsigned char>(text_[index_ + k]));
        if (d < 0) ok = false;
        value = (value << 4) | static_cast<unsigned>(d & 0xF);
    }
    index_ += 4;
    if (!ok) return fail_here("invalid escape");
    out = static_cast<std::uint16_t>(value);
    return true;
}

bool JsonTextReader::parse_unicode_escape(std::string& out) {
    std::uint16_t n = 0;
    if (!decode_hex_escape(n)) return false;
    // A value from 0xDC00 to 0xDFFF cannot start a pair and is refused, and a value outside
    // 0xD800..0xDBFF is a complete code point on its own.
    if (n >= 0xDC00 && n <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
    if (n < 0xD800 || n > 0xDBFF) {
        push_code_point(out, n);
        return true;
    }
    for (char expected : {'\\', 'u'}) {
        if (index_ >= text_.size()) return fail_here("EOF while parsing a string");
        char c = text_[index_++];
        if (c != expected) return fail_here("unexpected end of hex escape");
    }
    std::uint16_t n2 = 0;
    if (!decode_hex_escape(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
    push_code_point(out, ((static_cast<std::uint32_t>(n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return true;
}

bool JsonTextReader::parse_integer(bool positive, JsonNumber& out) {
    // `start` includes the '-' the caller already took, so the token passed to parse_float_token
    // carries the sign.
    const std::size_t start = positive ? index_ : index_ - 1;
    const std::size_t n = text_.size();
    if (index_ >= n) return fail_here("EOF while parsing a value");
    char c = text_[index_++];
    std::uint64_t significand = 0;
    if (c == '0') {
        // A leading zero may not be followed by another digit, as in 01.
        if (index_ < n && is_digit(text_[index_])) return fail_peek("invalid number");
    } else if (c >= '1' && c <= '9') {
        significand = static_cast<std::uint64_t>(c - '0');
        constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
        while (index_ < n && is_digit(text_[index_])) {
            auto d = static_cast<std::uint64_t>(text_[index_] - '0');
            // Checks whether the next digit would overflow. With max = 18446744073709551615, max /
            // 10 is 1844674407370955161 and max % 10 is 5, so 18446744073709551616 trips at its
            // last digit; the remaining digits are skipped and the whole token is read as a
            // double.
            if (significand > max / 10 || (significand == max / 10 && d > max % 10)) {
                while (index_ < n && is_digit(text_[index_])) ++index_;
                return parse_float_token(start, positive, out);
            }
            significand = significand * 10 + d;
            ++index_;
        }
    } else {
        return fail_here("invalid number");
    }
    // A fraction or an exponent makes the token a double, which is reparsed from `start`.
    if (index_ < n && (text_[index_] == '.' || text_[index_] == 'e' || text_[index_] == 'E')) {
        return parse_float_token(start, positive, out);
    }
    if (positive) {
        out.kind = JsonNumber::Kind::Unsigned;
        out.u = significand;
    } else if (significand == 0 || significand > (std::uint64_t{1} << 63)) {
        out.kind = JsonNumber::Kind::Float;
        out.f = -static_cast<double>(significand);
    } else {
        out.kind = JsonNumber::Kind::Signed;
        // Negating in unsigned arithmetic lets exactly 2^63 become -9223372036854775808 without a
        // signed overflow.
        out.i = static_cast<std::int64_t>(0 - significand);
    }
    return true;
}

// Entered with index_ on a '.', an 'e'/'E', or the byte after an over-long integer; it checks the
// syntax of the fraction and exponent before handing the whole token to from_chars.
bool JsonTextReader::parse_float_token(std::size_t start, bool positive, JsonNumber& out) {
    const std::size_t n = text_.size();
    if (index_ < n && text_[index_] == '.') {
        ++index_;
        bool digit = false;
        while (index_ < n && is_digit(text_[index_])) {
            ++index_;
            digit = true;
        }
        // A decimal point needs at least one digit after it, so 1. is refused.
        if (!digit) return fail_peek(index_ < n ? "invalid number" : "EOF while parsing a value");
    }
    if (index_ < n && (text_[index_] == 'e' || text_[index_] == 'E')) {
        ++index_;
        if (index_ < n && (text_[index_] == '+' || text_[index_] == '-')) ++index_;
        if (index_ >= n) return fail_here("EOF while parsing a value");
        // An exponent needs at least one digit after its optional sign.
        if (!is_digit(text_[index_++])) return fail_here("invalid number");
        while (index_ < n && is_digit(text_[index_])) ++index_;
    }
    std::string_view token = text_.substr(start, index_ - start);
    double value = 0;
    auto res = std::from_chars(token.data(), token.data() + token.size(), value);
    // from_chars reports out of range for both overflow and underflow; token_overflows tells the
    // two apart, and an underflow becomes zero with the token's sign.
    if (res.ec == std::errc::result_out_of_range) {
        if (token_overflows(token)) return fail_here("number out of range");
        value = positive ? 0.0 : -0.0;
    }
    out.kind = JsonNumber::Kind::Float;
    out.f = value;
    return true;
}

// Skips one value of any depth without recursion; the open brackets live in `stack`.
// Strings, numbers and commas get the same checks and texts as a value that is kept.
bool JsonTextReader::ignore_value() {
    // `stack` holds the outer open brackets as characters. `enclosing` is the innermost container
    // whose next member is about to be read, and it is kept off the stack so scalars inside it
    // need no push or pop.
    std::string stack;
    std::string scratch;
    JsonNumber number;
    char enclosing = 0;
    for (;;) {
        // Each pass reads one value start: either a whole scalar or only the opening bracket of a
        // container.
        int peek = peek_ws();
        if (peek < 0) return fail_peek("EOF while parsing a value");
        char frame = 0;
        switch (peek) {
            case 'n':
                eat();
                if (!parse_ident("ull")) return false;
                break;
            case 't':
                eat();
                if (!parse_ident("rue")) return false;
                break;
            case 'f':
                eat();
                if (!parse_ident("alse")) return false;
                break;
            case '-':
                eat();
                if (!parse_integer(false, number)) return false;
                break;
            case '"':
                eat();
                if (!parse_string(scratch)) return false;
                break;
            case '[':
            case '{':
                // A nested container pushes the container it sits in, and its own bracket becomes
                // `frame`.
                if (enclosing != 0) stack.push_back(enclosing);
                enclosing = 0;
                eat();
                frame = static_cast<char>(peek);
                break;
            default:
                if (is_digit(peek)) {
                    if (!parse_integer(true, number)) return false;
                    break;
                }
                return fail_peek("expected value");
        }
        // `frame` is the container whose separator or closer comes next. It is either a newly
        // opened one, where no comma may follow yet, or the one the finished value sits in; with
        // neither, the finished value was the top level and skipping ends.
        bool accept_comma = false;
        if (frame != 0) {
            accept_comma = false;
        } else if (enclosing != 0) {
            frame = enclosing;
            enclosing = 0;
            accept_comma = true;
        } else if (!stack.empty()) {
            frame = stack.back();
            stack.pop_back();
            accept_comma = true;
        } else {
            return true;
        }
        // Closers may cascade, as in [[1]], each popping the next outer frame until a comma, a new
        // member or the end of the top-level value is reached.
        for (;;) {
            int c = peek_ws();
            if (c == ',' && accept_comma) {
                eat();
                // A ']' right after a comma is refused here; in objects the same case is caught
                // when the key is read.
                if (frame == '[' && peek_ws() == ']') return fail_peek("trailing comma");
                break;
            }
            if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
                eat();
                if (stack.empty()) return true;
                frame = stack.back();
                stack.pop_back();
                accept_comma = true;
                continue;
            }
            if (c < 0) return fail_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
            if (accept_comma) return fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
            // Reached only in a newly opened container that has a member ahead, which is read
            // next.
            break;
        }
        // Every object member, whether first or after a comma, begins with a string key and a
        // colon before its value.
        if (frame == '{') {
            int c = peek_ws();
            if (c < 0) return fail_peek("EOF while parsing an object");
            // An empty object closed above, so a '}' here follows a comma.
            if (c == '}') return fail_peek("trailing comma");
            if (c != '"') return fail_peek("key must be a string");
            eat();
            if (!parse_string(scratch)) return false;
            c = peek_ws();
            if (c < 0) return fail_peek("EOF while parsing an object");
            if (c != ':') return fail_peek("expected `:`");
            eat();
        }
        // The frame becomes the enclosing container of the value that the next pass reads.
        enclosing = frame;
    }
}

bool JsonTextReader::parse_object_colon() {
    int c = peek_ws();
    if (c == ':') {
        eat();
        return true;
    }
    return fail_peek(c < 0 ? "EOF while parsing an object" : "expected `:`");
}

bool JsonTextReader::end_map() {
    int c = peek_ws();
    if (c == '}') {
        eat();
        return true;
    }
    // A comma before the end is reported as a trailing comma without being taken; any other byte
    // is reported as trailing characters.
    if (c == ',') return fail_peek("trailing comma");
    return fail_peek(c < 0 ? "EOF while parsing an object" : "trailing characters");
}

bool JsonTextReader::end_seq() {
    int c = peek_ws();
    if (c == ']') {
        eat();
        return true;
    }
    if (c == ',') {
        // The comma is taken so that the byte after it decides the message: a ']' makes it a
        // trailing comma.
        eat();
        return fail_peek(peek_ws() == ']' ? "trailing comma" : "trailing characters");
    }
    return fail_peek(c < 0 ? "EOF while parsing a list" : "trailing characters");
}

bool JsonTextReader::end() {
    if (peek_ws() >= 0) return fail_peek("trailing characters");
    return true;
}

// `first` starts true for each container and is cleared at the first element; every later element
// needs a comma. Returns 0 at ']' without taking it, leaving that to end_seq, and on 1 index_ sits
// on the element's first byte. A comma before the first element is returned as 1 and then fails as
// a value.
int JsonTextReader::next_element(bool& first) {
    int c = peek_ws();
    if (c == ']') return 0;
    if (c == ',' && !first) {
        eat();
        c = peek_ws();
    } else if (c >= 0) {
        if (!first) return fail_peek("expected `,` or `]`"), -1;
        first = false;
    } else {
        return fail_peek("EOF while parsing a list"), -1;
    }
    if (c == ']') return fail_peek("trailing comma"), -1;
    if (c < 0) return fail_peek("EOF while parsing a value"), -1;
    return 1;
}

// Follows the same protocol as next_element for object members; on 1, index_ sits on the key's
// opening quotation mark, which is not yet taken.
int JsonTextReader::next_key(bool& first) {
    int c = peek_ws();
    if (c == '}') return 0;
    if (c == ',' && !first) {
        eat();
        c = peek_ws();
    } else if (c >= 0) {
        if (!first) return fail_peek("expected `,` or `}`"), -1;
        first = false;
    } else {
        return fail_peek("EOF while parsing an object"), -1;
    }
    if (c == '"') return 1;
    if (c == '}') return fail_peek("trailing comma"), -1;
    if (c < 0) return fail_peek("EOF while parsing a value"), -1;
    return fail_peek("key must be a string"), -1;
}

// Scalars are read whole, so errors inside them are reported first, and the type error then names
// their value; containers are only named and never entered.
bool JsonTextReader::fail_invalid_type(std::string_view expected) {
    int c = peek_ws();
    if (c < 0) return fail_peek("EOF while parsing a value");
    std::string what;
    switch (c) {
        case 'n':
            eat();
            if (!parse_ident("ull")) return false;
            what = "null";
            break;
        case 't':
            eat();
            if (!parse_ident("rue")) return false;
            what = "boolean `true`";
            break;
        case 'f':
            eat();
            if (!parse_ident("alse")) return false;
            what = "boolean `false`";
            break;
        case '"': {
            eat();
            std::string text;
            if (!parse_string(text)) return false;
            what = json_errors::describe_string(text);
            break;
        }
        case '[': what = "sequence"; break;
        case '{': what = "map"; break;
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': {
            bool positive = c != '-';
            if (!positive) eat();
            JsonNumber number;
            if (!parse_integer(positive, number)) return false;
            what = describe_number(number);
            break;
        }
        default: return fail_peek("expected value");
    }
    // For a scalar, the position is right after the value that was read; for a container it is at
    // the bracket, which stays untaken.
    return fail_here(json_errors::invalid_type(what, expected));
}

bool JsonTextReader::parse_value(JsonValue& out) {
    int c = peek_ws();
    if (c < 0) return fail_peek("EOF while parsing a value");
    switch (c) {
        case 'n':
            eat();
            if (!parse_ident("ull")) return false;
            out = nullptr;
            return true;
        case 't':
            eat();
            if (!parse_ident("rue")) return false;
            out = true;
            return true;
        case 'f':
            eat();
            if (!parse_ident("alse")) return false;
            out = false;
            return true;
        case '"': {
            eat();
            // The string is built in place inside `out`, so the decoded text is not copied.
            out = JsonValue::string_t();
            return parse_string(out.get_ref<JsonValue::string_t&>());
        }
        case '[': return parse_array(out);
        case '{': return parse_object(out);
        default: break;
    }
    if (c == '-' || is_digit(c)) {
        bool positive = c != '-';
        if (!positive) eat();
        JsonNumber number;
        if (!parse_integer(positive, number)) return false;
        switch (number.kind) {
            case JsonNumber::Kind::Unsigned: out = number.u; break;
            case JsonNumber::Kind::Signed: out = number.i; break;
            case JsonNumber::Kind::Float: out = number.f; break;
        }
        return true;
    }
    return fail_peek("expected value");
}

// Created at the first container, so reading only scalars allocates nothing. Both lists are sized
// to max_depth once, so references taken into them stay valid while deeper levels are read.
JsonTextReader::Scratch& JsonTextReader::scratch() {
    if (!scratch_) {
        scratch_ = std::make_unique<Scratch>();
        scratch_->members.resize(max_depth);
        scratch_->elements.resize(max_depth);
    }
    return *scratch_;
}

bool JsonTextReader::parse_array(JsonValue& out) {
    // enter runs before the bracket is taken, so a depth error points just after the bracket.
    if (!enter()) return false;
    eat();
    // Nested containers use the lists of deeper levels, so this one stays put.
    auto& items = scratch().elements[level()];
    items.clear();
    bool first = true;
    for (;;) {
        int more = next_element(first);
        if (more < 0) return false;
        if (more == 0) break;
        // Each element is parsed straight into its slot in this level's scratch list.
        items.emplace_back();
        if (!parse_value(items.back())) return false;
    }
    leave();
    if (!end_seq()) return false;
    // The finished array gets one reserve of its element count, while the scratch list keeps its
    // capacity for the next container read at this level.
    JsonValue::array_t exact;
    exact.reserve(items.size());
    std::move(items.begin(), items.end(), std::back_inserter(exact));
    items.clear();
    out = std::move(exact);
    return true;
}

bool JsonTextReader::parse_object(JsonValue& out) {
    if (!enter()) return false;
    eat();
    auto& members = scratch().members[level()];
    members.clear();
    bool first = true;
    for (;;) {
        int more = next_key(first);
        if (more < 0) return false;
        if (more == 0) break;
        // Takes the quotation mark that next_key left in place, before reading the key.
        eat();
        auto& member = members.emplace_back();
        if (!parse_string(member.first)) return false;
        if (!parse_object_colon()) return false;
        if (!parse_value(member.second)) return false;
    }
    leave();
    if (!end_map()) return false;
    // Members are moved out the same way as array elements and handed to the object map as a whole
    // through assign_members.
    JsonValue::object_t::Container exact;
    exact.reserve(members.size());
    std::move(members.begin(), members.end(), std::back_inserter(exact));
    members.clear();
    out = JsonValue::object();
    out.get_ref<JsonValue::object_t&>().assign_members(std::move(exact));
    return true;
}

}  // namespace quinlet::model
