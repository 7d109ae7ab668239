"""The assistant's budgets, measured in WebKitGTK through the real Player and printed as one table.

Sessions (each its own Player, run under xvfb-run by bench_assistant_budgets.sh):
  load     page loads as the user meets them, the assistant evaluated by the Player itself against a
           page that renders React + ReactDOM alone (the floor): navigation to launcher shown, cold
           (a new Player) and warm (later pages), the web process's memory after the mount, and the
           longest main-thread task the mount causes.
  mount    what the load is made of: pages whose load is held open evaluate the built assistant and,
           beside it, the floor and the lazy parts' texts alone: time to the launcher, cold and warm,
           the parse alone, the two answers the mount waits for timed on their own, and the web
           process's memory growth; the script's raw and Brotli size. Given an older script that
           carries its parts, the same for that script.
  answers  the journey's conversation alone (below), in a new Player each round: the endpoint's first
           byte to the first character of the answer painted, the usual turn and the first of a page.
           Only when named: the journey measures the same.
  journey  the demo app (tools/demo-runtime behind the harness site, which adds the probe scripts)
           with the real assistant and the scripted model endpoint, repeated for several rounds: a
           conversation of a few turns sent from the real panel's composer (the endpoint's first body
           byte to the first character of the answer painted in the panel, the page's first transport
           event between them, the longest frame gap and the web process's processor time a turn), the
           memory after the mount, after that conversation and with a 300-page PDF open in the panel's
           Documents view; the reader's first render of that PDF page and of a 2,000-line Markdown
           document with 20 images, cold and warm; the snapshot walk of every demo page and of generated
           pages of 1,000 to 50,000 elements; a 20,000-token answer streamed into the panel fixture
           (frame gaps over 50 ms).
  reply    the reply renderer alone in the panel fixture: a 1 MB reply fed 2 KB a frame against the
           same text shown as plain text (each frame's render and forced layout timed on their own, the
           rest of the rendering update after the frame, which under Xvfb is software painting, apart,
           and the page's longest main-thread hold beside them); then, against no baseline, 5,000 code
           blocks and a 4 MB single line fed the same way; last a 10 MB reply fed in 64 KB chunks, in a page
           of its own, with the web process's memory growth at its peak.
  tokens   the 20,000-token answer of the journey session alone: streamed into the panel fixture,
           frame gaps over 50 ms and those in which the page's main thread was held; then a 500-message
           and a 6,000-message conversation (every tenth answer 20 KB) opened (its latest messages shown),
           scrolled up to its first message, sent to and switched away and back; the panel opened on a
           history of thousands of conversations.
  stream   50 MB through native_transport into a page reader against the Player's own event rate
           (bench_ai_transport, when given).
  manual   a 64 MiB manual synchronised by the page against the native commit of the same archive
           alone; one append of a chunk of the average size beside a bare script message of the same
           text (the engine's hop, which the Player refuses unread); revalidation with a 304; the first
           PDF page image from a cold and a warm engine.
  snapshot the journey's generated pages alone, a new Player each round (run only when named).
  history  the assistant beside no history, 1× and 10× a few months' of it (bench_history.py): page
           loads, the unread dot, peak memory, the panel's list, switching, sending and its writes.
  move     that history (1× and 0.1×) in the earlier layout, met by a page load (bench_move.py): the time
           until it is moved over, the longest main-thread task meanwhile, and the panel's list when the
           launcher is clicked at once.
Figures are medians over the rounds (QUINLET_BENCH_ROUNDS, default 3); QUINLET_BENCH_SESSIONS
(say "mount,journey") runs some sessions only. Prints `uptime` before and after, then the table; the
raw figures go to a JSON file named after it.

Arguments: the player, the built player-ai.js, the bench_ai_transport program (optional).
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from assistant_harness import (  # noqa: E402
    ROOT, SHADOW_ROOT_HOOK, FakeModel, Harness, build_bundle, run_bundle, demo_manual, demo_runtime, web_process_cpu_ms,
    web_process_rss, web_processes)
from bench_history import history_rows, history_session  # noqa: E402
from bench_move import move_rows, move_session  # noqa: E402

PLAYER, SCRIPT = sys.argv[1], sys.argv[2]
BENCH_TRANSPORT = sys.argv[3] if len(sys.argv) > 3 else None
ROUNDS = int(os.environ.get("QUINLET_BENCH_ROUNDS", "3"))
TURNS = 5
STREAM_BYTES = 50 * 1024 * 1024
MANUAL_MIB = 64
PANEL_TOKENS = 20_000
REPLY_BYTES, REPLY_CHUNK = 1024 * 1024, 2048
CONVERSATION_MESSAGES = [500, 6000]
REPLY_HUGE_BYTES, REPLY_HUGE_CHUNK = 10 * 1024 * 1024, 64 * 1024
# Far past ordinary replies: (label, kind, characters), streamed in REPLY_CHUNK pieces.
REPLY_LARGE = [("5,000 code blocks", "codeBlocks", 5000 * 171), ("a 4 MB single line", "line", 4 * 1024 * 1024)]
SNAPSHOT_SIZES = [1000, 10000, 50000]
DEMO_PAGES = ["/pages/home", "/pages/pump", "/pages/monitor", "/pages/log", "/pages/settings"]
JOURNEY_KEY = "6f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0"
MANUAL_KEYS = ["8e2f4a6c-1b3d-4f5e-9a7c-0d1e2f3a4b5c", "8e2f4a6c-1b3d-4f5e-9a7c-0d1e2f3a4b5d"]
PAGE_FIXTURES = os.path.join(ROOT, "web", "test", "assistant", "fixtures", "page")
MIB = 1024


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


# ---------------------------------------------------------------- mount


MOUNT_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>bench</title></head><body>
<script src="/__harness.js"></script>
<script>
(() => {
@HOOK@  const launcher = () => root && root.querySelector(".player-launcher");
  (async () => {
    const text = await (await fetch("/bench/@KIND@.js")).text();
    await harness.report("ready-@ID@", {});
    await harness.until(async () => (await (await fetch("/bench-go/@ID@")).json()).go, 60000);
    const t0 = performance.now();
    const script = document.createElement("script");
    script.textContent = text;
    document.head.appendChild(script);
    const t1 = performance.now();
    if ("@KIND@" === "data") return harness.report("timing-@ID@", { evaluate: t1 - t0, launcher: t1 - t0 });
    await new Promise((done) => {
      if (launcher()) return done();
      const seen = new MutationObserver(() => launcher() && (seen.disconnect(), done()));
      const watch = () => (root ? seen.observe(root, { childList: true, subtree: true }) : requestAnimationFrame(watch));
      watch();
      const poll = () => (launcher() ? done() : requestAnimationFrame(poll));
      poll();
    });
    const t2 = performance.now();
    // The two answers the mount waits for, timed again on their own.
    const b0 = performance.now();
    await window.quinletPlayer.call("quinletPlayerGetAiConfig");
    const b1 = performance.now();
    await (await fetch("/api/deployment")).text();
    const b2 = performance.now();
    // The parse alone, of a copy that no engine cache knows.
    const p0 = performance.now();
    new Function(text + "\\n//" + Math.random());
    const p1 = performance.now();
    await harness.report("timing-@ID@", { evaluate: t1 - t0, launcher: t2 - t0, settings: b1 - b0, deployment: b2 - b1,
                                          parse: p1 - p0 });
  })();
})();
</script>
<img src="/stall/@ID@" alt="">
</body></html>""".replace("@HOOK@", SHADOW_ROOT_HOOK)


class Gate:
    """Per page: 'go' lets the page evaluate; 'release' ends its held load (so the Player's own
    evaluation of the assistant, at the end of the load, cannot interfere)."""

    def __init__(self):
        self.go, self.release = set(), set()
        self.lock = threading.Condition()

    def stall(self, page_id):
        with self.lock:
            self.lock.wait_for(lambda: page_id in self.release, 120)


def serve_mount_pages(h, gate, kinds, pages):
    for kind, text in kinds.items():
        h.route(f"/bench/{kind}.js", text, "text/javascript")

    def stall_route(page_id):
        def answer():
            gate.stall(page_id)
            return 200, b"GIF89a\x01\x00\x01\x00\x00\x00\x00;", "image/gif", {}
        return answer

    def go_route(page_id):
        return lambda: (200, json.dumps({"go": page_id in gate.go}), "application/json", {})

    for kind in kinds:
        for n in range(pages):
            page_id = f"{kind}-{n}"
            h.route(f"/pages/bench-{page_id}", MOUNT_PAGE.replace("@KIND@", kind).replace("@ID@", page_id))
            h.routes[f"/stall/{page_id}"] = stall_route(page_id)
            h.routes[f"/bench-go/{page_id}"] = go_route(page_id)


def measure_mount(h, gate, page_id, first=False):
    """The page (its load held open) reports ready; the memory is read, the page evaluates its script,
    the memory is read again once the launcher is there. The first page of a Player is "/" itself."""
    if not first:
        h.navigate(f"/pages/bench-{page_id}")
    if h.wait(f"ready-{page_id}", 90) is None:
        raise RuntimeError(f"bench page {page_id} did not start")
    time.sleep(0.5)
    before = web_process_rss(h.player.pid)
    with gate.lock:
        gate.go.add(page_id)
    timing = h.wait(f"timing-{page_id}", 300)
    if timing is None:
        raise RuntimeError(f"bench page {page_id} did not report")
    time.sleep(0.5)
    after = web_process_rss(h.player.pid)
    with gate.lock:
        gate.release.add(page_id)
        gate.lock.notify_all()
    return timing, after - before


def lazy_text_only(script):
    """The lazy parts' module texts, as a script of that data alone: those a script carries (an
    older build), else those the Player hands over (beside the script, in parts/)."""
    if '"pdf-runtime":`' not in script:
        folder = os.path.join(os.path.dirname(SCRIPT), "parts")
        texts = {name[:-3]: open(os.path.join(folder, name), encoding="utf-8").read()
                 for name in sorted(os.listdir(folder))}
        return "window.__quinletBenchData = " + json.dumps(texts) + ";"
    start = script.index('"pdf-runtime":`')
    end = start
    for name in ("pdf-runtime", "markdown-editor", "assistant-markdown"):
        end = script.index(f'"{name}":`', end) + len(name) + 4
        while script[end] != "`":
            end += 2 if script[end] == "\\" else 1
        end += 1
    return "window.__quinletBenchData = {" + script[start:end] + "};"


def mount_session(out):
    """Rounds rotate which kind comes first; cold is a new Player each time, warm is three further
    pages in the first round's process. Beside the assistant and the React floor, "data" is the lazy
    parts' texts alone (what the script carries but does not run at a page load)."""
    assistant = open(SCRIPT, encoding="utf-8").read()
    kinds = {"assistant": assistant, "react": build_bundle("bundles/react-floor.tsx"),
             "data": lazy_text_only(assistant)}
    warm_pages = 3
    gate = Gate()
    samples = {(kind, temp): [] for kind in kinds for temp in ("cold", "warm")}
    memory = {kind: [] for kind in kinds}
    parts = []
    with Harness(PLAYER) as h:
        serve_mount_pages(h, gate, kinds, ROUNDS + warm_pages)
        for run in range(ROUNDS):
            order = list(kinds)[run % len(kinds):] + list(kinds)[:run % len(kinds)]
            for kind in order:
                page_id = f"{kind}-{run}"
                h.route("/", MOUNT_PAGE.replace("@KIND@", kind).replace("@ID@", page_id))
                h.restart()
                timing, grown = measure_mount(h, gate, page_id, first=True)
                samples[(kind, "cold")].append(timing["launcher"])
                memory[kind].append(grown)
                if kind == "assistant":
                    parts.append(dict(timing, temp="cold"))
                for w in range(warm_pages if run == 0 else 0):
                    timing, _ = measure_mount(h, gate, f"{kind}-{ROUNDS + w}")
                    samples[(kind, "warm")].append(timing["launcher"])
                    if kind == "assistant":
                        parts.append(dict(timing, temp="warm"))
    out["mount_ms"] = {f"{kind}_{temp}": values for (kind, temp), values in samples.items()}
    out["mount_parts_ms"] = parts
    out["mount_memory_kib"] = memory
    brotli = subprocess.run(["brotli", "-c", "-q", "11", SCRIPT], capture_output=True, check=True).stdout
    out["script_bytes"] = {"raw": os.path.getsize(SCRIPT), "brotli": len(brotli)}


# ---------------------------------------------------------------- load

# A page load as the user meets it: from the navigation's start (the page's time origin) to the
# launcher on screen (the first frame that finds it), and the longest gap between the page's own
# zero-delay timers: the longest main-thread task. "assistant" pages finish their load and the
# Player evaluates its assistant; "react" pages render the React floor from their own script while
# their load is held open, so that the Player evaluates nothing there.
LOAD_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>bench</title></head><body>
<script>
(() => {
@HOOK@  // Where the time after the load goes: the mount sets its flag as the Player's evaluation runs,
  // and attaches its host once the settings answer is there.
  let flag, evaluated = null, hosted = null;
  Object.defineProperty(window, "__playerAiMounted", {
    configurable: true,
    get: () => flag,
    set: (value) => { flag = value; evaluated = performance.now(); },
  });
  const attachHost = Element.prototype.attachShadow;
  Element.prototype.attachShadow = function (init) {
    if (this.hasAttribute("data-player-ai")) hosted = performance.now();
    return attachHost.call(this, init);
  };
  let last = performance.now(), longest = 0, afterLoad = 0, loaded = false, done = false;
  const tick = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    if (loaded) afterLoad = Math.max(afterLoad, now - last);
    last = now;
    if (!done) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  addEventListener("load", () => { loaded = true; });
  const watch = () => {
    if (!(root && root.querySelector(".player-launcher"))) return requestAnimationFrame(watch);
    const shown = performance.now();
    // Two more frames: the tasks that finish the first render come before the report.
    requestAnimationFrame(() => requestAnimationFrame(async () => {
      done = true;
      const loadEnd = performance.getEntriesByType("navigation")[0]?.loadEventEnd ?? null;
      await harness.report("load-@ID@", { launcher: shown, longest, afterLoad, loadEnd, evaluated, hosted,
                                             composited: matchMedia("(-webkit-transform-3d)").matches });
      if ("@KIND@" !== "assistant") return;
      // Once the memory is read: a click on the launcher whose panel code is not compiled yet.
      await harness.until(async () => (await (await fetch("/bench-go/@ID@")).json()).go, 120000);
      const t0 = performance.now();
      root.querySelector(".player-launcher").click();
      await harness.until(() => root.querySelector("section.player-panel"), 120000);
      harness.report("open-@ID@", { open: performance.now() - t0 });
    }));
  };
  requestAnimationFrame(watch);
})();
</script>
<script src="/__harness.js"></script>
@FLOOR@</body></html>""".replace("@HOOK@", SHADOW_ROOT_HOOK)


def load_session(out):
    """Cold: a new Player whose first page is the measured one; warm: further pages of the same kind
    in the first round's process. Memory: the web process after the mount of a cold page."""
    react = build_bundle("bundles/react-floor.tsx")
    gate = Gate()
    warm_pages = 3
    kinds = ("assistant", "react")
    samples = {(kind, temp): [] for kind in kinds for temp in ("cold", "warm")}
    memory = {kind: [] for kind in kinds}

    def page(kind, page_id):
        floor = f'<script src="/bench/react.js"></script><img src="/stall/{page_id}" alt="">' if kind == "react" else ""
        return LOAD_PAGE.replace("@ID@", page_id).replace("@KIND@", kind).replace("@FLOOR@", floor)

    def measure(h, page_id, first=False):
        if not first:
            h.navigate(f"/pages/load-{page_id}")
        report = h.wait(f"load-{page_id}", 120)
        if report is None:
            raise RuntimeError(f"load page {page_id} did not report")
        time.sleep(0.5)
        rss = web_process_rss(h.player.pid)
        with gate.lock:
            gate.go.add(page_id)
        if page_id.startswith("assistant"):
            opened = h.wait(f"open-{page_id}", 120)
            report["open"] = opened["open"] if opened else None
        with gate.lock:
            gate.release.add(page_id)
            gate.lock.notify_all()
        return report, rss

    with Harness(PLAYER) as h:
        h.route("/bench/react.js", react, "text/javascript")
        for kind in kinds:
            for n in range(ROUNDS + warm_pages):
                page_id = f"{kind}-{n}"
                h.route(f"/pages/load-{page_id}", page(kind, page_id))
                h.routes[f"/stall/{page_id}"] = (lambda pid: lambda: (
                    gate.stall(pid), (200, b"GIF89a\x01\x00\x01\x00\x00\x00\x00;", "image/gif", {}))[1])(page_id)
                h.routes[f"/bench-go/{page_id}"] = (lambda pid: lambda: (
                    200, json.dumps({"go": pid in gate.go}), "application/json", {}))(page_id)
        for run in range(ROUNDS):
            for kind in (kinds if run % 2 == 0 else kinds[::-1]):
                page_id = f"{kind}-{run}"
                h.route("/", page(kind, page_id))
                h.restart()
                report, rss = measure(h, page_id, first=True)
                samples[(kind, "cold")].append(report)
                memory[kind].append(rss)
                for w in range(warm_pages if run == 0 else 0):
                    report, _ = measure(h, f"{kind}-{ROUNDS + w}")
                    samples[(kind, "warm")].append(report)
    out["load"] = {f"{kind}_{temp}": values for (kind, temp), values in samples.items()}
    out["load_memory_kib"] = memory


# ---------------------------------------------------------------- journey

# Added to every page of the demo app; `?bench=journey` or `?bench=snapshot` says what to do.
JOURNEY_PROBE = r"""
(() => {
  const mode = new URLSearchParams(location.search).get("bench");
  if (!mode) return;
@HOOK@  const epoch = () => performance.timeOrigin + performance.now();
  const frame = () => new Promise((done) => requestAnimationFrame(() => done()));
  const one = (sel) => (root ? root.querySelector(sel) : null);
  const all = (sel) => (root ? [...root.querySelectorAll(sel)] : []);
  async function until(predicate, ms, what) {
    const end = performance.now() + ms;
    for (;;) {
      const value = predicate();
      if (value) return value;
      if (performance.now() > end) throw new Error("timed out waiting for " + what);
      await frame();
    }
  }
  const phase = (name) =>
    harness.until(async () => (await (await fetch("/__bench-phase")).json()).phase === name, 900000);

  // The first character of an answer: the mutation that brings it, then the frame that paints it.
  function shownAndPainted(marker) {
    const shown = () => all('[data-player-message="assistant"]').some((m) => m.textContent.includes(marker));
    return new Promise((done, fail) => {
      const timer = setTimeout(() => fail(new Error("no answer " + marker)), 120000);
      let seen = false;
      const check = () => {
        if (seen || !shown()) return;
        seen = true;
        observer.disconnect();
        clearTimeout(timer);
        const domAt = epoch();
        requestAnimationFrame(() => done({ domAt, paintAt: epoch() }));
      };
      const observer = new MutationObserver(check);
      observer.observe(root, { childList: true, subtree: true, characterData: true });
      check();
    });
  }

  async function conversation() {
    const chunkAt = {};
    addEventListener("quinletPlayerAiTransportEvent", (event) => {
      const d = event.detail;
      const m = d && d.type === "chunk" ? /Budget-R(\d+)/.exec(d.chunk) : null;
      if (m && !(m[1] in chunkAt)) chunkAt[m[1]] = epoch();
    });
    // Frames while the turns run: a long gap says the page's main thread was held up.
    const frames = [];
    let watching = true;
    const tick = (t) => {
      frames.push(performance.timeOrigin + t);
      if (watching) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    one(".player-launcher").click();
    const field = await until(() => {
      const f = one("textarea[name=message]");
      return f && !f.disabled && f;
    }, 60000, "the composer");
    const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
    const turns = [];
    for (let n = 1; n <= @TURNS@; n++) {
      setValue.call(field, "Budget round " + n);
      field.dispatchEvent(new Event("input", { bubbles: true }));
      const send = await until(() => {
        const b = field.form.querySelector("button[type=submit]");
        return b && !b.disabled && b;
      }, 60000, "the send button");
      const sentAt = epoch();
      const painted = shownAndPainted("Budget-R" + n);
      send.click();
      const times = await painted;
      await until(() => field.form.querySelector("button[type=submit]"), 120000, "the end of the run");
      const during = frames.filter((t) => t >= sentAt && t <= times.paintAt);
      const gaps = during.slice(1).map((t, i) => t - during[i]);
      turns.push({ n, sentAt, chunkAt: chunkAt[n] ?? null, ...times, longestFrameGap: Math.max(0, ...gaps) });
      // The test reads the web process's processor time between turns.
      await harness.report("turn-" + n, {});
      if (n < @TURNS@) await phase("turn-" + (n + 1));
    }
    watching = false;
    return turns;
  }

  const listed = () => all(".player-reader-item").length > 0;
  // The header's back closes the open document (the panel's reader has no back button of its own).
  const back = async () => {
    one('button[aria-label="Back to documents"]').click();
    await until(listed, 60000, "the document list");
  };
  async function timedOpen(path, ready) {
    const button = all(".player-reader-item").find((b) => b.textContent === path);
    const start = performance.now();
    button.click();
    await until(ready, 300000, path);
    return Math.round(performance.now() - start);
  }
  const markdownReady = () => {
    const imgs = all(".player-manual [data-manual-path]");
    return one(".player-manual[data-rendered]") !== null && imgs.length === 20
      && imgs.every((i) => i.querySelector("canvas") && i.querySelector("canvas").width > 0);
  };
  const pdfReady = () => {
    const c = one(".player-pdf canvas");
    return c !== null && c.width > 0 && one(".player-pdf-count").textContent !== "/ …"
      && all(".player-pdf [role=status]").length === 0;
  };

  async function journey() {
    await until(() => one(".player-launcher"), 120000, "the launcher");
    // Whether WebKit composites on GL here or the Player chose painting on the processor.
    await harness.report("mounted", { composited: matchMedia("(-webkit-transform-3d)").matches });
    await phase("conversation");
    await harness.report("conversation", await conversation());
    await phase("documents");
    one('button[aria-label="Documents"]').click();
    await until(listed, 300000, "the document list");
    await harness.report("listed", {});
    await phase("pdf");
    const out = { pdfCold: await timedOpen("pdf/bench-300.pdf", pdfReady) };
    await harness.report("pdf-open", out);
    await phase("reader");
    await back();
    out.pdfWarm = await timedOpen("pdf/bench-300.pdf", pdfReady);
    await back();
    out.markdownCold = await timedOpen("docs/bench-long.md", markdownReady);
    await back();
    out.markdownWarm = await timedOpen("docs/bench-long.md", markdownReady);
    await harness.report("reader", out);
  }

  async function snapshot() {
    if (document.readyState !== "complete") await new Promise((done) => addEventListener("load", done));
    await frame();
    await frame();
    const elements = document.getElementsByTagName("*").length;
    await harness.report("snapshot-" + location.pathname, { elements, ...window.benchPage.measure(5) });
  }

  async function answers() {
    await until(() => one(".player-launcher"), 120000, "the launcher");
    // Whether WebKit composites on GL here or the Player chose painting on the processor.
    await harness.report("mounted", { composited: matchMedia("(-webkit-transform-3d)").matches });
    await phase("conversation");
    await harness.report("conversation", await conversation());
  }

  (mode === "journey" ? journey() : mode === "answers" ? answers() : snapshot()).catch((e) =>
    harness.report("failure", String((e && e.stack) || e)));
})();
""".replace("@HOOK@", SHADOW_ROOT_HOOK)

GENERATED_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>bench</title></head><body>
<script src="/__harness.js"></script><script src="/__page-tools.js"></script><script src="/__bench-page.js"></script>
<script>
(async () => {
  const results = [];
  try {
    for (const n of @SIZES@) {
      const elements = window.benchPage.generate(n);
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      results.push({ elements, ...window.benchPage.measure(n >= 50000 ? 3 : 5) });
    }
  } catch (e) { results.push({ error: String(e && e.stack || e) }); }
  await harness.report("generated", results);
})();
</script></body></html>"""

PANEL_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Panel bench</title></head><body>
<h1>Panel benchmark</h1><script src="/__harness.js"></script><script src="/panel-fixture.js"></script>
<script>
(async () => {
  let out;
  try { out = await window.panelFixture.benchStream(@TOKENS@); }
  catch (e) { out = { error: String(e && e.stack || e) }; }
  await harness.report("panel", out);
})();
</script></body></html>"""


def journey_scenario():
    turns = [{"text": [f"Budget-R{n} ", "The pump runs at **40 %**; ", "see the manual's *Pump* page."]}
             for n in range(1, TURNS + 1)]
    return {"turns": turns, "title": {"text": ['{"title":"Budget check"}']}}


def big_markdown():
    lines = []
    for n in range(1, 21):
        lines += [f"## Section {n}", "", f"![Panel {n}](../images/bench-{n:02d}.png)", ""]
        for i in range(20):
            lines.append(f"Paragraph {n}.{i}: the station doses **{i}.5 ml** per cycle; see `param-{i}` and "
                         f"[the parameters](parameters.md#dose-{i}).")
            lines.append("")
        lines += ["```bash", f"demo-station --section {n}", "```", ""]
        lines += [f"- item {n}.{i}" for i in range(40)]
        lines.append("")
    text = "\n".join(lines)
    while text.count("\n") < 1999:
        text += "\nFiller line."
    return "\n".join(text.split("\n")[:2000]) + "\n"


def journey_manual():
    files = demo_manual.manual_files()
    files["docs/bench-long.md"] = big_markdown().encode()
    for n in range(1, 21):
        files[f"images/bench-{n:02d}.png"] = demo_manual.panel_png()
    files["pdf/bench-300.pdf"] = demo_manual.many_page_pdf(300)
    return demo_manual.pack(files)


class Journey:
    """One round: a Player on the demo app behind the harness site."""

    def __init__(self, h, fake):
        self.h, self.fake, self.phase = h, fake, "mounted"
        h.routes["/__bench-phase"] = lambda: (200, json.dumps({"phase": self.phase}), "application/json", {})

    def wait(self, name, seconds=600):
        result = self.h.wait(name, seconds)
        if result is None:
            raise RuntimeError(f"no {name} from the page: {self.h.results.get('failure')}")
        return result

    def rss_after(self, name, next_phase=None):
        """Waits for the page's report, lets the page settle, reads the web process's memory."""
        result = self.wait(name)
        time.sleep(1)
        rss = web_process_rss(self.h.player.pid)
        if next_phase:
            self.phase = next_phase
        return result, rss

    def talk(self):
        """The Player started, the page mounted: the conversation's turns, timed."""
        h, out = self.h, {}
        h.start()
        report, mounted = self.rss_after("mounted")
        out["composited"] = report.get("composited")
        self.fake.reset()
        # Processor time a turn beyond what the page uses when idle (it polls for the next phase).
        cpu, start = web_process_cpu_ms(h.player.pid), time.monotonic()
        time.sleep(3)
        idle = (web_process_cpu_ms(h.player.pid) - cpu) / (time.monotonic() - start)
        out["idle_cpu_ms_per_s"] = idle
        out["turn_cpu_ms"] = []
        self.phase = "conversation"
        cpu, start = web_process_cpu_ms(h.player.pid), time.monotonic()
        for n in range(1, TURNS + 1):
            self.wait(f"turn-{n}", 300)
            now, at = web_process_cpu_ms(h.player.pid), time.monotonic()
            out["turn_cpu_ms"].append(now - cpu - idle * (at - start))
            cpu, start = now, at
            self.phase = f"turn-{n + 1}"
        turns, talked = self.rss_after("conversation", "documents")
        runs = [r for r in self.fake.posts() if '"tools"' in r.get("body", "")]
        for turn, request in zip(turns, runs):
            first_byte = request.get("first_byte_at", 0) * 1000
            turn["player_ms"] = turn["chunkAt"] - first_byte if turn["chunkAt"] else None
            turn["assistant_ms"] = turn["paintAt"] - turn["chunkAt"] if turn["chunkAt"] else None
            turn["total_ms"] = turn["paintAt"] - first_byte
        out["turns"] = turns
        out["memory_kib"] = {"mounted": mounted, "conversation": talked - mounted}
        return out

    def run(self):
        h, out = self.h, self.talk()
        _, listed = self.rss_after("listed", "pdf")
        _, with_pdf = self.rss_after("pdf-open", "reader")
        out["reader"] = self.wait("reader")
        out["memory_kib"]["pdf"] = with_pdf - listed
        out["snapshots"] = {}
        for path in DEMO_PAGES:
            h.navigate(path + "?bench=snapshot")
            out["snapshots"][path] = self.wait("snapshot-" + path, 120)
        h.navigate("/bench/generated")
        out["generated"] = self.wait("generated", 600)
        h.navigate("/bench/panel")
        out["panel"] = self.wait("panel", 600)
        return out


def journey_session(out):
    version, archive = journey_manual()
    page_tools = build_bundle(os.path.join(PAGE_FIXTURES, "entry.ts"))
    with open(os.path.join(PAGE_FIXTURES, "bench-page.js"), encoding="utf-8") as f:
        bench_page = f.read()
    panel = build_bundle(os.path.join(ROOT, "web", "test", "assistant", "panel-fixture.tsx"))
    inject = ('<script src="/__harness.js"></script><script src="/__page-tools.js"></script>'
              '<script src="/__bench-page.js"></script><script src="/__journey-probe.js"></script>')

    def routes(h):
        h.route("/__page-tools.js", page_tools, "text/javascript")
        h.route("/__bench-page.js", bench_page, "text/javascript")
        h.route("/bench/generated", GENERATED_PAGE.replace("@SIZES@", json.dumps(SNAPSHOT_SIZES)))
        h.route("/bench/panel", PANEL_PAGE.replace("@TOKENS@", str(PANEL_TOKENS)))
        h.route("/panel-fixture.js", panel, "text/javascript; charset=utf-8")
        h.route_manual(version, archive)

    out["journey"] = demo_rounds("journey", inject, routes, Journey.run)


def answers_session(out):
    """The journey's conversation alone: a new Player on the demo app for each round."""
    inject = '<script src="/__harness.js"></script><script src="/__journey-probe.js"></script>'
    out["answers"] = demo_rounds("answers", inject, lambda h: None, Journey.talk)


def demo_rounds(mode, inject, routes, step):
    """Each round a new Player on the demo app behind the harness site, its pages given `inject`
    and the probe in `mode`; `step` (a Journey method) gives the round's figures."""
    rounds = []
    with FakeModel() as fake, demo_runtime(JOURNEY_KEY) as demo:
        fake.store_scenario("budget", journey_scenario())
        for _ in range(ROUNDS):
            with Harness(PLAYER, model=fake.endpoint("/s/scenario=budget/v1"), deployment_key=JOURNEY_KEY) as h:
                h.proxy(demo.origin, inject)
                h.route("/", f'<script>location.replace("/pages/pump?bench={mode}")</script>')
                h.route("/__journey-probe.js", JOURNEY_PROBE.replace("@TURNS@", str(TURNS)), "text/javascript")
                routes(h)
                rounds.append(step(Journey(h, fake)))
    return rounds


def snapshot_session(out):
    """The generated pages alone, each round in a new Player."""
    page_tools = build_bundle(os.path.join(PAGE_FIXTURES, "entry.ts"))
    with open(os.path.join(PAGE_FIXTURES, "bench-page.js"), encoding="utf-8") as f:
        bench_page = f.read()
    rounds = []
    for _ in range(ROUNDS):
        with Harness(PLAYER) as h:
            h.route("/", '<script>location.replace("/bench/generated")</script>')
            h.route("/__page-tools.js", page_tools, "text/javascript")
            h.route("/__bench-page.js", bench_page, "text/javascript")
            h.route("/bench/generated", GENERATED_PAGE.replace("@SIZES@", json.dumps(SNAPSHOT_SIZES)))
            h.start()
            generated = h.wait("generated", 600)
            if generated is None or any("error" in g for g in generated):
                raise RuntimeError(f"snapshot benchmark failed: {generated or h.results.get('failure')}")
            rounds.append(generated)
    out["snapshot"] = rounds


# ---------------------------------------------------------------- reply

REPLY_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Reply bench</title></head><body>
<h1>Reply benchmark</h1><script src="/__harness.js"></script><script src="/panel-fixture.js"></script>
<script>
(async () => {
  let out;
  try {
    out = @MIXED@ ? await window.panelFixture.benchReply(@BYTES@, @CHUNK@, "mixed", @PLAIN@) : {};
    out.large = [];
    for (const [kind, bytes] of @LARGE@) out.large.push(await window.panelFixture.benchReply(bytes, @CHUNK@, kind, false));
  } catch (e) { out = { error: String(e && e.stack || e) }; }
  await harness.report("reply", out);
})();
</script></body></html>"""


REPLY_HUGE_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Huge reply bench</title></head><body>
<h1>Huge reply benchmark</h1><script src="/__harness.js"></script><script src="/panel-fixture.js"></script>
<script>
(async () => {
  let out;
  try {
    await window.panelFixture.markdownPart();
    await harness.report("reply-huge-ready", true);
    out = await window.panelFixture.benchReply(@BYTES@, @CHUNK@, "mixed", false);
  } catch (e) { out = { error: String(e && e.stack || e) }; }
  await harness.report("reply-huge", out);
})();
</script></body></html>"""

# Rows of the reply session (QUINLET_BENCH_REPLY_ROWS, all by default): "mixed" (the 1 MB reply), "plain"
# (its plain-text baseline, whose cost grows with the square of the size), the REPLY_LARGE kinds and "huge"
# (the 10 MB reply and the web process's memory).
REPLY_ROWS = os.environ.get("QUINLET_BENCH_REPLY_ROWS", "mixed,plain," + ",".join(k for _, k, _ in REPLY_LARGE) +
                            ",huge").split(",")


class PeakMemory:
    """The web processes' resident memory sampled every 50 ms from a moment on: the growth at its peak."""

    def __init__(self, player_pid):
        self.player_pid, self.base, self.peak, self.running = player_pid, web_process_rss(player_pid), 0, True
        self.thread = threading.Thread(target=self.sample, daemon=True)
        self.thread.start()

    def sample(self):
        while self.running:
            self.peak = max(self.peak, web_process_rss(self.player_pid))
            time.sleep(0.05)

    def stop(self):
        self.running = False
        self.thread.join()
        return max(0, self.peak - self.base)


class MainThreadClock:
    """The web processes' main threads as the kernel sees them, sampled every few milliseconds: time on a
    processor and time waiting for one (/proc/PID/task/PID/schedstat). A hold of the page's main thread
    is then split into the thread's own work, its wait for a processor (a busy machine) and the rest, in
    which it was blocked (under Xvfb: mostly on the software painting of the frame)."""

    def __init__(self, player_pid):
        self.player_pid, self.samples, self.running = player_pid, [], True
        self.thread = threading.Thread(target=self.sample, daemon=True)
        self.thread.start()

    def sample(self):
        pids = []
        while self.running:
            # The page's process, once there (a sample before it counts nothing).
            pids = pids or web_processes(self.player_pid)
            run = wait = 0
            for pid in pids:
                try:
                    with open(f"/proc/{pid}/task/{pid}/schedstat") as f:
                        values = f.read().split()
                    run, wait = run + int(values[0]), wait + int(values[1])
                except (OSError, ValueError, IndexError):
                    continue
            self.samples.append((time.time() * 1000, run / 1e6, wait / 1e6))
            time.sleep(0.004)

    def stop(self):
        self.running = False
        self.thread.join()

    def split(self, at, ms):
        """(on a processor, waiting for one) in milliseconds between at and at + ms on the wall clock."""
        before = [s for s in self.samples if s[0] <= at]
        after = [s for s in self.samples if s[0] >= at + ms]
        if not before or not after:
            return None, None
        return round(after[0][1] - before[-1][1]), round(after[0][2] - before[-1][2])


def split_holds(report, clock):
    for row in [report, *report.get("large", [])]:
        for run in (row.get("markdown"), row.get("plain")):
            for hold in (run or {}).get("holds", []):
                hold["cpuMs"], hold["queuedMs"] = clock.split(hold["at"], hold["ms"])


def reply_session(out):
    panel = build_bundle(os.path.join(ROOT, "web", "test", "assistant", "panel-fixture.tsx"))
    large = [[kind, size] for _, kind, size in REPLY_LARGE if kind in REPLY_ROWS]
    page = (REPLY_PAGE.replace("@BYTES@", str(REPLY_BYTES)).replace("@CHUNK@", str(REPLY_CHUNK))
            .replace("@MIXED@", json.dumps("mixed" in REPLY_ROWS)).replace("@PLAIN@", json.dumps("plain" in REPLY_ROWS))
            .replace("@LARGE@", json.dumps(large)))
    rounds = []
    for _ in range(ROUNDS):
        with Harness(PLAYER) as h:
            h.route("/panel-fixture.js", panel, "text/javascript; charset=utf-8")
            h.route("/bench/reply", page)
            h.route("/", '<script>location.replace("/bench/reply")</script>')
            h.start()
            clock = MainThreadClock(h.player.pid)
            try:
                report = h.wait("reply", 3600)
            finally:
                clock.stop()
            if report is None or "error" in report:
                raise RuntimeError(f"reply benchmark failed: {report or h.results.get('failure')}")
            split_holds(report, clock)
            if "huge" in REPLY_ROWS:
                report["huge"] = huge_reply(h)
            rounds.append(report)
    out["reply"] = rounds


def huge_reply(h):
    """The 10 MB reply in a page of its own: its figures and the web process's growth at its peak."""
    h.route("/bench/reply-huge", REPLY_HUGE_PAGE.replace("@BYTES@", str(REPLY_HUGE_BYTES))
            .replace("@CHUNK@", str(REPLY_HUGE_CHUNK)))
    h.navigate("/bench/reply-huge")
    if h.wait("reply-huge-ready", 300) is None:
        raise RuntimeError(f"huge reply benchmark failed: {h.results.get('failure')}")
    memory = PeakMemory(h.player.pid)
    try:
        report = h.wait("reply-huge", 3600)
    finally:
        grown = memory.stop()
    if report is None or "error" in report:
        raise RuntimeError(f"huge reply benchmark failed: {report or h.results.get('failure')}")
    report["peakGrowthKib"] = grown
    return report


CONVERSATION_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Conversation bench</title></head><body>
<h1>Conversation benchmark</h1><script src="/__harness.js"></script><script src="/panel-fixture.js"></script>
<script>
(async () => {
  let out;
  try { out = await window.panelFixture.benchConversation(@QUESTIONS@, @HISTORY@); }
  catch (e) { out = { error: String(e && e.stack || e) }; }
  await harness.report("conversation", out);
})();
</script></body></html>"""


def tokens_session(out):
    panel = build_bundle(os.path.join(ROOT, "web", "test", "assistant", "panel-fixture.tsx"))
    rounds = []
    for _ in range(ROUNDS):
        with Harness(PLAYER) as h:
            h.route("/panel-fixture.js", panel, "text/javascript; charset=utf-8")
            h.route("/bench/panel", PANEL_PAGE.replace("@TOKENS@", str(PANEL_TOKENS)))
            h.route("/", '<script>location.replace("/bench/panel")</script>')
            for i, size in enumerate(CONVERSATION_MESSAGES):
                h.route(f"/bench/conversation-{size}", CONVERSATION_PAGE.replace("@QUESTIONS@", str(size // 2))
                        .replace("@HISTORY@", json.dumps(i == 0)))
            h.start()
            clock = MainThreadClock(h.player.pid)
            try:
                report = h.wait("panel", 900)
            finally:
                clock.stop()
            if report is None or "error" in report:
                raise RuntimeError(f"tokens benchmark failed: {report or h.results.get('failure')}")
            for hold in report.get("gapHolds", []):
                hold["cpuMs"], hold["queuedMs"] = clock.split(hold["at"], hold["ms"])
            report["conversations"] = {}
            for size in CONVERSATION_MESSAGES:
                clock = MainThreadClock(h.player.pid)
                h.forget("conversation")
                try:
                    h.navigate(f"/bench/conversation-{size}")
                    talk = report["conversations"][size] = h.wait("conversation", 1800)
                finally:
                    clock.stop()
                for phase in (talk or {}).values():
                    if isinstance(phase, dict) and "longestAt" in phase:
                        phase["cpuMs"], phase["queuedMs"] = clock.split(phase["longestAt"], phase["longestTaskMs"])
            rounds.append(report)
    out["tokens"] = rounds


# ---------------------------------------------------------------- stream

STREAM_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>stream</title></head><body>
<script src="/__harness.js"></script><script src="/stream.js"></script></body></html>"""


def stream_session(out):
    stream_js = build_bundle("bundles/stream-reader.ts")
    with FakeModel() as fake, Harness(PLAYER, model=fake.endpoint(f"/s/big={STREAM_BYTES}/v1")) as h:
        h.route("/stream.js", stream_js, "text/javascript")
        h.route("/pages/check", STREAM_PAGE)
        h.start()
        report = h.wait("stream-rate", 300)
        raw = h.wait("raw-rate", 300)
    out["stream"] = {"page": report, "events_only": raw}
    if BENCH_TRANSPORT and report and "seconds" in report:
        result = subprocess.run([BENCH_TRANSPORT, "--benchmark_format=json"], capture_output=True, text=True)
        try:
            rates = [b for b in json.loads(result.stdout)["benchmarks"] if "bytes_per_second" in b]
            out["stream"]["player_bytes_per_second"] = rates[0]["bytes_per_second"]
        except (ValueError, KeyError, IndexError) as failure:
            out["stream"]["player_error"] = f"unreadable: {failure}: {result.stdout[-400:]}"


# ---------------------------------------------------------------- manual

MANUAL_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Manual benchmark</title></head>
<body><script src="/__harness.js"></script><script src="/manual-page.js"></script>
<script>
(async () => {
  const t = window.manualTest;
  const key = async () => (await (await fetch("/api/deployment")).json()).deployment.currentKey;
  const phase = async (n) => harness.until(async () => (await (await fetch("/phase")).json()).phase === n, 120000);
  const out = {};
  const pdf = await (await fetch("/quick-reference.pdf")).arrayBuffer();
  const base64 = btoa(Array.from(new Uint8Array(pdf), (b) => String.fromCharCode(b)).join(""));
  out.imageCold = await t.timedImage(base64, 1);
  out.imageWarm = await t.timedImage(base64, 1);
  out.chunks = await t.bodyChunks();
  out.commit = await t.timedCommit(await key());
  await harness.report("commit", out);
  await phase(2);
  const second = await key();
  out.sync = await t.timedSync(second);
  out.revalidations = [];
  for (let i = 0; i < 9; i++) out.revalidations.push((await t.timedSync(second)).ms);
  out.calls = await t.callCosts(second, Math.round(out.chunks.total / out.chunks.count), 100);
  await harness.report("done", out);
})().catch((e) => harness.report("failure", String((e && e.stack) || e)));
</script></body></html>"""


def manual_session(out):
    """The native commit alone first (the archive handed over untimed) under one key, then the whole
    synchronisation under another; every later answer is a 304."""
    script = run_bundle("manual-page")
    version, archive = demo_manual.pack(demo_manual.manual_files(bulk_mib=MANUAL_MIB))
    with Harness(PLAYER, deployment_key=MANUAL_KEYS[0]) as h:
        h.route("/pages/bench", MANUAL_PAGE)
        h.route("/", '<script>location.replace("/pages/bench")</script>')
        h.route("/manual-page.js", script, "text/javascript")
        h.route("/quick-reference.pdf", demo_manual.pdf_document(), "application/pdf")
        h.route("/phase", json.dumps({"phase": 1}), "application/json")
        h.route_manual(version, archive)
        h.start()
        if h.wait("commit", 300) is None:
            raise RuntimeError(f"manual benchmark failed: {h.results.get('failure')}")
        h.deployment_key = MANUAL_KEYS[1]
        h.route_manual(version, archive)
        downloads = h.routes[demo_manual.MANUAL_PATH]
        h.route_manual(version, archive, status=304)
        revalidation = h.routes[demo_manual.MANUAL_PATH]
        answers = iter([downloads])
        h.routes[demo_manual.MANUAL_PATH] = lambda: next(answers, revalidation)
        h.route("/phase", json.dumps({"phase": 2}), "application/json")
        done = h.wait("done", 900)
        if done is None:
            raise RuntimeError(f"manual benchmark failed: {h.results.get('failure')}")
    out["manual"] = done


# ---------------------------------------------------------------- the table

def ms(value):
    return "—" if value is None else f"{value:,.0f} ms" if value >= 10 else f"{value:.1f} ms"


def mib(kib):
    return "—" if kib is None else f"{kib / MIB:+.1f} MiB"


def verdict(ok):
    return "—" if ok is None else "met" if ok else "not met"


def mount_rows(out, rows):
    if "script_bytes" in out:
        size = out["script_bytes"]
        rows.append(("script size, raw", f"{size['raw']:,} B", "report", "reported"))
        rows.append(("script size, Brotli", f"{size['brotli']:,} B", "report", "reported"))
    if "mount_ms" in out:
        for temp, label in (("cold", "new web process"), ("warm", "each later page load")):
            ours, floor = median(out["mount_ms"][f"assistant_{temp}"]), median(out["mount_ms"][f"react_{temp}"])
            ratio = ours / floor if ours and floor else None
            rows.append((f"evaluation to launcher, {temp} ({label})",
                         f"{ms(ours)} vs React alone {ms(floor)} = {ratio:.2f}x" if ratio else ms(ours),
                         "<= 3x React alone", verdict(ratio is not None and ratio <= 3)))
            parts = [p for p in out.get("mount_parts_ms", []) if p["temp"] == temp]
            if parts:
                part = {k: median([p.get(k) for p in parts])
                        for k in ("evaluate", "parse", "settings", "deployment", "launcher")}
                data = median(out["mount_ms"].get(f"data_{temp}", []))
                render = part["launcher"] - part["evaluate"] - part["settings"] - part["deployment"]
                rows.append(("  of which", f"evaluating {ms(part['evaluate'])} (parse alone {ms(part['parse'])}; "
                             f"the lazy parts' text alone {ms(data)}); settings answer {ms(part['settings'])}, "
                             f"/api/deployment {ms(part['deployment'])} on their own; the rest, the first "
                             f"render, {ms(render)}", "", ""))
        memory = out["mount_memory_kib"]
        rows.append(("memory growth, after the mount", f"{mib(median(memory['assistant']))} "
                     f"(React alone {mib(median(memory['react']))})", "report", "reported"))


def painting_row(composited, rows):
    """What the pages reported: whether WebKit composited on GL or the Player painted on the processor."""
    seen = set(composited)
    painting = {True: "WebKit's GL compositor", False: "on the processor"}.get(next(iter(seen)), "unknown")
    rows.append(("how the web view paints (QUINLET_WEBVIEW_RENDERING: "
                 f"{os.environ.get('QUINLET_WEBVIEW_RENDERING') or 'unset, chosen from the GL devices'})",
                 painting if len(seen) == 1 else "mixed", "report", "reported"))


def load_rows(out, rows):
    if "load" not in out:
        return
    load = out["load"]
    painting_row([r.get("composited") for r in load["assistant_cold"] + load["assistant_warm"]], rows)
    for temp in ("cold", "warm"):
        ours = median([r["launcher"] for r in load[f"assistant_{temp}"]])
        floor = median([r["launcher"] for r in load[f"react_{temp}"]])
        ratio = ours / floor if ours and floor else None
        rows.append((f"navigation to launcher shown, {temp}", f"{ms(ours)} : React page {ms(floor)} = {ratio:.2f}x",
                     "<= 3x the React page", verdict(ratio is not None and ratio <= 3)))
    memory = out["load_memory_kib"]
    ours, floor = median(memory["assistant"]), median(memory["react"])
    rows.append(("web process memory after the mount", f"{ours / MIB:.0f} MiB : React page {floor / MIB:.0f} MiB = "
                 f"{(ours / floor - 1) * 100:+.1f} %", "<= +8 % of the React page", verdict(ours <= floor * 1.08)))
    longest = max(median([r["afterLoad"] for r in load[f"assistant_{temp}"]]) for temp in ("cold", "warm"))
    floor = max(median([r["longest"] for r in load[f"react_{temp}"]]) for temp in ("cold", "warm"))
    rows.append(("longest main-thread task of the mount", f"{ms(longest)} : React page {ms(floor)}", "<= 50 ms",
                 verdict(longest <= 50)))
    for temp in ("cold", "warm"):
        reports = [r for r in load[f"assistant_{temp}"] if r.get("evaluated") and r.get("hosted")]
        if reports:
            step = {k: median([f(r) for r in reports]) for k, f in (
                ("load", lambda r: r["loadEnd"]), ("player", lambda r: r["evaluated"] - r["loadEnd"]),
                ("settings", lambda r: r["hosted"] - r["evaluated"]), ("shown", lambda r: r["launcher"] - r["hosted"]))}
            rows.append((f"  of which, {temp}", f"load finished {ms(step['load'])}; to the evaluation {ms(step['player'])}; "
                         f"evaluation and settings answer {ms(step['settings'])}; host to launcher on screen "
                         f"{ms(step['shown'])}", "report", "reported"))
    opened = {temp: median([r.get("open") for r in load[f"assistant_{temp}"]]) for temp in ("cold", "warm")}
    rows.append(("  first click to panel shown (its code compiled on the way)",
                 f"cold {ms(opened['cold'])}, warm {ms(opened['warm'])}", "report", "reported"))


def generated_rows(generated, rows):
    """The snapshot of generated pages, one list of sizes a round."""
    for size in SNAPSHOT_SIZES:
        def of_size(key):
            return median([next(g.get(key) for g in gen if g.get("elements", 0) >= size * 0.9
                                and g.get("elements", 0) < size * 1.5) for gen in generated])
        walked = of_size("walkMs") + of_size("formatMs")
        floor = of_size("floorMs")
        per_k = walked / size * 1000 if walked else None
        goal, ok = ("<= 100 ms", verdict(walked <= 100)) if size == 10000 else ("report", "reported")
        rows.append((f"snapshot walk + text, {size:,} generated elements : every box read alone",
                     f"{ms(walked)} : {ms(floor)} ({per_k:.1f} ms per 1,000)", goal, ok))
    small = median([g[0]["walkMs"] + g[0]["formatMs"] for g in generated])
    large = median([g[-1]["walkMs"] + g[-1]["formatMs"] for g in generated])
    if small and large:
        growth = (large / SNAPSHOT_SIZES[-1]) / (small / SNAPSHOT_SIZES[0])
        rows.append(("  growth: time per element at 50,000 / at 1,000", f"{growth:.2f}x", "linear (<= 2x)",
                     verdict(growth <= 2)))


def snapshot_rows(out, rows):
    if out.get("snapshot"):
        generated_rows(out["snapshot"], rows)


def answer_rows(out, rows):
    """The conversation's turns: from the answers session, else from the journey."""
    rounds = out.get("answers") or out.get("journey") or []
    if not rounds:
        return
    memory = median([r["memory_kib"]["conversation"] for r in rounds])
    rows.append((f"memory growth, after one conversation ({TURNS} turns)", mib(memory), "report", "reported"))
    painting_row([r.get("composited") for r in rounds], rows)
    turns = [t for r in rounds for t in r["turns"]]
    total, player, assistant = (median([t[k] for t in turns]) for k in ("total_ms", "player_ms", "assistant_ms"))
    cpu = median([c for r in rounds for c in r["turn_cpu_ms"][1:]])
    first_cpu = median([r["turn_cpu_ms"][0] for r in rounds])
    gap = median([t.get("longestFrameGap") for t in turns])
    # The assistant's part: the page's transport event to the characters in the panel's DOM, then
    # to the next frame (whose wait is the page's rendering, painting included).
    to_dom = median([t["domAt"] - t["chunkAt"] for t in turns if t["chunkAt"]])
    rows.append(("endpoint's first byte to first character painted",
                 f"{ms(total)} = Player {ms(player)} + assistant {ms(assistant)} (in the DOM after {ms(to_dom)}; "
                 f"longest frame gap {ms(gap)}; web process CPU a whole turn {ms(cpu)} beyond idle)",
                 "<= 50 ms", verdict(total is not None and total <= 50)))
    first = median([r["turns"][0]["total_ms"] for r in rounds])
    first_assistant = median([r["turns"][0]["assistant_ms"] for r in rounds])
    first_dom = median([r["turns"][0]["domAt"] - r["turns"][0]["chunkAt"] for r in rounds if r["turns"][0]["chunkAt"]])
    rows.append(("  the same, first answer of a page (renderer compiled and run once when the panel opened)",
                 f"{ms(first)}, of which assistant {ms(first_assistant)} (in the DOM after {ms(first_dom)}; web "
                 f"process CPU that turn {ms(first_cpu)} beyond idle)", "<= 50 ms",
                 verdict(first is not None and first <= 50)))


def journey_rows(out, rows):
    rounds = out.get("journey") or []
    if rounds:
        memory = median([r["memory_kib"]["pdf"] for r in rounds])
        rows.append(("memory growth, a 300-page PDF opened in Documents", mib(memory), "report", "reported"))
        largest = max(DEMO_PAGES, key=lambda p: rounds[0]["snapshots"][p]["elements"])
        walk = median([r["snapshots"][largest]["walkMs"] + r["snapshots"][largest]["formatMs"] for r in rounds])
        worst = max(median([r["snapshots"][p]["walkMs"] + r["snapshots"][p]["formatMs"] for r in rounds])
                    for p in DEMO_PAGES)
        rows.append((f"snapshot walk + text, demo app (largest page {largest}, "
                     f"{rounds[0]['snapshots'][largest]['elements']} elements)",
                     f"{ms(walk)}; slowest page {ms(worst)}", "< 100 ms", verdict(worst < 100)))
        generated_rows([r["generated"] for r in rounds if r.get("generated")], rows)
        reader = {k: median([r["reader"][k] for r in rounds]) for k in rounds[0]["reader"]}
        rows.append(("reader: 300-page PDF, page 1 at fit width", f"cold {ms(reader['pdfCold'])}, "
                     f"warm {ms(reader['pdfWarm'])}", "report", "reported"))
        rows.append(("reader: 2,000-line Markdown with 20 images", f"cold {ms(reader['markdownCold'])}, "
                     f"warm {ms(reader['markdownWarm'])}", "report", "reported"))
        panel_rows([r["panel"] for r in rounds if r.get("panel") and "error" not in r["panel"]], rows)


def panel_rows(panels, rows):
    if panels:
        long_tasks = median([p["longTasks"] for p in panels])
        rows.append((f"panel: {PANEL_TOKENS:,}-token answer streamed, frame gaps > 50 ms",
                     f"{long_tasks:.0f} (longest {median([p['maxGapMs'] for p in panels]):.0f} ms, "
                     f"{median([p['overheadMsPerChunk'] for p in panels]):.2f} ms a chunk beyond the pacing)",
                     "report", "reported"))
        ours = median([p["pageLongGaps"] for p in panels])
        split = [p for p in panels if "gapHolds" in p and all(h.get("cpuMs") is not None for h in p["gapHolds"])]
        rows.append(("  of which the page's main thread was held > 50 ms (the rest: painting)",
                     f"{ours:.0f} (longest hold {median([p['longestMainThreadHoldMs'] for p in panels]):.0f} ms)",
                     *(("report", "reported") if split else
                       ("no frame gap over 50 ms attributable to the assistant", verdict(ours == 0)))))
        if split:
            worked = median([sum(h["cpuMs"] > 50 for h in p["gapHolds"]) for p in split])
            queued = median([sum(h["queuedMs"] for h in p["gapHolds"]) for p in split])
            most = median([max([h["cpuMs"] for h in p["gapHolds"]], default=0) for p in split])
            rows.append(("  of those, the main thread on a processor > 50 ms of the hold (the rest: waiting for a "
                         "processor on a busy machine, or blocked on painting)",
                         f"{worked:.0f} (most {ms(most)} in one; {ms(queued)} in all waiting for a processor)",
                         "no frame gap over 50 ms attributable to the assistant", verdict(worked == 0)))


def tokens_rows(out, rows):
    rounds = out.get("tokens") or []
    panel_rows(rounds, rows)
    for size in CONVERSATION_MESSAGES:
        talks = [r["conversations"][size] for r in rounds
                 if (r.get("conversations") or {}).get(size) and "error" not in r["conversations"][size]]
        for key, label in (("open", "opened"), ("scroll", "scrolled to its start"), ("send", "one more message sent"),
                           ("switched", "switched away and back")):
            if not talks:
                break
            longest = median([t[key]["longestTaskMs"] for t in talks])
            shown = ""
            if key == "open" and all("shownAtOpen" in t for t in talks):
                shown = f"; {median([t['shownAtOpen'] for t in talks]):.0f} messages shown, the rest as it scrolls up"
            if key == "scroll" and all("shownAtStart" in t for t in talks):
                shown = f"; {median([t['shownAtStart'] for t in talks]):.0f} messages mounted at its start"
            cpu = median([t[key].get("cpuMs") for t in talks])
            queued = median([t[key].get("queuedMs") for t in talks])
            split = (f"; in it the main thread on a processor {ms(cpu)}, waiting for one {ms(queued)}"
                     if cpu is not None else "")
            rows.append((f"{size:,}-message conversation {label}: longest main-thread task",
                         f"{ms(longest)} (done in {ms(median([t[key]['ms'] for t in talks]))}{shown}{split})",
                         "<= 100 ms", verdict(longest <= 100)))
        histories = [t for t in talks if t.get("history")]
        if histories:
            longest = median([t["history"]["longestTaskMs"] for t in histories])
            rows.append((f"panel opened on a history of {histories[0]['historySize']:,} conversations: longest "
                         "main-thread task", f"{ms(longest)} (done in "
                         f"{ms(median([t['history']['ms'] for t in histories]))}; the rows come a page at a time)",
                         "report", "reported"))


def hold_story(runs):
    """The longest hold of the page's main thread over the rounds' runs, and the longest that fell in the
    renderer's own phases (its render and forced layout), each with what the main thread did meanwhile."""
    holds = [h for run in runs for h in run.get("holds", [])]

    def story(hold):
        if hold is None:
            return "none over 50 ms"
        split = ""
        if hold.get("cpuMs") is not None:
            blocked = max(0, hold["ms"] - hold["cpuMs"] - hold["queuedMs"])
            split = (f": main thread on a processor {ms(hold['cpuMs'])}, waiting for one {ms(hold['queuedMs'])}, "
                     f"blocked {ms(blocked)}")
        return f"{ms(hold['ms'])} in {hold['phase']} (chunk {hold['chunk']}){split}"

    own = [h for h in holds if h["phase"] in ("render", "layout", "Markdown turns")]
    longest = max(holds, key=lambda h: h["ms"], default=None)
    return story(longest), story(max(own, key=lambda h: h["ms"], default=None)), own


def reply_rows(out, rows):
    rounds = out.get("reply") or []
    if rounds and rounds[0].get("markdown"):
        md = {k: median([r["markdown"][k] for r in rounds]) for k in rounds[0]["markdown"] if k != "holds"}
        plain = ({k: median([r["plain"][k] for r in rounds]) for k in rounds[0]["plain"] if k != "holds"}
                 if rounds[0].get("plain") else None)
        ratio = md["renderMs"] / plain["renderMs"] if plain and plain["renderMs"] else None
        size = f"{REPLY_BYTES / 2**20:.0f} MB reply in {REPLY_CHUNK // 1024} KB chunks"
        rows.append((f"{size}: render + layout, all frames", f"{ms(md['renderMs'])} vs plain text "
                     f"{ms(plain['renderMs'])} = {ratio:.2f}x" if ratio else f"{ms(md['renderMs'])} (no baseline run)",
                     "<= 3x plain text", verdict(ratio is not None and ratio <= 3) if plain else "—"))
        rows.append((f"{size}: longest main-thread task", f"{ms(md['longestTaskMs'])}" +
                     (f" vs plain text {ms(plain['longestTaskMs'])}" if plain else ""), "<= 100 ms",
                     verdict(md["longestTaskMs"] <= 100)))
        longest, own, own_holds = hold_story([r["markdown"] for r in rounds])
        rows.append(("  the longest, and the longest in the renderer's own phases (render, forced layout, turns)",
                     f"{longest}; own: {own}", "report", "reported"))
        cpu = [h["cpuMs"] for h in own_holds if h.get("cpuMs") is not None]
        if cpu:
            rows.append(("  the renderer's own phases: most main-thread processor time in one task",
                         f"{ms(max(cpu))} ({sum(c > 100 for c in cpu)} tasks over 100 ms of it)", "<= 100 ms",
                         verdict(max(cpu) <= 100)))
        rows.append(("  of which the renderer's own (render + forced layout) and painting (the rest of the frame)",
                     f"longest render {ms(md['longestScriptMs'])} + layout {ms(md['longestLayoutMs'])}; longest "
                     f"rest of a frame {ms(md['longestUpdateMs'])}; in all render {ms(md['scriptMs'])}, layout "
                     f"{ms(md['layoutMs'])}, rest {ms(md['updateMs'])}" +
                     (f" (plain text: {ms(plain['scriptMs'])}, {ms(plain['layoutMs'])}, {ms(plain['updateMs'])})"
                      if plain else "") + f"; Markdown turns after the last chunk {ms(md.get('drainMs'))}",
                     "report", "reported"))
    huge = [r["huge"] for r in rounds if r.get("huge")]
    if huge:
        grown = median([r["peakGrowthKib"] for r in huge])
        fig = median([r["markdown"]["longestTaskMs"] for r in huge])
        shown = min(r["markdown"]["shownChars"] for r in huge)
        rows.append((f"{REPLY_HUGE_BYTES / 2**20:.0f} MB reply in {REPLY_HUGE_CHUNK // 1024} KB chunks: web process "
                     "memory growth at its peak", f"{mib(grown)} (longest main-thread task {ms(fig)}; "
                     f"{median([r['markdown']['frames'] for r in huge]):.0f} frames; {shown:,} characters shown "
                     f"of {huge[0]['characters']:,})", "<= 500 MiB", verdict(grown <= 500 * MIB)))
    for i, (label, kind, _size) in enumerate(REPLY_LARGE):
        large = [row["markdown"] for r in rounds for row in r.get("large", []) if row.get("kind") == kind]
        if large:
            fig = {k: median([r[k] for r in large]) for k in large[0] if k != "holds"}
            longest, own, _ = hold_story(large)
            rows.append((f"{label} in {REPLY_CHUNK // 1024} KB chunks: longest main-thread task",
                         f"{ms(fig['longestTaskMs'])} (render + layout in all {ms(fig['renderMs'])}, longest "
                         f"{ms(fig['longestRenderMs'])}; rest of the frames {ms(fig['updateMs'])}; Markdown "
                         f"turns after the last chunk {ms(fig.get('drainMs'))}; longest: {longest}; own: {own})",
                         "<= 100 ms", verdict(fig["longestTaskMs"] <= 100)))


def stream_rows(out, rows):
    stream = out.get("stream")
    if stream and stream.get("page") and "seconds" in stream["page"]:
        page = stream["page"]
        rate = page["bytes"] / page["seconds"]
        player = stream.get("player_bytes_per_second")
        ratio = player / rate if player else None
        rows.append(("50 MB through native_transport into a page reader",
                     f"{rate / 1e6:.1f} MB/s" + (f" vs the Player's own {player / 1e6:.1f} MB/s = {ratio:.2f}x"
                                                 if ratio else ""),
                     "<= 1.5x the Player's rate", verdict(ratio is not None and ratio <= 1.5) if player else "—"))


def manual_rows(out, rows):
    manual = out.get("manual")
    if manual:
        sync, commit = manual["sync"]["ms"], manual["commit"]["ms"]
        rows.append((f"manual sync through the page, {manual['commit']['bytes'] / 2**20:.0f} MiB, {manual['chunks']['count']:,} "
                     "chunks : the native commit alone",
                     f"{ms(sync)} : {ms(commit)} = {sync / commit:.2f}x (the body read alone "
                     f"{ms(manual['chunks'].get('ms'))}, appends of 128 KiB slices "
                     f"{manual['commit']['appendMs'] / -(-manual['commit']['bytes'] // 131072):.1f} ms each)",
                     "<= 10x", verdict(sync / commit <= 10)))
        calls = manual.get("calls")
        if calls:
            rows.append((f"  one append of a chunk of the average size ({calls['size'] / 1024:.0f} KiB) : a bare script "
                         "message of its base64 text, refused unread",
                         f"{ms(calls['appendMs'])} : {ms(calls['messageMs'])}", "report", "reported"))
        revalidation = median(manual["revalidations"])
        rows.append(("manual revalidation with a 304", ms(revalidation), "< 50 ms", verdict(revalidation < 50)))
        rows.append(("first PDF page image", f"cold engine {ms(manual['imageCold'])}, warm {ms(manual['imageWarm'])}",
                     "report", "reported"))


def rows_of(out):
    rows = []
    def long_history_rows(out, rows):
        history_rows(out, rows, median, ms, verdict)

    def history_move_rows(out, rows):
        move_rows(out, rows, median, ms, verdict)

    for section in (load_rows, mount_rows, answer_rows, journey_rows, snapshot_rows, tokens_rows, reply_rows,
                    stream_rows, manual_rows, long_history_rows, history_move_rows):
        try:
            section(out, rows)
        except (KeyError, TypeError, ValueError, IndexError, StopIteration, ZeroDivisionError) as failure:
            rows.append((section.__name__.replace("_rows", ""), f"figures unreadable: {failure!r}", "—", "—"))
    return rows


def print_table(rows):
    heads = ("measure", "figure", "goal", "verdict")
    widths = [max(len(str(r[i])) for r in rows + [heads]) for i in range(4)]
    line = lambda r: "| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |"  # noqa: E731
    print(line(heads))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for row in rows:
        print(line(row))


def main():
    sessions = {"load": load_session, "mount": mount_session, "journey": journey_session, "reply": reply_session,
                "tokens": tokens_session, "stream": stream_session, "manual": manual_session,
                "history": lambda out: history_session(out, PLAYER, ROUNDS),
                "move": lambda out: move_session(out, PLAYER, ROUNDS)}
    # Run on their own only: the journey measures the same pages and the same conversation.
    optional = {"snapshot": snapshot_session, "answers": answers_session}
    chosen = os.environ.get("QUINLET_BENCH_SESSIONS", ",".join(sessions)).split(",")
    out, failures = {"rounds": ROUNDS}, []
    print("load before: " + subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip(), flush=True)
    for name in chosen:
        try:
            {**sessions, **optional}[name](out)
        except Exception as failure:  # one session's failure must not hide the others' figures
            failures.append(f"{name}: {failure}")
    print("load after:  " + subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())
    print(f"assistant budgets, WebKitGTK through the Player, medians over {ROUNDS} rounds:")
    print_table(rows_of(out))
    path = os.path.join(tempfile.gettempdir(), f"quinlet-assistant-budgets-{os.getpid()}.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(out, f, indent=1)
    print(f"raw figures: {path}")
    for failure in failures:
        print(f"session failed: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
