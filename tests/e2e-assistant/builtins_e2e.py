"""Runtime pages that replaced a built-in before their own scripts, in WebKitGTK through the real Player.

Apps patch built-ins (polyfills, old libraries). For each replaced built-in, one at a time and all
together, once throwing and once answering something else, a small app page served by the test's own
site replaces it in its first script, then runs as an app: a button of its own that counts clicks.
Whatever the assistant can do there, the page stays shown and working: it is never left for the
Player's error view, and its own button takes a real pointer click. The assistant either works
(launcher, panel, an answer from the model) or stays away with one line on the console; the bridge
object answers its calls in every case. The table of what works is printed at the end.

Usage: builtins_e2e.py PLAYER [CASE...]   (only the cases named, when any; under xvfb-run -a -s "-screen 0 1280x800x24")
"""
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from assistant_harness import (  # noqa: E402
    STEP_SECONDS, FakeModel, Harness, colour_check, check, pixel, png_pixels, summary, wait_for)

PLAYER = os.path.abspath(sys.argv[1])
SHOTS = os.environ.get("QUINLET_SCREENSHOT_DIR") or tempfile.mkdtemp(prefix="quinlet-builtins-screens-")
os.makedirs(SHOTS, exist_ok=True)
DEPLOYMENT_KEY = "5b7c2d3e-8a9f-4c4d-8e2f-3a4b5c6d7e8f"
WIDTH, HEIGHT = 1280, 800
LAUNCHER = (WIDTH - 16 - 23, HEIGHT - 16 - 23)
LAUNCHER_FACE = (LAUNCHER[0] - 14, LAUNCHER[1])
PANEL_LEFT = WIDTH - 12 - 480
PANEL_SPOT = (PANEL_LEFT + 6, 400)
COMPOSER = (PANEL_LEFT + 240, HEIGHT - 12 - 12 - 90)
COMPOSER_FOCUSED = (0x8b, 0x90, 0x94)
PANEL_BACKGROUND = (0xff, 0xff, 0xff)
PAGE_COLOUR = (0x12, 0x34, 0x56)
PAGE_SPOT = (600, 500)
OWN_BUTTON = (140, 70)

# How each case replaces its built-in: throwing, or answering something else.
REPLACEMENTS = {
    "push": ("Array.prototype.push = function () { throw new Error('push is not allowed here'); };",
             "Array.prototype.push = function () { return 0; };"),
    "stringify": ("JSON.stringify = function () { throw new Error('stringify is not allowed here'); };",
                  "JSON.stringify = function () { return 'null'; };"),
    "attachShadow": ("Element.prototype.attachShadow = function () { throw new Error('no shadow roots here'); };",
                     "Element.prototype.attachShadow = function () { return document.createElement('div'); };"),
    "fetch": ("window.fetch = function () { throw new TypeError('fetch is not allowed here'); };",
              "window.fetch = function () { return Promise.resolve(new Response('offline', { status: 503 })); };"),
    "addEventListener": (
        "EventTarget.prototype.addEventListener = function () { throw new Error('listeners are not allowed here'); };",
        "EventTarget.prototype.addEventListener = function () { return false; };"),
}

# The page's own tools come before the patch: its reports and its console record must not depend on
# what it is about to replace.
PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Pump station</title>
<style>html, body {{ margin: 0; height: 100%; background: #123456; color: #fff; font: 16px sans-serif; }}
#own {{ position: fixed; left: 40px; top: 40px; width: 200px; height: 60px; }}
h1 {{ margin: 140px 40px 0; }}</style>
<script>
(() => {{
  const send = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const lines = [];
  const record = (text) => {{ lines[lines.length] = String(text).slice(0, 300); }};
  for (const kind of ["log", "info", "warn", "error"]) {{
    const original = console[kind];
    console[kind] = function (...parts) {{
      record(kind + ": " + parts.map((p) => (p instanceof Error ? p.message : String(p))).join(" "));
      return original.apply(console, parts);
    }};
  }}
  window.addEventListener("error", (e) => record("uncaught: " + e.message));
  window.addEventListener("unhandledrejection", (e) => record("unhandled: " + String(e.reason && e.reason.message || e.reason)));
  window.page = {{
    lines,
    report: (name, value) => send("/result/" + name, {{ method: "POST", body: stringify(value) }}),
    state: () => ({{ path: location.pathname, hosts: document.querySelectorAll("[data-player-ai]").length,
                    clicks: window.clicks || 0, lines: lines.slice() }}),
  }};
  // The test steers the page to the next case.
  (async () => {{
    for (;;) {{
      try {{
        const next = await (await send("/__next")).json();
        if (next.go) {{ location.href = next.go; return; }}
      }} catch (e) {{}}
      await new Promise((done) => setTimeout(done, 150));
    }}
  }})();
}})();
</script>
<script>{patch}</script>
</head>
<body><button id="own" type="button">Start pump</button><h1 id="state">Pump stopped</h1>
<script>
window.clicks = 0;
document.getElementById("own").onclick = (e) => {{
  window.clicks += 1;
  document.getElementById("state").textContent = "Pump started " + window.clicks;
  page.report("click-{name}", Object.assign({{ trusted: e.isTrusted }}, page.state()));
}};
window.onload = async () => {{
  let bridge;
  try {{
    const answer = await window.quinletPlayer.call("quinletPlayerGetAiConfig");
    bridge = answer && typeof answer === "object" ? "answered" : "answered " + typeof answer;
  }} catch (e) {{
    bridge = "failed: " + String(e && e.message || e);
  }}
  // Until the assistant has shown itself or said why not, within a generous limit.
  const end = Date.now() + 120000;
  const said = () => page.lines.some((l) => /Player AI/.test(l));
  while (Date.now() < end && !said() && !document.querySelector("[data-player-ai]")) {{
    await new Promise((done) => setTimeout(done, 100));
  }}
  page.report("ready-{name}", Object.assign({{ bridge }}, page.state()));
}};
</script></body></html>"""


def cases():
    """(name, patch) of every case: each built-in alone, then all together, throwing and answering otherwise."""
    found = []
    for way, index in (("throwing", 0), ("other", 1)):
        for builtin, patches in REPLACEMENTS.items():
            found.append((f"{builtin}-{way}", patches[index]))
        found.append((f"all-{way}", "\n".join(p[index] for p in REPLACEMENTS.values())))
    return found


near = colour_check(6)


class Window:
    def __init__(self, h, fake):
        self.h, self.fake = h, fake

    def pointer_away(self):
        self.h.pointer_away()

    def crop(self, x, y, width, height):
        return self.h.window_crop(x, y, width, height)

    def colour(self, x, y):
        return self.h.window_colour(x, y)

    def shows_page(self):
        """The app page's own colour on screen, once the window has painted it (a busy machine paints late)."""
        return bool(wait_for(lambda: near(self.colour(*PAGE_SPOT), PAGE_COLOUR), STEP_SECONDS))

    def shot(self, name):
        self.pointer_away()
        self.h.window_png(os.path.join(SHOTS, f"builtins-{name}.png"))

    def panel_open(self):
        return near(self.colour(*PANEL_SPOT), PANEL_BACKGROUND)

    def launcher_shown(self):
        return near(self.colour(*LAUNCHER_FACE), PANEL_BACKGROUND)

    def composer_focused(self):
        column = png_pixels(self.crop(COMPOSER[0], COMPOSER[1] - 40, 1, 24))
        return any(near(pixel(column, 0, y), COMPOSER_FOCUSED) for y in range(24))

    def ask(self, text):
        subprocess.run(["xdotool", "windowfocus", "--sync", str(self.h.window())], check=False)
        for _ in range(3):
            self.h.click(*COMPOSER)
            if wait_for(self.composer_focused, 30):
                break
        subprocess.run(["xdotool", "type", "--delay", "30", text], check=True)
        self.h.key("Return")

    def answered(self, text):
        return [r for r in self.fake.posts() if text in r.get("body", "") and '"tools"' in r.get("body", "")
                and r.get("done")]


def expected(name):
    """What the assistant can do on the case's page: all of it, only its panel (with the failed deployment
    lookup shown: fetch is how it reads the key), or nothing (it stays away)."""
    if name == "plain":
        return "all"
    return "panel" if name.startswith("fetch-") else "away"


def run_case(win, name):
    h = win.h
    h.forget("ready-" + name, "click-" + name)
    h.navigate("/pages/" + name)
    ready = h.wait("ready-" + name, STEP_SECONDS) or {}
    works = {"page": False, "bridge": ready.get("bridge"), "launcher": False, "panel": False, "reply": False}
    shown = ready.get("path") == "/pages/" + name and win.shows_page()
    check(f"{name}: the page stays shown", shown, ready or "no report from the page")
    win.shot(name)
    win.pointer_away()
    h.click(*OWN_BUTTON)
    clicked = h.wait("click-" + name, STEP_SECONDS) or {}
    works["page"] = clicked.get("trusted") is True and clicked.get("clicks") == 1
    check(f"{name}: the page's own button takes a real click", works["page"], clicked)
    check(f"{name}: the bridge answers the page", ready.get("bridge") == "answered", ready.get("bridge"))
    lines = clicked.get("lines", ready.get("lines", []))
    ours = [line for line in lines if "Player AI" in line]
    hosts = clicked.get("hosts", ready.get("hosts"))
    wanted = expected(name)
    if hosts == 1:
        works["launcher"] = bool(wait_for(win.launcher_shown, STEP_SECONDS))
        if works["launcher"]:
            h.click(*LAUNCHER)
            works["panel"] = bool(wait_for(win.panel_open, STEP_SECONDS))
            win.shot(name + "-panel")
        if works["panel"] and wanted == "all":
            request = f"Hello from {name}"
            win.ask(request)
            works["reply"] = bool(wait_for(lambda: win.answered(request), STEP_SECONDS))
            win.shot(name + "-reply")
    if wanted == "away":
        check(f"{name}: the assistant stays away: no host, and one console line that says why",
              hosts == 0 and len(ours) == 1 and ours[0].startswith("warn: Player AI is not available on this page:"),
              {"hosts": hosts, "lines": lines})
    else:
        check(f"{name}: the assistant shows its launcher and panel" + (" and answers" if wanted == "all" else ""),
              works["launcher"] and works["panel"] and (works["reply"] or wanted != "all"), works)
    check(f"{name}: no uncaught error on the page", not [line for line in lines if line.startswith("uncaught")],
          lines)
    # Still the app page: the assistant's attempt took nothing away.
    check(f"{name}: after the assistant's turn the page is still shown",
          win.shows_page(), win.colour(*PAGE_SPOT))
    works["console"] = ours
    return works


def main():
    table = {}
    with FakeModel() as fake:
        fake.store_scenario("builtins", {"per_message": True, "turns": [{"text": ["The pump ", "is running."]}]})
        with Harness(PLAYER, model=fake.endpoint("/s/scenario=builtins/v1"), deployment_key=DEPLOYMENT_KEY) as h:
            all_cases = [c for c in cases() if not sys.argv[2:] or c[0] in sys.argv[2:]]
            for name, patch in all_cases:
                h.route("/pages/" + name, PAGE.format(name=name, patch=patch))
            h.route("/pages/plain", PAGE.format(name="plain", patch=""))
            # The runtime's root leads to the first page: a patched one is the hardest start.
            first_page = all_cases[0][0] if all_cases else "plain"
            h.route("/", f"<!doctype html><script>location.replace('/pages/{first_page}')</script>")
            h.start()
            if not check("the Player shows a window", h.window(STEP_SECONDS) is not None, "no window"):
                sys.exit(summary())
            subprocess.run(["xdotool", "windowsize", str(h.window()), str(WIDTH), str(HEIGHT)], check=True)
            win = Window(h, fake)
            first = h.wait("ready-" + first_page, STEP_SECONDS) or {}
            check("the first page, opened by the Player, stays shown",
                  first.get("path") == "/pages/" + first_page and win.shows_page(), first)
            win.shot("first-" + first_page)
            for name, _ in all_cases + [("plain", "")]:
                table[name] = run_case(win, name)
    print("what works on a page that replaced a built-in:", flush=True)
    for name, works in table.items():
        print(f"  {name:24} " + " ".join(f"{k}={v}" for k, v in works.items() if k != "console")
              + (f"  console: {works['console'][0]!r}" if works["console"] else ""), flush=True)
    print(f"screenshots: {SHOTS}", flush=True)
    sys.exit(summary())


if __name__ == "__main__":
    main()
