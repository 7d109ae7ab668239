"""The window's gate at its edges and the user's disk (real program, WebKitGTK).

One Player walks a runtime page through: a runtime URL with a user name and password loads; a page
alternating between its own blob: document and its origin leaves the compiled rules file as it was;
a cross-site frame's attachment is refused, and so is its download link to the runtime; the page's own
attachment asks the user where to save, writes nothing when the user cancels and the file when the user
saves; downloads the page starts while the dialog is open are refused. A second Player, whose rules folder has a file standing
where it goes, shows no runtime page and says why. A third, with a short load watchdog, names the load
the page started and that never finished, not the page it left.

The script starts its own display and session bus. Arguments: the player.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e_support import run_in_private_session  # noqa: E402

run_in_private_session(__file__)

from e2e_support import (  # noqa: E402
    CONFIG, PLAYER_START_SECONDS, STEP_SECONDS, QuietHandler, check, nodes, player_env, serve_loopback, stop,
    summary, wait_for)

PLAYER = sys.argv[1]
INSTANCE_ID = "5b7e2c90-4d1a-4f63-8e2b-9a0c1d3f6e48"
IDENTIFIER = "ai.halvo.quinlet.player"
DIALOG = "Save the page's file"
EXPORT = "time,event\n10:00,started\n"

# Each page tells the runtime it is shown, then runs its case; whenTold waits for the test.
PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Gate</title></head><body><p>gate page</p><script>
function whenTold(step, then) {
  const poll = setInterval(() => fetch(location.origin + "/proceed?step=" + step).then((r) => r.text()).then((t) => {
    if (t !== "yes") return;
    clearInterval(poll);
    then();
  }), 100);
}
// location.origin: a fetch refuses a URL with a user name and password in it.
addEventListener("load", () => fetch(location.origin + "/shown?path=" + encodeURIComponent(location.pathname), { method: "POST" })
  .then(() => { @GO@ }));
</script></body></html>"""

CASES = {
    "/": "whenTold('plain', () => { location.href = '@CREDENTIALS@/plain'; });",
    "/plain": "whenTold('blob', () => { location.href = '/blob?n=0'; });",
    # Its own blob: document, which goes back to the origin; 40 times over.
    "/blob": """
const n = Number(new URLSearchParams(location.search).get("n"));
if (n >= 40) {
  fetch("/looped", { method: "POST" }).then(() => whenTold("frame", () => { location.href = "/frame-download"; }));
}
else {
  const back = `<script>location.href = ${JSON.stringify(location.origin + "/blob?n=" + (n + 1))};<\\/script>`;
  location.href = URL.createObjectURL(new Blob([back], { type: "text/html" }));
}""",
    "/frame-download": """
const frame = document.createElement("iframe");
frame.src = "@SITE@/dropped.html";
document.body.append(frame);
whenTold("export", () => { location.href = "/export"; });
whenTold("export-again", () => { location.href = "/export"; });
// A cross-site frame whose link would save a file of the runtime.
whenTold("frame-link", () => {
  const linking = document.createElement("iframe");
  linking.src = "@SITE@/link.html";
  document.body.append(linking);
});
// Downloads while one is being asked about: one dialog.
whenTold("burst", () => { location.href = "/export?name=burst.csv"; });
whenTold("burst-more", () => {
  let n = 0;
  const more = setInterval(() => { location.href = "/export?name=more.csv&n=" + n; if (++n === 5) clearInterval(more); }, 200);
});""",
    "/slow-start": "location.href = '/slow?x=1';",
}
WATCHDOG_MS = 15000


class Servers:
    def __init__(self):
        self.events = []
        self.requests = []
        self.told = set()
        self.home = "/"  # the case the runtime's root page runs
        self.release = threading.Event()  # a load of /slow answers only once this is set
        self.changed = threading.Condition()
        servers = self

        class Foreign(QuietHandler):
            def do_GET(self):
                servers.record(f"foreign {self.path}")
                if self.path == "/link.html":
                    link = f'<a href="{servers.origin}/export?name=framed.csv" download>save</a>'
                    return self.send(200, link + "<script>document.querySelector('a').click();</script>",
                                     "text/html; charset=utf-8")
                body = b"<p>foreign dropped</p>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Disposition", 'attachment; filename="foreign-dropped.html"')
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        class Runtime(QuietHandler):
            def do_GET(self):
                path = urllib.parse.urlsplit(self.path).path
                servers.record(f"GET {path}")
                if path == "/api/system/runtime-host":
                    return self.send(200, json.dumps({"instanceId": INSTANCE_ID, "name": "Gate"}), "application/json")
                if path == "/api/deployment":
                    return self.send(200, json.dumps({"deployment": {"currentKey": "k"}}), "application/json")
                if path == "/proceed":
                    step = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)["step"][0]
                    return self.send(200, "yes" if step in servers.told else "no", "text/plain")
                if path == "/slow":
                    servers.release.wait(PLAYER_START_SECONDS + STEP_SECONDS)
                    return None  # the Player is gone: nothing to answer
                if path == "/export":
                    name = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query).get("name", ["events.csv"])[0]
                    servers.record(f"export {name}")
                    body = EXPORT.encode()
                    self.send_response(200)
                    self.send_header("Content-Type", "text/csv")
                    self.send_header("Content-Disposition", f'attachment; filename="{name}"')
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    return self.wfile.write(body)
                script = CASES.get(servers.home if path == "/" else path, "").replace("@SITE@", servers.site)
                script = script.replace("@CREDENTIALS@", servers.origin.replace("http://", "http://u:p@"))
                return self.send(200, PAGE.replace("@GO@", script), "text/html; charset=utf-8")

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", "0")))
                servers.record(urllib.parse.unquote(self.path))
                self.send(204, "", "text/plain")

        self.runtime = serve_loopback(Runtime)
        self.origin = f"http://127.0.0.1:{self.runtime.server_address[1]}"
        self.foreign = serve_loopback(Foreign)
        self.site = f"http://localhost:{self.foreign.server_address[1]}"

    def record(self, event):
        with self.changed:
            self.events.append(event)
            self.changed.notify_all()

    def wait(self, event, seconds=STEP_SECONDS):
        with self.changed:
            return self.changed.wait_for(lambda: event in self.events, seconds)

    def tell(self, step):
        self.told.add(step)


class Player:
    def __init__(self, servers, **env):
        self.home = tempfile.mkdtemp(prefix="quinlet-window-gate-e2e-")
        config_path = os.path.join(self.home, CONFIG)
        os.makedirs(os.path.dirname(config_path))
        with open(config_path, "w", encoding="utf-8") as f:
            json.dump({"schemaVersion": 3, "runtimeOrigin": servers.origin,
                       "runtimeIdentity": {"instanceId": INSTANCE_ID, "name": "Gate"}, "language": "en",
                       "theme": "light", "ai": None}, f)
        self.env = dict(player_env(self.home), **env)
        self.log_path = os.path.join(self.home, "player-stderr.txt")
        self.log = open(self.log_path, "w", encoding="utf-8")
        self.process = subprocess.Popen([PLAYER], env=self.env, stderr=self.log)

    def logged(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def logs(self, text, seconds=STEP_SECONDS):
        return bool(wait_for(lambda: text in self.logged(), seconds))

    def files_named(self, name):
        return [os.path.join(d, name) for d, _, files in os.walk(self.home) if name in files]

    def close(self):
        stop(self.process)
        self.log.close()
        shutil.rmtree(self.home, ignore_errors=True)


def rules_files(player):
    """Every file of the compiled rules, wherever this Player or an older one kept them: its inode and time."""
    found = {}
    roots = [os.path.join(os.environ.get("XDG_RUNTIME_DIR", "/nonexistent"), IDENTIFIER), player.home]
    for root in roots:
        for folder, _, files in os.walk(root):
            if "navigation-rules" not in folder:
                continue
            for name in files:
                info = os.stat(os.path.join(folder, name))
                found[os.path.join(folder, name)] = (info.st_ino, info.st_mtime_ns)
    return found


def dialog_node(name=None):
    """The save dialog, or its button called name."""
    dialog = [n for n in nodes() if _name(n) == DIALOG]
    if not dialog or name is None:
        return dialog[0] if dialog else None
    return next((n for n in nodes() if _name(n) == name and _role(n) == "push button"), None)


def _name(node):
    try:
        return node.name
    except Exception:
        return None


def _role(node):
    try:
        return node.getRoleName()
    except Exception:
        return None


def press(name):
    button = wait_for(lambda: dialog_node(name), STEP_SECONDS)
    if button:
        button.queryAction().doAction(0)
    return bool(button)


def walk(servers):
    player = Player(servers)
    try:
        if not check("the runtime page is shown", servers.wait("/shown?path=/", PLAYER_START_SECONDS), servers.events):
            return
        servers.tell("plain")
        check("a runtime URL with a user name and password loads", servers.wait("/shown?path=/plain"),
              (servers.events, player.logged()))
        check("nothing refused it", "refused" not in player.logged() and "Blocked" not in player.logged(),
              player.logged())

        before = rules_files(player)
        servers.tell("blob")
        check("the page went 40 times between its blob: document and its origin", servers.wait("/looped"),
              servers.events[-5:])
        check("the rules were found", bool(before), before)
        check("the rules were not compiled again", rules_files(player) == before, (before, rules_files(player)))

        servers.tell("frame")
        check("a cross-site frame's attachment is refused", player.logs("refused a frame's download"),
              player.logged())
        check("the frame's file is nowhere", not player.files_named("foreign-dropped.html"),
              player.files_named("foreign-dropped.html"))
        check("no save dialog for the frame's", dialog_node() is None, "a dialog is open")

        servers.tell("export")
        check("the page's own attachment asks where to save", bool(wait_for(dialog_node, STEP_SECONDS)),
              player.logged())
        check("cancelled", press("Cancel"), "no Cancel button")
        check("the dialog goes", bool(wait_for(lambda: dialog_node() is None, STEP_SECONDS)), "still open")
        check("nothing written on cancel", not player.files_named("events.csv"), player.files_named("events.csv"))

        servers.tell("export-again")
        check("asked again", bool(wait_for(dialog_node, STEP_SECONDS)), player.logged())
        check("saved", press("Save"), "no Save button")
        saved = wait_for(lambda: player.files_named("events.csv"), STEP_SECONDS)
        check("the file is where the dialog proposed", bool(saved), player.logged())
        if saved:
            with open(saved[0], encoding="utf-8") as f:
                check("with the page's content", f.read() == EXPORT, saved)

        servers.tell("frame-link")
        check("the cross-site frame's link was followed", servers.wait("export framed.csv"), servers.events[-5:])
        asked = wait_for(lambda: dialog_node() or "refused" in player.logged().split("saved a file")[-1], STEP_SECONDS)
        print("the cross-site frame's download link to the runtime:",
              "a save dialog" if dialog_node() else "refused", flush=True)
        if dialog_node():
            press("Cancel")
            wait_for(lambda: dialog_node() is None, STEP_SECONDS)
        check("the frame's link wrote nothing", bool(asked) and not player.files_named("framed.csv"),
              (player.logged(), player.files_named("framed.csv")))

        servers.tell("burst")
        check("a download asks", bool(wait_for(dialog_node, STEP_SECONDS)), player.logged())
        servers.tell("burst-more")
        check("those the page starts while it asks are refused",
              bool(wait_for(lambda: player.logged().count("refused a download while another is open") == 5,
                            STEP_SECONDS)), player.logged())
        dialogs = len([n for n in nodes() if _name(n) == DIALOG])
        check("one dialog only", dialogs == 1, dialogs)
        check("the burst's dialog cancelled", press("Cancel"), "no Cancel button")
        check("its dialog goes", bool(wait_for(lambda: dialog_node() is None, STEP_SECONDS)), "still open")
        check("the burst wrote nothing", not player.files_named("burst.csv") and not player.files_named("more.csv"),
              player.files_named("burst.csv") + player.files_named("more.csv"))
    finally:
        player.close()


def rules_cannot_be_stored(servers):
    runtime_dir = tempfile.mkdtemp(prefix="quinlet-window-gate-run-")
    os.chmod(runtime_dir, 0o700)
    with open(os.path.join(runtime_dir, IDENTIFIER), "w", encoding="utf-8") as f:
        f.write("in the way")
    shown = len([e for e in servers.events if e == "GET /"])
    player = Player(servers, XDG_RUNTIME_DIR=runtime_dir)
    try:
        said = player.logs("quinlet-player: VovorarUraz pages cannot be shown: the window's navigation rules could "
                           "not be stored: ", PLAYER_START_SECONDS)
        check("blocked store: the settings' status says why", said, player.logged())
        check("blocked store: with the system's words", "Not a directory" in player.logged() or
              "File exists" in player.logged(), player.logged())
        check("blocked store: no runtime page was fetched",
              len([e for e in servers.events if e == "GET /"]) == shown, servers.events[-5:])
    finally:
        player.close()
        shutil.rmtree(runtime_dir, ignore_errors=True)


def watchdog_names_the_load(servers):
    servers.home = "/slow-start"
    player = Player(servers, QUINLET_E2E_PAGE_LOAD_WATCHDOG_MS=str(WATCHDOG_MS))
    try:
        check("watchdog: the page started its load", servers.wait("GET /slow", PLAYER_START_SECONDS),
              servers.events[-5:])
        said = player.logs("did not finish loading within ", PLAYER_START_SECONDS)
        line = next((l for l in player.logged().splitlines() if "did not finish loading within " in l), "")
        check("watchdog: the settings' status says the load did not finish", said, player.logged())
        # The log leaves out a URL's query.
        check("watchdog: it names the load the page started", line.endswith(": " + servers.origin + "/slow"), line)
    finally:
        servers.release.set()
        player.close()
        servers.home = "/"


def main():
    servers = Servers()
    walk(servers)
    rules_cannot_be_stored(servers)
    watchdog_names_the_load(servers)
    sys.exit(summary())


if __name__ == "__main__":
    main()
