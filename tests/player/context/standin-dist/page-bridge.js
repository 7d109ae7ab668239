(() => { window.quinletPlayer = { call: (n, ...a) => window.__quinletIpc.invoke("player_bridge_call", { handlerName: n, args: a }) }; })();
