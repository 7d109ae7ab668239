"""The real program in a real window (run under dbus-run-session and xvfb-run).

Checks: window "main" shows the settings page with the state that its command answered (read
through the accessibility tree); a second start hands over and ends with 0 while the first keeps
its one window; closing the window ends the program with 0; a start without a configuration
folder ends with 101.
"""
import ctypes
import os
import re
import subprocess
import sys
import tempfile
import time

PLAYER = sys.argv[1]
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
        if app is not None and app.name == "quinlet-player":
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
            return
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
        check("no configuration written", not os.path.exists(os.path.join(home, "config",
                                                                            "ai.halvo.quinlet.player",
                                                                            "player-config.v3.json")))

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
    print(f"{RESULTS['passed']} passed, {RESULTS['failed']} failed", flush=True)
    sys.exit(1 if RESULTS["failed"] else 0)


if __name__ == "__main__":
    main()
