"""Where a runtime page may take window "main" (real program, WebKitGTK).

One Player against a runtime and a "foreign" server on loopback that logs every request, plus a
"silent" address that accepts connections and never answers. The runtime's own navigations (another
path, a query, a fragment, history.pushState) pass; a cross-origin frame of a runtime page loads and
navigates itself. Every way out of the runtime is refused and reported on standard error with its
URL (the log leaves out a URL's query and fragment), the settings UI's error view comes back, and neither the foreign server nor the silent address
was contacted. Each refused case has a Player of its own: the way back to a runtime page from the
settings is the settings UI's own business.

The script starts its own display and session bus. Arguments: the player.
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e_support import run_in_private_session  # noqa: E402

run_in_private_session(__file__)

from e2e_support import (  # noqa: E402
    CONFIG, PLAYER_START_SECONDS, STEP_SECONDS, QuietHandler, check, page_texts, player_env, player_windows,
    serve_loopback, shows, stop, summary, wait_for)

PLAYER = sys.argv[1]
INSTANCE_ID = "8d2f4a61-0b7c-4e35-9a1d-6c3e5f7b2a90"
ERROR_VIEW = "Operator screen unavailable"
BLOCKED = "Blocked top-level navigation outside VovorarUraz: "

# @GO@ runs once the page has loaded and told the runtime; @CASE@ names the case.
PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Navigation</title></head>
<body><p id="state">navigation page</p><script>
function go() { @GO@ }
function whenTold(step, then) {
  const poll = setInterval(() => fetch("/proceed?step=" + step).then((r) => r.text()).then((t) => {
    if (t !== "yes") return;
    clearInterval(poll);
    then();
  }), 100);
}
addEventListener("load", () => setTimeout(() => {
  fetch("/shown?case=@CASE@", { method: "POST" }).then(go);
}, 0));
</script></body></html>
"""

# Another path with a query, then a fragment, then the history API: all the runtime's own. Once the
# test has seen the page, it goes on to the framed page.
OWN = """
if (location.pathname === "/") { location.href = "/own/path?x=1"; return; }
location.hash = "frag";
history.pushState({}, "", "/own/pushed?y=2");
document.getElementById("state").textContent = "own navigations done";
fetch("/passed?url=" + encodeURIComponent(location.href), { method: "POST" });
whenTold("own", () => { location.href = "/framed"; });
"""

# A cross-origin frame that navigates itself; once the test has seen it, the page goes to about:blank.
FRAMED = """
addEventListener("message", (event) => {
  if (event.data !== "frame ready") return;
  fetch("/framed", { method: "POST" });
  whenTold("framed", () => location.replace("about:blank"));
});
const frame = document.createElement("iframe");
frame.src = "@FOREIGN@/frame.html";
document.body.append(frame);
"""

FRAME = """<!doctype html><html><body><p>@TEXT@</p><script>
if (location.pathname === "/frame.html") location.href = "/frame2.html";
else parent.postMessage("frame ready", "*");
</script></body></html>"""


def click(attributes):
    return ("const a = document.createElement('a'); " + attributes +
            " a.textContent = 'out'; document.body.append(a); a.click();")


def form(method, action):
    return (f"const f = document.createElement('form'); f.method = '{method}'; f.action = '{action}';"
            " f.innerHTML = '<input name=q value=1>'; document.body.append(f); f.submit();")


# A frame to a foreign page appended and removed in one task: its load is no navigation of the
# window's. Then, once the runtime answered, the page does leave.
FRAME_GONE_THEN_AWAY = """
const frame = document.createElement("iframe");
frame.src = "@FOREIGN@/frame-plain";
document.body.append(frame);
frame.remove();
fetch("/frame-gone", { method: "POST" }).then(() => { location.href = "@FOREIGN@/after"; });
"""

# A page that never yields after it sets out for another origin.
BUSY_AWAY = """
location.href = "@FOREIGN@/busy";
setTimeout(() => { while (true) {} }, 0);
"""

# With a frame of the runtime's own on the page, the window leaves through a redirect chain that
# passes the foreign server on its way back to the runtime.
FRAMED_BOUNCE = """
const frame = document.createElement("iframe");
frame.src = "/kid";
frame.onload = () => { location.href = "/bounce"; };
document.body.append(frame);
"""


# A frame over the whole window whose link or form leaves for the top window when the test clicks
# it; the page tells the runtime when the frame felt the click. @FRAME@ is the frame's attributes.
FRAME_CLICKED = """
addEventListener("message", (event) => {
  if (event.data === "clicked") fetch("/clicked?case=@CASE@", { method: "POST" });
  if (event.data === "frame ready") fetch("/clickable?case=@CASE@", { method: "POST" });
});
const frame = document.createElement("iframe");
frame.style = "position: fixed; inset: 0; width: 100vw; height: 100vh; border: 0";
@FRAME@
document.body.append(frame);
"""

# What a frame over the whole window shows: one control as large as the frame.
TOP_LINK = ('<a href="@TO@" target="_top" style="display: block; width: 100vw; height: 100vh">out</a>')
TOP_FORM = ('<form method="@METHOD@" action="@TO@" target="_top"><input type="hidden" name="q" value="1 2">'
            '<button style="display: block; width: 100vw; height: 100vh">out</button></form>')
CLICK_REPORTER = ('<script>addEventListener("click", () => parent.postMessage("clicked", "*"), true);'
                  ' parent.postMessage("frame ready", "*");</script>')


def framed_control(frame, control, to):
    return FRAME_CLICKED.replace("@FRAME@", frame.replace("@CONTROL@", control.replace("@TO@", to)))


def srcdoc(sandbox):
    """A sandboxed frame of the page's own text; its control goes in @CONTROL@."""
    reporter = CLICK_REPORTER.replace("</script>", "<\\/script>")
    return f"frame.sandbox = '{sandbox}'; frame.srcdoc = `<body style='margin: 0'>@CONTROL@{reporter}</body>`;"


def cross_site(foreign_site, path):
    return f"frame.src = '{foreign_site}{path}';"


# A frame whose own script sends the top window away, without a click. The engine tells nothing of
# which frame navigates and the top document hears of it only once it goes: the README names it.
SANDBOXED_SCRIPT = """
const frame = document.createElement("iframe");
frame.sandbox = "allow-scripts allow-top-navigation";
frame.srcdoc = "<script>top.location = '@FOREIGN@/sandbox-top';</scr" + "ipt>";
document.body.append(frame);
"""

# The page cancels its own way out, then frames the very same address: the frame loads.
CANCELLED_THEN_FRAMED = """
navigation.addEventListener("navigate", (event) => {
  if (event.destination.url.startsWith("@FOREIGN@")) event.preventDefault();
});
location.href = "@FOREIGN@/cancelled";
addEventListener("message", (event) => {
  if (event.data === "frame ready") fetch("/framed-after-cancel", { method: "POST" });
});
const frame = document.createElement("iframe");
frame.src = "@FOREIGN@/cancelled";
document.body.append(frame);
"""


def frame_cases(foreign_site):
    """(name, what the page does, the URL reported, the frame's own loads): a frame not of the top
    document's origin sends the top window away when clicked."""
    return [
        ("sandboxed frame's link to the top, clicked",
         framed_control(srcdoc("allow-scripts allow-top-navigation-by-user-activation"), TOP_LINK,
                        f"{foreign_site}/sandbox-click"),
         f"{foreign_site}/sandbox-click", []),
        ("cross-site frame's link to the top, clicked",
         framed_control(cross_site(foreign_site, "/top-link-frame"), "", ""),
         f"{foreign_site}/link-top", ["GET /top-link-frame"]),
        ("cross-site frame's form posting to the top, clicked",
         framed_control(cross_site(foreign_site, "/top-form-frame?method=post"), "", ""),
         f"{foreign_site}/form-top", ["GET /top-form-frame?method=post"]),
        ("cross-site frame's GET form to the top, clicked",
         framed_control(cross_site(foreign_site, "/top-form-frame?method=get"), "", ""),
         f"{foreign_site}/form-top?q=1+2", ["GET /top-form-frame?method=get"]),
    ]


def refused_cases(foreign, silent, runtime):
    """(name, what the page does, the URL reported)."""
    return [
        ("location to about:blank", "location.replace('about:blank');", "about:blank"),
        ("link to about:blank", click("a.href = 'about:blank';"), "about:blank"),
        ("location to a foreign page", f"location.href = '{foreign}/elsewhere?x=1#part';",
         f"{foreign}/elsewhere?x=1#part"),
        ("link with target _top", click(f"a.href = '{foreign}/top'; a.target = '_top';"), f"{foreign}/top"),
        ("javascript: link", click(f"a.href = \"javascript:location.href='{foreign}/js'\";"), f"{foreign}/js"),
        ("form GET", form("get", f"{foreign}/form"), f"{foreign}/form?q=1"),
        ("form POST", form("post", f"{foreign}/post"), f"{foreign}/post"),
        ("data: URL", "location.href = 'data:text/html,hi';", "data:text/html,hi"),
        ("runtime redirect to a foreign page", f"location.href = '{runtime}/redirect';", f"{foreign}/redirected"),
        ("address that never answers", f"location.href = '{silent}/never';", f"{silent}/never"),
        ("frame added and removed, then away", FRAME_GONE_THEN_AWAY, f"{foreign}/after"),
        ("location to a foreign page, then never yielding", BUSY_AWAY, f"{foreign}/busy"),
        ("redirect through the foreign server with a frame on the page", FRAMED_BOUNCE, f"{foreign}/bounce"),
    ]


def as_logged(url):
    return url.split("?")[0].split("#")[0] if "://" in url else url


class Foreign:
    """Another origin on loopback; logs every request it gets. Its /bounce redirects to the runtime."""

    def __init__(self):
        self.requests = []
        self.runtime_origin = None
        foreign = self

        class Handler(QuietHandler):
            def do_GET(self):
                self.rfile.read(int(self.headers.get("Content-Length", "0")))
                foreign.requests.append(f"{self.command} {self.path}")
                if self.path == "/bounce":
                    return self.redirect(f"{foreign.runtime_origin}/own/bounced")
                if self.path == "/top-link-frame":
                    return self.send(200, TOP_LINK.replace("@TO@", "/link-top") + CLICK_REPORTER,
                                     "text/html; charset=utf-8")
                if self.path.startswith("/top-form-frame?method="):
                    form = TOP_FORM.replace("@METHOD@", self.path.split("=")[1]).replace("@TO@", "/form-top")
                    return self.send(200, form + CLICK_REPORTER, "text/html; charset=utf-8")
                if self.path == "/sandbox-top":
                    # Had this document committed, its script would say so here.
                    return self.send(200, "<script>fetch('/committed')</script>", "text/html; charset=utf-8")
                text = "foreign frame content" if self.path == "/frame2.html" else "foreign page"
                self.send(200, FRAME.replace("@TEXT@", text), "text/html; charset=utf-8")

            do_POST = do_GET

        self.server = serve_loopback(Handler)
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"
        # The same server as another site: a frame from here is cross-site to the runtime's page.
        self.site = f"http://localhost:{self.server.server_address[1]}"


class Silent:
    """An address that takes connections and never answers; counts them."""

    def __init__(self):
        self.accepted = 0
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.origin = f"http://127.0.0.1:{self.sock.getsockname()[1]}"
        self.held = []
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.accepted += 1
            self.held.append(conn)


class Runtime:
    def __init__(self, foreign):
        self.case = ("own", OWN)
        self.told = set()
        self.events = []
        self.changed = threading.Condition()
        runtime = self

        class Handler(QuietHandler):
            def do_GET(self):
                path = urllib.parse.urlsplit(self.path).path
                if path == "/api/system/runtime-host":
                    return self.send(200, json.dumps({"instanceId": INSTANCE_ID, "name": "Navigation"}),
                                     "application/json")
                if path == "/api/deployment":
                    return self.send(200, json.dumps({"deployment": {"currentKey": "k"}}), "application/json")
                if path == "/redirect":
                    runtime.record("redirect")
                    return self.redirect(f"{foreign.origin}/redirected")
                if path == "/bounce":
                    return self.redirect(f"{foreign.origin}/bounce")
                if path == "/kid":
                    return self.send(200, "<!doctype html><p>the runtime's own frame</p>", "text/html; charset=utf-8")
                if path == "/proceed":
                    step = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)["step"][0]
                    return self.send(200, "yes" if step in runtime.told else "no", "text/plain")
                name, script = runtime.case
                if path.startswith("/own/"):
                    name, script = "own", OWN
                elif path == "/framed":
                    name, script = "framed", FRAMED
                script = script.replace("@CASE@", urllib.parse.quote(name))
                page = PAGE.replace("@CASE@", urllib.parse.quote(name)).replace("@GO@", script)
                self.send(200, page.replace("@FOREIGN@", foreign.origin), "text/html; charset=utf-8")

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", "0")))
                runtime.record(urllib.parse.unquote(self.path))
                self.send(204, "", "text/plain")

        self.server = serve_loopback(Handler)
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"
        foreign.runtime_origin = self.origin

    def record(self, event):
        with self.changed:
            self.events.append(event)
            self.changed.notify_all()

    def wait(self, event, seconds):
        with self.changed:
            return self.changed.wait_for(lambda: event in self.events, seconds)


class Player:
    def __init__(self, runtime):
        self.home = tempfile.mkdtemp(prefix="quinlet-navigation-e2e-")
        config_path = os.path.join(self.home, CONFIG)
        os.makedirs(os.path.dirname(config_path))
        with open(config_path, "w", encoding="utf-8") as f:
            json.dump({"schemaVersion": 3, "runtimeOrigin": runtime.origin,
                       "runtimeIdentity": {"instanceId": INSTANCE_ID, "name": "Navigation"}, "language": "en",
                       "theme": "light", "ai": None}, f)
        self.env = player_env(self.home)
        self.log_path = os.path.join(self.home, "player-stderr.txt")
        self.log = open(self.log_path, "w", encoding="utf-8")
        self.process = subprocess.Popen([PLAYER], env=self.env, stderr=self.log)

    def logged(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def close(self):
        stop(self.process)
        self.log.close()
        shutil.rmtree(self.home, ignore_errors=True)


def own_navigations(player, runtime, foreign):
    shown = check("own: the runtime page is shown", runtime.wait("/shown?case=own", PLAYER_START_SECONDS),
                  runtime.events)
    final = f"/passed?url={runtime.origin}/own/pushed?y=2"
    passed = check("own: path, query, fragment and pushState all pass", runtime.wait(final, STEP_SECONDS),
                   runtime.events)
    if shown and passed:
        check("own: the page is still there", shows("own navigations done", STEP_SECONDS), page_texts())
    check("own: nothing blocked", BLOCKED not in player.logged(), player.logged())
    check("own: the foreign server saw nothing", not foreign.requests, foreign.requests)


def framed_page(player, runtime, foreign):
    runtime.told.add("own")
    loaded = check("framed: the cross-origin frame loaded and navigated itself", runtime.wait("/framed", STEP_SECONDS),
                   (runtime.events, foreign.requests))
    if loaded:
        check("framed: the frame's page shows", shows("foreign frame content", STEP_SECONDS), page_texts())
    check("framed: the frame's loads reached its server",
          foreign.requests == ["GET /frame.html", "GET /frame2.html"], foreign.requests)
    check("framed: nothing blocked", BLOCKED not in player.logged(), player.logged())
    # The page has a frame now: the window's own document going blank is still refused.
    runtime.told.add("framed")
    reported = wait_for(lambda: BLOCKED + "about:blank" in player.logged(), STEP_SECONDS)
    check("framed: then about:blank is reported", reported, player.logged())
    check("framed: the settings UI shows", shows(ERROR_VIEW, STEP_SECONDS), page_texts())
    foreign.requests.clear()


def player_window():
    windows = wait_for(player_windows, STEP_SECONDS)
    return windows[0] if windows else None


def click_until_felt(runtime, name, went):
    """Clicks the middle of the window until the page says its frame felt it, or the navigation the
    click starts was seen (the page may go before it tells): a click before the window is mapped
    and painted falls through."""
    window = player_window()
    felt = f"/clicked?case={name}"

    def click():
        if felt in runtime.events or went():
            return True
        subprocess.run(["xdotool", "mousemove", "--window", str(window), "200", "200", "click", "1"], check=False)
        return runtime.wait(felt, 2) or went()

    return window is not None and wait_for(click, STEP_SECONDS)


def refused_from_a_frame(runtime, foreign, name, script, url, frame_loads):
    runtime.case = (name, script)
    player = Player(runtime)
    try:
        clickable = runtime.wait(f"/clickable?case={name}", PLAYER_START_SECONDS)
        if not check(f"{name}: the frame is shown", clickable, (runtime.events, foreign.requests)):
            return
        message = "quinlet-player: " + BLOCKED + as_logged(url) + "\n"
        went = lambda: message in player.logged() or len(foreign.requests) > len(frame_loads)  # noqa: E731
        check(f"{name}: the frame felt the click", click_until_felt(runtime, name, went), runtime.events)
        reported = wait_for(lambda: message in player.logged(), STEP_SECONDS)
        check(f"{name}: reported with its URL", reported, player.logged())
        if reported:
            check(f"{name}: the settings UI shows", shows(ERROR_VIEW, STEP_SECONDS), page_texts())
        check(f"{name}: the foreign server saw only the frame's own loads", foreign.requests == frame_loads,
              foreign.requests)
    finally:
        player.close()
        foreign.requests.clear()


def sandboxed_script(runtime, foreign):
    """A sandboxed frame's script sends the top window away: refused at the response, before the
    foreign document commits (the README's limits name why the request itself leaves)."""
    name = "sandboxed frame setting top.location"
    runtime.case = (name, SANDBOXED_SCRIPT)
    player = Player(runtime)
    try:
        if not check(f"{name}: the runtime page is shown",
                     runtime.wait(f"/shown?case={name}", PLAYER_START_SECONDS), runtime.events):
            return
        message = "quinlet-player: " + BLOCKED + foreign.origin + "/sandbox-top\n"
        reported = wait_for(lambda: message in player.logged(), STEP_SECONDS)
        check(f"{name}: reported with its URL", reported, player.logged())
        if reported:
            check(f"{name}: the settings UI shows", shows(ERROR_VIEW, STEP_SECONDS), page_texts())
        check(f"{name}: the foreign document never ran", "GET /committed" not in foreign.requests, foreign.requests)
    finally:
        player.close()
        foreign.requests.clear()


def cancelled_then_framed(runtime, foreign):
    """A navigation the page cancelled leaves nothing behind: a frame to the same address loads."""
    name = "cancelled, then framed"
    runtime.case = (name, CANCELLED_THEN_FRAMED)
    player = Player(runtime)
    try:
        framed = runtime.wait("/framed-after-cancel", PLAYER_START_SECONDS)
        check(f"{name}: the frame to the cancelled address loaded", framed, (runtime.events, player.logged()))
        check(f"{name}: nothing blocked", BLOCKED not in player.logged(), player.logged())
        check(f"{name}: only the frame reached the foreign server", foreign.requests == ["GET /cancelled"],
              foreign.requests)
    finally:
        player.close()
        foreign.requests.clear()


def refused(runtime, foreign, silent, name, script, url):
    runtime.case = (name, script)
    player = Player(runtime)
    try:
        if not check(f"{name}: the runtime page is shown",
                     runtime.wait(f"/shown?case={name}", PLAYER_START_SECONDS), runtime.events):
            return
        message = "quinlet-player: " + BLOCKED + as_logged(url) + "\n"
        reported = wait_for(lambda: message in player.logged(), STEP_SECONDS)
        check(f"{name}: reported with its URL", reported, player.logged())
        blocked = [line for line in player.logged().splitlines() if BLOCKED in line]
        check(f"{name}: nothing else reported", blocked == [message.strip()], blocked)
        if reported:
            check(f"{name}: the settings UI shows", shows(ERROR_VIEW, STEP_SECONDS), page_texts())
        check(f"{name}: the foreign server saw nothing", not foreign.requests, foreign.requests)
        check(f"{name}: the silent address was never contacted", silent.accepted == 0, silent.accepted)
    finally:
        player.close()
        foreign.requests.clear()


def main():
    foreign = Foreign()
    silent = Silent()
    runtime = Runtime(foreign)
    player = Player(runtime)
    try:
        own_navigations(player, runtime, foreign)
        framed_page(player, runtime, foreign)
    finally:
        player.close()
    cancelled_then_framed(runtime, foreign)
    for name, script, url, frame_loads in frame_cases(foreign.site):
        refused_from_a_frame(runtime, foreign, name, script, url, frame_loads)
    sandboxed_script(runtime, foreign)
    for name, script, url in refused_cases(foreign.origin, silent.origin, runtime.origin):
        refused(runtime, foreign, silent, name, script, url)
    check("the redirect was the runtime's to give", "redirect" in runtime.events, runtime.events)
    sys.exit(summary())


if __name__ == "__main__":
    main()
