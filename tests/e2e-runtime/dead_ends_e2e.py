"""No dead ends (real program): a runtime page that cannot go on leaves the user on a page that works.

Scenario 1, the web process of a freshly shown runtime page is killed: the settings UI's error view
shows, and the Player's standard error says that the process ended and why the settings came back.
Scenario 2, the page had been shown long enough (the test build's threshold set to 1 ms): a killed
process gets the page loaded again; killed once more, the reload is not repeated and the error view
shows.
Scenario 3, the runtime goes away and the page then navigates: the failed load ends in the error view
with the engine's words on standard error, not on the engine's own error page.

The script starts its own display and session bus. Arguments: the player.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e_support import run_in_private_session  # noqa: E402

run_in_private_session(__file__)

from e2e_support import (  # noqa: E402
    CONFIG, PLAYER_START_SECONDS, STEP_SECONDS, FakeRuntime, check, kill_web_processes, page_texts, player_env,
    serve_loopback, shows, stop, summary, wait_for)

PLAYER = sys.argv[1]
INSTANCE_ID = "3c1d7e52-8a4f-4b6e-9d20-5f7a8e1c2b94"
ERROR_VIEW = "Operator screen unavailable"
LAUNCHER = "Open app assistant"

# Reports each load; once the runtime stops answering, follows a link once, as a user would.
PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Dead ends</title></head>
<body style="background: #2A5DB0"><p>dead ends page</p><script>
fetch("/shown", { method: "POST" });
let left = false;
const ticks = setInterval(() => {
  fetch("/tick").catch(() => {
    if (left) return;
    left = true;
    clearInterval(ticks);
    location.href = "/next";
  });
}, 200);
</script></body></html>
"""


class Runtime:
    def __init__(self):
        self.shown = 0
        self.changed = threading.Condition()
        runtime = self

        class Handler(FakeRuntime):
            identity = (INSTANCE_ID, "Dead ends")
            deployment_key = "k"
            routes = {
                "/": (200, PAGE, "text/html; charset=utf-8"),
                "/next": (200, PAGE, "text/html; charset=utf-8"),
                "/tick": (200, "ok", "text/plain"),
            }

            def send(self, status, body, content_type):
                # No kept-alive connection outlives the server: once it closes, nothing answers.
                self.close_connection = True
                super().send(status, body, content_type)

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", "0")))
                if self.path == "/shown":
                    with runtime.changed:
                        runtime.shown += 1
                        runtime.changed.notify_all()
                self.send(204, "", "text/plain")

        self.server = serve_loopback(Handler)
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"

    def wait_shown(self, count, seconds):
        with self.changed:
            return self.changed.wait_for(lambda: self.shown >= count, seconds)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Run:
    """One Player run against a fresh runtime; its standard error is kept for the checks."""

    def __init__(self, name, reload_after_ms):
        self.name = name
        self.runtime = Runtime()
        self.home = tempfile.mkdtemp(prefix="quinlet-dead-ends-e2e-")
        config_path = os.path.join(self.home, CONFIG)
        os.makedirs(os.path.dirname(config_path))
        with open(config_path, "w", encoding="utf-8") as f:
            json.dump({"schemaVersion": 3, "runtimeOrigin": self.runtime.origin,
                       "runtimeIdentity": {"instanceId": INSTANCE_ID, "name": "Dead ends"}, "language": "en",
                       "theme": "light", "ai": None}, f)
        env = dict(player_env(self.home), QUINLET_E2E_CRASH_RELOAD_SHOWN_FOR_MS=str(reload_after_ms))
        self.log_path = os.path.join(self.home, "player-stderr.txt")
        self.log = open(self.log_path, "w", encoding="utf-8")
        self.player = subprocess.Popen([PLAYER], env=env, stderr=self.log)

    def logged(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def logs(self, text, seconds=STEP_SECONDS):
        return bool(wait_for(lambda: text in self.logged(), seconds))

    def shown(self, count, seconds=PLAYER_START_SECONDS):
        return check(f"{self.name}: the runtime page is shown ({count})", self.runtime.wait_shown(count, seconds),
                     f"{self.runtime.shown} loads reported")

    def finished(self):
        """The Player itself has seen the page finish: it injected the assistant, whose launcher shows. (The
        page's own report can reach the runtime before the Player has even seen the page commit.)"""
        return check(f"{self.name}: the Player saw the page finish", shows(LAUNCHER, STEP_SECONDS), page_texts())

    def kill(self):
        killed = wait_for(lambda: kill_web_processes(self.player.pid), STEP_SECONDS)
        check(f"{self.name}: a web process of the player was killed", bool(killed), "none found")

    def error_view(self, message):
        check(f"{self.name}: the settings UI shows its error view", shows(ERROR_VIEW, STEP_SECONDS), page_texts())
        check(f"{self.name}: standard error says why", self.logs("quinlet-player: " + message), self.logged())

    def close(self):
        stop(self.player)
        self.log.close()
        self.runtime.close()
        shutil.rmtree(self.home, ignore_errors=True)


def crash_soon_after_showing():
    run = Run("killed at once", 600000)
    try:
        if run.shown(1) and run.finished():
            run.kill()
            run.error_view(f"VovorarUraz page stopped unexpectedly (crashed): {run.runtime.origin}/")
            check("killed at once: the termination is on standard error",
                  "quinlet-player: the web process of window main ended: crashed" in run.logged(), run.logged())
            check("killed at once: no reload", run.runtime.shown == 1, run.runtime.shown)
    finally:
        run.close()


def crash_after_a_while_then_again():
    run = Run("killed after a while", 1)
    try:
        if run.shown(1) and run.finished():
            run.kill()
            run.shown(2, STEP_SECONDS)
            check("killed after a while: the reload is on standard error",
                  run.logs("quinlet-player: reloading the VovorarUraz page after it stopped"), run.logged())
            run.kill()
            run.error_view(f"VovorarUraz page stopped unexpectedly (crashed): {run.runtime.origin}/")
            check("killed after a while: one reload only", run.runtime.shown == 2, run.runtime.shown)
    finally:
        run.close()


def runtime_gone_then_navigation():
    run = Run("runtime gone", 600000)
    try:
        if run.shown(1):
            run.runtime.close()  # the page's next tick fails and it follows its link
            run.error_view("VovorarUraz page could not be loaded: ")
            check("runtime gone: the engine's words are in the message",
                  "Connection refused" in run.logged(), run.logged())
    finally:
        stop(run.player)
        run.log.close()
        shutil.rmtree(run.home, ignore_errors=True)


def main():
    crash_soon_after_showing()
    crash_after_a_while_then_again()
    runtime_gone_then_navigation()
    sys.exit(summary())


if __name__ == "__main__":
    main()
