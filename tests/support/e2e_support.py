"""Helpers shared by the end-to-end scripts that drive the real program.

A script puts this folder on sys.path from its own location, so it runs the same under ctest and
by hand.
"""
import ctypes
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.request import Request, urlopen

import native_crashes

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CONFIG = os.path.join("config", "ai.halvo.quinlet.player", "player-config.v3.json")
RESULTS = {"passed": 0, "failed": 0}
# How long a fresh Player may take to show its first page: on a busy machine it and the session
# services it starts can take minutes. Every wait returns as soon as its condition holds.
PLAYER_START_SECONDS = 300
# How long a page may take to answer one step of a suite (an input, a bridge call, a paint): a busy
# machine's web process can lag a minute behind.
STEP_SECONDS = 120


# A crash of the Player or of a web process prints where every thread was.
native_crashes.arm()


# ---- the session ----

INSIDE = "QUINLET_E2E_INSIDE"
WITH_DISPLAY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "with_display.py")


def run_in_private_session(script):
    """Runs `script` again, with the same arguments, under its own display and session bus.

    The display comes first and dbus-run-session inside it: the accessibility registry that the bus
    starts synthesises key and mouse events on the bus's display, so the bus must see DISPLAY. A
    private XDG_RUNTIME_DIR keeps the accessibility bus of a concurrent run elsewhere on the machine
    from ever being shared. Returns inside that run; outside, ends with the inner run's status.
    """
    if os.environ.get(INSIDE) == "1":
        return
    runtime_dir = tempfile.mkdtemp(prefix="quinlet-e2e-run-")
    os.chmod(runtime_dir, 0o700)
    try:
        inner = subprocess.run([WITH_DISPLAY, "dbus-run-session", "--",
                                "/usr/bin/python3", os.path.abspath(script), *sys.argv[1:]],
                               env=dict(os.environ, XDG_RUNTIME_DIR=runtime_dir, **{INSIDE: "1"}))
    finally:
        shutil.rmtree(runtime_dir, ignore_errors=True)
    sys.exit(inner.returncode)


# ---- results ----

# Called once, at the first failed check: a suite killed by its time limit still tells its story.
ON_FIRST_FAILURE = []
# Each check line says when it came, in seconds since the suite began: where a slow suite's time goes.
BEGAN = time.monotonic()


def check(name, condition, detail=""):
    RESULTS["passed" if condition else "failed"] += 1
    print(("ok   " if condition else "FAIL ") + f"{time.monotonic() - BEGAN:6.1f}s " + name
          + ("" if condition else ": " + str(detail)), flush=True)
    if not condition and RESULTS["failed"] == 1:
        for tell in ON_FIRST_FAILURE:
            tell()
    return condition


def summary():
    """Prints the closing tally; gives the exit status (1 as soon as one check failed)."""
    print(f"{RESULTS['passed']} passed, {RESULTS['failed']} failed", flush=True)
    return 1 if RESULTS["failed"] else 0


def wait_for(predicate, seconds=90):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.2)
    return predicate()


# ---- the program ----

def player_env(home):
    """The environment for a run whose configuration, data and cache all live under home. The suites
    run the test build, whose page-load watchdog and deployment-scope probe limit this stretches: on a
    busy machine a page may take longer than the product's 30 s to load or 10 s to answer the probe, and
    the settings view replacing it or a timed-out probe is not what they check."""
    watchdog = os.environ.get("QUINLET_E2E_PAGE_LOAD_WATCHDOG_MS", "300000")
    probe = os.environ.get("QUINLET_E2E_SCOPE_PROBE_MS", "120000")
    return dict(os.environ, QUINLET_E2E_PAGE_LOAD_WATCHDOG_MS=watchdog, QUINLET_E2E_SCOPE_PROBE_MS=probe, HOME=home,
                XDG_CONFIG_HOME=os.path.join(home, "config"),
                XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"))


def fresh_home(prefix):
    home = tempfile.mkdtemp(prefix=prefix)
    return home, player_env(home)


def read_config(home):
    try:
        with open(os.path.join(home, CONFIG), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def reap(process, seconds=20):
    """Waits for the process to end; one that hangs is killed."""
    try:
        process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def stop(process):
    process.terminate()
    reap(process)


def web_processes(player_pid):
    """The process ids of the Player's web content processes."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                children.setdefault(int(f.read().rsplit(")", 1)[1].split()[1]), []).append(int(entry))
        except (OSError, ValueError, IndexError):
            continue
    found, todo = [], [player_pid]
    while todo:
        for pid in children.get(todo.pop(), []):
            todo.append(pid)
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if b"WebKitWebProcess" in f.read():
                        found.append(pid)
            except OSError:
                continue
    return found


def kill_web_processes(player_pid):
    """SIGKILL to the Player's web content processes, as a crash would end them; answers their ids."""
    pids = web_processes(player_pid)
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    return pids


def player_windows():
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    return [int(m.group(1), 16) for m in re.finditer(r"^\s+(0x[0-9a-f]+) \"Quinlet Player\":", tree, re.M)]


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


def tell_player_output(log, process, lines):
    """Prints the last lines the Player wrote into log (a file open for writing) and, if it has
    ended, how; answers whether it has."""
    log.flush()
    with open(log.name, encoding="utf-8", errors="replace") as f:
        tail = f.readlines()[-lines:]
    print(f"---- the Player's output (last {len(tail)} lines) ----\n" + "".join(tail), flush=True)
    ended = process.poll() if process is not None else None
    if ended is not None:
        # A negative status is the signal that ended it: a crash or a kill leaves no line of its own.
        print(f"---- the Player has ended: status {ended}"
              + (f" (signal {signal.Signals(-ended).name})" if ended < 0 else "") + " ----", flush=True)
    return ended is not None


class PlayerRun:
    """The Player started with what it prints kept: the suite's first failed check while it runs shows
    the end of that output and how the Player ended, or where its threads are."""

    def __init__(self, command, env):
        self.log = tempfile.NamedTemporaryFile(prefix="quinlet-player-", suffix=".log")
        self.process = subprocess.Popen(command, env=env, stdout=self.log, stderr=subprocess.STDOUT)
        ON_FIRST_FAILURE.append(self.tell)

    def done(self):
        """No more to tell: the suite is ending the Player."""
        if self.tell in ON_FIRST_FAILURE:
            ON_FIRST_FAILURE.remove(self.tell)
        self.log.close()

    def tell(self):
        if tell_player_output(self.log, self.process, 60):
            return
        print(f"---- the Player's threads (web processes {web_processes(self.process.pid)}, windows "
              f"{len(player_windows())}, accessible apps {len(player_apps())}) ----\n"
              f"{native_crashes.live_threads(self.process.pid)}\n---- end ----", flush=True)


class Demo:
    """The demo VovorarUraz on a loopback port, for the length of a with-block."""

    def __init__(self, script, port=0, *flags):
        """port 0 lets the runtime bind a free port itself (no window for another process to take it)."""
        self.process = subprocess.Popen(["/usr/bin/python3", script, "--port", str(port), *flags],
                                        stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()  # "PORT n" once it listens
        if not line.startswith("PORT "):
            self.process.kill()
            self.process.wait()
            raise RuntimeError(f"the demo runtime did not start on port {port}")
        self.port = int(line.split()[1])
        self.origin = f"http://127.0.0.1:{self.port}"

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait()


# ---- the accessibility tree ----

_ATSPI_SET = False


def _atspi():
    import pyatspi  # imported late: only the scripts that read the tree run with its registry

    global _ATSPI_SET
    if not _ATSPI_SET:
        # A busy machine can keep the Player's main loop from answering a call for more than the library's
        # 0.8 s: that is a late answer, not an application gone.
        pyatspi.setTimeout(10000, 60000)
        _ATSPI_SET = True
    return pyatspi


def player_apps():
    desktop = _atspi().Registry.getDesktop(0)
    apps = []
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and (app.name or "").startswith("quinlet-player"):
            apps.append(app)
    return apps


def nodes():
    """Every node of the player's tree, the webview's DOM included; nodes that go away mid-walk are skipped."""
    found = []

    def walk(node, depth):
        if node is None or depth > 80:
            return
        try:
            found.append(node)
            for i in range(node.childCount):
                walk(node.getChildAtIndex(i), depth + 1)
        except Exception:
            pass

    for app in player_apps():
        walk(app, 0)
    return found


def text_of(node):
    try:
        return node.queryText().getText(0, -1)
    except Exception:
        return ""


def page_texts():
    """Every name and text in the player's tree."""
    found = []
    for node in nodes():
        try:
            if node.name:
                found.append(node.name)
        except Exception:
            continue
        text = text_of(node)
        if text.strip():
            found.append(text)
    return found


def shows(text, seconds=90):
    return bool(wait_for(lambda: text in page_texts(), seconds))


class Announcements:
    """The events a screen reader speaks a live region from, heard by a listener of its own for the length
    of a with-block. Objects reach the bus only once the tree has been read, as a screen reader reads it."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="quinlet-announcements-")
        self.path = os.path.join(self.folder, "events.jsonl")
        self.process = None

    def __enter__(self):
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)), "announcements.py"),
             self.path], stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "READY":
            raise RuntimeError("the accessibility event listener did not start")
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)

    def events(self):
        try:
            with open(self.path, encoding="utf-8") as events:
                return [json.loads(line) for line in events if line.endswith("\n")]
        except FileNotFoundError:
            return []

    def spoken(self):
        """What came into a live region: the text of each child added to it, or inserted into it."""
        said = []
        for event in self.events():
            source = event["source"] or {}
            if source.get("live") not in ("polite", "assertive"):
                continue
            if event["type"].startswith("object:children-changed:add") and event["child"]:
                said.append(event["child"]["text"] or event["child"]["name"])
            elif event["type"].startswith("object:text-changed:insert") and event["data"]:
                said.append(event["data"])
            elif event["type"].startswith("object:announcement") and event["data"]:
                said.append(event["data"])
        return said

    def said(self, text, seconds=STEP_SECONDS):
        """Whether text came into a live region while listening (waiting for it up to seconds)."""
        return bool(wait_for(lambda: any(text in spoken for spoken in self.spoken()), seconds))


# ---- loopback HTTP ----

class QuietHandler(BaseHTTPRequestHandler):
    """A keep-alive handler that logs nothing and never lets the webview cache an answer."""

    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def send(self, status, body, content_type):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(data)

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.send_header("Cache-Control", "no-store")
        self.end_headers()


RUNTIME_HOST_PATH = "/api/system/runtime-host"
DEPLOYMENT_PATH = "/api/deployment"


def runtime_identity(instance_id, name):
    """The body of the runtime's identity endpoint."""
    return json.dumps({"instanceId": instance_id, "name": name})


class FakeRuntime(QuietHandler):
    """A runtime on loopback. GET answers the identity endpoint from `identity` (instance id, name),
    the deployment endpoint from `deployment_key` when one is set, then `routes`: path ->
    (status, body, content type), or a function of the handler that gives them. Anything else is
    404. A suite overrides `route` for answers that depend on more than the path."""

    identity = None
    deployment_key = None
    routes = {}

    def do_GET(self):
        self.send(*self.route(self.path))

    def route(self, path):
        if path == RUNTIME_HOST_PATH and self.identity is not None:
            return 200, runtime_identity(*self.identity), "application/json"
        if path == DEPLOYMENT_PATH and self.deployment_key is not None:
            return 200, json.dumps({"deployment": {"currentKey": self.deployment_key}}), "application/json"
        found = self.routes.get(path)
        if found is None:
            return 404, "", "text/plain"
        return found(self) if callable(found) else found


def serve_loopback(handler):
    """A threading server on a free loopback port, already serving in the background."""
    server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


# ---- the fake model ----

class FakeModel:
    """tools/fake-model-endpoint (or the script given) on a loopback port, for the length of a
    with-block or until close."""

    def __init__(self, script=None):
        script = script or os.path.join(REPO, "tools", "fake-model-endpoint", "fake_model_endpoint.py")
        self.process = subprocess.Popen(["/usr/bin/python3", script, "--port", "0"], stdout=subprocess.PIPE, text=True)
        self.origin = f"http://127.0.0.1:{int(self.process.stdout.readline())}"

    def endpoint(self, path="/v1"):
        return self.origin + path

    def requests(self):
        with urlopen(self.origin + "/__requests", timeout=10) as answer:
            return json.load(answer)

    def posts(self):
        return [r for r in self.requests() if r.get("method") == "POST"]

    def store_scenario(self, name, scenario):
        urlopen(Request(self.origin + "/__scenarios/" + name, data=json.dumps(scenario).encode(), method="POST"),
                timeout=10).read()

    def reset(self):
        urlopen(Request(self.origin + "/__reset", data=b"", method="POST"), timeout=10).read()

    def close(self):
        self.process.terminate()
        self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# ---- PNG ----

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def colour_check(tolerance):
    """near(found, wanted[, tolerance]): each of the first three channels within the tolerance,
    this suite's own unless the call gives one."""
    default = tolerance

    def near(found, wanted, tolerance=default):
        return all(abs(a - b) <= tolerance for a, b in zip(found[:3], wanted))

    return near


def png_size(data):
    if data[:8] != PNG_SIGNATURE or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def png_pixels(data):
    """A tiny decoder for 8-bit, non-interlaced RGB/RGBA PNGs: (width, height, channels, rows)."""
    if data[:8] != PNG_SIGNATURE:
        raise ValueError("not a PNG")
    at, idat, header = 8, b"", None
    while at < len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        if zlib.crc32(kind + body) != int.from_bytes(data[at + 8 + length:at + 12 + length], "big"):
            raise ValueError(f"bad CRC in {kind!r}")
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        at += 12 + length
    width, height = int.from_bytes(header[0:4], "big"), int.from_bytes(header[4:8], "big")
    depth, colour, interlace = header[8], header[9], header[12]
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise ValueError(f"unsupported PNG: depth {depth}, colour type {colour}, interlace {interlace}")
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for x in range(stride):
            left = line[x - channels] if x >= channels else 0
            up = previous[x]
            corner = previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + left) & 255
            elif kind == 2:
                line[x] = (line[x] + up) & 255
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[x] = (line[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
            elif kind != 0:
                raise ValueError(f"bad filter {kind}")
        rows.append(bytes(line))
        previous = line
    return width, height, channels, rows


def pixel(decoded, x, y):
    width, height, channels, rows = decoded
    return tuple(rows[y][x * channels:(x + 1) * channels])
