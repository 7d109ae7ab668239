"""Where a runtime page may take window "main" (real program, WebKitGTK).

One Player against a runtime and a "foreign" server on loopback that logs every request, plus a
"silent" address that accepts connections and never answers. The runtime's own navigations (another
path, a query, a fragment, history.pushState) pass; a cross-origin frame of a runtime page loads and
navigates itself. Every way out of the runtime is refused and reported on standard error with its
URL (the log leaves out a URL's query and fragment), the settings UI's error view comes back, and
neither the foreign server nor the silent address was contacted.

Frames of another site try the ways out a page's script cannot see (fields that shadow a form's
properties, shadow roots, SVG links, modifier keys, detached links, charsets, sandboxes without
scripts, the frame's own top.location, the window's name) in one Player: after each refusal a second
start with the runtime's origin brings the runtime page back. Before them, signs of a way out that
never came (FormData of a _top form, a link the sandbox refused, a cancelled submitter) must leave
the frame's own loads alone, and a FormData flood and a loop of navigations answered 204 must run
their course (the Player's memory and processor time over them are printed). The older cases have a
Player each.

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
import time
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


# A frame of another site (its document from the foreign server's /case/@KEY@), sandboxed as
# @SANDBOX@ says, over the whole window; it tells the page when it felt a click and when a document
# of its own loaded where a way out had been thought of.
FRAME_CASE = """
addEventListener("message", (event) => {
  if (event.data === "clicked") fetch("/clicked?case=@CASE@", { method: "POST" });
  if (event.data === "kept") fetch("/kept?case=@CASE@", { method: "POST" });
});
window.name = "operator-screen";
const frame = document.createElement("iframe");
frame.style = "position: fixed; inset: 0; width: 100vw; height: 100vh; border: 0";
@SANDBOX@
frame.onload = () => fetch("/clickable?case=@CASE@", { method: "POST" });
frame.src = "@SITE@/case/@KEY@";
document.body.append(frame);
whenTold("@CASE@", () => { location.href = "/next"; });
"""

CLICKED = '<script>addEventListener("click", () => parent.postMessage("clicked", "*"), true);</script>'


def frame_script(key, sandbox=None):
    attribute = f"frame.sandbox = '{sandbox}';" if sandbox is not None else ""
    return FRAME_CASE.replace("@SANDBOX@", attribute).replace("@KEY@", key)


def modified_click(key, init):
    return (f'<a id=a href="/out/{key}" target=_top>out</a><script>document.getElementById("a").dispatchEvent('
            f'new MouseEvent("click", {{ bubbles: true, cancelable: true, {init} }}));</script>')


def submitted(form):
    return form + '<script>HTMLFormElement.prototype.submit.call(document.getElementById("f"));</script>'


# Ways out of a frame of another site that the page's own script never saw or saw wrong: (name, key,
# sandbox, the frame's document, the query the engine gives the way out). Each is refused before its
# request leaves. The sandbox lets the frame's script take the window without a user's click, which a
# frame of another site needs otherwise (WebKitGTK 2.50).
SCRIPTED = "allow-scripts allow-forms allow-top-navigation"
SCRIPTED_WAYS_OUT = [
    ("_top form with a field named action", "action", SCRIPTED,
     submitted('<form id=f method=post action="/out/action" target=_top><input name=action value=1></form>'), ""),
    ("_top form with a field named target", "target", SCRIPTED,
     submitted('<form id=f method=post action="/out/target" target=_top><input name=target value=x></form>'), ""),
    ("_top form with a field named method", "method", SCRIPTED,
     submitted('<form id=f method=post action="/out/method" target=_top><input name=method value=x></form>'), ""),
    ("base target _top with an img named querySelector", "base", SCRIPTED,
     '<base target=_top><img name=querySelector><a href="/out/base">out</a><script>document.links[0].click();'
     '</script>', ""),
    ("_top link in a closed shadow root", "closed-shadow", SCRIPTED,
     '<div id=h></div><script>const root = document.getElementById("h").attachShadow({ mode: "closed" });'
     'root.innerHTML = \'<a href="/out/closed-shadow" target="_top">out</a>\'; root.querySelector("a").click();'
     '</script>', ""),
    ("_top form in an open shadow root", "open-shadow", SCRIPTED,
     '<div id=h></div><script>const root = document.getElementById("h").attachShadow({ mode: "open" });'
     'root.innerHTML = \'<form action="/out/open-shadow" target="_top"><input name=q value=1></form>\';'
     'root.querySelector("form").submit();</script>', "?q=1"),
    ("SVG link to _top", "svg", SCRIPTED,
     '<svg><a href="/out/svg" target="_top"><text y="20">out</text></a></svg><script>document.querySelector('
     '"svg a").dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));</script>', ""),
    ("_top link clicked with Ctrl by script", "ctrl", SCRIPTED, modified_click(
        "ctrl", "ctrlKey: true"), ""),
    ("_top link clicked with Shift by script", "shift", SCRIPTED, modified_click("shift", "shiftKey: true"), ""),
    ("_top link clicked with Meta by script", "meta", SCRIPTED, modified_click("meta", "metaKey: true"), ""),
    ("_top link never inserted, clicked", "detached", SCRIPTED,
     '<script>const a = document.createElement("a"); a.href = "/out/detached"; a.target = "_top"; a.click();'
     '</script>', ""),
    ("submitter left from a cancelled requestSubmit", "submitter", SCRIPTED,
     '<form id=f method=post action="/out/submitter" target=_top><button id=b formaction="/decoy">go</button>'
     '</form><script>const f = document.getElementById("f");'
     'f.addEventListener("submit", (event) => event.preventDefault(), { once: true });'
     'f.requestSubmit(document.getElementById("b")); setTimeout(() => f.submit(), 50);</script>', ""),
    ("GET form in another charset", "charset", SCRIPTED,
     submitted('<meta charset="utf-8"><form id=f accept-charset="iso-8859-1" action="/out/charset" target=_top>'
               '<input name=q value="\u00e9"></form>'), "?q=%E9"),
    ("GET form with a newline in a field", "newline", SCRIPTED,
     submitted('<form id=f action="/out/newline" target=_top><textarea name=q>a&#10;b</textarea></form>'),
     "?q=a%0D%0Ab"),
    ("frame's own top.location", "top-location", SCRIPTED,
     '<script>top.location = "/out/top-location";</script>', ""),
    ("window.open to _top", "open-top", SCRIPTED,
     '<script>window.open("/out/open-top", "_top");</script>', ""),
    ("link aimed at the window by its name", "named", SCRIPTED,
     '<a id=a href="/out/named" target="operator-screen">out</a><script>document.getElementById("a").click();'
     '</script>', ""),
]

# A frame that makes FormData objects of a _top form as fast as it can, a hundred thousand in all,
# and never submits one: page work the Player has no part in.
FORMDATA_FLOOD = ("FormData flood", "flood", None,
                  '<form id=f action="/kept/flood" target=_top><input name=q value=1></form><script>'
                  'const f = document.getElementById("f"); let made = 0;'
                  'const batch = () => { for (let i = 0; i < 1000; i++) new FormData(f); made += 1000;'
                  'if (made < 100000) setTimeout(batch, 0); else parent.postMessage("kept", "*"); };'
                  'batch();</script>')
# The top document's own navigations, answered 204 (none commits), with 20 KB addresses.
NO_CONTENT_LOOP = """
let sent = 0;
const next = () => {
  location.href = "/no-content?" + sent++ + "-" + "x".repeat(20000);
  if (sent < @LOOPS@) setTimeout(next, 1);
  else setTimeout(() => fetch("/looped", { method: "POST" }), 500);
};
next();
whenTold("@CASE@", () => { location.href = "/next"; });
"""
NO_CONTENT_LOOPS = 3000

# Ways out that take a user's click (the frame's own script cannot, or does not, send them): (name,
# key, sandbox, the frame's document, xdotool's keys held during the click).
CLICKED_WAYS_OUT = [
    ("sandboxed frame without scripts, its _top form clicked", "no-scripts-form", "allow-top-navigation allow-forms",
     '<form action="/out/no-scripts-form" target=_top><input type=hidden name=q value=1>'
     '<button style="display: block; width: 100vw; height: 100vh">out</button></form>', []),
    ("_top link clicked with Ctrl by the user", "user-ctrl", None,
     '<a href="/out/user-ctrl" target=_top style="display: block; width: 100vw; height: 100vh">out</a>' + CLICKED,
     ["ctrl"]),
]

# Page-level signs of a way out that never came: (name, key, sandbox, the frame's document). The
# frame then loads a document of its own at that address, which must load in the frame, leaving the
# runtime page shown and nothing reported.
NO_WAY_OUT = [
    ("FormData of a _top form never submitted", "formdata", None,
     '<form id=f action="/kept/formdata" target=_top><input name=q value=1></form><a id=a href="/kept/formdata?q=1">'
     'own</a><script>new FormData(document.getElementById("f"));'
     'setTimeout(() => document.getElementById("a").click(), 50);</script>'),
    ("_top link the sandbox refused", "sandbox-refused", "allow-scripts",
     '<a id=t href="/kept/sandbox-refused" target=_top>out</a><a id=a href="/kept/sandbox-refused">own</a>'
     '<script>document.getElementById("t").click(); setTimeout(() => document.getElementById("a").click(), 50);'
     '</script>'),
    ("cancelled submitter, then submit() of a _self form", "self-form", None,
     '<form id=f action="/kept/self-form"><button id=b formtarget=_top>go</button></form><script>'
     'const f = document.getElementById("f");'
     'f.addEventListener("submit", (event) => event.preventDefault(), { once: true });'
     'f.requestSubmit(document.getElementById("b")); setTimeout(() => f.submit(), 50);</script>'),
]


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
        ("redirect through the foreign server with a frame on the page", FRAMED_BOUNCE, f"{foreign}/bounce"),
    ]


def as_logged(url):
    return url.split("?")[0].split("#")[0] if "://" in url else url


class Foreign:
    """Another origin on loopback; logs every request it gets. Its /bounce redirects to the runtime."""

    def __init__(self):
        self.requests = []
        self.runtime_origin = None
        self.frames = {key: frame for _, key, _, frame, *_ in SCRIPTED_WAYS_OUT + CLICKED_WAYS_OUT + NO_WAY_OUT + [FORMDATA_FLOOD]}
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
                if self.path.startswith("/case/"):
                    return self.send(200, foreign.frames[self.path[len("/case/"):]], "text/html; charset=utf-8")
                if self.path.startswith("/kept/"):
                    return self.send(200, '<script>parent.postMessage("kept", "*");</script>', "text/html")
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
        self.no_content = 0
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
                if path == "/no-content":
                    runtime.no_content += 1
                    return self.send(204, "", "text/plain")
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
                page = page.replace("@FOREIGN@", foreign.origin).replace("@SITE@", foreign.site)
                self.send(200, page, "text/html; charset=utf-8")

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


def click_until_felt(runtime, name, went, keys=()):
    """Clicks the middle of the window until the page says its frame felt it, or the navigation the
    click starts was seen (the page may go before it tells): a click before the window is mapped
    and painted falls through."""
    window = player_window()
    felt = f"/clicked?case={name}"

    def click():
        if felt in runtime.events or went():
            return True
        down = [step for key in keys for step in ("keydown", key)]
        up = [step for key in keys for step in ("keyup", key)]
        subprocess.run(["xdotool", "mousemove", "--window", str(window), "200", "200", *down, "click", "1", *up],
                       check=False)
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


class Session:
    """One Player through many cases: the next case's page comes as the shown page goes on to it (it
    was told to), or, when a refusal replaced that page with the settings, by a second start with the
    runtime's origin."""

    def __init__(self, runtime, case):
        self.runtime = runtime
        runtime.case = case
        self.player = Player(runtime)
        self.shown = case[0]
        self.blocked = 0

    def blocked_lines(self):
        return self.player.logged().count(BLOCKED)

    def refused_since_shown(self):
        return self.blocked_lines() > self.blocked

    def show(self, case):
        self.runtime.case = case
        if self.refused_since_shown():
            subprocess.run([PLAYER, "--runtime-origin", self.runtime.origin], env=self.player.env,
                           timeout=STEP_SECONDS, check=False)
        else:
            self.runtime.told.add(self.shown)
        self.shown = case[0]
        self.blocked = self.blocked_lines()


def no_way_out(session, foreign):
    """Signs of a way out with no navigation behind them decide nothing: the frame's own load to that
    address loads in the frame, and the runtime page stays."""
    runtime, player = session.runtime, session.player
    for number, (name, key, sandbox, _) in enumerate(NO_WAY_OUT):
        if number:
            session.show((name, frame_script(key, sandbox)))
        kept = wait_for(lambda: f"/kept?case={name}" in runtime.events or session.refused_since_shown(),
                        PLAYER_START_SECONDS if not number else STEP_SECONDS)
        check(f"{name}: the frame's own load to that address loaded in the frame",
              kept and not session.refused_since_shown(), (runtime.events, player.logged()))
        check(f"{name}: it reached the frame's server", any(f"/kept/{key}" in r for r in foreign.requests),
              foreign.requests)
        check(f"{name}: nothing blocked", BLOCKED not in player.logged(), player.logged())


def rss_kib(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat", encoding="ascii") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def floods(session):
    """Page work that is no navigation, and navigations that never commit, run their course and
    decide nothing. The Player's memory and processor time over each are printed, not judged: WebKit's
    own part of the process grows by itself under the 204 loop (a bare WebKitGTK 2.50 view, with no
    code of ours, grows as much), so its size says nothing of what the Player keeps."""
    runtime, player = session.runtime, session.player
    pid = player.process.pid
    name, key, sandbox, _ = FORMDATA_FLOOD
    session.show((name, frame_script(key, sandbox)))
    before = (rss_kib(pid), cpu_seconds(pid), time.monotonic())
    flooded = wait_for(lambda: f"/kept?case={name}" in runtime.events or session.refused_since_shown(), STEP_SECONDS)
    after = (rss_kib(pid), cpu_seconds(pid), time.monotonic())
    check(f"{name}: the frame made its FormData objects", flooded and not session.refused_since_shown(),
          (runtime.events, player.logged()))
    print(f"{name}: Player {after[0] - before[0]:+d} KiB, {after[1] - before[1]:.2f} s of processor in "
          f"{after[2] - before[2]:.1f} s", flush=True)

    name = "204 loop"
    session.show((name, NO_CONTENT_LOOP.replace("@LOOPS@", str(NO_CONTENT_LOOPS))))
    before = (rss_kib(pid), cpu_seconds(pid), time.monotonic())
    looped = wait_for(lambda: "/looped" in runtime.events or session.refused_since_shown(), STEP_SECONDS)
    after = (rss_kib(pid), cpu_seconds(pid), time.monotonic())
    check(f"{name}: the page ran its navigations", looped and not session.refused_since_shown(),
          (runtime.no_content, player.logged()))
    print(f"{name}: {runtime.no_content} answered 204, Player {after[0] - before[0]:+d} KiB, "
          f"{after[1] - before[1]:.2f} s of processor in {after[2] - before[2]:.1f} s", flush=True)


def ways_out(session, foreign, silent):
    """Each way out of a frame is refused before its request leaves and reported with its URL; the
    settings UI shows."""
    runtime, player = session.runtime, session.player
    cases = [(name, key, sandbox, None, query) for name, key, sandbox, _, query in SCRIPTED_WAYS_OUT]
    cases += [(name, key, sandbox, keys, "") for name, key, sandbox, _, keys in CLICKED_WAYS_OUT]
    for name, key, sandbox, keys, query in cases:
        session.show((name, frame_script(key, sandbox)))
        first = len(foreign.requests)
        ways_out_sent = lambda: [r for r in foreign.requests[first:] if "/out/" in r]  # noqa: E731
        message = "quinlet-player: " + BLOCKED + as_logged(f"{foreign.site}/out/{key}{query}") + "\n"
        # A frame's script may leave before the frame's load event.
        shown = wait_for(lambda: f"/clickable?case={name}" in runtime.events or
                         (keys is None and message in player.logged()), STEP_SECONDS)
        if not check(f"{name}: the runtime page is shown", shown, runtime.events):
            continue
        if keys is not None:
            went = lambda: message in player.logged() or ways_out_sent()  # noqa: E731
            check(f"{name}: clicked", click_until_felt(runtime, name, went, keys), runtime.events)
        reported = wait_for(lambda: message in player.logged(), STEP_SECONDS)
        check(f"{name}: reported with its URL", reported, player.logged())
        if reported:
            check(f"{name}: the settings UI shows", shows(ERROR_VIEW, STEP_SECONDS), page_texts())
        check(f"{name}: the request never left", not ways_out_sent(), ways_out_sent())
        check(f"{name}: the silent address was never contacted", silent.accepted == 0, silent.accepted)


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
    session = Session(runtime, (NO_WAY_OUT[0][0], frame_script(NO_WAY_OUT[0][1], NO_WAY_OUT[0][2])))
    try:
        no_way_out(session, foreign)
        floods(session)
        ways_out(session, foreign, silent)
    finally:
        session.player.close()
        foreign.requests.clear()
    for name, script, url, frame_loads in frame_cases(foreign.site):
        refused_from_a_frame(runtime, foreign, name, script, url, frame_loads)
    for name, script, url in refused_cases(foreign.origin, silent.origin, runtime.origin):
        refused(runtime, foreign, silent, name, script, url)
    check("the redirect was the runtime's to give", "redirect" in runtime.events, runtime.events)
    sys.exit(summary())


if __name__ == "__main__":
    main()
