"""A history in the earlier layout moved over by the real assistant, in WebKitGTK through the real
Player (a session of bench_assistant_budgets.py).

A new Player's page puts the history of bench_history.py (1×: 200 conversations, 4,000 messages, 150
screenshots, about 58 MB) as one record into "session-states" under the deployment key, with plain
IndexedDB in a database made as the assistant makes it; the Player's own assistant is kept off that
page. Then a new Player loads a page with the real assistant: its launcher's read meets the old
record and moves it. Measured from the assistant's evaluation until the move is complete (read with
plain IndexedDB from the page: an index record that says no move is under way, and no record left in
"session-states"), and the longest main-thread task meanwhile (the gaps of a zero-delay timer chain,
less the launcher's font warm-up that falls in them).
A second kind of round clicks the launcher as soon as it shows, as an impatient user does: until the
panel's list shows the moved conversations. Each round is a new Player on a newly seeded database;
beside the scales a round with no history at all gives the floor of the same windows.
QUINLET_BENCH_MOVE_SCALES (default "1,0.1") picks the sizes.
"""
import json
import os

from assistant_harness import SHADOW_ROOT_HOOK, FakeModel, Harness
from bench_history import HISTORY_GENERATOR

MOVE_KEY = "5d7e9f1a-2b3c-4d5e-8f60-718293a4b5c6"
DATABASE = "quinlet-player-ai"
WHOLE_STORE, INDEX_STORE = "session-states", "session-indexes"
# The stores and the version the assistant's database is opened with.
STORES = ["session-states", "session-indexes", "session-messages", "session-images"]
DATABASE_VERSION = 2
# How often the page reads whether the move is complete (its reads did not slow the move: every 50 ms
# and every 500 ms gave the same times).
POLL_MS = 50
# After the move, how long the page's own work on the moved index (its checks, the dot, the list) is
# watched.
TAIL_MS = 500
# With no history there is no move to wait for: the windows end this long after the launcher (or the
# panel) showed.
EMPTY_TAIL_MS = 1500

SEED_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>seed</title></head><body>
<script>
// The Player's assistant stays off this page: it would read the record (and move it) here.
window.__playerAiMounted = true;
</script>
<script src="/__harness.js"></script>
<script>
@GENERATOR@
(async () => {
  const call = (r) => new Promise((done, fail) => {
    r.onsuccess = () => done(r.result);
    r.onerror = () => fail(r.error);
  });
  try {
    // Each round starts from a database that holds the old record alone.
    await call(indexedDB.deleteDatabase("@DATABASE@"));
    const opening = indexedDB.open("@DATABASE@", @VERSION@);
    opening.onupgradeneeded = () => {
      for (const name of @STORES@)
        if (!opening.result.objectStoreNames.contains(name)) opening.result.createObjectStore(name);
    };
    const db = await call(opening);
    const scale = @SCALE@;
    const report = { conversations: 0, messages: 0, screenshots: 0, bytes: 0 };
    if (scale > 0) {
      const { sessions, messages, screenshots } = benchHistory(scale);
      const record = { version: 1, activeSessionId: null, sessions };
      Object.assign(report, { conversations: sessions.length, messages, screenshots,
                              bytes: new Blob([JSON.stringify(record)]).size });
      const tx = db.transaction("@WHOLE@", "readwrite");
      tx.objectStore("@WHOLE@").put(record, "@KEY@");
      await new Promise((done, fail) => { tx.oncomplete = done; tx.onerror = tx.onabort = () => fail(tx.error); });
    }
    db.close();
    await harness.report("seeded", report);
  } catch (e) {
    await harness.report("seeded", { error: String(e && e.stack || e) });
  }
})();
</script></body></html>"""

MEASURE_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>move</title></head><body>
<script>
(() => {
@HOOK@  const history = @HISTORY@, panel = @PANEL@;
  // The assistant's evaluation: the mount sets its flag as it starts.
  let flag, evaluated = null;
  Object.defineProperty(window, "__playerAiMounted", {
    configurable: true,
    get: () => flag,
    set: (value) => { flag = value; evaluated ??= performance.now(); },
  });
  // The store's first use (the launcher's read): where a move can start. The page's own reads below
  // go past this.
  const openDatabase = IDBFactory.prototype.open;
  let firstOpen = null;
  IDBFactory.prototype.open = function (...args) {
    firstOpen ??= performance.now();
    return openDatabase.apply(this, args);
  };
  // Main-thread tasks: the gaps of a zero-delay timer chain; those over 20 ms are kept with their end.
  let last = performance.now(), ticking = true;
  const gaps = [];
  const tick = () => {
    const now = performance.now();
    if (now - last > 20) gaps.push({ end: now, ms: now - last });
    last = now;
    if (ticking) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  // The launcher warms the panel's font faces a while after it shows, laying out a hidden sample in
  // each task: that work is the launcher's own, not the move's. Its layouts are timed, and taken out
  // of the task that holds them.
  const warmups = [];
  const measure = Element.prototype.getBoundingClientRect;
  Element.prototype.getBoundingClientRect = function () {
    if (!(root && this.getRootNode() === root && this.getAttribute("aria-hidden") === "true"))
      return measure.call(this);
    const start = performance.now();
    const rect = measure.call(this);
    warmups.push([start, performance.now()]);
    return rect;
  };
  const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
  const frame = () => new Promise((done) => requestAnimationFrame(() => done()));
  const one = (sel) => (root ? root.querySelector(sel) : null);
  const all = (sel) => (root ? [...root.querySelectorAll(sel)] : []);
  async function until(predicate, ms, what) {
    const end = performance.now() + ms;
    for (;;) {
      const value = await predicate();
      if (value) return value;
      if (performance.now() > end) throw new Error("timed out waiting for " + what);
      await frame();
    }
  }
  const row = (start) => all("button").find((b) => b.textContent.startsWith(start) && !b.hasAttribute("aria-label"));
  // Whether the move is complete, read past the assistant: an index record that says no move is under
  // way, and no record of the earlier layout. A connection of its own each time, so that it never holds
  // up an upgrade of the database.
  const call = (r) => new Promise((done, fail) => {
    r.onsuccess = () => done(r.result);
    r.onerror = () => fail(r.error);
  });
  // "listed": the moved index is complete (the list can be used); "moved": its old record is gone too.
  // The old record's count waits for its removal: the first time the index is seen complete, it is
  // told at once.
  async function moved(counting) {
    const db = await call(openDatabase.call(indexedDB, "@DATABASE@"));
    try {
      const names = db.objectStoreNames;
      if (!names.contains("@INDEX@")) return null;
      const index = await call(db.transaction("@INDEX@").objectStore("@INDEX@").get("@KEY@"));
      if (typeof index !== "object" || index === null || index.moving !== undefined) return null;
      if (!counting) return "listed";
      // The old store in a transaction of its own: the mover's batches never wait for it.
      const left = names.contains("@WHOLE@") &&
        (await call(db.transaction("@WHOLE@").objectStore("@WHOLE@").count("@KEY@"))) > 0;
      return left ? "listed" : "moved";
    } finally {
      db.close();
    }
  }
  // Each task's time outside the warm-up's layouts.
  const own = (g) =>
    g.ms - warmups.reduce((sum, [a, b]) => sum + Math.max(0, Math.min(b, g.end) - Math.max(a, g.end - g.ms)), 0);
  // The task that began after `from` and ended by `to` that held the main thread longest outside the warm-up.
  const longestIn = (from, to) => gaps.filter((g) => g.end - g.ms >= from && g.end <= to)
    .map((g) => ({ ...g, own: own(g) })).reduce((a, g) => (g.own > a.own ? g : a), { ms: 0, own: 0, end: null });

  (async () => {
    const out = {};
    try {
      const launcher = await until(() => one(".player-launcher"), 120000, "the launcher");
      out.launcher = performance.now();
      out.evaluated = evaluated;
      // The launcher's unread dot (the newest conversation is unread): its read of the index is over.
      const dot = () => (one(".player-launcher-unread") ? (out.dot ??= performance.now()) : requestAnimationFrame(dot));
      if (history && !panel) dot();
      if (panel) {
        launcher.click();
        out.clicked = performance.now();
      }
      const polled = history ? (async () => {
        for (const end = performance.now() + 300000; performance.now() < end; await sleep(@POLL@))
          {
            const state = await moved(out.listed !== undefined);
            if (state !== null) out.listed ??= performance.now();
            if (state === "moved") return performance.now();
          }
        throw new Error("the move was not complete within 300 s");
      })() : null;
      if (panel) {
        await until(() => one("section.player-panel"), 300000, "the panel");
        out.panel = performance.now();
        await until(() => !history || row("History "), 300000, "the panel's list");
        out.shown = performance.now();
      }
      if (polled) out.moved = await polled;
      if (!panel) await until(() => firstOpen !== null, 120000, "the store's first read");
      out.firstOpen = firstOpen;
      // Closed: from the store's first open (the task that opens it is the launcher's render). Opened:
      // from the panel on screen (its code's evaluation and first render come before, with or without a
      // history).
      const from = panel ? out.panel : (firstOpen ?? out.launcher);
      const to = Math.max(out.shown ?? 0, out.moved ?? 0, from) + (history ? @TAIL@ : @EMPTY_TAIL@);
      await until(() => performance.now() > to, 60000, "the tail");
      out.longest = longestIn(from, to);
      out.warmupLongest = Math.max(0, ...warmups.filter(([a, b]) => a >= from && b <= to).map(([a, b]) => b - a));
      out.gaps = gaps.filter((g) => g.ms > 50).map((g) => ({ ...g, own: own(g) }));
    } catch (e) {
      out.error = String(e && e.stack || e);
    }
    ticking = false;
    await harness.report("move-@ID@", out);
  })();
})();
</script><script src="/__harness.js"></script></body></html>""".replace("@HOOK@", SHADOW_ROOT_HOOK)


def page(template, **values):
    text = template.replace("@GENERATOR@", HISTORY_GENERATOR)
    for name, value in dict(values, DATABASE=DATABASE, VERSION=str(DATABASE_VERSION), STORES=json.dumps(STORES),
                            WHOLE=WHOLE_STORE, INDEX=INDEX_STORE, KEY=MOVE_KEY, TAIL=str(TAIL_MS), POLL=str(POLL_MS),
                            EMPTY_TAIL=str(EMPTY_TAIL_MS)).items():
        text = text.replace(f"@{name}@", value)
    return text


def move_session(out, player, rounds):
    scales = ["0"] + [s for s in os.environ.get("QUINLET_BENCH_MOVE_SCALES", "1,0.1").split(",") if s]
    # A configured model, as a user who has history has one: the panel opens on its list.
    scenario = {"turns": [{"text": ["Move-R ", "the pump runs."]}], "title": {"text": ['{"title":"Move bench"}']}}
    results = {}
    with FakeModel() as fake:
        fake.store_scenario("move", scenario)
        with Harness(player, model=fake.endpoint("/s/scenario=move/v1"), deployment_key=MOVE_KEY) as h:
            for scale in scales:
                figures = results.setdefault(scale, {"seeded": [], "closed": [], "opened": []})
                for r in range(rounds):
                    for kind in ("closed", "opened"):
                        # A new Player puts the old record; the next one meets it.
                        h.route("/", page(SEED_PAGE, SCALE=scale))
                        h.restart()
                        seeded = h.wait("seeded", 1200) or {"error": "no report of the seeding"}
                        figures["seeded"].append(seeded)
                        if "error" in seeded:
                            figures[kind].append({"error": "not seeded"})
                            continue
                        page_id = f"{scale}-{kind}-{r}"
                        h.route("/", page(MEASURE_PAGE, ID=page_id, HISTORY="false" if scale == "0" else "true",
                                          PANEL="true" if kind == "opened" else "false"))
                        h.restart()
                        figures[kind].append(h.wait(f"move-{page_id}", 900) or {"error": "no report"})
    out["move"] = results


def move_rows(out, rows, median, ms, verdict):
    moves = out.get("move")
    if not moves:
        return

    def fig(runs, fn):
        values = []
        for run in runs:
            try:
                values.append(fn(run))
            except (KeyError, TypeError):
                pass
        return median(values)

    def good(runs):
        return [r for r in runs if "error" not in r]

    empty = moves.get("0", {})
    floor_closed = fig(good(empty.get("closed", [])), lambda r: r["longest"]["own"])
    floor_opened = fig(good(empty.get("opened", [])), lambda r: r["longest"]["own"])
    tail = f"{EMPTY_TAIL_MS / 1000:g} s"
    rows.append((f"move: no history, longest main-thread task, the store's first read + {tail} / panel shown + "
                 f"{tail}", f"{ms(floor_closed)} / {ms(floor_opened)}", "—", "—"))
    for scale, figures in sorted(moves.items(), key=lambda kv: -float(kv[0])):
        if scale == "0":
            continue
        label = f"move {scale}×"
        for run in figures["seeded"] + figures["closed"] + figures["opened"]:
            if "error" in run:
                rows.append((label, run["error"][:100], "—", "not met"))
        seeded = good(figures["seeded"])
        if seeded:
            s = seeded[0]
            rows.append((f"{label}: old record", f"{s['conversations']} conversations, {s['messages']} messages, "
                         f"{s['screenshots']} screenshots, {s['bytes'] / 1e6:.1f} MB as JSON", "—", "—"))
        closed, opened = good(figures["closed"]), good(figures["opened"])
        took = fig(closed, lambda r: r["moved"] - r["evaluated"])
        since_start = fig(closed, lambda r: r["moved"])
        dot = fig(closed, lambda r: r["dot"] - r["evaluated"])
        listed = fig(closed, lambda r: r["listed"] - r["evaluated"])
        rows.append((f"{label}: assistant start → the moved list complete, panel closed",
                     f"{ms(listed)} (the launcher's unread dot {ms(dot)} after the start)", "≤ 3 s",
                     verdict(None if listed is None else listed <= 3000)))
        rows.append((f"{label}: assistant start → moved, its old record removed too", f"{ms(took)} (navigation "
                     f"start → moved {ms(since_start)})", "report", "—"))
        longest = fig(closed, lambda r: r["longest"]["own"])
        warmup = fig(closed, lambda r: r["warmupLongest"])
        rows.append((f"{label}: longest main-thread task, the store's first read → moved + {TAIL_MS} ms",
                     f"{ms(longest)} (beside it the launcher's font warm-up, longest {ms(warmup)}; no history: "
                     f"{ms(floor_closed)})", "≤ 50 ms", verdict(None if longest is None else longest <= 50)))
        shown = fig(opened, lambda r: r["shown"] - r["clicked"])
        done = fig(opened, lambda r: r["moved"] - r["evaluated"])
        rows.append((f"{label}: launcher clicked at once → the list shows the moved conversations",
                     f"{ms(shown)} (assistant start → moved {ms(done)})", "≤ 3 s",
                     verdict(None if shown is None else shown <= 3000)))
        longest = fig(opened, lambda r: r["longest"]["own"])
        rows.append((f"{label}: longest main-thread task, panel shown → list and move + {TAIL_MS} ms",
                     f"{ms(longest)} (no history: {ms(floor_opened)})", "report", "reported"))
