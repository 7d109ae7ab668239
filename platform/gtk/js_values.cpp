/*
 * Converts a JavaScriptCore value into a `model::JsonValue` by walking arrays and objects
 * recursively, with the depth counted from the top value. Numbers split into unsigned integers,
 * signed integers, doubles or null, and strings are read as byte buffers. Object members are
 * collected and then stored in one step. The first failure anywhere in the tree aborts the whole
 * conversion.
 */
#include "platform/gtk/js_values.hpp"

#include <cmath>
#include <cstdint>
#include <utility>

#include "platform/glib/glib_ref.hpp"

namespace quinlet::platform::gtk {

namespace {

using platform::GlibRef;
using platform::GObjectRef;
using platform::StringRef;
using platform::StrvRef;

// The top value is at depth 0, so values nested 128 levels deep still convert and the first value
// at depth 129 fails.
std::expected<model::JsonValue, std::string> to_json(JSCValue* value, int depth) {
    if (depth > max_json_depth) return std::unexpected(std::string("arguments nest too deeply"));
    if (jsc_value_is_null(value) || jsc_value_is_undefined(value)) return model::JsonValue(nullptr);
    if (jsc_value_is_boolean(value)) return model::JsonValue(static_cast<bool>(jsc_value_to_boolean(value)));
    if (jsc_value_is_number(value)) {
        double number = jsc_value_to_double(value);
        // For example, 3.0 becomes unsigned 3, -2.0 becomes signed -2, 2.5 stays a double, 2^53
        // exceeds the bound and stays a double, and NaN becomes null.
        if (std::isfinite(number) && std::trunc(number) == number && std::abs(number) <= 9007199254740991.0) {
            // Negative zero passes `>= 0`, so it becomes unsigned 0.
            if (number >= 0) return model::JsonValue(static_cast<std::uint64_t>(number));
            return model::JsonValue(static_cast<std::int64_t>(number));
        }
        if (!std::isfinite(number)) return model::JsonValue(nullptr);
        return model::JsonValue(number);
    }
    if (jsc_value_is_string(value)) {
        // As bytes: a text may hold U+0000, which a C string would cut off.
        GlibRef<GBytes, g_bytes_unref> bytes(jsc_value_to_string_as_bytes(value));
        gsize size = 0;
        // An empty string can yield null data, which is replaced with "" and size 0.
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.ptr, &size));
        return model::JsonValue(std::string(data ? data : "", size));
    }
    if (jsc_value_is_array(value)) {
        model::JsonValue out = model::JsonValue::array();
        // The element count is read from the array's `length` property, and the elements are then
        // fetched one index at a time.
        GObjectRef<JSCValue> length(jsc_value_object_get_property(value, "length"));
        auto count = static_cast<guint>(jsc_value_to_int32(length.ptr));
        for (guint i = 0; i < count; ++i) {
            GObjectRef<JSCValue> item(jsc_value_object_get_property_at_index(value, i));
            auto converted = to_json(item.ptr, depth + 1);
            // A failure in a child is returned unchanged, so the caller sees the error from the
            // deepest value that failed.
            if (!converted) return converted;
            out.push_back(std::move(*converted));
        }
        return out;
    }
    if (jsc_value_is_object(value)) {
        // Gathered first and sorted once: one by one, a page's many keys in its own
        // order would each shift the sorted members.
        model::JsonValue::object_t::Container members;
        const StrvRef names(jsc_value_object_enumerate_properties(value));
        // A null name list is treated as having no members.
        for (gchar** name = names.ptr; name && *name; ++name) {
            GObjectRef<JSCValue> item(jsc_value_object_get_property(value, *name));
            auto converted = to_json(item.ptr, depth + 1);
            if (!converted) return converted;
            members.emplace_back(*name, std::move(*converted));
        }
        model::JsonValue out = model::JsonValue::object();
        out.get_ref<model::JsonValue::object_t&>().assign_members(std::move(members));
        return out;
    }
    // Any remaining value type that none of the checks above matched becomes null.
    return model::JsonValue(nullptr);
}

}  // namespace

std::expected<model::JsonValue, std::string> js_value_to_json(JSCValue* value) { return to_json(value, 0); }

// Returns an empty string when the object is not an object, the member is absent or the member is
// not a string, so an empty member looks the same as a missing one. Because the text is read as a
// C string, it ends at the first U+0000.
std::string js_string_property(JSCValue* object, const char* name) {
    if (!jsc_value_is_object(object)) return {};
    GObjectRef<JSCValue> value(jsc_value_object_get_property(object, name));
    if (!value.ptr || !jsc_value_is_string(value.ptr)) return {};
    const StringRef text(jsc_value_to_string(value.ptr));
    return text.ptr ? text.ptr : "";
}

}  // namespace quinlet::platform::gtk
