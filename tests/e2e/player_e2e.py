"""The real program in a real window (run under dbus-run-session and xvfb-run).

Checks: window "main" shows the settings page with the state that its command answered (read
through the accessibility tree); a second start hands over and ends with 0 while the first keeps
its one window and stores the origin; closing the window ends the program with 0; a start without
a configuration folder ends with 101. Against the demo VovorarUraz on loopback: --runtime-origin
connects, stores the identity and shows the runtime's page; a runtime whose identity changed sends
the window back to the settings UI with the identity-changed view; a page that never finishes
loading returns to the settings UI after the load watchdog (shrunk in the test build only).

Arguments: the player, the player's test build, the demo VovorarUraz script.
"""
import ctypes
import os
import re
import subprocess
import sys
import tempfile
import time

import json
import socket

PLAYER = sys.argv[1]
PLAYER_TEST_BUILD = sys.argv[2] if len(sys.argv) > 2 else None
DEMO_RUNTIME = sys.argv[3] if len(sys.argv) > 3 else None
CONFIG = os.path.join("config", "ai.halvo.quinlet.player", "player-config.v3.json")
RESULTS = {"passed": 0, "failed": 0}


def check(name, condition, detail=""):
    RESULTS["passed" if condition else "failed"] += 1
    print(("ok   " if condition else "FAIL ") + name + ("" if condition else ": " + str(detail)), flush=True)


def player_windows():
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    return [int(m.group(1), 16) for m in re.finditer(r"^\s+(0x[0-9a-f]+) \"Quinlet Player\":", tree, re.M)]


def wait_for(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.2)
    return predicate()


def page_texts():
    """Every name and text in the player's accessibility tree (the webview's DOM included)."""
    import pyatspi

    found = []

    def walk(node, depth):
        if node is None or depth > 80:
            return
        try:
            if node.name:
                found.append(node.name)
            try:
                text = node.queryText().getText(0, -1)
                if text.strip():
                    found.append(text)
            except NotImplementedError:
                pass
            for i in range(node.childCount):
                walk(node.getChildAtIndex(i), depth + 1)
        except Exception:  # a node that went away while we walked
            pass

    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and (app.name or "").startswith("quinlet-player"):
            walk(app, 0)
    return found


def close_window(window):
    """Asks the window to close, as a window manager's close button does (WM_DELETE_WINDOW)."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    display = x11.XOpenDisplay(None)
    event = Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def read_config(home):
    try:
        with open(os.path.join(home, CONFIG), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def fresh_env():
    home = tempfile.mkdtemp(prefix="quinlet-e2e-")
    return home, dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                      XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Demo:
    """The demo VovorarUraz on a loopback port, for the length of a with-block."""

    def __init__(self, port, *flags):
        self.port = port
        self.origin = f"http://127.0.0.1:{port}"
        self.process = subprocess.Popen(["/usr/bin/python3", DEMO_RUNTIME, "--port", str(port), *flags],
                                        stdout=subprocess.PIPE, text=True)
        self.process.stdout.readline()  # "PORT n" once it listens

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait()


class Player:
    """One run of the program; its window is closed (or the process killed) at the end."""

    def __init__(self, binary, env, *args):
        self.process = subprocess.Popen([binary, *args], env=env, stderr=subprocess.DEVNULL)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for window in player_windows():
            close_window(window)
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def shows(text, seconds=30):
    return bool(wait_for(lambda: text in page_texts(), seconds))


def runtime_scenarios():
    port = free_port()
    home, env = fresh_env()
    instance = "5b0d9a8e-3f1c-4e2a-9d7b-1c2e3f4a5b6c"
    with Demo(port, "--name", "E2E Demo Runtime", "--instance-id", instance) as demo:
        with Player(PLAYER, env, "--runtime-origin", demo.origin + "/"):
            check("connects and shows the runtime's page", shows("E2E Demo Runtime - Home"), page_texts())
            stored = read_config(home) or {}
            check("identity stored", stored.get("runtimeIdentity") == {"instanceId": instance,
                                                                        "name": "E2E Demo Runtime"}, stored)
            check("origin stored", stored.get("runtimeOrigin") == demo.origin, stored)

    # The same address now answers as another instance: back to the settings UI, identity kept.
    with Demo(port, "--name", "E2E Demo Runtime", "--instance-id", "99999999-8888-4777-8666-555555555555"):
        with Player(PLAYER, env):
            check("identity change shows the settings UI", shows("The connected device has changed"),
                  page_texts())
            check("runtime page not shown", "E2E Demo Runtime - Home" not in page_texts())
            stored = read_config(home) or {}
            check("stored identity kept", (stored.get("runtimeIdentity") or {}).get("instanceId") == instance, stored)

    home, env = fresh_env()
    env["QUINLET_E2E_PAGE_LOAD_WATCHDOG_MS"] = "3000"
    with Demo(free_port(), "--hang-pages") as demo:
        with Player(PLAYER_TEST_BUILD, env, "--runtime-origin", demo.origin):
            check("never-loading page returns to settings", shows("Operator screen unavailable", 45), page_texts())
            stored = read_config(home) or {}
            check("identity stored before the page hung", stored.get("runtimeIdentity") is not None, stored)


def main():
    home = tempfile.mkdtemp(prefix="quinlet-e2e-")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"))

    # No configuration folder: setup fails before any window.
    bare = {k: v for k, v in env.items() if k not in ("HOME", "XDG_CONFIG_HOME")}
    failed = subprocess.run([PLAYER], env=bare, capture_output=True, text=True, timeout=60)
    check("no configuration folder ends with 101", failed.returncode == 101, failed.returncode)
    check("setup failure text", failed.stderr.startswith(
        "Failed to setup app: error encountered during setup hook: "), failed.stderr)
    check("no window after a failed setup", not player_windows())

    first = subprocess.Popen([PLAYER], env=env, stderr=subprocess.PIPE, text=True)
    try:
        windows = wait_for(player_windows, 30)
        check("window titled Quinlet Player", len(windows) == 1, windows)
        if not windows:
            sys.exit(1)  # the check above recorded why
        # The welcome view shows only once load_player_state answered "settings" without an origin.
        heading = "This operator screen is not configured"
        texts = wait_for(lambda: (t := page_texts()) and heading in t and t, 30) or page_texts()
        check("settings page shows the answered state", heading in texts, texts)

        other_folder = tempfile.mkdtemp(prefix="quinlet-e2e-cwd-")
        second = subprocess.run([PLAYER, "--runtime-origin", "http://127.0.0.1:9"], env=env, cwd=other_folder,
                                capture_output=True, text=True, timeout=60)
        check("second start ends with 0", second.returncode == 0, second.returncode)
        time.sleep(1)
        check("first instance keeps running", first.poll() is None)
        check("still one window", len(player_windows()) == 1, player_windows())
        stored = read_config(home)
        check("second start stores its origin", stored and stored.get("runtimeOrigin") == "http://127.0.0.1:9", stored)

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
    print(f"{RESULTS['passed']} passed, {RESULTS['failed']} failed", flush=True)
    sys.exit(1 if RESULTS["failed"] else 0)


if __name__ == "__main__":
    main()
