/*
 * Serves the program's embedded assets to the web views under the settings scheme.
 * `register_asset_scheme` hands `serve` the app context as user data and marks the scheme secure,
 * local and CORS-enabled. For each request, `serve` checks that the URI is a settings UI URL,
 * resolves the path to an asset and answers with its bytes, a MIME type chosen from the suffix, a
 * CORS header naming the settings origin, and, for HTML pages only, a content security policy.
 */
#include "platform/gtk/asset_scheme.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/glib/glib_ref.hpp"
#include "platform/shell/embedded_assets.hpp"
#include "platform/shell/settings_origin.hpp"

namespace quinlet::platform::gtk {

namespace {

using platform::ErrorRef;
using platform::GlibRef;
using platform::GObjectRef;

// Matches on the suffix alone and is case-sensitive: "app.mjs" gives text/javascript, while
// "index.HTML" or a path with no suffix gives application/octet-stream.
std::string mime_type_for(std::string_view path) {
    auto ends = [&](std::string_view suffix) { return path.ends_with(suffix); };
    if (ends(".html")) return "text/html";
    if (ends(".js") || ends(".mjs")) return "text/javascript";
    if (ends(".css")) return "text/css";
    if (ends(".json")) return "application/json";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".png")) return "image/png";
    if (ends(".wasm")) return "application/wasm";
    return "application/octet-stream";
}

// The ErrorRef frees the GError once the request has been finished with it.
void finish_not_found(WebKitURISchemeRequest* request, const char* text) {
    const ErrorRef error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text));
    webkit_uri_scheme_request_finish_error(request, error.ptr);
}

// `app_ptr` is the AppContext that `register_asset_scheme` registered; it is only read here.
void serve(WebKitURISchemeRequest* request, gpointer app_ptr) {
    const auto& app = *static_cast<const shell::AppContext*>(app_ptr);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri || !shell::is_settings_ui_url(uri)) {
        finish_not_found(request, "unknown host");
        return;
    }
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    // A request with no path is resolved as an empty one.
    auto path = shell::resolve_asset_path(app.assets, raw_path ? raw_path : "");
    auto bytes = app.assets.get(path);
    if (!bytes) {
        finish_not_found(request, "asset not found");
        return;
    }
    // The size is read before the move, because the moved-from vector no longer holds the data.
    auto size = bytes->size();
    // The vector moves to the heap so its data outlives this call; the free function deletes it
    // when the last reference to the GBytes goes.
    auto* data = new std::vector<std::uint8_t>(std::move(*bytes));
    const GlibRef<GBytes, g_bytes_unref> gbytes(g_bytes_new_with_free_func(
        data->data(), size, [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, data));
    // The stream and the response keep their own references, so the owners here can drop theirs at
    // the end of the call.
    GObjectRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(gbytes.ptr));
    GObjectRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.ptr, static_cast<gint64>(size)));
    auto mime = mime_type_for(path);
    webkit_uri_scheme_response_set_content_type(response.ptr, mime.c_str());
    webkit_uri_scheme_response_set_status(response.ptr, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The page loads its module script and style sheet in CORS mode; allow our own origin only.
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", shell::settings_origin().c_str());
    // Only HTML gets a policy: the configured one joined with the hashes the asset store gives for
    // this page.
    if (mime == "text/html") {
        auto policy = shell::csp_with_hashes(app.config.content_security_policy, app.assets.csp_hashes(path));
        soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.ptr, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.ptr);
}

}  // namespace

// User data is the caller's context with no destroy notify: nothing here frees it, hence the
// lifetime rule in the header.
void register_asset_scheme(WebKitWebContext* context, const shell::AppContext& app) {
    std::string scheme(shell::settings_scheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), &serve, const_cast<shell::AppContext*>(&app),
                                           nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace quinlet::platform::gtk
