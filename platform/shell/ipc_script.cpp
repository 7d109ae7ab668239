#include "platform/shell/ipc_script.hpp"

namespace quinlet::shell {

namespace {

constexpr std::string_view handler_name_token = "__QUINLET_IPC_HANDLER_NAME__";
constexpr std::string_view secret_token = "__QUINLET_IPC_SECRET__";

}  // namespace

std::string ipc_user_script(std::string_view script_template, std::string_view secret) {
    std::string script(script_template);
    auto fill = [&](std::string_view token, std::string_view value) {
        const std::string literal = "\"" + std::string(value) + "\"";
        for (auto at = script.find(token); at != std::string::npos; at = script.find(token, at + literal.size()))
            script.replace(at, token.size(), literal);
    };
    fill(handler_name_token, ipc_handler_name);
    fill(secret_token, secret);
    return script;
}

std::string ipc_bind_script(std::string_view token) {
    // Only the token: the page may define a look-alike object where the IPC script did not run.
    return "window.__quinletIpc && window.__quinletIpc.bind(\"" + std::string(token) + "\");";
}

}  // namespace quinlet::shell
