/*
 * Each record type gets a constexpr RecordForm whose rows hold pointers to reader and writer
 * functions generated from a kind (the K structs) and a member pointer. Reading JSON text walks
 * the input once through JsonTextReader, while reading a JsonValue goes through ValueReader, which
 * keeps the latest error message and the buffered flag. Tagged unions are read only as values:
 * from text the whole value is parsed first, the tag is found, and the remaining members or
 * elements are passed as Content to the form chosen by index. Writing goes through JsonSink, so
 * the same tables produce compact text or a JsonValue.
 */
#pragma once
// Records described once, as a table of fields, and read and written from that table:
// member kinds (each reads and writes its value), record descriptions, the object/array/
// union reading rules for JSON text and for JSON values (plain or buffered tagged-union
// content), and the writing rules (members in table order, a union's tag first, absent
// optional members as null). Internal to the model library.
#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "model/json_errors.hpp"
#include "model/json_sink.hpp"
#include "model/json_text_reader.hpp"
#include "model/json_text_writer.hpp"
#include "model/json_value.hpp"
#include "model/json_value_writer.hpp"
#include "model/record_keys.hpp"
#include "model/uuid.hpp"

namespace quinlet::model {

// Reader state for JSON values. `buffered` is set inside a tagged union's variant,
// where a few rules differ; `may_move` lets strings be taken out of the value.
struct ValueReader {
    // Changes three rules: KEnum also takes an empty object as unit, integer union tags are
    // allowed, and a too-long array gets a different error wording.
    bool buffered = false;
    // When set, KString::value moves strings out through a const_cast, so the caller's value must
    // really be modifiable, and its strings are left moved-from afterwards.
    bool may_move = false;
    std::string error;
    // Stores the message and returns false so callers can write return r.fail(...); a later call
    // overwrites an earlier message.
    bool fail(std::string message) {
        error = std::move(message);
        return false;
    }
};

using MemberRef = std::pair<std::string_view, const JsonValue*>;

// A record's members as met: an object's members, or an array's elements.
struct Content {
    // Selects which span is read: members when true, elements when false; the unused span stays
    // empty.
    bool is_map = true;
    std::span<const MemberRef> members;
    std::span<const JsonValue> elements;
};

// Holds a string literal as a structural value so it can be a template argument; N counts the
// terminating null, so "u16" gives N = 4 and view() has length 3.
template <std::size_t N>
struct FixedName {
    char text[N];
    constexpr FixedName(const char (&s)[N]) { std::copy_n(s, N, text); }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

// ---- scalar kinds ----

struct KString {
    using type = std::string;
    static constexpr bool optional = false;
    // The opening quote is checked and consumed here; parse_string reads the rest of the string.
    static bool text(JsonTextReader& r, std::string& out) {
        int c = r.peek_ws();
        if (c < 0) return r.fail_peek("EOF while parsing a value");
        if (c != '"') return r.fail_invalid_type("a string");
        r.eat();
        return r.parse_string(out);
    }
    static bool value(ValueReader& r, const JsonValue& v, std::string& out) {
        if (!v.is_string()) return r.fail(json_errors::invalid_type(json_errors::describe(v), "a string"));
        if (r.may_move) {
            // Takes the string out of the value instead of copying it, only when the driver was
            // asked to.
            out = std::move(const_cast<JsonValue&>(v).get_ref<std::string&>());
        } else {
            out = v.get_ref<const std::string&>();
        }
        return true;
    }
    static void write(JsonSink& w, const std::string& v) { w.string(v); }
};

struct KBool {
    using type = bool;
    static constexpr bool optional = false;
    static bool text(JsonTextReader& r, bool& out) {
        int c = r.peek_ws();
        if (c < 0) return r.fail_peek("EOF while parsing a value");
        // The first letter is consumed and the rest matched by parse_ident; out is set before the
        // match, so it may hold a value even when reading fails.
        if (c == 't') {
            r.eat();
            out = true;
            return r.parse_ident("rue");
        }
        if (c == 'f') {
            r.eat();
            out = false;
            return r.parse_ident("alse");
        }
        return r.fail_invalid_type("a boolean");
    }
    static bool value(ValueReader& r, const JsonValue& v, bool& out) {
        if (!v.is_boolean()) return r.fail(json_errors::invalid_type(json_errors::describe(v), "a boolean"));
        out = v.get<bool>();
        return true;
    }
    static void write(JsonSink& w, bool v) { w.boolean(v); }
};

// Name appears only in error messages; u64 and usize read the same type and differ only in that
// text.
template <class T, FixedName Name>
struct KUnsigned {
    using type = T;
    static constexpr bool optional = false;
    // Widened to 64 bits so one comparison serves every width: for u16, max is 65535 and 70000
    // fails with an invalid-value message naming u16.
    static constexpr std::uint64_t max = std::numeric_limits<T>::max();

    // Returns the error message, or nothing after storing the value; negative integers are invalid
    // values and floats are invalid types.
    static std::optional<std::string> check(const JsonNumber& n, T& out) {
        switch (n.kind) {
            case JsonNumber::Kind::Unsigned:
                if (n.u > max) return json_errors::invalid_value(json_errors::describe_unsigned(n.u), Name.view());
                out = static_cast<T>(n.u);
                return std::nullopt;
            case JsonNumber::Kind::Signed:
                return json_errors::invalid_value(json_errors::describe_signed(n.i), Name.view());
            case JsonNumber::Kind::Float:
                return json_errors::invalid_type(json_errors::describe_float(n.f), Name.view());
        }
        return std::nullopt;
    }
    static bool text(JsonTextReader& r, T& out) {
        int c = r.peek_ws();
        if (c < 0) return r.fail_peek("EOF while parsing a value");
        JsonNumber n;
        // A minus sign is consumed here and the digits read with the flag false; a digit is left
        // in place and read with true. Either way check picks the message, so -1 gets an
        // invalid-value error, not a type error.
        if (c == '-') {
            r.eat();
            if (!r.parse_integer(false, n)) return false;
        } else if (c >= '0' && c <= '9') {
            if (!r.parse_integer(true, n)) return false;
        } else {
            return r.fail_invalid_type(Name.view());
        }
        if (auto message = check(n, out)) return r.fail_here(std::move(*message));
        return true;
    }
    static bool value(ValueReader& r, const JsonValue& v, T& out) {
        JsonNumber n;
        // The value is turned into a JsonNumber so the text and value paths share check and its
        // messages; for the unsigned cases the kind is left as constructed.
        if (v.is_number_unsigned()) {
            n.u = v.get<std::uint64_t>();
        } else if (v.is_number_integer()) {
            // Values built in code may hold non-negative numbers as signed.
            std::int64_t i = v.get<std::int64_t>();
            if (i >= 0) {
                n.u = static_cast<std::uint64_t>(i);
            } else {
                n.kind = JsonNumber::Kind::Signed;
                n.i = i;
            }
        } else if (v.is_number_float()) {
            n.kind = JsonNumber::Kind::Float;
            n.f = v.get<double>();
        } else {
            return r.fail(json_errors::invalid_type(json_errors::describe(v), Name.view()));
        }
        if (auto message = check(n, out)) return r.fail(std::move(*message));
        return true;
    }
    static void write(JsonSink& w, T v) { w.unsigned_number(v); }
};

using KU16 = KUnsigned<std::uint16_t, "u16">;
using KU32 = KUnsigned<std::uint32_t, "u32">;
using KU64 = KUnsigned<std::uint64_t, "u64">;
using KUsize = KUnsigned<std::uint64_t, "usize">;

struct KUuid {
    using type = Uuid;
    static constexpr bool optional = false;
    // Shared by both paths so a non-string gets the same expected-type text.
    static constexpr std::string_view expecting = "a formatted UUID string";
    static bool text(JsonTextReader& r, Uuid& out) {
        int c = r.peek_ws();
        if (c < 0) return r.fail_peek("EOF while parsing a value");
        if (c != '"') return r.fail_invalid_type(expecting);
        r.eat();
        std::string s;
        if (!r.parse_string(s)) return false;
        auto parsed = parse_uuid(s);
        // The string has been fully consumed, so the UUID error is placed where the reader now
        // stands, after the string.
        if (!parsed) return r.fail_here("UUID parsing failed: " + parsed.error());
        out = *parsed;
        return true;
    }
    static bool value(ValueReader& r, const JsonValue& v, Uuid& out) {
        if (!v.is_string()) return r.fail(json_errors::invalid_type(json_errors::describe(v), expecting));
        auto parsed = parse_uuid(v.get_ref<const std::string&>());
        if (!parsed) return r.fail("UUID parsing failed: " + parsed.error());
        out = *parsed;
        return true;
    }
    static void write(JsonSink& w, const Uuid& v) { w.string(uuid_text(v)); }
};

template <class K>
struct KOptional {
    using type = std::optional<typename K::type>;
    static constexpr bool optional = true;
    static bool text(JsonTextReader& r, type& out) {
        // Only a leading n is taken as null; any other start, end of input included, goes to the
        // inner kind, which reports it.
        if (r.peek_ws() == 'n') {
            r.eat();
            out.reset();
            return r.parse_ident("ull");
        }
        // A fresh inner value is built before reading, so a failed read leaves out engaged with
        // partial content.
        out.emplace();
        return K::text(r, *out);
    }
    static bool value(ValueReader& r, const JsonValue& v, type& out) {
        if (v.is_null()) {
            out.reset();
            return true;
        }
        out.emplace();
        return K::value(r, v, *out);
    }
    static void write(JsonSink& w, const type& v) {
        if (v) {
            K::write(w, *v);
        } else {
            w.null();
        }
    }
};

template <class K>
struct KList {
    using type = std::vector<typename K::type>;
    static constexpr bool optional = false;
    static bool text(JsonTextReader& r, type& out) {
        int c = r.peek_ws();
        if (c < 0) return r.fail_peek("EOF while parsing a value");
        if (c != '[') return r.fail_invalid_type("a sequence");
        if (!r.enter()) return false;
        r.eat();
        // Earlier contents are dropped, so reading into a reused list replaces it rather than
        // appending.
        out.clear();
        bool first = true;
        for (;;) {
            // A result below zero is failure, zero ends the array, above zero means another
            // element follows; record_seq_text uses the same protocol.
            int more = r.next_element(first);
            if (more < 0) return false;
            if (more == 0) break;
            out.emplace_back();
            if (!K::text(r, out.back())) return false;
        }
        // leave balances the enter above before end_seq finishes the array.
        r.leave();
        return r.end_seq();
    }
    static bool value(ValueReader& r, const JsonValue& v, type& out) {
        if (!v.is_array()) return r.fail(json_errors::invalid_type(json_errors::describe(v), "a sequence"));
        out.clear();
        out.reserve(v.size());
        for (const auto& item : v) {
            out.emplace_back();
            if (!K::value(r, item, out.back())) return false;
        }
        return true;
    }
    static void write(JsonSink& w, const type& v) {
        w.begin_array();
        for (const auto& item : v) K::write(w, item);
        w.end_array();
    }
};

// Path to size, last value of a repeated path kept.
struct KFileMap {
    using type = std::map<std::string, std::uint64_t>;
    static constexpr bool optional = false;
    static bool text(JsonTextReader& r, type& out) {
        int c = r.peek_ws();
        if (c < 0) return r.fail_peek("EOF while parsing a value");
        if (c != '{') return r.fail_invalid_type("a map");
        if (!r.enter()) return false;
        r.eat();
        out.clear();
        bool first = true;
        std::string key;
        for (;;) {
            int more = r.next_key(first);
            if (more < 0) return false;
            if (more == 0) break;
            r.eat();
            if (!r.parse_string(key)) return false;
            if (!r.parse_object_colon()) return false;
            std::uint64_t size = 0;
            if (!KU64::text(r, size)) return false;
            // insert_or_assign makes a repeated path keep its last size, e.g. {"a":1,"a":2} yields
            // a mapped to 2.
            out.insert_or_assign(key, size);
        }
        r.leave();
        return r.end_map();
    }
    static bool value(ValueReader& r, const JsonValue& v, type& out) {
        if (!v.is_object()) return r.fail(json_errors::invalid_type(json_errors::describe(v), "a map"));
        out.clear();
        for (auto it = v.cbegin(); it != v.cend(); ++it) {
            std::uint64_t size = 0;
            // Each size goes through KU64, so a negative or fractional size fails with the u64
            // messages.
            if (!KU64::value(r, *it, size)) return false;
            out.insert_or_assign(it.key(), size);
        }
        return true;
    }
    static void write(JsonSink& w, const type& v) {
        w.begin_object();
        for (const auto& [path, size] : v) {
            w.key(path);
            w.unsigned_number(size);
        }
        w.end_object();
    }
};

// ---- enumerations ----

template <class E, std::size_t N>
struct EnumForm {
    // Names are indexed by the enumerator's value, so E's enumerators must run from 0 to N-1 in
    // the same order.
    std::array<std::string_view, N> names;
};

// Linear scan with exact, case-sensitive comparison; the first matching name wins.
template <class E, std::size_t N>
std::optional<E> find_variant(const EnumForm<E, N>& form, std::string_view text) {
    for (std::size_t i = 0; i < N; ++i) {
        if (form.names[i] == text) return static_cast<E>(i);
    }
    return std::nullopt;
}

template <class E, std::size_t N>
std::string_view enum_text(const EnumForm<E, N>& form, E value) {
    // value must be below N; there is no bounds check.
    return form.names[static_cast<std::size_t>(value)];
}

template <class E, const auto& Form>
struct KEnum {
    using type = E;
    static constexpr bool optional = false;

    // Called with the reader on the opening quote; an unknown name is reported after the string,
    // with the list of accepted names.
    static bool variant_text(JsonTextReader& r, E& out) {
        std::string s;
        r.eat();
        if (!r.parse_string(s)) return false;
        auto found = find_variant(Form, s);
        if (!found) return r.fail_here(json_errors::unknown_variant(s, Form.names));
        out = *found;
        return true;
    }
    // Accepts a bare name such as "A" or a one-member object such as {"A": null}; any other member
    // value or a second member fails.
    static bool text(JsonTextReader& r, E& out) {
        int c = r.peek_ws();
        // The quote test comes before the end-of-input test because a negative peek never equals a
        // quote.
        if (c == '"') return variant_text(r, out);
        if (c < 0) return r.fail_peek("EOF while parsing a value");
        if (c != '{') return r.fail_peek("expected value");
        if (!r.enter()) return false;
        r.eat();
        c = r.peek_ws();
        if (c < 0) return r.fail_peek("EOF while parsing a value");
        if (c != '"') return r.fail_invalid_type("variant identifier");
        if (!variant_text(r, out)) return false;
        if (!r.parse_object_colon()) return false;
        c = r.peek_ws();
        if (c < 0) return r.fail_peek("EOF while parsing a value");
        if (c != 'n') return r.fail_invalid_type("unit");
        r.eat();
        if (!r.parse_ident("ull")) return false;
        // leave balances the enter above once the single member is read; only a closing brace may
        // follow.
        r.leave();
        c = r.peek_ws();
        if (c == '}') {
            r.eat();
            return true;
        }
        // The second member's first byte is looked at, not taken.
        return r.fail_peek(c < 0 ? "EOF while parsing an object" : "expected value");
    }
    static bool value(ValueReader& r, const JsonValue& v, E& out) {
        const std::string* text = nullptr;
        const JsonValue* unit = nullptr;
        if (v.is_string()) {
            text = &v.get_ref<const std::string&>();
        } else if (v.is_object()) {
            // An object must have exactly one member, whose key is the variant name and whose
            // value is the unit.
            if (v.size() != 1) return r.fail(json_errors::invalid_value("map", "map with a single key"));
            text = &v.cbegin().key();
            unit = &*v.cbegin();
        } else {
            return r.fail(json_errors::invalid_type(json_errors::describe(v), "string or map"));
        }
        auto found = find_variant(Form, *text);
        if (!found) return r.fail(json_errors::unknown_variant(*text, Form.names));
        // The unit must be null; in buffered mode an empty object also counts as unit, so {"A":
        // {}} passes only there.
        if (unit != nullptr && !unit->is_null() && !(r.buffered && unit->is_object() && unit->empty())) {
            return r.fail(json_errors::invalid_type(json_errors::describe(*unit), "unit"));
        }
        out = *found;
        return true;
    }
    static void write(JsonSink& w, E v) { w.string(enum_text(Form, v)); }
};

// ---- records ----

enum class UnknownKeys { Refuse, Ignore };

// One row of a record table: the member's JSON key, whether it may be absent, and the three
// functions bound to it by field().
template <class R>
struct FieldForm {
    std::string_view key;
    bool optional;
    bool (*text)(JsonTextReader&, R&);
    bool (*value)(ValueReader&, const JsonValue&, R&);
    void (*write)(JsonSink&, const R&);
};

template <class R, std::size_t N>
struct RecordForm {
    using record_type = R;
    std::string_view expecting;  // "struct X" or "struct variant U::V"
    UnknownKeys unknown;
    std::array<FieldForm<R>, N> fields;
    // Copy of the field keys, used to list the expected fields in unknown-field errors.
    std::array<std::string_view, N> names;
};

// Declared only for decltype: it recovers the class owning a member pointer so the field helpers
// can infer R.
template <class C, class T>
C member_class_of(T C::*);

template <class K, auto M, class R = decltype(member_class_of(M))>
bool field_text(JsonTextReader& r, R& rec) {
    return K::text(r, rec.*M);
}
template <class K, auto M, class R = decltype(member_class_of(M))>
bool field_value(ValueReader& r, const JsonValue& v, R& rec) {
    return K::value(r, v, rec.*M);
}
template <class K, auto M, class R = decltype(member_class_of(M))>
void field_write(JsonSink& w, const R& rec) {
    K::write(w, rec.*M);
}
// Binds kind K to member M, taking optional from K: e.g. field<KString, &X::name>("name") yields a
// row whose functions read and write rec.name as a string.
template <class K, auto M, class R = decltype(member_class_of(M))>
constexpr FieldForm<R> field(std::string_view key) {
    return FieldForm<R>{key, K::optional, &field_text<K, M>, &field_value<K, M>, &field_write<K, M>};
}

template <class R, std::size_t N>
constexpr RecordForm<R, N> record(std::string_view expecting, UnknownKeys unknown, std::array<FieldForm<R>, N> fields) {
    RecordForm<R, N> form{expecting, unknown, fields, {}};
    for (std::size_t i = 0; i < N; ++i) form.names[i] = fields[i].key;
    return form;
}

// A table's keys, named by its struct ("struct X" gives X).
template <class R, std::size_t N>
RecordKeys record_keys(const RecordForm<R, N>& form) {
    std::string_view name = form.expecting;
    // Keeps what follows the last space; with no space rfind gives npos, and npos + 1 wraps to 0,
    // keeping the whole text. "struct variant U::V" gives U::V.
    name.remove_prefix(name.rfind(' ') + 1);
    RecordKeys out{std::string(name), {}};
    for (const auto& f : form.fields) out.keys.push_back({f.key, f.optional});
    return out;
}

template <class R, std::size_t N>
std::size_t find_field(const RecordForm<R, N>& form, std::string_view key) {
    for (std::size_t i = 0; i < N; ++i) {
        if (form.fields[i].key == key) return i;
    }
    // N means not found; callers compare against N.
    return N;
}

template <class R, std::size_t N>
bool record_map_text(JsonTextReader& r, R& rec, const RecordForm<R, N>& form) {
    // Marks which fields were met, so a key given twice is refused and required fields never given
    // are found.
    std::array<bool, N> seen{};
    bool first = true;
    std::string key;
    for (;;) {
        int more = r.next_key(first);
        if (more < 0) return false;
        if (more == 0) break;
        r.eat();
        if (!r.parse_string(key)) return false;
        std::size_t i = find_field(form, key);
        if (i == N) {
            if (form.unknown == UnknownKeys::Refuse) return r.fail_here(json_errors::unknown_field(key, form.names));
            // With Ignore, the unknown key's value is parsed and dropped.
            if (!r.parse_object_colon() || !r.ignore_value()) return false;
            continue;
        }
        // Duplicates are refused here, unlike KFileMap, which keeps the last value.
        if (seen[i]) return r.fail_here(json_errors::duplicate_field(form.fields[i].key));
        seen[i] = true;
        if (!r.parse_object_colon() || !form.fields[i].text(r, rec)) return false;
    }
    // Absent optional fields keep whatever rec already held. A missing required field's error is
    // left unplaced so read_record_text can position it after the closing brace.
    for (std::size_t i = 0; i < N; ++i) {
        if (!seen[i] && !form.fields[i].optional)
            return r.fail_unplaced(json_errors::missing_field(form.fields[i].key));
    }
    return true;
}

template <class R, std::size_t N>
bool record_seq_text(JsonTextReader& r, R& rec, const RecordForm<R, N>& form) {
    bool first = true;
    // Reads exactly N elements in field order; elements beyond N are left for the caller's
    // end_seq. With N = 3 and two elements, the error reports length 2.
    for (std::size_t i = 0; i < N; ++i) {
        int more = r.next_element(first);
        if (more < 0) return false;
        if (more == 0)
            return r.fail_unplaced(json_errors::invalid_length(i, json_errors::with_elements(form.expecting, N)));
        if (!form.fields[i].text(r, rec)) return false;
    }
    return true;
}

// A record in either form from JSON text. Errors raised at this level get their
// position after the closing bracket has been looked for, as the reader's texts expect.
template <class R, std::size_t N>
bool read_record_text(JsonTextReader& r, R& rec, const RecordForm<R, N>& form) {
    int c = r.peek_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    if (c != '{' && c != '[') return r.fail_invalid_type(form.expecting);
    if (!r.enter()) return false;
    r.eat();
    // Both forms share the enter above and the closing checks below.
    bool ok = c == '{' ? record_map_text(r, rec, form) : record_seq_text(r, rec, form);
    r.leave();
    if (ok) return c == '{' ? r.end_map() : r.end_seq();
    // Errors already placed keep their position. Otherwise the reader first steps over the
    // matching closing bracket, or for an array over a comma and the whitespace after it, so the
    // error lands there.
    if (!r.error_placed()) {
        int next = r.peek_ws();
        if (next == (c == '{' ? '}' : ']')) {
            r.eat();
        } else if (c == '[' && next == ',') {
            r.eat();
            r.peek_ws();
        }
        r.place_error();
    }
    return false;
}

template <class R, std::size_t N>
bool record_members_value(ValueReader& r, std::span<const MemberRef> members, R& rec, const RecordForm<R, N>& form) {
    // Same rules as record_map_text, applied to members already parsed; a duplicate arises only
    // when the member list repeats a key.
    std::array<bool, N> seen{};
    for (const auto& [key, member] : members) {
        std::size_t i = find_field(form, key);
        if (i == N) {
            if (form.unknown == UnknownKeys::Refuse) return r.fail(json_errors::unknown_field(key, form.names));
            continue;
        }
        if (seen[i]) return r.fail(json_errors::duplicate_field(form.fields[i].key));
        seen[i] = true;
        if (!form.fields[i].value(r, *member, rec)) return false;
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (!seen[i] && !form.fields[i].optional) return r.fail(json_errors::missing_field(form.fields[i].key));
    }
    return true;
}

template <class R, std::size_t N>
bool record_elements_value(ValueReader& r, std::span<const JsonValue> elements, R& rec, const RecordForm<R, N>& form) {
    for (std::size_t i = 0; i < N; ++i) {
        // Too few elements report how many fields were read, e.g. 1 for a two-field record given
        // [x].
        if (i >= elements.size()) {
            return r.fail(json_errors::invalid_length(i, json_errors::with_elements(form.expecting, N)));
        }
        if (!form.fields[i].value(r, elements[i], rec)) return false;
    }
    // Extra elements are an error too; with N = 2 and three elements the length reported is 3,
    // worded differently in buffered mode.
    if (elements.size() > N) {
        return r.fail(json_errors::invalid_length(
            elements.size(), r.buffered ? json_errors::elements_in_sequence(N) : "fewer elements in array"));
    }
    return true;
}

// The pointers refer into object, so the list must not outlive it.
inline std::vector<MemberRef> object_members(const JsonValue& object) {
    std::vector<MemberRef> members;
    members.reserve(object.size());
    for (auto it = object.cbegin(); it != object.cend(); ++it) members.emplace_back(it.key(), &*it);
    return members;
}

// A view over the array's own storage, valid while the array is unchanged.
inline std::span<const JsonValue> array_elements(const JsonValue& array) {
    const auto& items = array.get_ref<const JsonValue::array_t&>();
    return {items.data(), items.size()};
}

template <class R, std::size_t N>
bool read_record_content(ValueReader& r, const Content& content, R& rec, const RecordForm<R, N>& form) {
    return content.is_map ? record_members_value(r, content.members, rec, form)
                          : record_elements_value(r, content.elements, rec, form);
}

template <class R, std::size_t N>
bool read_record_value(ValueReader& r, const JsonValue& v, R& rec, const RecordForm<R, N>& form) {
    if (v.is_object()) {
        auto members = object_members(v);
        return record_members_value(r, members, rec, form);
    }
    if (v.is_array()) return record_elements_value(r, array_elements(v), rec, form);
    return r.fail(json_errors::invalid_type(json_errors::describe(v), form.expecting));
}

// ---- internally tagged unions ----

// Runs `read` in buffered mode; the mode ends with the variant.
template <class Read>
bool read_buffered(ValueReader& r, Read&& read) {
    // The previous mode is restored whether read succeeds or fails, so a nested union leaves the
    // outer reader as it found it.
    bool outer = r.buffered;
    r.buffered = true;
    bool ok = read();
    r.buffered = outer;
    return ok;
}

struct UnionForm {
    std::string_view expecting;  // "internally tagged enum U"
    // Key holding the variant name; variants lists names in the order of the C++ variant's
    // alternatives and of the forms tuple.
    std::string_view tag;
    std::span<const std::string_view> variants;
};

// Each variant of a union as a record named "Union.variant": the tag's key, then the variant's.
template <class... Forms>
std::vector<RecordKeys> union_record_keys(const UnionForm& form, const std::tuple<Forms...>& forms) {
    std::string_view name = form.expecting;
    name.remove_prefix(name.rfind(' ') + 1);
    std::vector<RecordKeys> out;
    // One RecordKeys per form, in tuple order, so out[i] lines up with variants[i].
    std::apply([&](const auto&... f) { (out.push_back(record_keys(f)), ...); }, forms);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // E.g. expecting "internally tagged enum U" and variant A give record U.A; the tag is
        // inserted first as a required key.
        out[i].record = std::string(name) + "." + std::string(form.variants[i]);
        out[i].keys.insert(out[i].keys.begin(), RecordKey{form.tag, false});
    }
    return out;
}

// Reads the union's tag and gathers the variant's content; `read_variant` then reads
// the variant from that content (with the reader in buffered mode).
template <class ReadVariant>
bool read_union_value(ValueReader& r, const JsonValue& v, const UnionForm& form, ReadVariant&& read_variant) {
    // Fills index from a tag. A string must name a variant; a non-negative integer is accepted
    // only in buffered mode and must be below the variant count, so with three variants, 3 fails.
    auto read_tag = [&](const JsonValue& tag, std::size_t& index) {
        if (tag.is_string()) {
            const auto& text = tag.get_ref<const std::string&>();
            auto it = std::find(form.variants.begin(), form.variants.end(), std::string_view(text));
            if (it == form.variants.end()) return r.fail(json_errors::unknown_variant(text, form.variants));
            index = static_cast<std::size_t>(it - form.variants.begin());
            return true;
        }
        // A signed integer counts when it is at least 0, and is then read as unsigned.
        bool non_negative = tag.is_number_unsigned() || (tag.is_number_integer() && tag.get<std::int64_t>() >= 0);
        if (r.buffered && non_negative) {
            auto n = tag.get<std::uint64_t>();
            if (n >= form.variants.size()) {
                return r.fail(
                    json_errors::invalid_value(json_errors::describe_unsigned(n),
                                               "variant index 0 <= i < " + std::to_string(form.variants.size())));
            }
            index = static_cast<std::size_t>(n);
            return true;
        }
        return r.fail(json_errors::invalid_type(json_errors::describe(tag), "variant identifier"));
    };
    std::size_t index = 0;
    if (v.is_object()) {
        std::vector<MemberRef> rest;
        rest.reserve(v.size());
        bool tagged = false;
        // The tag may appear at any position among the members; every other member is passed on to
        // the variant.
        for (auto it = v.cbegin(); it != v.cend(); ++it) {
            if (it.key() == form.tag) {
                if (tagged) return r.fail(json_errors::duplicate_field(form.tag));
                tagged = true;
                if (!read_tag(*it, index)) return false;
            } else {
                rest.emplace_back(it.key(), &*it);
            }
        }
        if (!tagged) return r.fail(json_errors::missing_field(form.tag));
        // rest and its pointers stay valid for read_variant because it runs inside this call.
        return read_buffered(r, [&] { return read_variant(index, Content{true, rest, {}}); });
    }
    if (v.is_array()) {
        auto elements = array_elements(v);
        // In array form the first element is the tag and the remaining elements are the variant's
        // fields, so ["A", 1] reads A from [1].
        if (elements.empty()) return r.fail(json_errors::missing_field(form.tag));
        if (!read_tag(elements[0], index)) return false;
        return read_buffered(r, [&] { return read_variant(index, Content{false, {}, elements.subspan(1)}); });
    }
    return r.fail(json_errors::invalid_type(json_errors::describe(v), form.expecting));
}

template <std::size_t I, class V, class Forms>
bool read_alternative(ValueReader& r, const Content& content, V& out, const Forms& forms) {
    return read_record_content(r, content, out.template emplace<I>(), std::get<I>(forms));
}
template <class V, class Forms, std::size_t... I>
bool read_variant_content(ValueReader& r, const Content& content, std::size_t index, V& out, const Forms& forms,
                          std::index_sequence<I...>) {
    // One function per alternative, chosen at run time; index must be below the variant's size, as
    // read_union_value ensures.
    static constexpr bool (*read[])(ValueReader&, const Content&, V&,
                                    const Forms&) = {&read_alternative<I, V, Forms>...};
    return read[index](r, content, out, forms);
}
// Variant `index` (below the variant's size, as read_union_value gives it) of `out` read from
// `content` by the record form at the same place in `forms` (one form per alternative, in order).
template <class V, class Forms>
bool read_variant_content(ValueReader& r, const Content& content, std::size_t index, V& out, const Forms& forms) {
    static_assert(std::tuple_size_v<Forms> == std::variant_size_v<V>, "one form per alternative");
    return read_variant_content(r, content, index, out, forms, std::make_index_sequence<std::variant_size_v<V>>{});
}

// ---- writing ----

template <class R, std::size_t N>
void write_record_members(JsonSink& w, const R& rec, const RecordForm<R, N>& form) {
    // Every field is written in table order; an optional one writes null when absent, through
    // KOptional.
    for (const auto& field : form.fields) {
        w.key(field.key);
        field.write(w, rec);
    }
}

template <class R, std::size_t N>
void write_record(JsonSink& w, const R& rec, const RecordForm<R, N>& form) {
    w.begin_object();
    write_record_members(w, rec, form);
    w.end_object();
}

template <std::size_t I, class V, class Forms>
void write_alternative(JsonSink& w, const V& value, const Forms& forms) {
    write_record_members(w, *std::get_if<I>(&value), std::get<I>(forms));
}
template <class V, class Forms, std::size_t... I>
void write_variant_members(JsonSink& w, const V& value, const Forms& forms, std::index_sequence<I...>) {
    static constexpr void (*write[])(JsonSink&, const V&, const Forms&) = {&write_alternative<I, V, Forms>...};
    write[value.index()](w, value, forms);
}

// The union's tag first, then the members of its variant.
template <class V, class Forms>
void write_union(JsonSink& w, const UnionForm& form, const V& value, const Forms& forms) {
    static_assert(std::tuple_size_v<Forms> == std::variant_size_v<V>, "one form per alternative");
    w.begin_object();
    w.key(form.tag);
    // The tag's text is the variant name at the active index, so variants must follow the
    // alternative order.
    w.string(form.variants[value.index()]);
    write_variant_members(w, value, forms, std::make_index_sequence<std::variant_size_v<V>>{});
    w.end_object();
}

// Compact JSON text, or a JSON value, written from the form.
template <class R, std::size_t N>
std::string record_text(const R& rec, const RecordForm<R, N>& form) {
    // The same write_record drives both sinks, so text and value output have identical member
    // order.
    JsonTextWriter w;
    write_record(w, rec, form);
    return w.take();
}
template <class R, std::size_t N>
JsonValue record_value(const R& rec, const RecordForm<R, N>& form) {
    JsonValueWriter w;
    write_record(w, rec, form);
    return w.take();
}
template <class R, std::size_t N>
std::string record_list_text(const std::vector<R>& records, const RecordForm<R, N>& form) {
    JsonTextWriter w;
    w.begin_array();
    // Each record is written as an object, in vector order, inside one array; an empty vector
    // gives [].
    for (const auto& rec : records) write_record(w, rec, form);
    w.end_array();
    return w.take();
}

// ---- records and unions used as members of other records ----

// A member record, read and written by its form.
template <const auto& Form>
struct KRecord {
    using type = typename std::remove_cvref_t<decltype(Form)>::record_type;
    static constexpr bool optional = false;
    // Form must have static storage to be a template argument; reading accepts either the object
    // or the array form.
    static bool text(JsonTextReader& r, type& out) { return read_record_text(r, out, Form); }
    static bool value(ValueReader& r, const JsonValue& v, type& out) { return read_record_value(r, v, out, Form); }
    static void write(JsonSink& w, const type& v) { write_record(w, v, Form); }
};

// A union member, read and written by the union's own `read_json` and `write_json`, found in the
// union's namespace: the file of its table declares them before the table that uses it. From text
// the whole value is taken first (a union needs its tag before its members), then read as a value;
// its faults are placed after it.
template <class R>
struct KUnion {
    using type = R;
    static constexpr bool optional = false;
    static bool text(JsonTextReader& r, R& out) {
        JsonValue v;
        // The whole value is parsed before the union is examined, so malformed JSON fails with the
        // text reader's own error.
        if (!r.parse_value(v)) return false;
        // A fresh reader starts unbuffered and without moving, whatever the outer state.
        ValueReader vr;
        // The value error is placed where the reader now stands, after the parsed value.
        if (!read_json(vr, v, out)) return r.fail_here(std::move(vr.error));
        return true;
    }
    // read_json and write_json are found by argument-dependent lookup in R's namespace.
    static bool value(ValueReader& r, const JsonValue& v, R& out) { return read_json(r, v, out); }
    static void write(JsonSink& w, const R& v) { write_json(w, v); }
};

// Drivers: a whole JSON text, or a JSON value.
template <class R, class Read>
std::expected<R, std::string> read_whole_text(std::string_view text, Read&& read) {
    JsonTextReader r(text);
    // Value-initialised, so optional members never met keep their default.
    R out{};
    // A successful read still fails if end() does; either way the error is positioned before its
    // text is taken.
    if (!read(r, out) || !r.end()) {
        r.place_error();
        return std::unexpected(r.error_text());
    }
    return out;
}

template <class R, class Read>
std::expected<R, std::string> read_whole_value(const JsonValue& v, bool may_move, Read&& read) {
    ValueReader r;
    r.may_move = may_move;
    R out{};
    // Value errors carry no position; the message of the latest failing check is returned.
    if (!read(r, v, out)) return std::unexpected(std::move(r.error));
    return out;
}

}  // namespace quinlet::model
