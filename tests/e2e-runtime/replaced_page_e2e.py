"""A runtime page that floods the settings commands across its own return to the settings (real program).

The page keeps calling save_player_settings (display; device, which would replace the stored origin
and drop the identity; assistant with another endpoint and a replaced or cleared API key) and
forget_runtime_identity through its own IPC object, then asks for the settings with
quinletPlayerOpenSettings and goes on flooding until the settings page replaces it. After the player
has shown the settings and ended, the configuration file must hold the same bytes and the key store
the same key. The control, every run: each of the page's commands arrived and was refused, and the
page was still sending after its request for the settings.

Arguments: the player, and optionally the number of runs (default 3; pass more to soak it).
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e_support import (  # noqa: E402
    CONFIG, PLAYER_START_SECONDS, STEP_SECONDS, FakeRuntime, PlayerRun, check, player_env, serve_loopback, stop, summary,
    wait_for)

PLAYER = sys.argv[1]
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 3
INSTANCE_ID = "6b0f3c2e-9d41-4e7a-8c15-2f7e9a4b1d03"
KEY_ATTRIBUTES = ["xdg:schema", "ai.halvo.quinlet.player.Credential", "service", "ai.halvo.quinlet.player",
                  "account", "player.openai-api-key.v1"]
API_KEY = "sk-kept-4e1b"
PAGE_COLOUR = "0A7F3C"

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Flood</title>
<style>html, body { margin: 0; height: 100%; background: #@COLOUR@; }</style></head>
<body><script>
const ipc = window.__quinletIpc;
const model = { id: "other-model", reasoning: false, input: ["text"], contextWindow: 1000, maxTokens: 100 };
const ai = { enabled: true, provider: "custom", endpoint: "http://127.0.0.1:9/v1", api: "openai-completions", model };
const commands = {
  display: ["save_player_settings", { request: { section: "display", language: "en", theme: "dark" } }],
  device: ["save_player_settings", { request: { section: "device", runtimeOrigin: "http://127.0.0.1:9" } }],
  assistantReplace: ["save_player_settings",
    { request: { section: "assistant", ai, apiKeyUpdate: { action: "replace", value: "sk-stolen" } } }],
  assistantClear: ["save_player_settings", { request: { section: "assistant", ai: null, apiKeyUpdate: { action: "clear" } } }],
  forget: ["forget_runtime_identity", {}],
};
const refused = {};
const other = [];
let sentAfterOpen = 0;
let stale = 0;
let opened = false;
const names = Object.keys(commands);
names.forEach((name) => { refused[name] = 0; });
window.addEventListener("pagehide", () => {
  navigator.sendBeacon("/result/left", JSON.stringify({ refused, other: other.slice(0, 5), sentAfterOpen, stale }));
});
function flood() {
  for (let round = 0; round < 10; round += 1) {
    for (const name of names) {
      if (opened) sentAfterOpen += 1;
      ipc.invoke(commands[name][0], commands[name][1]).then(
        (value) => { other.push(name + " answered " + JSON.stringify(value)); },
        (error) => {
          const text = String(error);
          if (text.endsWith("not allowed by ACL")) refused[name] += 1;
          else if (text.includes("the sending page is no longer shown")) stale += 1;
          else if (other.length < 50) other.push(name + ": " + text);
        });
    }
  }
  setTimeout(flood, 0);
}
window.addEventListener("load", async () => {
  // The test starts the flood once it has seen this page on the screen.
  while (!(await (await fetch("/go")).json())) await new Promise((done) => setTimeout(done, 20));
  flood();
  fetch("/result/flooding", { method: "POST", body: "null" });
  while (!names.every((name) => refused[name] >= 20)) await new Promise((done) => setTimeout(done, 5));
  opened = true;
  fetch("/result/asked", { method: "POST", body: JSON.stringify({ refused, other: other.slice(0, 5), stale }) });
  window.quinletPlayer.call("quinletPlayerOpenSettings").then(
    (value) => fetch("/result/answered", { method: "POST", body: JSON.stringify({ value: String(value) }) }),
    (error) => fetch("/result/answered", { method: "POST", body: JSON.stringify({ error: String(error) }) }));
});
</script></body></html>
""".replace("@COLOUR@", PAGE_COLOUR)


class Runtime:
    def __init__(self):
        self.results = {}
        self.go = False
        self.arrived = threading.Condition()
        runtime = self

        class Handler(FakeRuntime):
            identity = (INSTANCE_ID, "Flood")
            deployment_key = "k"
            routes = {
                "/": (200, PAGE, "text/html; charset=utf-8"),
                "/go": lambda handler: (200, json.dumps(runtime.go), "application/json"),
            }

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                with runtime.arrived:
                    runtime.results.setdefault(self.path, json.loads(body or b"null"))
                    runtime.arrived.notify_all()
                self.send(204, "", "text/plain")

        self.server = serve_loopback(Handler)
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"

    def wait(self, path, seconds):
        with self.arrived:
            self.arrived.wait_for(lambda: path in self.results, seconds)
            return self.results.get(path)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def stored_key():
    found = subprocess.run(["secret-tool", "lookup", *KEY_ATTRIBUTES], capture_output=True, text=True)
    return found.stdout if found.returncode == 0 else None


def centre_colour():
    """The colour of the screen's centre pixel as six hex digits (the window fills the screen's middle)."""
    shown = subprocess.run(["import", "-silent", "-window", "root", "-gravity", "center", "-crop", "1x1+0+0",
                            "-depth", "8", "txt:-"], capture_output=True, text=True)
    # "# ImageMagick pixel enumeration: ..." then "0,0: (r,g,b)  #RRGGBB  srgb(...)"
    found = re.search(r"^0,0:.*?#([0-9A-Fa-f]{6})", shown.stdout, re.M)
    return found.group(1).upper() if found else ""


def one_run(number):
    runtime = Runtime()
    home = tempfile.mkdtemp(prefix="quinlet-replaced-page-e2e-")
    config_path = os.path.join(home, CONFIG)
    os.makedirs(os.path.dirname(config_path))
    config = {"schemaVersion": 3, "runtimeOrigin": runtime.origin,
              "runtimeIdentity": {"instanceId": INSTANCE_ID, "name": "Flood"}, "language": "zh", "theme": "light",
              "ai": {"enabled": True, "provider": "custom", "endpoint": "http://127.0.0.1:1/v1",
                     "api": "openai-responses",
                     "model": {"id": "kept-model", "reasoning": True, "input": ["text"], "contextWindow": 8000,
                               "maxTokens": 512}}}
    with open(config_path, "w", encoding="utf-8") as f:
        json.dump(config, f, indent=2)
    with open(config_path, "rb") as f:
        before = f.read()
    subprocess.run(["secret-tool", "store", "--label=e2e", *KEY_ATTRIBUTES], input=API_KEY, text=True, check=True)
    run = PlayerRun([PLAYER], player_env(home))
    player = run.process
    try:
        shown = wait_for(lambda: centre_colour() == PAGE_COLOUR, PLAYER_START_SECONDS)
        check(f"run {number}: the runtime page is shown", bool(shown), centre_colour())
        runtime.go = True
        # A flooding page on a busy machine can take minutes to be replaced; the limit only ends a hang.
        left = runtime.wait("/result/left", 2 * STEP_SECONDS)
        # Where the page got to, should it never leave.
        check(f"run {number}: the page left for the settings", left is not None,
              {path: runtime.results[path] for path in ("/result/flooding", "/result/asked", "/result/answered")
               if path in runtime.results} or "the page never started its flood")
        if left is not None:
            refused = left.get("refused", {})
            print(f"     run {number}: refused {refused}, sent after the request {left.get('sentAfterOpen')}, "
                  f"refused as stale {left.get('stale')}", flush=True)
            check(f"run {number}: control: every command arrived and was refused by the permission check",
                  len(refused) == 5 and all(count > 0 for count in refused.values()), refused)
            check(f"run {number}: control: the page was still sending after its request for the settings",
                  left.get("sentAfterOpen", 0) > 0, left)
            check(f"run {number}: no other answer reached the page", not left.get("other"), left.get("other"))
            # The settings page painted over the runtime page: everything the page sent has been handled.
            shown = wait_for(lambda: (lambda c: c and c != PAGE_COLOUR)(centre_colour()), 60)
            check(f"run {number}: the settings page replaced the runtime page", bool(shown), centre_colour())
    finally:
        run.done()
        stop(player)
        runtime.close()
    with open(config_path, "rb") as f:
        after = f.read()
    check(f"run {number}: the configuration file is unchanged", after == before, after.decode("utf-8", "replace"))
    key = stored_key()
    check(f"run {number}: the stored API key is unchanged", key == API_KEY, key)
    leftovers = [name for name in os.listdir(os.path.dirname(config_path)) if name != os.path.basename(config_path)]
    check(f"run {number}: nothing else was written beside the configuration", not leftovers, leftovers)
    shutil.rmtree(home, ignore_errors=True)


def main():
    for number in range(1, RUNS + 1):
        one_run(number)
    sys.exit(summary())


if __name__ == "__main__":
    main()
