/*
 * Implements the Shell's label-based webview helpers and the per-user XDG folders. Each helper
 * looks up the window's webview by label, turns a missing one into an error string, and otherwise
 * forwards the call unchanged. The XDG functions resolve a base folder from the environment, with
 * a fallback under HOME, and append the application identifier.
 */
#include "platform/shell/shell.hpp"

#include <cstdlib>

#include "text/try.hpp"

namespace quinlet::platform::shell {

namespace {

std::expected<std::shared_ptr<Webview>, std::string> webview_of(Shell& shell, const std::string& label) {
    auto webview = shell.get_webview_window(label);
    // The error names the label, e.g. "runtime error: webview main not found".
    if (!webview) return std::unexpected("runtime error: webview " + label + " not found");
    return webview;
}

std::expected<std::filesystem::path, std::string> xdg_dir(const char* variable, const char* fallback,
                                                          const std::string& identifier) {
    // The XDG variable counts only when set, non-empty and absolute; otherwise the HOME fallback
    // is used. For example, with XDG_CONFIG_HOME unset, HOME=/home/u and identifier "app", this
    // gives /home/u/.config/app.
    if (const char* value = std::getenv(variable); value && *value) {
        std::filesystem::path p(value);
        if (p.is_absolute()) return p / identifier;
    }
    const char* home = std::getenv("HOME");
    // HOME must also be absolute, so the function never returns a relative folder; it fails
    // instead.
    if (!home || !*home || !std::filesystem::path(home).is_absolute())
        return std::unexpected(std::string("unknown path: neither ") + variable + " nor HOME is set");
    return std::filesystem::path(home) / fallback / identifier;
}

}  // namespace

std::expected<void, std::string> Shell::eval_in_webview(const std::string& label, std::string script) {
    auto webview = QUINLET_TRY(webview_of(*this, label));
    return webview->eval(std::move(script));
}

std::expected<void, std::string> Shell::navigate_webview(const std::string& label, std::string url) {
    auto webview = QUINLET_TRY(webview_of(*this, label));
    return webview->navigate(std::move(url));
}

std::expected<std::string, std::string> Shell::webview_current_url(const std::string& label) {
    auto webview = QUINLET_TRY(webview_of(*this, label));
    return webview->current_url();
}

std::expected<std::filesystem::path, std::string> xdg_config_dir(const std::string& identifier) {
    return xdg_dir("XDG_CONFIG_HOME", ".config", identifier);
}

std::expected<std::filesystem::path, std::string> xdg_data_dir(const std::string& identifier) {
    return xdg_dir("XDG_DATA_HOME", ".local/share", identifier);
}

}  // namespace quinlet::platform::shell
