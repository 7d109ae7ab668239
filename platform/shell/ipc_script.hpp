#pragma once
// The user script that defines `window.__quinletIpc` in the top-level document. It keeps the
// per-process secret in its closure and sends it with every message; the native side drops
// messages without it, so frames (which can reach the message handler too) get nothing.
#include <string>
#include <string_view>

namespace quinlet::shell {

inline constexpr std::string_view ipc_handler_name = "quinletIpc";

// `secret` must be URL-safe text (hex); it is placed in a string literal.
std::string ipc_user_script(std::string_view secret);

}  // namespace quinlet::shell
