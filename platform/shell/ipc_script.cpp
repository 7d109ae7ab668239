#include "platform/shell/ipc_script.hpp"

namespace quinlet::platform::shell {

namespace {

constexpr std::string_view handler_name_token = "__QUINLET_IPC_HANDLER_NAME__";
constexpr std::string_view secret_token = "__QUINLET_IPC_SECRET__";

}  // namespace

std::string ipc_user_script(std::string_view script_template, std::string_view secret) {
    const std::string handler_literal = "\"" + std::string(ipc_handler_name) + "\"";
    const std::string secret_literal = "\"" + std::string(secret) + "\"";
    // One pass: a filled value is never scanned again.
    std::string script;
    script.reserve(script_template.size() + secret_literal.size() + handler_literal.size());
    std::size_t at = 0;
    while (at < script_template.size()) {
        const auto rest = script_template.substr(at);
        if (rest.starts_with(handler_name_token)) {
            script += handler_literal;
            at += handler_name_token.size();
        } else if (rest.starts_with(secret_token)) {
            script += secret_literal;
            at += secret_token.size();
        } else {
            script += script_template[at++];
        }
    }
    return script;
}

std::string ipc_bind_script(std::string_view token) {
    // Only the token: the page may define a look-alike object where the IPC script did not run.
    return "window.__quinletIpc && window.__quinletIpc.bind(\"" + std::string(token) + "\");";
}

}  // namespace quinlet::platform::shell
