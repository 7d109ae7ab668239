// Calls the bridge from the settings page and reports what came back.
const ipc = window.__quinletIpc;
const results = { ipcAtInit: window.__ipcAtInit, href: location.href };
const attempt = (name, command, args) =>
  ipc.invoke(command, args).then(
    (value) => { results[name] = { ok: value }; },
    (error) => { results[name] = { err: error }; },
  );
(async () => {
  await attempt("echo", "load_player_state", {
    n: 1, big: 9007199254740991, neg: -2, f: 2.5, s: "é\u0000x", list: [true, null, { a: [] }], u: undefined,
  });
  await attempt("bridge", "player_bridge_call", { handlerName: "x", args: [] });
  await attempt("unknown", "no_such_command", {});
  await attempt("failing", "connect_runtime", {});
  await attempt("later", "discover_runtimes", {});
  await ipc.invoke("report", results);
})();
