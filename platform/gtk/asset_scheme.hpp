#pragma once
// The settings UI's scheme: the program's embedded web content served to the web views, each
// page with its content security policy.
#include <webkit2/webkit2.h>

#include "platform/shell/app_context.hpp"

namespace quinlet::platform::gtk {

// Serves `app`'s assets under the settings scheme of `context`, a secure, local, CORS-enabled
// scheme. `app` must outlive the web context.
void register_asset_scheme(WebKitWebContext* context, const shell::AppContext& app);

}  // namespace quinlet::platform::gtk
