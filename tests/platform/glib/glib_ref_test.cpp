#include "platform/glib/glib_ref.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace quinlet::platform {
namespace {

// A real GObject whose last reference is watched: the owner must give it back exactly once.
struct Watched {
    GObjectRef<GObject> ref{G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr))};
    bool freed = false;
    Watched() {
        g_object_weak_ref(
            ref.ptr, [](gpointer data, GObject*) { *static_cast<bool*>(data) = true; }, &freed);
    }
};

TEST(GlibRef, GivesBackItsReferenceOnceWhateverPathItTakes) {
    Watched kept;
    {
        GObjectRef<GObject> moved(std::move(kept.ref));
        EXPECT_EQ(kept.ref.ptr, nullptr);
        EXPECT_FALSE(kept.freed);
    }
    EXPECT_TRUE(kept.freed);

    Watched old_value, new_value;
    old_value.ref = std::move(new_value.ref);  // the old object goes, the new one stays
    EXPECT_TRUE(old_value.freed);
    EXPECT_FALSE(new_value.freed);
    old_value.ref.reset();
    EXPECT_TRUE(new_value.freed);
    EXPECT_EQ(old_value.ref.ptr, nullptr);
}

TEST(GlibRef, FilledThroughItsPointerByAReportingCall) {
    ErrorRef error;
    StringRef contents;
    EXPECT_FALSE(g_file_get_contents("/nonexistent/quinlet-glib-ref", &contents.ptr, nullptr, &error.ptr));
    ASSERT_NE(error.ptr, nullptr);
    EXPECT_EQ(error.ptr->code, G_FILE_ERROR_NOENT);
}

}  // namespace
}  // namespace quinlet::platform
