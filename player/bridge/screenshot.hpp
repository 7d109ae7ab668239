#pragma once
// The page's screenshot: the visible area of the webview as PNG, answered in base64.
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "model/json_value_fwd.hpp"
#include "platform/async/runtime.hpp"
#include "platform/shell/shell.hpp"

namespace quinlet::player {

inline constexpr std::string_view screenshot_timed_out_text = "WebView screenshot timed out.";
inline constexpr std::string_view screenshot_dropped_text = "WebView screenshot callback was dropped.";

// {"data": base64 PNG}, or an error text: the time-out, a dropped callback, or the shell's
// own text unchanged. The limit counts from the moment the request is handed to the webview.
platform::Task<std::expected<model::JsonValue, std::string>> capture_screenshot(
    std::shared_ptr<platform::shell::Webview> webview, std::chrono::steady_clock::duration limit);

}  // namespace quinlet::player
