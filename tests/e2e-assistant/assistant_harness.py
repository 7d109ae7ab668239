"""Real-Player harness for the in-page assistant (WebKitGTK through the real program).

Usage, from a suite file beside this one (run it under `xvfb-run -a -s "-screen 0 1280x800x24"`;
add tests/platform/credentials/with_keyring.sh in front only when the run stores an API key):

    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from assistant_harness import Harness, FakeModel, build_bundle, check, summary

    with FakeModel() as fake, Harness(PLAYER, model=fake.endpoint("/s/scenario=mine/v1")) as h:
        h.route("/pages/check", page_html)                 # the runtime's own pages ("/" leads to /pages/check)
        h.route("/probe.js", build_bundle("bundles/probe.ts"), "text/javascript")
        h.route("/pages/csp", html, headers={"Content-Security-Policy": "script-src 'self' blob:"})
        h.start(theme="dark", language="zh")               # stored settings, then the Player under xvfb
        report = h.wait("probe", 60)                       # a page posted JSON to /result/probe
        h.window_png("/tmp/shot.png"); h.click(1200, 760)  # window screenshot; a click at window coordinates
        h.press("Collapse")                                # a button by its name (Harness(..., accessible=True))
        h.navigate("/pages/other")                         # the next page via /__go (see HARNESS_JS)
    sys.exit(summary())

Runtime: by default an own loopback site (identity, /api/deployment with `deployment_key`, the
routes a test adds). `Harness(..., demo=True)` starts tools/demo-runtime/demo_runtime.py instead
(its app pages and manual; `h.route` is then not available). Either way `h.start()` returns once the
Player asked the runtime for its identity (a failed check after PLAYER_START_SECONDS). To add scripts to the demo app's
pages, keep the own site and put it in front: `with demo_runtime(key) as demo: h.proxy(demo.origin,
'<script src="/__harness.js"></script>')` (routes still win). `h.route_manual(version, archive)`
serves a manual built with `demo_manual.pack(files)`.
Pages get helpers from `<script src="/__harness.js"></script>`: `harness.report(name, value)`
(POST /result/<name>), `harness.capture()` (the Player's screenshot of the page, PNG base64),
`harness.until(predicate, ms)`; a page polls `/__next` and follows where `h.navigate` sends it.
Each run has its own HOME, XDG folders and XDG_RUNTIME_DIR (mode 700).
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from urllib.error import HTTPError
from urllib.request import Request, urlopen

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from e2e_support import (  # noqa: E402,F401  (re-exported for the suites)
    ON_FIRST_FAILURE, PLAYER_START_SECONDS, RESULTS, RUNTIME_HOST_PATH, STEP_SECONDS, CONFIG, Demo, FakeModel,
    QuietHandler, check, colour_check, kill_web_processes, nodes, player_env, player_windows, png_pixels, pixel,
    png_size, reap, runtime_identity, serve_loopback, stop, summary, tell_player_output, wait_for, web_processes)

sys.path.insert(0, os.path.join(ROOT, "tools", "demo-runtime"))
import demo_manual  # noqa: E402,F401  (re-exported for the suites)

INSTANCE_ID = "7a1c2e3d-4b5f-4a6e-9c8d-0e1f2a3b4c5d"
RUNTIME_NAME = "Assistant check"
MODEL_ID = "fake-assistant-model"
KEY_ATTRIBUTES = ["xdg:schema", "ai.halvo.quinlet.player.Credential", "service", "ai.halvo.quinlet.player",
                  "account", "player.openai-api-key.v1"]

HARNESS_JS = r"""
window.harness = (() => {
  const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
  async function report(name, value) {
    await fetch("/result/" + name, { method: "POST", body: JSON.stringify(value) });
  }
  async function until(predicate, ms) {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      const value = await predicate();
      if (value) return value;
      await sleep(50);
    }
    return predicate();
  }
  async function capture() {
    const answer = await window.quinletPlayer.call("quinletPlayerCapture");
    return answer.data;
  }
  // The page's errors (the assistant's own among them) go to the site's log, for a failed run's story.
  const tellSite = (kind, parts) => {
    const text = parts.map((p) => (p instanceof Error ? p.stack || String(p) : String(p))).join(" ");
    fetch("/__console", { method: "POST", body: kind + ": " + text.slice(0, 2000) }).catch(() => {});
  };
  for (const kind of ["error", "warn"]) {
    const original = console[kind].bind(console);
    console[kind] = (...parts) => { tellSite(kind, parts); original(...parts); };
  }
  window.addEventListener("error", (event) => tellSite("uncaught", [event.error ?? event.message]));
  window.addEventListener("unhandledrejection", (event) => tellSite("unhandled", [event.reason]));
  // The test steers the page: a new path or a script to run.
  (async () => {
    for (;;) {
      try {
        const next = await (await fetch("/__next")).json();
        if (next.go) { location.href = next.go; return; }
      } catch (e) {}
      await sleep(150);
    }
  })();
  return { report, until, capture, sleep };
})();
"""

# In a page's own script, before the assistant is evaluated: keeps the assistant's closed shadow root
# in `root` (pages put it where "@HOOK@" stands).
SHADOW_ROOT_HOOK = """  const attach = Element.prototype.attachShadow;
  let root = null;
  Element.prototype.attachShadow = function (init) {
    const made = attach.call(this, init);
    if (this.hasAttribute("data-player-ai")) root = made;
    return made;
  };
"""

ROOT_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Assistant check</title></head>
<body><script>location.replace("/pages/check");</script></body></html>"""


def build_bundle(entry, out_dir=None, parts=None):
    """Builds a test entry (a .ts file beside the suites, or an absolute path) into one classic script the
    way the assistant is built, with further lazy parts {name: file}; answers the script's text."""
    def here(p):
        return p if os.path.isabs(p) else os.path.join(HERE, p)

    entry = here(entry)
    out_dir = out_dir or tempfile.mkdtemp(prefix="quinlet-assistant-bundle-")
    out = os.path.join(out_dir, os.path.basename(entry).rsplit(".", 1)[0] + ".js")
    extra = []
    for name, file in (parts or {}).items():
        extra += ["--assistant-part", f"{name}={here(file)}"]
    subprocess.run(["node", os.path.join(ROOT, "web", "scripts", "build.mjs"), "--assistant-entry", entry,
                    "--assistant-out", out, *extra], cwd=os.path.join(ROOT, "web"), check=True,
                   stdout=subprocess.DEVNULL)
    with open(out, encoding="utf-8") as f:
        return f.read()


def run_bundle(name):
    """A test bundle of the browser suites by name (web/test/run-bundles.mjs): the run's copy when ctest
    built them (QUINLET_TEST_BUNDLES), else built now. Answers the script's text."""
    def read(folder):
        with open(os.path.join(folder, name + ".js"), encoding="utf-8") as f:
            return f.read()

    if os.environ.get("QUINLET_TEST_BUNDLES"):
        return read(os.environ["QUINLET_TEST_BUNDLES"])
    with tempfile.TemporaryDirectory(prefix="quinlet-assistant-bundles-") as folder:
        subprocess.run(["node", os.path.join(ROOT, "web", "test", "run-bundles.mjs"), folder, name],
                       cwd=os.path.join(ROOT, "web"), check=True, stdout=subprocess.DEVNULL)
        return read(folder)


def manual_headers(version, archive, key):
    """The headers a runtime sends with its manual archive, or with a 304 for it."""
    return {"etag": f'"{version}"', "x-manual-sha256": hashlib.sha256(archive).hexdigest(),
            "x-quinlet-current-key": key}


def _over_web_processes(player_pid, name, parse):
    """The sum of parse(text of /proc/<pid>/<name>) over the Player's web content processes."""
    total = 0
    for pid in web_processes(player_pid):
        try:
            with open(f"/proc/{pid}/{name}") as f:
                total += parse(f.read())
        except (OSError, ValueError, IndexError, StopIteration):
            continue  # the process is gone
    return total


def web_process_rss(player_pid):
    """KiB of resident memory of the Player's web content processes, together."""
    return _over_web_processes(player_pid, "status", lambda text: next(
        int(line.split()[1]) for line in text.splitlines() if line.startswith("VmRSS:")))


def web_process_cpu_ms(player_pid):
    """Milliseconds of processor time (user and system) the Player's web content processes used so far."""
    ticks = _over_web_processes(player_pid, "stat", lambda text: sum(
        int(v) for v in text.rsplit(")", 1)[1].split()[11:13]))
    return ticks * 1000 / os.sysconf("SC_CLK_TCK")


def demo_runtime(deployment_key):
    """tools/demo-runtime on a loopback port with this deployment key, for the length of a with-block."""
    return Demo(os.path.join(ROOT, "tools", "demo-runtime", "demo_runtime.py"), 0, "--deployment-key", deployment_key)


def named(name, roles=None):
    """Nodes of the Player's accessibility tree of that name (and one of those roles), as it shows them now."""
    found = []
    for node in nodes():
        try:
            if node.name == name and (roles is None or node.getRoleName() in roles):
                found.append(node)
        except Exception:
            continue
    return found


def centre(node):
    """A node's centre in window coordinates."""
    import pyatspi  # only inside the session bus (run_in_private_session)

    box = node.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
    return box.x + box.width // 2, box.y + box.height // 2


class Harness:
    """`accessible=True`: the Player runs with its accessibility bridge on the session's bus, so that
    `press` finds buttons by name; the suite then runs under run_in_private_session."""

    def __init__(self, player, model=None, api="openai-completions", deployment_key="a1-deployment-key",
                 demo=False, api_key=None, model_input=("text", "image"), accessible=False):
        self.player_path = player
        self.accessible = accessible
        self.model = model
        self.api = api
        self.api_key = api_key
        self.model_input = list(model_input)
        self.deployment_key = deployment_key
        self.deployment_status = 200
        self.routes = {}
        self.results = {}
        self.arrived = threading.Condition()
        self.next_step = None
        self.player = None
        self.demo = None
        self.upstream = None
        self.inject = b""
        self.page_headers = {}  # added to every forwarded HTML page (a policy, say)
        self.home = tempfile.mkdtemp(prefix="quinlet-assistant-e2e-")
        self.began = time.monotonic()
        self.served = []  # what the site answered, for a failed run's story
        self.player_up = threading.Event()  # the Player asked for the runtime's identity
        # What the Player and WebKit print: shown when a check failed, for a run seen only in CI.
        self.player_log = tempfile.NamedTemporaryFile(prefix="quinlet-assistant-player-", suffix=".log", delete=False)
        self.told = False
        self.first_report = False
        ON_FIRST_FAILURE.append(self.tell)
        self.runtime_dir = tempfile.mkdtemp(prefix="quinlet-assistant-run-")
        os.chmod(self.runtime_dir, 0o700)
        if demo:
            self._start_demo()
        else:
            self._start_site()

    # ---- the runtime ----

    def _start_site(self):
        harness = self

        class Handler(QuietHandler):
            def log_request(self, code="-", size="-"):
                if not self.path.startswith(("/__next", "/__console")):
                    harness.served.append(f"{time.monotonic() - harness.began:7.1f}s {self.command} {self.path} {code}")
                if self.path == "/api/system/runtime-host":
                    harness.player_up.set()

            def do_GET(self):
                if harness.site_gone:
                    self.close_connection = True
                    return
                path = self.path.split("?", 1)[0]
                if path == "/__next":
                    with harness.arrived:
                        step, harness.next_step = harness.next_step, None
                    return self.send(200, json.dumps(step or {}), "application/json")
                route = harness.routes.get(path)
                if route is None and harness.upstream is not None:
                    return harness._forward(self, b"")
                if route is None:
                    return self.send(404, "not found", "text/plain")
                status, body, content_type, headers = route() if callable(route) else route
                data = body.encode("utf-8") if isinstance(body, str) else body
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Cache-Control", "no-store")
                for name, value in headers.items():
                    self.send_header(name, value)
                self.end_headers()
                self.wfile.write(data)

            def do_POST(self):
                if harness.site_gone:
                    self.close_connection = True
                    return
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                if self.path == "/__console":
                    harness.served.append(f"{time.monotonic() - harness.began:7.1f}s page "
                                          + body.decode("utf-8", "replace"))
                    return self.send(204, "", "text/plain")
                if not self.path.startswith("/result/"):
                    if harness.upstream is not None:
                        return harness._forward(self, body)
                    return self.send(404, "", "text/plain")
                try:
                    value = json.loads(body)
                except ValueError:
                    value = {"unparsed": body.decode("utf-8", "replace")}
                with harness.arrived:
                    harness.results.setdefault(self.path[len("/result/"):], value)
                    harness.arrived.notify_all()
                self.send(204, "", "text/plain")

        self.site_gone = False
        self.server = serve_loopback(Handler)
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.route(RUNTIME_HOST_PATH, runtime_identity(INSTANCE_ID, RUNTIME_NAME),
                   "application/json")
        self.routes["/api/deployment"] = lambda: (
            self.deployment_status, json.dumps({"deployment": {"currentKey": self.deployment_key}}),
            "application/json", {})
        self.route("/", ROOT_PAGE)
        self.route("/__harness.js", HARNESS_JS, "text/javascript")

    def _start_demo(self):
        self.demo = demo_runtime(self.deployment_key)
        self.server = None
        self.origin = self.demo.origin

    def _identity_requests(self):
        """How many times the demo runtime was asked for its identity."""
        with urlopen(self.origin + "/__identity-requests", timeout=10) as answer:
            return json.load(answer)

    def proxy(self, upstream, inject=""):
        """From now on the site forwards what it has no route for to upstream (the demo runtime, say),
        with `inject` added before </body> of every HTML page and `page_headers` to its head; the
        upstream's own root, identity and deployment answer replace the site's."""
        for path in ("/", "/api/system/runtime-host", "/api/deployment"):
            self.routes.pop(path, None)
        self.upstream, self.inject = upstream, inject.encode()

    def _forward(self, handler, body):
        headers = {"Content-Type": handler.headers.get("Content-Type", "application/octet-stream")} if body else {}
        request = Request(self.upstream + handler.path, data=body if handler.command == "POST" else None,
                          method=handler.command, headers=headers)
        try:
            answer = urlopen(request, timeout=30)
        except HTTPError as error:
            answer = error
        data = answer.read()
        content_type = answer.headers.get("Content-Type", "application/octet-stream")
        html = content_type.startswith("text/html")
        if html:
            data = data.replace(b"</body>", self.inject + b"</body>")
        handler.send_response(answer.status)
        for name, value in answer.headers.items():
            if name.lower() not in ("content-length", "cache-control", "transfer-encoding", "connection", "date",
                                    "server"):
                handler.send_header(name, value)
        for name, value in (self.page_headers.items() if html else ()):
            handler.send_header(name, value)
        handler.send_header("Content-Length", str(len(data)))
        handler.send_header("Cache-Control", "no-store")
        try:
            handler.end_headers()
            handler.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            handler.close_connection = True  # the page went on before the answer came

    def stop_site(self):
        """The runtime goes away: new connections are refused and kept-alive ones closed unanswered."""
        self.site_gone = True
        self.server.shutdown()
        self.server.server_close()
        self.server = None

    def route(self, path, body, content_type="text/html; charset=utf-8", status=200, headers=None):
        if self.server is None:
            raise RuntimeError("routes need the harness's own site (demo=False)")
        self.routes[path] = (status, body, content_type, dict(headers or {}))

    def route_manual(self, version, archive, status=200):
        """The runtime's manual: this archive (a 304 without a body when status is 304) with its headers."""
        self.route(demo_manual.MANUAL_PATH, archive if status == 200 else b"", "application/zstd", status=status,
                   headers=manual_headers(version, archive, self.deployment_key))

    def navigate(self, path):
        """The page that polls /__next goes to path."""
        with self.arrived:
            self.next_step = {"go": path}

    def wait(self, name, seconds=STEP_SECONDS):
        # The first report after a start comes only once the first page has loaded in a fresh web
        # process, which a busy machine can stretch to minutes.
        limit = max(seconds, PLAYER_START_SECONDS) if self.first_report else seconds
        self.first_report = False
        with self.arrived:
            self.arrived.wait_for(lambda: name in self.results, limit)
            return self.results.get(name)

    def forget(self, *names):
        with self.arrived:
            for name in names:
                self.results.pop(name, None)

    # ---- the Player ----

    def env(self):
        if self.accessible:
            # The session's own runtime folder, where its accessibility bus is.
            env = dict(player_env(self.home), XDG_RUNTIME_DIR=os.environ["XDG_RUNTIME_DIR"])
            env.pop("NO_AT_BRIDGE", None)
            return env
        # A suite that reads no accessibility tree starts no accessibility bus.
        return dict(player_env(self.home), XDG_RUNTIME_DIR=self.runtime_dir, NO_AT_BRIDGE="1")

    def write_config(self, theme="light", language="en", ai_enabled=True):
        path = os.path.join(self.home, CONFIG)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        ai = None
        if self.model is not None:
            ai = {"enabled": ai_enabled, "provider": "custom", "endpoint": self.model, "api": self.api,
                  "model": {"id": MODEL_ID, "reasoning": False, "input": self.model_input,
                            "contextWindow": 64000, "maxTokens": 4096}}
        config = {"schemaVersion": 3, "runtimeOrigin": self.origin, "runtimeIdentity": None, "language": language,
                  "theme": theme, "ai": ai}
        with open(path, "w", encoding="utf-8") as f:
            json.dump(config, f)

    def start(self, theme="light", language="en", ai_enabled=True):
        self.write_config(theme, language, ai_enabled)
        if self.api_key is not None:
            subprocess.run(["secret-tool", "store", "--label=assistant-e2e", *KEY_ATTRIBUTES], input=self.api_key,
                           text=True, check=True)
        self.player_up.clear()
        asked_before = self._identity_requests() if self.demo is not None else 0
        self.first_report = True
        self.player = subprocess.Popen([self.player_path], env=self.env(), stdout=self.player_log,
                                       stderr=self.player_log)
        # A busy machine can keep a fresh Player (and the session services it starts) for minutes before
        # its first request; the suites' own limits count from there.
        if self.demo is not None:
            asked = wait_for(lambda: self._identity_requests() > asked_before, PLAYER_START_SECONDS)
        else:
            asked = self.player_up.wait(PLAYER_START_SECONDS)
        if not asked:
            check("the Player started and asked for the runtime's identity", False,
                  f"nothing within {PLAYER_START_SECONDS} s")
        return self

    def restart(self, **settings):
        self.stop_player()
        self.forget(*list(self.results))
        return self.start(**settings)

    def tell(self):
        """What the Player printed, its processes and what the site answered, for a failed run."""
        if self.told:
            return
        self.told = True
        tell_player_output(self.player_log, self.player, 80)
        processes = subprocess.run(["ps", "-e", "-o", "pid,ppid,stat,etime,time,rss,args"], capture_output=True,
                                   text=True).stdout.splitlines()
        player = str(self.player.pid) if self.player else "-"
        print("---- the Player's processes ----\n" + "\n".join(
            line[:200] for line in processes[1:] if player in line.split()[:2]), flush=True)
        print(f"---- what the site answered (last 60, {time.monotonic() - self.began:.1f}s now) ----\n"
              + "\n".join(self.served[-60:]), flush=True)

    def stop_player(self):
        if self.player is not None:
            stop(self.player)
            self.player = None

    def window(self, seconds=30):
        return wait_for(lambda: (player_windows() or [None])[0], seconds)

    def window_png(self, path=None):
        """The Player's window as PNG bytes (written to path as well when given)."""
        window = self.window()
        data = subprocess.run(["import", "-silent", "-window", hex(window), "PNG24:-"], capture_output=True,
                              check=True).stdout
        if path:
            with open(path, "wb") as f:
                f.write(data)
        return data

    def pointer_away(self):
        """The pointer to the window's top left corner, away from the panel, so that no tooltip covers it."""
        subprocess.run(["xdotool", "mousemove", "--window", str(self.window()), "5", "5"], check=False)

    def window_crop(self, x, y, width, height):
        """A part of the window as PNG bytes: small parts decode quickly."""
        return subprocess.run(["import", "-silent", "-window", hex(self.window()), "-crop",
                               f"{width}x{height}+{x}+{y}", "+repage", "PNG24:-"], capture_output=True,
                              check=True).stdout

    def window_colour(self, x, y):
        """The colour of one window pixel, with the pointer away."""
        self.pointer_away()
        return pixel(png_pixels(self.window_crop(x, y, 1, 1)), 0, 0)

    def click(self, x, y):
        """A left click at window coordinates (the webview fills the window)."""
        window = self.window()
        subprocess.run(["xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "1"], check=True)

    def press(self, name, seconds=STEP_SECONDS):
        """A real click on the button of that accessible name, where the accessibility tree says it is (a
        Harness made with accessible=True); False when none shows within the limit."""
        buttons = wait_for(lambda: named(name, ("push button", "toggle button")), seconds)
        if not buttons:
            return False
        self.click(*centre(buttons[0]))
        return True

    def key(self, *keys):
        window = self.window()
        subprocess.run(["xdotool", "key", "--window", str(window), *keys], check=True)

    # ---- the end ----

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        # Told before the stop, so that a Player that ended on its own shows how.
        if exc[0] is not None:
            self.tell()
        self.stop_player()
        ON_FIRST_FAILURE.remove(self.tell)
        self.player_log.close()
        os.unlink(self.player_log.name)
        if self.server is not None:
            self.server.shutdown()
            self.server.server_close()
        if self.demo is not None:
            stop(self.demo.process)
        shutil.rmtree(self.home, ignore_errors=True)
        shutil.rmtree(self.runtime_dir, ignore_errors=True)
