"""How the Player's memory grows when a runtime page floods the window with long document URLs.

For each URL length, a fresh Player shows a runtime page that navigates its own top document every
5 ms to a URL of that length on its own origin (answered 204, so the page stays) and reports when it
is done; the Player's resident memory before and after is printed, with how many navigations reached
the runtime.

The script starts its own display and session bus. Arguments: the player.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e_support import run_in_private_session  # noqa: E402

run_in_private_session(__file__)

from e2e_support import CONFIG, PLAYER_START_SECONDS, QuietHandler, player_env, serve_loopback, stop  # noqa: E402

PLAYER = sys.argv[1]
INSTANCE_ID = "0f3b9d27-6a1e-4c58-b2d4-7e9a1c0f5b36"
# (URL length, navigations)
RUNS = [(1 << 20, 600), (16 * 1024, 2000), (2000, 2000)]

PAGE = """<!doctype html><html><body><p>flood</p><script>
let sent = 0;
const pad = "x".repeat(@LENGTH@ - location.origin.length - 20);
addEventListener("load", () => fetch("/shown", { method: "POST" }).then(() => {
  const next = () => {
    location.href = "/flood?" + String(sent++).padStart(8, "0") + pad;
    if (sent < @COUNT@) setTimeout(next, 5);
    else setTimeout(() => fetch("/done", { method: "POST" }), 2000);
  };
  next();
}));
</script></body></html>"""


def rss_mib(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:")) / 1024


def run(length, count):
    state = {"events": set(), "floods": 0}
    changed = threading.Condition()

    class Runtime(QuietHandler):
        def do_GET(self):
            path = urllib.parse.urlsplit(self.path).path
            if path == "/api/system/runtime-host":
                return self.send(200, json.dumps({"instanceId": INSTANCE_ID, "name": "Bench"}), "application/json")
            if path == "/flood":
                state["floods"] += 1
                try:
                    return self.send(204, "", "text/plain")
                except OSError:  # the page's next navigation replaced this one
                    return None
            page = PAGE.replace("@LENGTH@", str(length)).replace("@COUNT@", str(count))
            return self.send(200, page, "text/html")

        def do_POST(self):
            self.rfile.read(int(self.headers.get("Content-Length", "0")))
            with changed:
                state["events"].add(self.path)
                changed.notify_all()
            self.send(204, "", "text/plain")

    server = serve_loopback(Runtime)
    origin = f"http://127.0.0.1:{server.server_address[1]}"
    home = tempfile.mkdtemp(prefix="quinlet-bench-long-urls-")
    os.makedirs(os.path.dirname(os.path.join(home, CONFIG)))
    with open(os.path.join(home, CONFIG), "w", encoding="utf-8") as f:
        json.dump({"schemaVersion": 3, "runtimeOrigin": origin,
                   "runtimeIdentity": {"instanceId": INSTANCE_ID, "name": "Bench"}, "language": "en",
                   "theme": "light", "ai": None}, f)
    player = subprocess.Popen([PLAYER], env=player_env(home), stderr=subprocess.DEVNULL)
    try:
        with changed:
            if not changed.wait_for(lambda: "/shown" in state["events"], PLAYER_START_SECONDS):
                print(f"{length} bytes: the page never showed", flush=True)
                return
        before, began = rss_mib(player.pid), time.monotonic()
        with changed:
            done = changed.wait_for(lambda: "/done" in state["events"], 1200)
        after = rss_mib(player.pid)
        print(f"{length}-byte URLs, {count} navigations{'' if done else ' (unfinished)'}: Player {before:.0f} MiB -> "
              f"{after:.0f} MiB in {time.monotonic() - began:.0f} s; {state['floods']} reached the runtime", flush=True)
    finally:
        stop(player)
        server.shutdown()
        shutil.rmtree(home, ignore_errors=True)


def main():
    for length, count in RUNS:
        run(length, count)


if __name__ == "__main__":
    main()
