/*
 * Extends the main window's navigation spec with the product title, the page bridge as
 * initialization script and the first listeners as every-frame script. It also adds a handler that
 * reports HTTP error statuses of runtime pages through the bridge.
 */
#include "player/startup/main_window.hpp"

#include <utility>

#include "model/bridge_records.hpp"
#include "player/connection/main_window_navigation.hpp"
#include "player/connection/navigation.hpp"
#include "player/context/player_context.hpp"

namespace quinlet::player {

platform::shell::WindowSpec main_window_spec(platform::shell::Shell& app, const std::shared_ptr<PlayerState>& state,
                                             std::shared_ptr<const BridgeServices> bridge,
                                             const MainWindowScripts& scripts) {
    auto spec = main_window_navigation_spec(app, state, scripts.assistant);
    spec.title = std::string(context::product_name);
    spec.initialization_script = std::string(scripts.page_bridge);
    spec.every_frame_script = std::string(scripts.first_listeners);
    // The page cannot see its own HTTP status here: report it as the page would.
    spec.on_main_resource_error = [&app, state, bridge](platform::shell::Webview& webview, int status,
                                                        const std::string& url) {
        // Only statuses from 400 to 65535 pass, the range that fits the 16-bit field of the
        // report: 404 is reported, 302 and 70000 are not; pages outside the runtime are ignored
        // too.
        if (status < 400 || status > 65535 || !is_runtime_page(*state, url)) return;
        // app is captured by reference, so the shell must outlive the window; state and bridge
        // stay alive through the handler's own shared-pointer copies.
        BridgeContext context{&app, app.get_webview_window(webview.label()), state, bridge};
        // The window is looked up by the webview's label and may no longer exist, in which case
        // nothing is reported; the report's result is discarded.
        if (!context.webview) return;
        (void)report_navigation_error(context, model::NavigationErrorReport{static_cast<std::uint16_t>(status), url});
    };
    return spec;
}

}  // namespace quinlet::player
