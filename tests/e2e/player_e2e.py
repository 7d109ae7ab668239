"""The real program in a real window, under its own display and session bus.

Checks: window "main" shows the settings page with the state that its command answered (read
through the accessibility tree); a second start hands over and ends with 0 while the first keeps
its one window and stores the origin; closing the window ends the program with 0; a start without
a configuration folder ends with 101. Against the demo VovorarUraz on loopback: --runtime-origin
connects, stores the identity and shows the runtime's page; a runtime whose identity changed sends
the window back to the settings UI with the identity-changed view; a page that never finishes
loading returns to the settings UI after the load watchdog (shrunk in the test build only).

Arguments: the player, the player's test build, the demo VovorarUraz script.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e_support import (  # noqa: E402
    CONFIG, PLAYER_START_SECONDS, Demo, PlayerRun, check, close_window, fresh_home, page_texts, player_windows,
    read_config, reap, run_in_private_session, shows, summary, wait_for)

run_in_private_session(__file__)

PLAYER = sys.argv[1]
PLAYER_TEST_BUILD = sys.argv[2] if len(sys.argv) > 2 else None
DEMO_RUNTIME = sys.argv[3] if len(sys.argv) > 3 else None


class Player:
    """One run of the program; its window is closed (or the process killed) at the end."""

    def __init__(self, binary, env, *args):
        self.run = PlayerRun([binary, *args], env)
        self.process = self.run.process

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.run.done()
        for window in player_windows():
            close_window(window)
        reap(self.process)


def runtime_scenarios():
    home, env = fresh_home("quinlet-e2e-")
    instance = "5b0d9a8e-3f1c-4e2a-9d7b-1c2e3f4a5b6c"
    with Demo(DEMO_RUNTIME, 0, "--name", "E2E Demo Runtime", "--instance-id", instance) as demo:
        with Player(PLAYER, env, "--runtime-origin", demo.origin + "/"):
            check("connects and shows the runtime's page", shows("E2E Demo Runtime - Home", PLAYER_START_SECONDS), page_texts())
            stored = read_config(home) or {}
            check("identity stored", stored.get("runtimeIdentity") == {"instanceId": instance,
                                                                        "name": "E2E Demo Runtime"}, stored)
            check("origin stored", stored.get("runtimeOrigin") == demo.origin, stored)
            port = demo.port

    # The same address now answers as another instance: back to the settings UI, identity kept.
    with Demo(DEMO_RUNTIME, port, "--name", "E2E Demo Runtime",
              "--instance-id", "99999999-8888-4777-8666-555555555555"):
        with Player(PLAYER, env):
            check("identity change shows the settings UI", shows("The connected device has changed", PLAYER_START_SECONDS),
                  page_texts())
            check("runtime page not shown", "E2E Demo Runtime - Home" not in page_texts())
            stored = read_config(home) or {}
            check("stored identity kept", (stored.get("runtimeIdentity") or {}).get("instanceId") == instance, stored)

    home, env = fresh_home("quinlet-e2e-")
    env["QUINLET_E2E_PAGE_LOAD_WATCHDOG_MS"] = "3000"
    with Demo(DEMO_RUNTIME, 0, "--hang-pages") as demo:
        with Player(PLAYER_TEST_BUILD, env, "--runtime-origin", demo.origin):
            check("never-loading page returns to settings", shows("Operator screen unavailable", PLAYER_START_SECONDS), page_texts())
            stored = read_config(home) or {}
            check("identity stored before the page hung", stored.get("runtimeIdentity") is not None, stored)


def main():
    home, env = fresh_home("quinlet-e2e-")

    # No configuration folder: setup fails before any window.
    bare = {k: v for k, v in env.items() if k not in ("HOME", "XDG_CONFIG_HOME")}
    failed = subprocess.run([PLAYER], env=bare, capture_output=True, text=True, timeout=60)
    check("no configuration folder ends with 101", failed.returncode == 101, failed.returncode)
    check("setup failure text", failed.stderr.startswith(
        "Failed to setup app: error encountered during setup hook: "), failed.stderr)
    check("no window after a failed setup", not player_windows())

    # Left by saves that a crash cut short: only our own regular temporary files go at start-up.
    folder = os.path.dirname(os.path.join(home, CONFIG))
    os.makedirs(folder)
    outside = os.path.join(home, "outside.txt")
    with open(outside, "w") as f:
        f.write("not ours")
    stale = [".player-config.v3.json.Ab3xY9", ".player-config.v3.json.000000"]
    kept = [".player-config.v3.json.Ab3xY", ".player-config.v3.json.Ab3xY9z", ".player-config.v3.json.Ab-xY9",
            ".other.json.Ab3xY9", "player-config.v3.json.Ab3xY9"]
    for name in stale + kept:
        with open(os.path.join(folder, name), "w") as f:
            f.write("{}")
    os.symlink(outside, os.path.join(folder, ".player-config.v3.json.Lnk001"))
    kept.append(".player-config.v3.json.Lnk001")

    first = subprocess.Popen([PLAYER], env=env, stderr=subprocess.PIPE, text=True)
    try:
        windows = wait_for(player_windows)
        check("window titled Quinlet Player", len(windows) == 1, windows)
        if not windows:
            sys.exit(summary())  # the check above recorded why, so this is 1
        # The welcome view shows only once load_player_state answered "settings" without an origin.
        heading = "This operator screen is not configured"
        texts = wait_for(lambda: (t := page_texts()) and heading in t and t) or page_texts()
        check("settings page shows the answered state", heading in texts, texts)
        left = sorted(os.listdir(folder))
        check("stale temporary copies removed at start-up, nothing else", left == sorted(kept), left)
        with open(outside) as f:
            check("a linked file is left alone", f.read() == "not ours")

        other_folder = tempfile.mkdtemp(prefix="quinlet-e2e-cwd-")
        second = subprocess.run([PLAYER, "--runtime-origin", "http://127.0.0.1:9"], env=env, cwd=other_folder,
                                capture_output=True, text=True, timeout=60)
        check("second start ends with 0", second.returncode == 0, second.returncode)
        # The first instance stores the handed-over origin; once it has, the hand-over is complete.
        stored = wait_for(lambda: (c := read_config(home)) and c.get("runtimeOrigin") == "http://127.0.0.1:9" and c)
        check("second start stores its origin", stored, read_config(home))
        check("first instance keeps running", first.poll() is None)
        check("still one window", len(player_windows()) == 1, player_windows())

        close_window(windows[0])
        try:
            status = first.wait(timeout=30)
        except subprocess.TimeoutExpired:
            status = None
        check("closing the window ends the program with 0", status == 0, status)
    finally:
        if first.poll() is None:
            first.kill()
            first.wait()
    if PLAYER_TEST_BUILD and DEMO_RUNTIME:
        runtime_scenarios()
    sys.exit(summary())


if __name__ == "__main__":
    main()
