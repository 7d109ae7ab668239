#include "model/json_writer.hpp"
#include "model/json_value.hpp"
#include "text/text.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quinlet::model {
namespace {

void append_float(std::string& out, double value);
template <class T>
void append_integer(std::string& out, T value);

// Bytes that a JSON string carries as they are: printable ASCII other than '"' and '\\'.
inline bool is_plain_ascii(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// One bit per byte of the 16 at `p` that needs a look: '"', '\\', a control byte or a byte
// from 0x80 (the start or the rest of a UTF-8 sequence, or not UTF-8 at all).
inline unsigned special_mask(const unsigned char* p) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A signed compare with 0x20 takes the control bytes and, as negative numbers, every byte from 0x80.
    const __m128i found =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                     _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
    return static_cast<unsigned>(_mm_movemask_epi8(found));
#else
    unsigned mask = 0;
    for (unsigned k = 0; k < 16; ++k)
        if (!is_plain_ascii(p[k])) mask |= 1u << k;
    return mask;
#endif
}

// The first byte at or after i that is not plain ASCII, or n.
inline std::size_t skip_plain_ascii(const unsigned char* s, std::size_t i, std::size_t n) {
    for (; i + 16 <= n; i += 16) {
        if (unsigned mask = special_mask(s + i); mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
    }
    while (i < n && is_plain_ascii(s[i])) ++i;
    return i;
}

// The first byte at or after i that a JSON string cannot carry as it is ('"', '\\', a control
// byte, or a byte of no valid UTF-8 sequence), or n.
std::size_t next_escape(const unsigned char* s, std::size_t i, std::size_t n) {
    for (;;) {
        i = skip_plain_ascii(s, i, n);
        if (i == n || s[i] < 0x80) return i;
        // Text in other scripts comes in runs of sequences: stay here while it lasts.
        do {
            const auto sequence = text::utf8_sequence_at(std::string_view(reinterpret_cast<const char*>(s + i), n - i));
            if (!sequence.complete) return i;
            i += sequence.length;
        } while (i < n && s[i] >= 0x80);
    }
}

// What a byte found by next_escape becomes: the two-character escapes, \u00XX for other
// control bytes, U+FFFD for a byte that is not UTF-8.
inline std::size_t escape_length(unsigned char c) {
    switch (c) {
        case '"':
        case '\\':
        case '\b':
        case '\t':
        case '\n':
        case '\f':
        case '\r': return 2;
        default: return c < 0x20 ? 6 : 3;
    }
}

inline char* write_escape(char* o, unsigned char c) {
    auto two = [&](char second) {
        o[0] = '\\';
        o[1] = second;
        return o + 2;
    };
    switch (c) {
        case '"': return two('"');
        case '\\': return two('\\');
        case '\b': return two('b');
        case '\t': return two('t');
        case '\n': return two('n');
        case '\f': return two('f');
        case '\r': return two('r');
        default:
            if (c < 0x20) {
                std::memcpy(o, "\\u00", 4);
                o[4] = text::lower_hex_digit(c >> 4);
                o[5] = text::lower_hex_digit(c);
                return o + 6;
            }
            // Bytes that are not UTF-8 cannot be carried by JSON text.
            std::memcpy(o, "\xEF\xBF\xBD", 3);
            return o + 3;
    }
}

// What escaping adds to the bytes below 0x80 in s[0..n): the exact growth of a text that is
// valid UTF-8 (a byte that is not UTF-8 adds two more, see write_escaped).
std::size_t ascii_escape_growth(const unsigned char* s, std::size_t n) {
    std::size_t added = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at once, however many of them are escaped: each byte weighs what its escape
    // adds (1 for a two-character escape, 5 for \u00XX, 0 otherwise), summed by SAD.
    __m128i sum = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        auto is = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
        const __m128i two =
            _mm_or_si128(_mm_or_si128(_mm_or_si128(is('"'), is('\\')), _mm_or_si128(is('\b'), is('\t'))),
                         _mm_or_si128(is('\n'), _mm_or_si128(is('\f'), is('\r'))));
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);  // unsigned v <= 0x1F
        const __m128i six = _mm_andnot_si128(two, control);
        const __m128i weight = _mm_or_si128(_mm_and_si128(two, _mm_set1_epi8(1)), _mm_and_si128(six, _mm_set1_epi8(5)));
        sum = _mm_add_epi64(sum, _mm_sad_epu8(weight, _mm_setzero_si128()));
    }
    added += static_cast<std::size_t>(_mm_cvtsi128_si64(sum)) +
             static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum)));
#endif
    for (; i < n; ++i)
        if (s[i] < 0x80 && !is_plain_ascii(s[i])) added += escape_length(s[i]) - 1;
    return added;
}

// Length of the escaped form of s[0..n), quotes not counted, whatever the bytes.
std::size_t escaped_length(const unsigned char* s, std::size_t n) {
    std::size_t length = n;
    for (std::size_t i = 0; (i = next_escape(s, i, n)) < n; ++i) length += escape_length(s[i]) - 1;
    return length;
}

// Writes the escaped form of s[0..n) at `o`, which has room for it and 16 bytes more (runs
// are copied sixteen bytes at a time, past their end); answers the end of the text. Unless
// `replace_invalid`, a byte that is not UTF-8 stops it, with nullptr, before it is written.
char* write_escaped(char* o, const unsigned char* s, std::size_t n, bool replace_invalid) {
    std::size_t i = 0;
    for (;;) {
        // ASCII comes sixteen bytes at a time, its escapes taken from one look at the block; the
        // block after it is there to be read past a run's end.
        while (i + 32 <= n) {
            unsigned mask = special_mask(s + i);
            std::size_t at = 0;
            for (; mask != 0; mask &= mask - 1) {
                const auto k = static_cast<std::size_t>(std::countr_zero(mask));
                std::memcpy(o, s + i + at, 16);
                o += k - at;
                at = k;
                if (s[i + k] >= 0x80) break;
                o = write_escape(o, s[i + k]);
                at = k + 1;
            }
            if (mask != 0) {  // a byte from 0x80: the general step below takes it from there
                i += at;
                break;
            }
            std::memcpy(o, s + i + at, 16);
            o += 16 - at;
            i += 16;
        }
        const std::size_t j = next_escape(s, i, n);
        const std::size_t run = j - i;
        if (run <= 16 && i + 16 <= n) {
            std::memcpy(o, s + i, 16);
        } else {
            std::memcpy(o, s + i, run);
        }
        o += run;
        if (j == n) return o;
        if (s[j] >= 0x80 && !replace_invalid) return nullptr;
        o = write_escape(o, s[j]);
        i = j + 1;
    }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const std::size_t start = out.size();
    if (n == 0) {
        out += "\"\"";
        return;
    }
    // Sized once, for text that is valid UTF-8 as nearly all is: a large text is neither
    // copied while the string grows nor given room it does not use.
    bool written = false;
    std::size_t length = n + ascii_escape_growth(s, n) + 2;
    auto write = [&](bool replace_invalid) {
        out.resize_and_overwrite(start + length + 16, [&](char* p, std::size_t) {
            char* o = p + start;
            *o++ = '"';
            o = write_escaped(o, s, n, replace_invalid);
            if (o == nullptr) return start;
            *o++ = '"';
            written = true;
            return static_cast<std::size_t>(o - p);
        });
    };
    write(false);
    if (written) return;
    // Bytes that are not UTF-8 become U+FFFD, longer than they are: count again, all of it.
    length = escaped_length(s, n) + 2;
    write(true);
}

namespace {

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
