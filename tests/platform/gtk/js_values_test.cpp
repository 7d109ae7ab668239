// What a page's script message carries, read as our values: numbers by their kind, texts as
// bytes, members in key order, nesting bounded. No display needed: a bare JavaScriptCore context
// makes the values.
#include "platform/gtk/js_values.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/glib/glib_ref.hpp"

namespace quinlet::platform::gtk {
namespace {

// The value `source` evaluates to, as JSON text, or the conversion's error.
std::string converted(const std::string& source) {
    const platform::GObjectRef<JSCContext> context(jsc_context_new());
    const platform::GObjectRef<JSCValue> value(jsc_context_evaluate(context.ptr, source.c_str(), -1));
    auto json = js_value_to_json(value.ptr);
    return json ? json->dump() : "error: " + json.error();
}

// An array nested `levels` deep, innermost empty.
std::string nested_arrays(int levels) {
    return "(() => { let v = []; for (let i = 1; i < " + std::to_string(levels) + "; ++i) v = [v]; return v; })()";
}

TEST(JsValueToJson, ReadsWhatJsonParseMakes) {
    std::string twenty_members = "{";
    for (int i = 1; i <= 20; ++i)
        twenty_members +=
            std::string(i > 1 ? "," : "") + "\"k" + (i < 10 ? "0" : "") + std::to_string(i) + "\":" + std::to_string(i);
    twenty_members += "}";
    struct Case {
        std::string source;
        std::string expected;
    };
    const Case cases[] = {
        {"null", "null"},
        {"undefined", "null"},
        {"false", "false"},
        {"42", "42"},
        {"-7", "-7"},
        {"-0", "0"},
        {"0.5", "0.5"},
        // Integers while a double holds each one exactly; beyond, a double.
        {"9007199254740991", "9007199254740991"},
        {"-9007199254740991", "-9007199254740991"},
        {"9007199254740992", "9.007199254740992e+15"},
        {"1e400", "null"},
        {"NaN", "null"},
        {"'a\\u0000b'", "\"a\\u0000b\""},
        {"'\\u00e9\\u{1F600}'", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
        {"[1, [2, []], null, 'x']", "[1,[2,[]],null,\"x\"]"},
        {"JSON.parse('{\"b\":1,\"a\":{\"d\":[2],\"c\":3}}')", "{\"a\":{\"c\":3,\"d\":[2]},\"b\":1}"},
        // Many members in the page's own order, here the reverse of ours.
        {"(() => { const o = {}; for (let i = 20; i > 0; --i) o['k' + String(i).padStart(2, '0')] = i; return o; })()",
         twenty_members},
        {nested_arrays(129), std::string(129, '[') + std::string(129, ']')},
        {nested_arrays(130), "error: arguments nest too deeply"},
        {"({ inner: " + nested_arrays(129) + " })", "error: arguments nest too deeply"},
    };
    for (const auto& c : cases) EXPECT_EQ(converted(c.source), c.expected) << c.source;
}

// The secret, the token and the command are read so: anything but a string member reads empty.
TEST(JsValueToJson, StringMembersReadOnlyWhenTheyAreStrings) {
    const platform::GObjectRef<JSCContext> context(jsc_context_new());
    const std::pair<const char*, std::string> cases[] = {
        {"({ secret: 'abc' })", "abc"},
        {"({ secret: 12 })", ""},
        {"({ secret: { toString() { return 'abc'; } } })", ""},
        {"({})", ""},
        {"'secret'", ""},
        {"null", ""},
    };
    for (const auto& [source, expected] : cases) {
        const platform::GObjectRef<JSCValue> value(jsc_context_evaluate(context.ptr, source, -1));
        EXPECT_EQ(js_string_property(value.ptr, "secret"), expected) << source;
    }
}

}  // namespace
}  // namespace quinlet::platform::gtk
