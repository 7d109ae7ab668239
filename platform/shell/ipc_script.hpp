#pragma once
// The user script that defines `window.__quinletIpc` in the top-level document. It keeps the
// per-process secret in its closure and sends it with every message; the native side drops
// messages without it, so frames (which can reach the message handler too) get nothing.
// Each message also carries the token of the document that sent it: a document that is no
// longer the one shown (its load replaced, or still replacing) cannot act as its successor.
// The script itself is web content ("ipc.js"), handed to the shell in its AppContext.
#include <string>
#include <string_view>

namespace quinlet::platform::shell {

inline constexpr std::string_view ipc_handler_name = "quinletIpc";

// `script_template` with its handler-name and secret placeholders filled in as string literals.
// `secret` must be URL-safe text (hex): it is placed in a string literal as it stands.
std::string ipc_user_script(std::string_view script_template, std::string_view secret);

// The script that hands the committed document its token (hex).
std::string ipc_bind_script(std::string_view token);

}  // namespace quinlet::platform::shell
