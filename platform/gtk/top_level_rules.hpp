#pragma once
// The engine's own rule for a window's top frame: its documents load only from the settings UI and
// from the one origin the rule admits, and any other is refused before its request is sent,
// whatever started it (a link or a form of any frame, a script, a redirect, a modifier key). A
// navigation action does not tell whether it is top-level (WebKitGTK 2.50: frame names are null,
// and the response's main-frame flag comes after the request reached the server); the content
// filter on top-frame documents decides per load. Sub-frames are left alone. A refused load ends
// in the view's "load-failed" (`refused_by_rules`), where the engine would show its error page.
#include <webkit2/webkit2.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quinlet::platform::gtk {

// The filter's source: every top-frame document refused but those under the settings UI's origin
// and, when given, under `admitted` ("scheme://host[:port]") or its blob: form, with or without a
// user name and password before the host (the rules match the URL's text, which keeps them).
std::string top_level_rules_source(std::optional<std::string_view> admitted);

// "scheme://host[:port]" of a URL as WebKit writes it (no user name or password); a URL without
// an authority stands for itself.
std::string document_origin(std::string_view url);

// The failure of a load that a content filter refused (WebKitGTK 2.50: WEBKIT_POLICY_ERROR with a
// code its enum does not name, "The URL was blocked by a content blocker").
bool refused_by_rules(const GError* error);

// The filter of one window's content manager. Main thread only.
class TopLevelRules {
public:
    TopLevelRules();
    ~TopLevelRules();
    TopLevelRules(const TopLevelRules&) = delete;
    TopLevelRules& operator=(const TopLevelRules&) = delete;

    // Told, with the words of the engine or the system, when a navigation was refused because no
    // filter admitting its origin could be compiled or stored.
    using FailureHandler = std::function<void(const std::string& why)>;

    // Starts compiling the filter that admits no runtime origin; until it is installed, every
    // navigation action waits. Without a store folder (the error says why) no filter is ever
    // installed: only the settings UI may load.
    void attach(WebKitUserContentManager* manager,
                const std::expected<std::filesystem::path, std::string>& store_folder, FailureHandler on_failure);
    bool attached() const;
    // The origin admitted once the changes under way are installed.
    std::optional<std::string> admitted() const;
    // False when the installed filter admits `admitted` and no change is under way: the caller
    // decides at once. Otherwise the decision is taken (used) once a filter admitting it is
    // installed; if none can be, one for a settings-UI URL is used and any other ignored and told.
    bool hold_until_admitted(std::optional<std::string> admitted, WebKitPolicyDecision* decision,
                             const std::string& url);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace quinlet::platform::gtk
