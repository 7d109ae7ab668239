// The top frame's rules as the engine compiles them, for the origins a runtime can have. No
// display needed.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/glib/glib_ref.hpp"
#include "platform/gtk/top_level_rules.hpp"
#include "tests/support/temp_dir.hpp"

namespace quinlet::platform::gtk {
namespace {

TEST(TopLevelRules, TheEngineCompilesTheRulesForEveryKindOfOrigin) {
    const test_support::TempDir folder("top-level-rules");
    const platform::GObjectRef<WebKitUserContentFilterStore> store(
        webkit_user_content_filter_store_new(folder.path().c_str()));
    const std::optional<std::string> origins[] = {std::nullopt, "http://127.0.0.1:8080", "http://[::1]:9000",
                                                  "https://xn--bcher-kva.example", "http://device-2.local"};
    for (const auto& origin : origins) {
        struct Outcome {
            bool done = false;
            std::string error;
        } outcome;
        const std::string source = top_level_rules_source(origin);
        const platform::GlibRef<GBytes, g_bytes_unref> bytes(g_bytes_new(source.data(), source.size()));
        webkit_user_content_filter_store_save(
            store.ptr, "rules", bytes.ptr, nullptr,
            [](GObject* source_object, GAsyncResult* result, gpointer data) {
                auto& done = *static_cast<Outcome*>(data);
                platform::ErrorRef error;
                const platform::GlibRef<WebKitUserContentFilter, webkit_user_content_filter_unref> filter(
                    webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source_object),
                                                                 result, &error.ptr));
                if (!filter.ptr) done.error = error.ptr ? error.ptr->message : "no filter";
                done.done = true;
            },
            &outcome);
        while (!outcome.done) g_main_context_iteration(nullptr, TRUE);
        EXPECT_EQ(outcome.error, "") << origin.value_or("no origin") << ": " << source;
    }
}

TEST(TopLevelRules, ADocumentsOriginIsSchemeHostAndPort) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:8080/path?q#f", "http://127.0.0.1:8080"},
        {"https://device.example", "https://device.example"},
        // Admitting the runtime for a URL with a user name must not admit another host.
        {"http://127.0.0.1:8080@other.example/x", "http://other.example"},
        {"http://[::1]:9000/", "http://[::1]:9000"},
        {"about:blank", "about:blank"},
    };
    for (const auto& [url, origin] : cases) EXPECT_EQ(document_origin(url), origin) << url;
}

}  // namespace
}  // namespace quinlet::platform::gtk
