"""The assistant beside a long history, in WebKitGTK through the real Player (a session of
bench_assistant_budgets.py).

For each size (none, 1× and 10× of a few months of daily use: 200 conversations, 4,000 messages,
150 screenshots of 1280×800 PNG between 100 and 400 KB, one conversation of 600 messages; about
58 MB) a new Player's page writes the history through the assistant's own store (the test bundle of
web/test/assistant/agent-page-entry.ts, messages of the model library's types), then pages with the
real assistant are loaded and the panel is used: every page load's longest main-thread task until the
launcher and its unread dot are there, the dot after the launcher, the web process's peak memory,
the panel opened until the history list shows, a switch to the long conversation, back to the list
and again, a send in it (longest task of each) and how long after the reply showed its writes were
done. The panel's figures are medians over the rounds, each the first use of the panel in a new
Player (a web process's first conversation sets up its fonts and compiles its code: one sample of
that varied by tens of milliseconds). QUINLET_BENCH_HISTORY_SCALES (default "1,10") picks the sizes
beside the empty one.
"""
import json
import os
import time

from assistant_harness import ROOT, SHADOW_ROOT_HOOK, FakeModel, Harness, _over_web_processes, build_bundle, web_process_rss

HISTORY_KEY = "3a9c1e5b-7d2f-4b6a-8c0e-1f2a3b4c5d6e"
ENTRY = os.path.join(ROOT, "web", "test", "assistant", "agent-page-entry.ts")

# The history of a few months at a scale (1: 200 conversations, 4,000 messages, 150 screenshots), as
# the earlier layout's whole record holds it: a script that defines benchHistory(scale), which answers
# { sessions, messages, screenshots }. Shared by the sessions that seed a history (bench_move.py too).
HISTORY_GENERATOR = """
function benchHistory(scale) {
  // Eight screenshots of 100 to 400 KB: noise (which PNG cannot squeeze) in a band of rows.
  const canvas = document.createElement("canvas");
  canvas.width = 1280;
  canvas.height = 800;
  const g = canvas.getContext("2d");
  const shots = [];
  for (let i = 0; i < 8; i++) {
    g.fillStyle = `hsl(${i * 45} 40% 90%)`;
    g.fillRect(0, 0, 1280, 800);
    const rows = 26 + i * 11;
    const noise = g.createImageData(1280, rows);
    for (let p = 0; p < noise.data.length; p++) noise.data[p] = p % 4 === 3 ? 255 : (Math.random() * 256) | 0;
    g.putImageData(noise, 0, 100);
    shots.push(atob(canvas.toDataURL("image/png").slice("data:image/png;base64,".length)));
  }
  // Every screenshot and every text its own, as in a real history: a structured clone writes equal
  // strings once, so that copies would make the earlier layout's record a fraction of its size. A
  // screenshot is one of the eight with a text chunk of its number before the end chunk.
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    for (let k = 0; k < 8; k++) n = n & 1 ? 0xedb88320 ^ (n >>> 1) : n >>> 1;
    return n >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (let i = 0; i < bytes.length; i++) c = crcTable[(c ^ bytes.charCodeAt(i)) & 255] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const u32 = (n) => String.fromCharCode(n >>> 24, (n >>> 16) & 255, (n >>> 8) & 255, n & 255);
  const screenshot = (n) => {
    const png = shots[n % 8], chunk = "tEXtComment\\0screenshot " + n;
    return btoa(png.slice(0, -12) + u32(chunk.length - 4) + chunk + u32(crc(chunk)) + png.slice(-12));
  };
  const usage = { input: 1200, output: 300, cacheRead: 0, cacheWrite: 0, totalTokens: 1500,
                  cost: { input: 0, output: 0, cacheRead: 0, cacheWrite: 0, total: 0 } };
  const reply = (text, at, content) => ({ role: "assistant", content: content ?? [{ type: "text", text }],
    api: "openai-completions", provider: "custom", model: "fake-m", usage,
    stopReason: content ? "toolUse" : "stop", timestamp: at });
  const words = "The pump on line two runs at forty percent; the setpoint page shows its last change. ";
  // Whole counts at any scale (0.1 × 150 is not quite 15 in floating point).
  const conversations = Math.round(200 * scale), screenshotCount = Math.round(150 * scale);
  let screenshots = 0, made = 0;
  const sessions = [];
  for (let c = 0; c < conversations; c++) {
    // Among the newest, so that the list's first page shows it.
    const long = c % 200 === 198;
    const count = long ? 600 : 17;
    const at = 1_700_000_000_000 + c * 3_600_000;
    const messages = [];
    while (messages.length < count) {
      const t = at + messages.length;
      const n = c + "." + messages.length;
      messages.push({ role: "user", content: "Question " + n + ": " + words.slice(0, 60), timestamp: t });
      if (!long && messages.length === 1 && screenshots < screenshotCount) {
        const id = "call-" + c;
        messages.push(reply("", t, [{ type: "toolCall", id, name: "quinlet_capture", arguments: {} }]));
        messages.push({ role: "toolResult", toolCallId: id, toolName: "quinlet_capture", isError: false,
                        timestamp: t, content: [{ type: "text", text: "Screenshot of the page, 1280×800." },
                                                { type: "image", data: screenshot(screenshots), mimeType: "image/png" }] });
        screenshots++;
      }
      messages.push(reply("Answer " + n + ": " + words.repeat(6), t));
    }
    messages.length = count;
    made += count;
    sessions.push({ id: "history-" + c, title: long ? "Long conversation " + c : "History " + c, createdAt: at,
                    updatedAt: at, unread: c === conversations - 1, messages });
  }
  return { sessions, messages: made, screenshots };
}
"""

SEED_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>seed</title></head><body>
<script src="/__harness.js"></script><script src="/bench/agent.js"></script>
<script>
@GENERATOR@
(async () => {
  try {
    const { sessions, messages, screenshots } = benchHistory(@SCALE@);
    const started = performance.now();
    await window.__agentTest.writeSessionState("@KEY@", { version: 1, activeSessionId: null, sessions });
    await harness.report("seeded", { conversations: sessions.length, messages, screenshots,
                                     ms: performance.now() - started });
  } catch (e) {
    await harness.report("seeded", { error: String(e && e.stack || e) });
  }
})();
</script></body></html>""".replace("@GENERATOR@", HISTORY_GENERATOR)

MEASURE_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>history</title></head><body>
<script>
(() => {
@HOOK@  const expectDot = @DOT@;
  // The longest main-thread task: the gaps of a zero-delay timer chain, from a start on.
  let last = performance.now(), longest = 0, longestAt = 0, ticking = true;
  const tick = () => {
    const now = performance.now();
    if (now - last > longest) { longest = now - last; longestAt = now; }
    last = now;
    if (ticking) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  const hold = () => { const was = longest; longest = 0; return was; };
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
  const settle = async () => { await frame(); await frame(); };
  const row = (start) => all("button").find((b) => b.textContent.startsWith(start) && !b.hasAttribute("aria-label"));
  // Read-write transactions of the store, open and done, to time a send's writes.
  const open = new Set();
  let lastDone = 0;
  const transaction = IDBDatabase.prototype.transaction;
  IDBDatabase.prototype.transaction = function (names, mode, ...rest) {
    const tx = transaction.call(this, names, mode, ...rest);
    if (mode === "readwrite" && this.name === "quinlet-player-ai") {
      open.add(tx);
      const end = () => { open.delete(tx); lastDone = performance.now(); };
      tx.addEventListener("complete", end);
      tx.addEventListener("abort", end);
      tx.addEventListener("error", end);
    }
    return tx;
  };

  (async () => {
    const out = {};
    try {
      const launcher = await until(() => one(".player-launcher"), 120000, "the launcher");
      out.launcher = performance.now();
      if (expectDot) {
        await until(() => one(".player-launcher-unread"), 120000, "the unread dot");
        out.dot = performance.now() - out.launcher;
      }
      // Whatever the store's read brings comes within this: the quiet time after the launcher.
      const quietUntil = performance.now() + 1500;
      await until(() => performance.now() > quietUntil, 10000, "the quiet time");
      out.loadLongest = hold();
      await harness.report("load-@ID@", out);
      if (!@PANEL@) return;
      await harness.until(async () => (await (await fetch("/bench-go/@ID@")).json()).go, 120000);
      const timed = async (name, act, shown) => {
        await settle();
        hold();
        const t0 = performance.now();
        act();
        await until(shown, 120000, name);
        out[name] = performance.now() - t0;
        await settle();
        out[name + "Longest"] = hold();
      };
      await timed("open", () => launcher.click(), () => one("section.player-panel") && (!expectDot || row("History ")));
      if (expectDot) {
        const longTitle = "Long conversation ";
        const messages = () => all('[data-player-message]').length;
        await timed("switch", () => row(longTitle).click(), () => !row(longTitle) && messages() > 0);
        await timed("back", () => one('button[aria-label="Chat history"]').click(), () => row(longTitle));
        await timed("again", () => row(longTitle).click(), () => !row(longTitle) && messages() > 0);
      }
      const field = await until(() => { const f = one("textarea[name=message]"); return f && !f.disabled && f; },
                                60000, "the composer");
      const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
      setValue.call(field, "History bench question");
      field.dispatchEvent(new Event("input", { bubbles: true }));
      const sendButton = await until(() => { const b = field.form.querySelector("button[type=submit]");
                                             return b && !b.disabled && b; }, 60000, "the send button");
      const replied = () => all('[data-player-message="assistant"]').some((m) => m.textContent.includes("History-R"))
        && field.form.querySelector("button[type=submit]");
      await timed("send", () => sendButton.click(), replied);
      const shownAt = performance.now();
      // Done once no write is open for a second after the reply showed.
      await until(() => open.size === 0 && performance.now() - Math.max(lastDone, shownAt) > 1000, 120000,
                  "the send's writes");
      out.sendWrites = Math.max(0, lastDone - shownAt);
      // The next round opens on the list again, as this one did.
      if (expectDot) {
        one('button[aria-label="Chat history"]').click();
        await until(() => row("Long conversation "), 120000, "the list again");
        await until(() => open.size === 0 && performance.now() - lastDone > 500, 120000, "the list's write");
      }
    } catch (e) {
      out.error = String(e && e.stack || e);
    }
    ticking = false;
    await harness.report("panel-@ID@", out);
  })();
})();
</script><script src="/__harness.js"></script></body></html>""".replace("@HOOK@", SHADOW_ROOT_HOOK)


def web_process_peak(player_pid):
    """KiB: the highest resident memory each web content process had, together."""
    return _over_web_processes(player_pid, "status", lambda text: next(
        int(line.split()[1]) for line in text.splitlines() if line.startswith("VmHWM:")))


def history_session(out, player, rounds):
    bundle = build_bundle(os.path.normpath(ENTRY))
    scales = [0] + [int(s) for s in os.environ.get("QUINLET_BENCH_HISTORY_SCALES", "1,10").split(",") if s]
    # The turn answering is the number of replies in the request: the long conversation's is past 300.
    scenario = {"turns": [{"text": ["History-R ", "the pump runs."]}] * 320,
                "title": {"text": ['{"title":"History bench"}']}}
    results = {}
    with FakeModel() as fake:
        fake.store_scenario("history", scenario)
        for scale in scales:
            go = set()
            with Harness(player, model=fake.endpoint("/s/scenario=history/v1"), deployment_key=HISTORY_KEY) as h:
                h.route("/bench/agent.js", bundle, "text/javascript")
                h.route("/", SEED_PAGE.replace("@SCALE@", str(scale)).replace("@KEY@", HISTORY_KEY))
                loads = rounds + 1

                # A measuring page and the route that lets its panel go on.
                def add_page(n, panel):
                    h.route(f"/pages/history-{n}", MEASURE_PAGE.replace("@ID@", str(n))
                            .replace("@DOT@", "true" if scale else "false").replace("@PANEL@", "true" if panel else "false"))
                    h.routes[f"/bench-go/{n}"] = lambda: (200, json.dumps({"go": n in go}), "application/json", {})

                for n in range(loads):
                    add_page(n, n == loads - 1)
                h.start()
                seeded = h.wait("seeded", 3600) or {"error": "no report"}
                figures = {"seeded": seeded, "loads": []}
                results[str(scale)] = figures
                if "error" in seeded:
                    continue
                # A new Player on the same storage: the web process's peak is the loads' own, not the writing's.
                h.route("/", '<!doctype html><title>bench</title><script src="/__harness.js"></script>')
                h.restart()
                for n in range(loads):
                    h.navigate(f"/pages/history-{n}")
                    report = h.wait(f"load-{n}", 300) or {"error": "no report"}
                    report["rssKib"] = web_process_rss(h.player.pid)
                    report["peakKib"] = web_process_peak(h.player.pid)
                    figures["loads"].append(report)
                go.add(loads - 1)
                figures["panels"] = [h.wait(f"panel-{loads - 1}", 600) or {"error": "no report"}]
                time.sleep(0.2)
                figures["peakKib"] = web_process_peak(h.player.pid)
                # The panel's figures are a first use in a web process: each further round in a new Player.
                for r in range(1, rounds):
                    n = f"{loads - 1}-{r}"
                    add_page(n, True)
                    go.add(n)
                    h.restart()
                    h.navigate(f"/pages/history-{n}")
                    figures["panels"].append(h.wait(f"panel-{n}", 600) or {"error": "no report"})
    out["history"] = results


def history_rows(out, rows, median, ms, verdict):
    history = out.get("history")
    if not history:
        return
    empty = history.get("0", {})

    def load_median(figures, name):
        values = [r[name] for r in figures.get("loads", []) if r.get(name) is not None]
        return median(values) if values else None

    base_longest = load_median(empty, "loadLongest")
    def loads_peak(figures):
        # VmHWM only grows: after the last load it is the loads' peak, before the panel is used.
        loads = figures.get("loads") or [{}]
        return loads[-1].get("peakKib")

    base_peak = loads_peak(empty)
    def panel_median(figures, name):
        values = [p[name] for p in figures.get("panels", []) if p.get(name) is not None]
        return median(values) if values else None

    base_open = panel_median(empty, "open")
    for scale, figures in sorted(history.items(), key=lambda kv: int(kv[0])):
        label = "history: empty" if scale == "0" else f"history {scale}×"
        seeded = figures.get("seeded", {})
        if "error" in seeded:
            rows.append((f"{label}: written", seeded["error"][:80], "—", "not met"))
            continue
        if scale != "0":
            rows.append((f"{label}: written", f"{seeded.get('conversations')} conversations, "
                         f"{seeded.get('messages')} messages, {seeded.get('screenshots')} screenshots "
                         f"in {ms(seeded.get('ms'))}", "—", "—"))
        longest = load_median(figures, "loadLongest")
        rows.append((f"{label}: page load, longest task", ms(longest), "≤ 1.2× empty",
                     verdict(None if scale == "0" or None in (longest, base_longest)
                             else longest <= 1.2 * max(base_longest, 1))))
        if scale != "0":
            dot = load_median(figures, "dot")
            rows.append((f"{label}: unread dot after the launcher", ms(dot), "≤ 200 ms",
                         verdict(None if dot is None else dot <= 200)))
        peak = loads_peak(figures)
        rows.append((f"{label}: web process peak memory over {len(figures.get('loads', []))} page loads",
                     "—" if peak is None else f"{peak / 1024:,.0f} MiB", "≤ 1.1× empty",
                     verdict(None if scale == "0" or None in (peak, base_peak) else peak <= 1.1 * base_peak)))
        after = figures.get("peakKib")
        rows.append((f"{label}: web process peak memory, panel used too",
                     "—" if after is None else f"{after / 1024:,.0f} MiB", "—", "—"))
        for panel in figures.get("panels", []):
            if "error" in panel:
                rows.append((f"{label}: panel", panel["error"][:80], "—", "not met"))
        opened = panel_median(figures, "open")
        rows.append((f"{label}: panel open → list shown, each in a new Player", ms(opened), "≤ 1.5× empty",
                     verdict(None if scale == "0" or None in (opened, base_open) else opened <= 1.5 * base_open)))
        if scale != "0":
            holds = [panel_median(figures, k) for k in ("switchLongest", "backLongest", "againLongest", "sendLongest")]
            text = " / ".join(ms(v) for v in holds)
            rows.append((f"{label}: switch / back / again / send, longest task", text, "≤ 100 ms",
                         verdict(None if None in holds else max(holds) <= 100)))
        writes = panel_median(figures, "sendWrites")
        rows.append((f"{label}: a send's writes done after the reply", ms(writes), "≤ 500 ms",
                     verdict(None if writes is None else writes <= 500)))
