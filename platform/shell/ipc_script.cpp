#include "platform/shell/ipc_script.hpp"

namespace quinlet::shell {

std::string ipc_user_script(std::string_view secret) {
    std::string script = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.@HANDLER@;
  if (!handler) return;
  const secret = "@SECRET@";
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const invoke = (command, args) => {
    let payload;
    try {
      payload = args === undefined ? {} : parse(stringify(args));
    } catch (error) {
      return Promise.reject(String((error && error.message) || error));
    }
    return post({ secret, command: String(command), args: payload }).then((text) => {
      const answer = parse(text);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  };
  Object.defineProperty(window, "__quinletIpc", {
    value: Object.freeze({ invoke }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
)JS";
    auto replace = [&](std::string_view key, std::string_view value) {
        if (auto at = script.find(key); at != std::string::npos) script.replace(at, key.size(), value);
    };
    replace("@HANDLER@", ipc_handler_name);
    replace("@SECRET@", secret);
    return script;
}

}  // namespace quinlet::shell
