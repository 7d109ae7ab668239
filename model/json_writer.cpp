#include "model/json_writer.hpp"
#include "platform/text/text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace quinlet::model {
namespace {

void append_float(std::string& out, double value);
template <class T>
void append_integer(std::string& out, T value);

// Length of a valid UTF-8 sequence at s[i..], or 0.
std::size_t valid_utf8_length(const unsigned char* s, std::size_t n) {
    unsigned char c = s[0];
    if (c < 0xC2 || c > 0xF4) return 0;
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (len > n) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((s[k] & 0xC0) != 0x80) return 0;
    }
    if (len == 3) {
        if (c == 0xE0 && s[1] < 0xA0) return 0;
        if (c == 0xED && s[1] >= 0xA0) return 0;
    } else if (len == 4) {
        if (c == 0xF0 && s[1] < 0x90) return 0;
        if (c == 0xF4 && s[1] >= 0x90) return 0;
    }
    return len;
}

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;

// True when any of the 8 bytes needs attention: '"', '\\', a control byte or a non-ASCII byte.
inline bool word_needs_care(std::uint64_t w) {
    std::uint64_t quote = w ^ (ones * '"');
    std::uint64_t slash = w ^ (ones * '\\');
    std::uint64_t has_quote = (quote - ones) & ~quote;
    std::uint64_t has_slash = (slash - ones) & ~slash;
    std::uint64_t has_control = w - ones * 0x20;
    return ((has_quote | has_slash | has_control | w) & highs) != 0;
}

void append_json_value(std::string& out, const JsonValue& root) {
    // Iterative, so that no depth of nesting can exhaust the stack.
    struct Frame {
        const JsonValue* container;
        JsonValue::const_iterator it;
        bool first;
    };
    std::vector<Frame> stack;
    auto write_scalar_or_open = [&](const JsonValue& v) {
        switch (v.type()) {
            case JsonValue::value_t::object:
                out += '{';
                stack.push_back({&v, v.cbegin(), true});
                return;
            case JsonValue::value_t::array:
                out += '[';
                stack.push_back({&v, v.cbegin(), true});
                return;
            case JsonValue::value_t::string: append_json_string(out, v.get_ref<const std::string&>()); return;
            case JsonValue::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
            case JsonValue::value_t::number_unsigned: append_integer(out, v.get<std::uint64_t>()); return;
            case JsonValue::value_t::number_integer: append_integer(out, v.get<std::int64_t>()); return;
            case JsonValue::value_t::number_float: {
                double d = v.get<double>();
                if (std::isfinite(d)) {
                    append_float(out, d);
                } else {
                    out += "null";
                }
                return;
            }
            default: out += "null"; return;
        }
    };
    write_scalar_or_open(root);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.it == top.container->cend()) {
            out += top.container->is_object() ? '}' : ']';
            stack.pop_back();
            continue;
        }
        if (!top.first) out += ',';
        top.first = false;
        auto it = top.it++;
        if (top.container->is_object()) {
            append_json_string(out, it.key());
            out += ':';
        }
        write_scalar_or_open(*it);  // may reallocate the stack: `top` is not used after this
    }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    std::size_t i = 0;
    std::size_t run = 0;  // start of the pending run of bytes written as they are
    while (i < n) {
        if (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, s + i, 8);
            if (!word_needs_care(w)) {
                i += 8;
                continue;
            }
        }
        unsigned char c = s[i];
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            std::size_t len = valid_utf8_length(s + i, n - i);
            if (len != 0) {
                i += len;
                continue;
            }
        }
        out.append(text.data() + run, i - run);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += platform::lower_hex_digit(c >> 4);
                    out += platform::lower_hex_digit(c);
                } else {
                    // Bytes that are not UTF-8 cannot be carried by JSON text.
                    out += "\xEF\xBF\xBD";
                }
        }
        ++i;
        run = i;
    }
    out.append(text.data() + run, n - run);
    out += '"';
}

namespace {

// Appends the shortest round-trip text of a finite double (see float_text).
void append_float(std::string& out, double value) {
    char sci[32];
    auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    const char* p = sci;
    const char* end = res.ptr;
    char buf[64];
    char* o = buf;
    if (*p == '-') {
        *o++ = '-';
        ++p;
    }
    char digits[24];
    int length = 0;
    while (p < end && *p != 'e') {
        if (*p != '.') digits[length++] = *p;
        ++p;
    }
    ++p;  // 'e'
    bool negative = *p == '-';
    ++p;  // sign
    int exponent = 0;
    while (p < end) exponent = exponent * 10 + (*p++ - '0');
    if (negative) exponent = -exponent;
    // value = 0.digits * 10^kk; plain decimal for 1e-5 <= |value| < 1e16, else d.ddde±x.
    int kk = exponent + 1;
    int k = kk - length;
    auto put = [&](const char* s, int n) {
        for (int i = 0; i < n; ++i) *o++ = s[i];
    };
    if (k >= 0 && kk <= 16) {
        put(digits, length);
        for (int i = 0; i < k; ++i) *o++ = '0';
        put(".0", 2);
    } else if (kk > 0 && kk <= 16) {
        put(digits, kk);
        *o++ = '.';
        put(digits + kk, length - kk);
    } else if (kk > -5 && kk <= 0) {
        put("0.", 2);
        for (int i = 0; i < -kk; ++i) *o++ = '0';
        put(digits, length);
    } else {
        *o++ = digits[0];
        if (length > 1) {
            *o++ = '.';
            put(digits + 1, length - 1);
        }
        *o++ = 'e';
        o = std::to_chars(o, buf + sizeof buf, kk - 1).ptr;
    }
    out.append(buf, static_cast<std::size_t>(o - buf));
}

template <class T>
void append_integer(std::string& out, T value) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

// A guess of the compact text's size, on the large side: a large value is then
// written into one buffer rather than one regrown and copied a dozen times (and the
// pages of a guess too large are never touched).
std::size_t estimated_text_size(const JsonValue& root) {
    constexpr std::size_t number_size = 24;
    std::size_t size = 0;
    std::vector<const JsonValue*> todo{&root};
    while (!todo.empty()) {
        const JsonValue* v = todo.back();
        todo.pop_back();
        switch (v->type()) {
            case JsonValue::value_t::object:
                size += 2;
                for (const auto& [key, member] : v->get_ref<const JsonValue::object_t&>()) {
                    size += key.size() + 4;
                    todo.push_back(&member);
                }
                break;
            case JsonValue::value_t::array:
                size += 2;
                for (const auto& item : v->get_ref<const JsonValue::array_t&>()) {
                    size += 1;
                    todo.push_back(&item);
                }
                break;
            case JsonValue::value_t::string: {
                std::size_t n = v->get_ref<const std::string&>().size();
                size += n + n / 16 + 2;
                break;
            }
            case JsonValue::value_t::number_integer:
            case JsonValue::value_t::number_unsigned:
            case JsonValue::value_t::number_float: size += number_size; break;
            default: size += 5; break;
        }
    }
    return size;
}

}  // namespace

std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::string out;
    append_float(out, value);
    return out;
}

std::string json_value_text(const JsonValue& value) {
    std::string out;
    out.reserve(estimated_text_size(value));
    append_json_value(out, value);
    return out;
}

}  // namespace quinlet::model
