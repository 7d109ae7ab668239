const root = document.getElementById("root");
window.__quinletIpc.invoke("load_player_state", {}).then(
  (state) => { root.textContent = "view: " + state.view; },
  (error) => { root.textContent = "error: " + JSON.stringify(error); },
);
