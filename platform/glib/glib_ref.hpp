#pragma once
// Owners for GLib values, shared by the window code and the key store.
#include <glib-object.h>

#include <utility>

namespace quinlet::platform {

// Owns one reference of a GLib value (a GObject, GBytes, a string vector…) and gives it back
// with `Free` when it goes, on every path. Calls that hand one out through a pointer fill
// `&owner.ptr`.
template <class T, auto Free>
struct GlibRef {
    T* ptr = nullptr;
    GlibRef() = default;
    explicit GlibRef(T* p) : ptr(p) {}
    GlibRef(GlibRef&& other) noexcept : ptr(std::exchange(other.ptr, nullptr)) {}
    GlibRef& operator=(GlibRef&& other) noexcept {
        if (this != &other) {
            if (ptr) Free(ptr);
            ptr = std::exchange(other.ptr, nullptr);
        }
        return *this;
    }
    GlibRef(const GlibRef&) = delete;
    GlibRef& operator=(const GlibRef&) = delete;
    ~GlibRef() {
        if (ptr) Free(ptr);
    }
    void reset() { *this = GlibRef(); }
};

template <class T>
using GObjectRef = GlibRef<T, g_object_unref>;
using StrvRef = GlibRef<gchar*, g_strfreev>;
using StringRef = GlibRef<gchar, g_free>;
using HashTableRef = GlibRef<GHashTable, g_hash_table_unref>;
// Filled through `&error.ptr` by the calls that report a GError.
using ErrorRef = GlibRef<GError, g_error_free>;

}  // namespace quinlet::platform
