#pragma once
// Where the shell serves the embedded web content. A custom scheme has an opaque origin under
// WHATWG rules, so callers compare scheme and host through these helpers, not origin texts.
#include <string>
#include <string_view>

namespace quinlet::platform::shell {

inline constexpr std::string_view settings_scheme = "quinlet";
inline constexpr std::string_view settings_host = "localhost";

// "quinlet://localhost"
std::string settings_origin();
// The URL of an application page, e.g. "index.html" -> "quinlet://localhost/index.html".
std::string settings_page_url(std::string_view page);
// True when the URL is served from the embedded web content (scheme and host match, no
// user info or port).
bool is_settings_ui_url(std::string_view url);

}  // namespace quinlet::platform::shell
