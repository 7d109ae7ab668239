#include "platform/shell/ipc_script.hpp"

namespace quinlet::shell {

std::string ipc_user_script(std::string_view secret) {
    // Calls wait for the document token, which the shell hands over once this document has
    // committed; a message carrying another document's token is refused natively. A page that
    // binds a token of its own only cuts itself off. The page's scripts run after this one and may
    // replace built-ins: JSON's methods are kept from the start, and the waiting list grows without push.
    std::string script = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.@HANDLER@;
  if (!handler) return;
  const secret = "@SECRET@";
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  let token = "";
  let waiting = [];
  const bound = () => (token ? Promise.resolve() : new Promise((done) => { waiting[waiting.length] = done; }));
  const bind = (next) => {
    if (typeof next !== "string" || next === "") return;
    token = next;
    const ready = waiting;
    waiting = [];
    for (let i = 0; i < ready.length; i += 1) ready[i]();
  };
  const invoke = (command, args) => {
    let payload;
    try {
      payload = args === undefined ? {} : parse(stringify(args));
    } catch (error) {
      return Promise.reject(String((error && error.message) || error));
    }
    const name = String(command);
    // The shell answers with the JSON envelope as the text of a rejection; a rejection whose text is
    // no envelope is WebKit's own and stays as it is.
    return bound()
      .then(() => post({ secret, token, command: name, args: payload }))
      .then(null, (error) => {
        let answer;
        try {
          answer = parse(error.message);
        } catch (_) {
          throw error;
        }
        if (answer === null || typeof answer !== "object" || typeof answer.ok !== "boolean") throw error;
        if (answer.ok) return answer.value;
        throw answer.error;
      });
  };
  Object.defineProperty(window, "__quinletIpc", {
    value: Object.freeze({ invoke, bind }),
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

std::string ipc_bind_script(std::string_view token) {
    // Only the token: the page may define a look-alike object where the IPC script did not run.
    return "window.__quinletIpc && window.__quinletIpc.bind(\"" + std::string(token) + "\");";
}

}  // namespace quinlet::shell
