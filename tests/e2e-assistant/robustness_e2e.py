"""Runtime pages that are hard on the in-page assistant, in WebKitGTK through the real Player.

Each page has a button of its own that the test clicks through the assistant's layer (a real
pointer click), so that the page's own behaviour is checked beside the assistant's:
- a page that navigates away in the middle of a tool batch, then in the middle of a streamed
  answer: the batch goes no further, the model request is closed by the Player, and on the next
  page the assistant answers again;
- a page that reloads while the manual archive is being handed to the Player: the next
  synchronisation commits, and no manual transfer is left open (no incoming folder remains);
- a page that replaces history.pushState with its own router: its route changes, its function
  stays in place, and the page tool sees the new route;
- a page whose own CSS puts `!important` rules on `*`: the panel keeps its own colours and
  fonts (no pixel of the page's colours inside it), light/English and dark/Chinese;
- a step with a fractional delay: refused before it runs, with the page tool's own text;
- a tool call whose evaluate awaits a promise that never settles: Stop ends the tool and the run,
  the composer offers Send again and the next message is answered;
- a page whose web process is killed (right after a navigation, while the panel's code is asked for,
  before and after the panel was used): the Player loads it again, the window shows the page that came
  back, and the assistant opens and answers there; then the runtime goes away while the panel is open:
  a message ends with its failure shown and Send offered again.
After every step no model request is left open at the endpoint (each one was sent to its end or
closed by the Player). Screenshots go to QUINLET_SCREENSHOT_DIR (or a fresh temporary folder),
named robust-<step>.png.

Usage: robustness_e2e.py PLAYER [PART ...]   (parts: navigation, styles, crash; all when none is named)
"""
import glob
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from assistant_harness import (  # noqa: E402
    ROOT, STEP_SECONDS, FakeModel, Harness, colour_check, check, kill_web_processes, pixel, png_pixels, summary, wait_for)
from panel_geometry import HEIGHT, PANEL_WIDTH, WIDTH, composer, launcher, panel_left, send_button, size_window  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "tools", "demo-runtime"))
import demo_manual  # noqa: E402

PLAYER = os.path.abspath(sys.argv[1])
SHOTS = os.environ.get("QUINLET_SCREENSHOT_DIR") or tempfile.mkdtemp(prefix="quinlet-robust-screens-")
os.makedirs(SHOTS, exist_ok=True)
# The manual project is keyed by a UUID.
DEPLOYMENT_KEY = "4e6b1c2d-7a8f-4b3c-9d1e-2f3a4b5c6d7e"
LAUNCHER = launcher()
# Left of the launcher's icon: its face shows the panel's background colour.
LAUNCHER_FACE = (LAUNCHER[0] - 14, LAUNCHER[1])
PANEL_LEFT = panel_left()
# A spot of the panel's left padding: its background whatever the conversation shows.
PANEL_SPOT = (PANEL_LEFT + 6, 400)
COMPOSER = composer()
DOCUMENTS = (WIDTH - 12 - 1 - 12 - 16 - 3 * 40, 12 + 1 + 20)
OWN_BUTTON = (140, 70)
PANEL_BACKGROUND = {"light": (0xff, 0xff, 0xff), "dark": (0x19, 0x19, 0x19)}
# The composer's border once the text field has the focus.
COMPOSER_FOCUSED = {"light": (0x8b, 0x90, 0x94), "dark": (0x73, 0x73, 0x73)}
# The composer's Send/Stop button, and the colour of its circle while it shows Stop.
SEND = send_button()
BUSY = {"light": (0x20, 0x23, 0x25), "dark": (0xe5, 0xe5, 0xe5)}

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>{title}</title>
<style>html, body {{ margin: 0; height: 100%; background: #123456; color: #fff; font: 16px sans-serif; }}
#own {{ position: fixed; left: 40px; top: 40px; width: 200px; height: 60px; }}
h1 {{ margin: 140px 40px 0; }} {style}</style></head>
<body><button id="own" type="button">Own button</button><h1 id="route">{title}</h1><p id="out"></p>
<script src="/__harness.js"></script>
<script>
const page = {name};
let clicks = 0;
document.getElementById("own").addEventListener("click", (e) => {{
  clicks += 1;
  document.getElementById("out").textContent = "clicked " + clicks;
  const state = window.pageState ? pageState() : {{}};
  (page === "important" ? storeProbe() : Promise.resolve(null)).then((store) =>
    harness.report("click-" + page, Object.assign({{ trusted: e.isTrusted, clicks, store }}, state)));
}});
{script}
// For a failure's report: can this document read the assistant's conversation store, and how fast?
window.storeProbe = async () => {{
  const start = Date.now();
  const names = (await indexedDB.databases()).map((d) => d.name);
  if (!names.includes("quinlet-player-ai")) return {{ names }};
  const read = new Promise((done) => {{
    const open = indexedDB.open("quinlet-player-ai");
    open.onblocked = () => done({{ blocked: true }});
    open.onerror = () => done({{ error: String(open.error) }});
    open.onsuccess = () => {{
      const count = open.result.transaction("session-indexes").objectStore("session-indexes").count();
      count.onsuccess = () => {{ open.result.close(); done({{ records: count.result, ms: Date.now() - start }}); }};
      count.onerror = () => done({{ error: String(count.error) }});
    }};
  }});
  return Promise.race([read, harness.sleep(10000).then(() => ({{ timeout: true }}))]);
}};
// Every stored message of the assistant's conversations, as [question or reply text, stop reason, cut off].
window.storedMessages = () => new Promise((done) => {{
  const open = indexedDB.open("quinlet-player-ai");
  open.onerror = () => done({{ error: String(open.error) }});
  open.onsuccess = () => {{
    const db = open.result;
    if (!db.objectStoreNames.contains("session-messages")) return (db.close(), done([]));
    const all = db.transaction("session-messages").objectStore("session-messages").getAll();
    all.onsuccess = () => {{
      db.close();
      done(all.result.map((r) => {{
        const m = r && r.message || {{}};
        const content = typeof m.content === "string" ? m.content
          : (Array.isArray(m.content) ? m.content : []).map((p) => p && (p.text || p.type)).join(" ");
        return [m.role, content, m.stopReason || null, m.cutOff === true];
      }}));
    }};
  }};
}});
(async () => {{
  await harness.until(() => document.querySelector("[data-player-ai]"), 120000);
  if (window.pageStarted) await pageStarted();
  // What the page before kept in local storage as it went is stored by the assistant's first read: the
  // store's last state once no kept change is left.
  await harness.until(() => !Object.keys(localStorage).some((k) => k.startsWith("quinlet-player-ai kept ")), 120000);
  harness.report("ready-" + page, Object.assign({{ hosts: document.querySelectorAll("[data-player-ai]").length,
    path: location.pathname, stored: await storedMessages() }}, window.pageState ? pageState() : {{}}));
}})();
</script></body></html>"""

# Its own router: pushState replaced by a function that goes straight to the native one.
SPA_SCRIPT = """
const calls = [];
const mine = function (state, title, url) {
  calls.push(String(url));
  History.prototype.pushState.call(history, state, title, url);
  document.getElementById("route").textContent = "Route " + location.pathname;
};
history.pushState = mine;
window.pageStarted = async () => { history.pushState({ route: 2 }, "", "/pages/spa-two"); await harness.sleep(300); };
window.pageState = () => ({ calls: calls.slice(), path: location.pathname, stillMine: history.pushState === mine,
  route: document.getElementById("route").textContent, hosts: document.querySelectorAll("[data-player-ai]").length });
"""

# Counts its loads; reloads itself once the test says so.
MANUAL_SCRIPT = """
const loads = Number(sessionStorage.getItem("loads") || "0") + 1;
sessionStorage.setItem("loads", String(loads));
window.pageState = () => ({ loads });
(async () => {
  while (loads === 1) {
    try { if ((await (await fetch("/robust/step")).json()).reload) { location.reload(); return; } } catch (e) {}
    await harness.sleep(100);
  }
})();
"""

IMPORTANT_STYLE = """
* { font-family: serif !important; color: #c00000 !important; background-color: #ffff00 !important;
    border: 2px dashed #ff00ff !important; margin: 3px !important; padding: 2px !important;
    line-height: 3 !important; letter-spacing: 2px !important; box-sizing: content-box !important;
    pointer-events: auto !important; cursor: crosshair !important; transition: none !important;
    animation: none !important; text-transform: uppercase !important; }
"""

ANSWER = ("## Checked\n\nThe page's own rules stay **outside** the panel:\n\n"
          "1. Colours and fonts.\n2. Margins and borders.\n\n```js\nconst pump = { speed: 40 };\n```\n")


def page(name, title, script="", style=""):
    return PAGE.format(name=json.dumps(name), title=title, script=script, style=style)


near = colour_check(6)


class Run:
    def __init__(self, h, fake, theme="light"):
        self.h, self.fake, self.theme = h, fake, theme

    def shot(self, step):
        """A screenshot of the whole window to look at, kept as robust-<step>.png."""
        self.pointer_away()
        self.h.window_png(os.path.join(SHOTS, f"robust-{step}.png"))

    def pointer_away(self):
        self.h.pointer_away()

    def crop(self, x, y, width, height):
        return self.h.window_crop(x, y, width, height)

    def colour(self, x, y):
        return self.h.window_colour(x, y)

    def settled(self, step=None):
        """Waits until the panel's conversation stops changing (the composer's caret may blink below it)."""
        self.pointer_away()
        last = {}

        def same():
            part = self.crop(PANEL_LEFT, 12, PANEL_WIDTH, HEIGHT - 12 - 140)
            unchanged = last.get("part") == part
            last["part"] = part
            return unchanged
        wait_for(same, 30)
        if step:
            self.shot(step)

    def panel_open(self):
        return near(self.colour(*PANEL_SPOT), PANEL_BACKGROUND[self.theme])

    def open_panel(self, step):
        """Opens the panel unless it is open already; true once it shows and has settled."""
        for attempt in range(3):
            if not self.panel_open():
                # The host may exist before the launcher is drawn: a click before that goes to the page.
                wait_for(lambda: near(self.colour(*LAUNCHER_FACE), PANEL_BACKGROUND[self.theme]), STEP_SECONDS)
                self.h.click(*LAUNCHER)
            # Done opening and loading the conversation: keys typed before that may be lost.
            shown = wait_for(self.panel_open, STEP_SECONDS)
            self.settled(step)
            if shown and self.panel_open():
                return True
            # Seen on a loaded machine, right after a page load: the panel open, then closed again.
            print(f"note: {step}: the panel was not open after attempt {attempt + 1}", flush=True)
        return False

    def ask(self, text):
        """Types a request into the composer; true once the endpoint has it."""
        self.type_request(text)
        return wait_for(lambda: self.requests(text), STEP_SECONDS)

    def type_request(self, text):
        """Types a request into the composer and sends it."""
        # No window manager under xvfb: the window gets the keyboard first, then the click focuses the composer.
        subprocess.run(["xdotool", "windowfocus", "--sync", str(self.h.window())], check=False)
        # A busy web process may take the keys before the click: type once the field shows its focus.
        for _ in range(3):
            self.h.click(*COMPOSER)
            if wait_for(self.composer_focused, STEP_SECONDS):
                break
        else:
            print("note: the composer never showed its focus", flush=True)
        subprocess.run(["xdotool", "type", "--delay", "30", text], check=True)
        self.h.key("Return")

    def busy(self):
        """The composer shows Stop."""
        return near(self.colour(SEND[0] - 11, SEND[1]), BUSY[self.theme], 24)

    def composer_focused(self):
        # A column across the composer's top border, above its text.
        column = png_pixels(self.crop(COMPOSER[0], COMPOSER[1] - 40, 1, 24))
        return any(near(pixel(column, 0, y), COMPOSER_FOCUSED[self.theme]) for y in range(24))

    def requests(self, text):
        """The endpoint's records of model turns (not titles) in the conversation of a request."""
        return [r for r in self.fake.posts() if text in r.get("body", "") and '"tools"' in r.get("body", "")]

    def own_click(self, name):
        """A real pointer click on the page's own button, through the assistant's layer."""
        self.h.forget("click-" + name)
        self.h.click(*OWN_BUTTON)
        return self.h.wait("click-" + name, STEP_SECONDS) or {}

    def visit(self, path, name):
        self.h.forget("ready-" + name)
        self.h.navigate(path)
        return self.h.wait("ready-" + name, STEP_SECONDS) or {}

    def no_open_requests(self, label):
        def still_open():
            return [r["path"] for r in self.fake.posts() if not r.get("done") and not r.get("closed")]
        check(f"{label}: no model request stays open at the endpoint", wait_for(lambda: not still_open(), STEP_SECONDS),
              still_open())


def navigation(run, fake):
    h = run.h
    # (a) A batch whose first step waits a minute; the page goes elsewhere meanwhile.
    fake.store_scenario("robust", {"per_message": True, "turns": [
        {"text": ["Working on it."],
         "tool_calls": [{"id": "call_batch", "name": "quinlet_ui", "arguments": {"summary": "Long batch", "actions": [
             {"action": "evaluate", "code": "await fetch('/result/batch-started', {method: 'POST', body: '{}'});",
              "delayMs": 60000},
             {"action": "evaluate", "code": "await fetch('/result/batch-finished', {method: 'POST', body: '{}'});"}]}}]},
        {"text": ["The batch is done."]}]})
    ready = h.wait("ready-nav-a", STEP_SECONDS) or {}
    if not check("navigating page: the assistant mounts once", ready.get("hosts") == 1, ready):
        return False
    if not check("navigating page: the panel opens", run.open_panel("nav-a-panel"), "no panel"):
        return False
    run.ask("Run the long batch")
    started = h.wait("batch-started", STEP_SECONDS)
    check("mid-batch: the batch's first step ran in the page", started is not None, fake.posts())
    run.shot("nav-a-batch")
    arrived = run.visit("/pages/nav-b", "nav-b")
    check("mid-batch: the page's own navigation goes through and the next page mounts the assistant once",
          arrived.get("hosts") == 1 and arrived.get("path") == "/pages/nav-b", arrived)
    check("mid-batch: the batch goes no further after the page left", h.results.get("batch-finished") is None,
          h.results.get("batch-finished"))
    # Stored as the page went: the reply that called the tool, marked cut off (its step shows as stopped).
    stored = arrived.get("stored") or []
    asked = next((i for i, m in enumerate(stored) if m[:2] == ["user", "Run the long batch"]), None)
    check("mid-batch: the run so far is stored, its reply marked cut off",
          asked is not None and any(m[0] == "assistant" and "Working on it." in m[1] and m[3] is True
                                    for m in stored[asked + 1:]), stored)
    batch_turns = run.requests("Run the long batch")
    check("mid-batch: no model turn follows the interrupted batch", len(batch_turns) == 1, len(batch_turns))
    clicked = run.own_click("nav-b")
    check("mid-batch: the next page's own button takes a real click through the assistant's layer",
          clicked.get("trusted") is True and clicked.get("clicks") == 1, clicked)
    run.no_open_requests("mid-batch")

    # (a) An answer that streams a little, then holds its stream open; the page goes elsewhere.
    fake.store_scenario("robust", {"per_message": True, "turns": [
        {"text": ["Streaming ", "a long ", "answer "], "drip_ms": 50, "stall": True}]})
    run.open_panel("nav-b-panel")
    run.ask("Stream a long answer")
    streaming = wait_for(lambda: [r for r in run.requests("Stream a long answer")
                                  if "long " in r.get("sent", "") and not r.get("closed")], 60)
    check("mid-stream: the answer is streaming", streaming, run.requests("Stream a long answer"))
    # The streamed words are drawn in the foreground colour, darker than the grey "Thinking…" before them.
    # The conversation keeps what the cut-off batch had said above them (its question, on the right, and
    # its grey work details): the left column below the top is where the reply's words go.
    def words():
        area = png_pixels(run.crop(PANEL_LEFT + 13, 100, 240, 300))
        return any(sum(pixel(area, x, y)[:3]) < 3 * 0x50 for y in range(0, 300, 2) for x in range(0, 240, 2))
    check("mid-stream: the panel shows the streamed words before the page leaves", wait_for(words, STEP_SECONDS),
          "still no text")
    run.shot("nav-b-stream")
    arrived = run.visit("/pages/nav-a", "nav-a")
    check("mid-stream: the page's own navigation goes through and the next page mounts the assistant once",
          arrived.get("hosts") == 1 and arrived.get("path") == "/pages/nav-a", arrived)
    stored = arrived.get("stored") or []
    asked = next((i for i, m in enumerate(stored) if m[:2] == ["user", "Stream a long answer"]), None)
    check("mid-stream: the reply so far is stored, marked cut off",
          asked is not None and any(m[0] == "assistant" and m[1].startswith("Streaming") and m[3] is True
                                    for m in stored[asked + 1:]), stored)
    closed = wait_for(lambda: all(r.get("closed") for r in run.requests("Stream a long answer")), STEP_SECONDS)
    check("mid-stream: the Player closes the model request when the page leaves", closed,
          [(r.get("closed"), r.get("done")) for r in run.requests("Stream a long answer")])
    run.no_open_requests("mid-stream")

    # The assistant still works on the page after both interruptions.
    fake.store_scenario("robust", {"per_message": True, "turns": [{"text": ["Still ", "here."]}]})
    run.open_panel("nav-a-again")
    run.ask("Are you still there")
    answered = wait_for(lambda: [r for r in run.requests("Are you still there") if r.get("done")], STEP_SECONDS)
    check("after the interruptions the assistant answers again", answered, run.requests("Are you still there"))
    run.settled("nav-a-answered")
    run.no_open_requests("after the interruptions")
    return True


def incoming(home):
    """The manual transfers open on disk: the incoming folders of every manual project."""
    return glob.glob(os.path.join(home, "data", "*", "manual-v1", "*", "incoming-*"))


def committed(home):
    return glob.glob(os.path.join(home, "data", "*", "manual-v1", "*", "index.json"))


def manual_reload(run, fake):
    h = run.h
    small_version, small = demo_manual.pack(demo_manual.manual_files())
    big_version, big = demo_manual.pack(demo_manual.manual_files(bulk_mib=24))

    step = {"reload": False}
    h.routes["/robust/step"] = lambda: (200, json.dumps(step), "application/json", {})
    h.route_manual(big_version, big)
    first = run.visit("/pages/manual", "manual")
    check("reloading page: the assistant mounts once", first.get("hosts") == 1 and first.get("loads") == 1, first)
    run.open_panel("manual-panel")
    # Documents: the reader synchronises the manual, streaming the large archive into the Player.
    h.forget("ready-manual")
    h.click(*DOCUMENTS)
    transfer = wait_for(lambda: [p for p in incoming(h.home)
                                 if os.path.getsize(os.path.join(p, "archive.zst")) > 0], 90) \
        if wait_for(lambda: incoming(h.home), STEP_SECONDS) else None
    check("mid-download: the Player holds an open manual transfer with part of the archive", transfer,
          incoming(h.home))
    run.shot("manual-downloading")
    step["reload"] = True
    again = h.wait("ready-manual", STEP_SECONDS) or {}
    check("mid-download: the page's own reload goes through and mounts the assistant once",
          again.get("loads") == 2 and again.get("hosts") == 1, again)
    # The Player drops an open transfer at the next manual call from another page load: until then
    # it may still be there.
    left_after_reload = incoming(h.home)
    print(f"note: manual transfers on disk right after the reload: {len(left_after_reload)}", flush=True)
    clicked = run.own_click("manual")
    check("after the reload the page's own button takes a real click", clicked.get("trusted") is True, clicked)

    h.route_manual(small_version, small)
    run.open_panel("manual-panel-again")
    h.click(*DOCUMENTS)
    synced = wait_for(lambda: committed(h.home) and not incoming(h.home), STEP_SECONDS)
    check("after the reload the next synchronisation commits and no manual transfer stays open", synced,
          f"open {incoming(h.home)}, committed {committed(h.home)}, open right after the reload {left_after_reload}")
    index = committed(h.home)
    if index:
        with open(index[0], encoding="utf-8") as f:
            check("the committed manual is the one served after the reload", json.load(f).get("version") == small_version,
                  index[0])
    run.shot("manual-synced")
    run.no_open_requests("manual reload")


def pushstate(run, fake):
    h = run.h
    fake.store_scenario("robust", {"per_message": True, "turns": [
        {"tool_calls": [{"id": "call_look", "name": "quinlet_ui", "arguments": {"actions": []}}]},
        {"text": ["I see the second route."]}]})
    ready = run.visit("/pages/spa", "spa")
    check("replaced pushState: the page's router runs its own function and changes the route",
          ready.get("calls") == ["/pages/spa-two"] and ready.get("path") == "/pages/spa-two"
          and ready.get("route") == "Route /pages/spa-two" and ready.get("stillMine") is True, ready)
    check("replaced pushState: one assistant host", ready.get("hosts") == 1, ready)
    run.open_panel("spa-panel")
    run.ask("Which route is open")
    turns = wait_for(lambda: [r for r in run.requests("Which route is open") if r.get("done")][1:], STEP_SECONDS)
    seen = 'Page: \\"' + h.origin + '/pages/spa-two\\"'
    check("replaced pushState: the page tool reports the route the page pushed",
          turns and seen in turns[0]["body"], [r["body"][-400:] for r in run.requests("Which route is open")])
    clicked = run.own_click("spa")
    check("replaced pushState: after the run the page keeps its own function, route and one host",
          clicked.get("trusted") is True and clicked.get("stillMine") is True
          and clicked.get("calls") == ["/pages/spa-two"] and clicked.get("hosts") == 1, clicked)
    run.no_open_requests("replaced pushState")


def stuck_tool(run, fake):
    """A fractional delay; then Stop while the page tool awaits a promise that never settles."""
    h = run.h
    fake.store_scenario("robust", {"per_message": True, "turns": [
        {"tool_calls": [{"id": "call_delay", "name": "quinlet_ui", "arguments": {"actions": [
            {"action": "scroll", "y": 1, "delayMs": 1.5}]}}]},
        {"text": ["Refused, as it should be."]}]})
    run.visit("/pages/nav-a", "nav-a")
    run.open_panel("delay-panel")
    run.ask("Scroll with a fractional delay")
    turns = wait_for(lambda: [r for r in run.requests("Scroll with a fractional delay") if r.get("done")][1:],
                     STEP_SECONDS)
    check("fractional delay: the step is refused with the page tool's text",
          turns and "delayMs must be an integer between 0 and 60000." in turns[0]["body"],
          [r["body"][-600:] for r in run.requests("Scroll with a fractional delay")])
    run.settled("delay-refused")

    fake.store_scenario("robust", {"per_message": True, "turns": [
        {"tool_calls": [{"id": "call_stuck", "name": "quinlet_ui", "arguments": {"actions": [
            {"action": "evaluate",
             "code": "await fetch('/result/stuck-started', {method: 'POST', body: '{}'}); await new Promise(() => {});"}]}}]},
        # The next message follows the stopped tool's result: the endpoint counts it as this message's next turn.
        {"text": ["Back again."]}]})
    run.ask("Wait for ever")
    started = h.wait("stuck-started", STEP_SECONDS)
    check("stuck tool: the evaluate that never settles is running", started is not None, fake.posts())

    busy = run.busy
    check("stuck tool: the composer shows Stop while the tool runs", wait_for(busy, STEP_SECONDS), "no Stop")
    run.shot("stuck-busy")
    clicked_at = time.monotonic()
    h.click(*SEND)
    idle = wait_for(lambda: not busy(), STEP_SECONDS)
    seen_at = time.monotonic()
    busy()
    print(f"note: stuck tool: Send offered again {seen_at - clicked_at:.2f} s after the Stop click, as seen "
          f"through window samples that take {time.monotonic() - seen_at:.2f} s each", flush=True)
    check("stuck tool: Stop ends the tool and the run, the composer offers Send again", idle, "Stop stays")
    run.shot("stuck-stopped")
    check("stuck tool: no model turn follows the stopped tool", len(run.requests("Wait for ever")) == 1,
          len(run.requests("Wait for ever")))
    run.ask("Are you back")
    answered = wait_for(lambda: [r for r in run.requests("Are you back") if r.get("done")], STEP_SECONDS)
    check("after Stop the next message is answered", answered, run.requests("Are you back"))
    run.settled("stuck-answered")
    run.no_open_requests("stuck tool")


def important(run, fake, label, visit):
    """The panel over a page whose own CSS sets `* { ... !important }`; visit: go there first."""
    h = run.h
    fake.store_scenario("robust", {"per_message": True, "turns": [
        {"text": [ANSWER[i:i + 16] for i in range(0, len(ANSWER), 16)]}]})
    ready = run.visit("/pages/important", "important") if visit else h.wait("ready-important", STEP_SECONDS) or {}
    check(f"{label}: !important page: one assistant host", ready.get("hosts") == 1, ready)
    # The launcher's face: the panel's own background, not the page's yellow.
    launcher = wait_for(lambda: near(run.colour(*LAUNCHER_FACE), PANEL_BACKGROUND[run.theme]), STEP_SECONDS)
    check(f"{label}: !important page: the launcher keeps its own look", launcher, "no launcher colour")
    run.shot(f"important-{label}-closed")
    check(f"{label}: !important page: the page's own rules still apply to the page",
          near(run.colour(600, 500), (0xff, 0xff, 0x00)), run.colour(600, 500))
    clicked = run.own_click("important")
    check(f"{label}: !important page: the page's own button takes a real click through the assistant's layer",
          clicked.get("trusted") is True, clicked)
    if not check(f"{label}: !important page: the panel opens", run.open_panel(f"important-{label}-open"), "no panel"):
        return
    # Typed in ASCII: xdotool drops characters of other scripts.
    request = f"Check the page styles ({label})"
    run.ask(request)
    answered = wait_for(lambda: [r for r in run.requests(request) if r.get("done")], STEP_SECONDS)
    if not check(f"{label}: !important page: the assistant answers", answered, run.requests(request)):
        run.shot(f"important-{label}-unanswered")
        print("store probe:", probe_store(h), flush=True)
    run.settled(f"important-{label}-answer")
    # Inside the panel's rounded corners.
    inside = png_pixels(run.crop(PANEL_LEFT + 12, 12 + 12, PANEL_WIDTH - 24, HEIGHT - 24 - 24))
    foreign = 0
    for y in range(0, HEIGHT - 48, 2):
        for x in range(0, 480 - 24, 2):
            r, g, b = pixel(inside, x, y)[:3]
            # The page's red text, yellow background and magenta borders.
            if (r > 150 and g < 60 and b < 60) or (r > 200 and g > 200 and b < 60) or (r > 200 and g < 60 and b > 200):
                foreign += 1
    check(f"{label}: !important page: no pixel of the page's colours inside the panel", foreign == 0, foreign)
    check(f"{label}: !important page: the panel keeps its own background", run.panel_open(), run.colour(*PANEL_SPOT))
    run.no_open_requests(f"{label}: !important page")


def crash_and_back(run, fake, label, path, name, before_kill=None):
    """Kills the page's process (after before_kill), waits for the Player's reload of path, then opens the
    panel and sends a message: the assistant must work on the page that came back."""
    h = run.h
    h.forget("ready-" + name)
    if before_kill:
        before_kill()
    killed = wait_for(lambda: kill_web_processes(h.player.pid), STEP_SECONDS)
    check(f"{label}: the page's web process was killed", bool(killed), "none found")
    back = h.wait("ready-" + name, STEP_SECONDS) or {}
    check(f"{label}: the Player loads the page again and the assistant mounts once",
          back.get("hosts") == 1 and back.get("path") == path, back)
    return back


def assistant_answers(run, fake, label, name):
    """Opens the panel and sends a message; true once it is answered."""
    fake.store_scenario("robust", {"per_message": True, "turns": [{"text": ["Back ", "after the crash."]}]})
    if not check(f"{label}: the launcher opens the panel", run.open_panel(f"crash-{name}-panel"), "no panel"):
        return False
    request = f"Are you back ({label})"
    sent = run.ask(request)
    check(f"{label}: the composer takes the focus", run.composer_focused(), "no focus ring")
    check(f"{label}: the message reaches the model", sent, run.requests(request))
    answered = wait_for(lambda: [r for r in run.requests(request) if r.get("done")], STEP_SECONDS)
    run.settled(f"crash-{name}-answered")
    return check(f"{label}: the answer arrives", answered, run.requests(request))


def pointer_on_launcher(h):
    subprocess.run(["xdotool", "mousemove", "--window", str(h.window()), str(LAUNCHER[0]), str(LAUNCHER[1])],
                   check=False)


# Page B's background changes with every load, so that the window shows which document it paints.
NAV_B_BACKGROUNDS = ((0x12, 0x34, 0x56), (0x2a, 0x6b, 0x3c))


class ChangingPage:
    def __init__(self):
        self.loads = 0

    def background(self):
        return NAV_B_BACKGROUNDS[self.loads % 2]

    def __call__(self):
        self.loads += 1
        colour = "#%02x%02x%02x" % self.background()
        return (200, page("nav-b", "Navigating page B", "", f"html, body {{ background: {colour} !important; }}"),
                "text/html; charset=utf-8", {})


def crash(run, fake, fresh=False):
    """The page's web process dies at the moments that matter; each time the Player reloads the page (the
    test build's threshold is 1 ms) and the assistant opens and answers on the page that came back. A
    reloaded page that dies again leads to the settings, so each kill follows a fresh navigation. Last, the
    runtime goes away while the panel is open. fresh: the first attempt starts a Player of its own too."""
    h = run.h
    nav_b = ChangingPage()
    h.routes["/pages/nav-b"] = nav_b
    # The first crash of a Player, right after a navigation, as the pointer reaches the launcher: about one
    # Player in three went on showing the dead process's frames, the page working unseen behind them. So a
    # few fresh Players, each killed once.
    for attempt in (1, 2, 3):
        label = f"first crash ({attempt})"
        if attempt > 1 or fresh:
            h.restart()
            if h.window(60) is None:
                return
            size_window(h.window())
        ready = h.wait("ready-nav-a", STEP_SECONDS) or {}
        if not check(f"{label}: the first page mounts the assistant", ready.get("hosts") == 1, ready):
            return
        run.visit("/pages/nav-b", "nav-b")
        crash_and_back(run, fake, label, "/pages/nav-b", "nav-b", lambda: pointer_on_launcher(h))
        run.pointer_away()
        wanted = nav_b.background()
        check(f"{label}: the window shows the page that came back", wait_for(
            lambda: near(run.colour(600, 500), wanted), STEP_SECONDS), f"{run.colour(600, 500)}, wanted {wanted}")
    if not assistant_answers(run, fake, "first crash", "nav-b"):
        return
    # While the panel's part is being asked for: the pointer has just reached the launcher.
    run.visit("/pages/nav-a", "nav-a")
    crash_and_back(run, fake, "crash while the panel loads", "/pages/nav-a", "nav-a", lambda: pointer_on_launcher(h))
    assistant_answers(run, fake, "crash while the panel loads", "nav-a")
    # Before the launcher was used on the page.
    run.visit("/pages/nav-b", "nav-b")
    crash_and_back(run, fake, "crash before use", "/pages/nav-b", "nav-b")
    assistant_answers(run, fake, "crash before use", "nav-b")
    # After a navigation, with the panel open (its parts loaded).
    run.visit("/pages/nav-a", "nav-a")
    run.open_panel("crash-nav-a-open")
    crash_and_back(run, fake, "crash after use", "/pages/nav-a", "nav-a")
    assistant_answers(run, fake, "crash after use", "nav-a")
    runtime_gone(run, fake)


def failure_shown(run):
    """A failure in the conversation: the destructive colour's light tint, in a column across it."""
    height = HEIGHT - 12 - 140 - 52
    column = png_pixels(run.crop(PANEL_LEFT + 20, 52, 1, height))
    return any(p[0] > 240 and p[0] - p[1] >= 12 and abs(p[1] - p[2]) < 12
               for p in (pixel(column, 0, y) for y in range(height)))


def runtime_gone(run, fake):
    """The runtime stops answering while the panel is open: a message ends with its failure shown and Send
    offered again, never a panel busy for good."""
    h = run.h
    h.stop_site()
    request = "Is the runtime still there"
    run.type_request(request)
    check("runtime gone: the composer offers Send again", wait_for(lambda: not run.busy(), STEP_SECONDS), "Stop stays")
    run.settled("gone-failure")
    check("runtime gone: the panel shows the failure", wait_for(lambda: failure_shown(run), STEP_SECONDS),
          "no alert")
    check("runtime gone: no model request was made", not run.requests(request), run.requests(request))


def probe_store(h):
    """What the page's own read of the conversation store gives (see storeProbe), through a click on its button."""
    h.forget("click-important")
    h.click(*OWN_BUTTON)
    return h.wait("click-important", STEP_SECONDS)


# Parts that share nothing but the pages, so that ctest runs them side by side: pages that leave, reload
# or route themselves while the assistant works; pages whose own CSS reaches for the panel, in both
# themes, then a tool that never ends; pages whose process dies, then a runtime that goes away.
PARTS = ("navigation", "styles", "crash")


def main(parts):
    if "crash" in parts:
        # The Player reloads a page whose process died once it had been shown this long.
        os.environ["QUINLET_E2E_CRASH_RELOAD_SHOWN_FOR_MS"] = "1"
    with FakeModel() as fake:
        with Harness(PLAYER, model=fake.endpoint("/s/scenario=robust/v1"), deployment_key=DEPLOYMENT_KEY) as h:
            for name, title, script, style in [
                ("nav-a", "Navigating page A", "", ""), ("nav-b", "Navigating page B", "", ""),
                ("spa", "Own router", SPA_SCRIPT, ""), ("spa-two", "Own router", SPA_SCRIPT, ""),
                ("manual", "Reloading page", MANUAL_SCRIPT, ""),
                ("important", "Important rules", "", IMPORTANT_STYLE)]:
                h.route("/pages/" + name, page("spa" if name == "spa-two" else name, title, script, style))
            h.route("/", "<!doctype html><script>location.replace('/pages/nav-a')</script>")
            h.start()
            if not check("the Player shows a window", h.window(60) is not None, "no window"):
                sys.exit(summary())
            size_window(h.window())
            run = Run(h, fake)
            # The navigation checks start on the page the Player opens first.
            if "navigation" in parts and navigation(run, fake):
                manual_reload(run, fake)
                pushstate(run, fake)
            if "styles" in parts:
                important(run, fake, "light-en", True)
                h.route("/", "<!doctype html><script>location.replace('/pages/important')</script>")
                h.restart(theme="dark", language="zh")
                if h.window(60) is not None:
                    size_window(h.window())
                    dark = Run(h, fake, "dark")
                    important(dark, fake, "dark-zh", False)
                    # Last: its error results stay in the conversation, whose colours the steps above look at.
                    stuck_tool(dark, fake)
            # Last: the runtime goes away at its end.
            if "crash" in parts:
                h.route("/", "<!doctype html><script>location.replace('/pages/nav-a')</script>")
                crash(Run(h, fake), fake, fresh=len(parts) > 1)
    print(f"screenshots: {SHOTS}", flush=True)
    sys.exit(summary())


main(sys.argv[2:] or PARTS)
