"""The document reader in the real Player (WebKitGTK) against the demo runtime's manual.

An app page of a loopback runtime loads the reader fixture (web/test/assistant/reader-fixture.tsx,
built as the assistant script is built) and mounts DocumentReader with the page's real manual
client: the archive goes through the Player's manual cache, documents and images come back from
it. The manual is the demo runtime's (tools/demo-runtime/demo_manual.py) plus one page with a code
block. For each language and theme the page opens the document list, a Markdown document with an
image and a code block (whose javascript: and data: links stay inert and say why), and the
scanned page of the PDF, and a Markdown document whose editor fails to load once (its error line
alone, then Retry: the loading line alone until the document); window screenshots are written to
$QUINLET_SCREENSHOT_DIR (default: quinlet-reader-screens in the temp folder). The page carries
hostile styles of its own: they must not reach the reader, and the reader's must not reach it.
Then, once: documents nested 10,000 deep (quotes, list markers) fail at once with the reader's
error and little memory, and a 20000 x 20000 PNG is shown scaled down, decoded off the page's
main thread (the page's own timer's longest gap meanwhile is printed).

Usage: reader_e2e.py PLAYER [LANGUAGE/THEME ...] [oversized]   (every pair and the oversized documents when
none is named). Run under xvfb-run.
"""
import json
import os
import struct
import sys
import tempfile
import threading
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from assistant_harness import Harness, run_bundle, check, demo_manual, summary, web_process_rss  # noqa: E402

PLAYER = sys.argv[1]
PAIRS = [tuple(a.split("/")) for a in sys.argv[2:] if "/" in a] if sys.argv[2:] else [
    ("en", "light"), ("zh", "dark"), ("en", "dark"), ("zh", "light")]
OVERSIZED = not sys.argv[2:] or "oversized" in sys.argv[2:]
DEPLOYMENT_KEY = "5b0e2c4a-8d1f-4e6a-9b3c-7f2d1e0a4c68"
SHOTS = os.environ.get("QUINLET_SCREENSHOT_DIR", os.path.join(tempfile.gettempdir(), "quinlet-reader-screens"))

READER_CHECK = """# Reader check

The front panel, as the reader shows it:

![Front panel](../images/panel.png "Front panel")

Before you start:

- fill the tank
- check the **hoses**

1. Power on
2. Wait for the green light

Start the station from a shell:

```bash
demo-station --port 8080 --profile default
echo "started"
```

```json
{ "dose": 12.5, "unit": "ml" }
```

| Setting | Value |
|---|---|
| Dose | 12.5 ml |

See [the quick reference](../pdf/quick-reference.pdf#page=2).

[Top](#reader-check) · [Run a script](javascript:window.linkRan=1) · [Inline page](data:text/html,hi)
"""

HOSTILE_CSS = """
* { font-family: "DejaVu Serif", serif !important; letter-spacing: 3px !important; color: #c00 !important; }
p, li, pre, h1, h2 { margin: 60px !important; font-size: 31px !important; }
img { border: 6px solid #f0f !important; }
button, input, select { background: #ff0 !important; }
div { padding: 9px; }
"""

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Reader check</title>
<style>@CSS@</style></head>
<body><h1>Runtime page</h1>
<div id="leak"><p class="milkdown player-manual">page text</p><pre class="ProseMirror">x</pre>
<button class="player-reader-button">page button</button></div>
<script src="/__harness.js"></script>
<script src="/reader-fixture.js"></script>
<script>
(async () => {
  const q = new URLSearchParams(location.search);
  const step = q.get("step");
  const leakStyle = () => [...document.querySelectorAll("#leak > *")].map((el) => {
    const s = getComputedStyle(el);
    return [s.marginTop, s.paddingTop, s.fontSize, s.backgroundColor, s.lineHeight, s.outlineStyle].join(" ");
  });
  const before = leakStyle();
  const shadow = window.readerFixture.mount({ language: q.get("lang"), theme: q.get("theme"),
    currentKey: @KEY@, width: 620, height: 760 });
  const all = (sel) => [...shadow.querySelectorAll(sel)];
  const one = (sel) => shadow.querySelector(sel);
  const out = { step };
  const listed = await harness.until(() => all(".player-reader-item").length > 0, 60000);
  out.documents = all(".player-reader-item").map((b) => b.textContent);
  out.status = one(".player-reader-status") && one(".player-reader-status").textContent;
  const open = (path) => all(".player-reader-item").find((b) => b.textContent === path).click();
  if (step === "markdown") {
    open("docs/reader-check.md");
    // Until the images are drawn and both code blocks are highlighted.
    await harness.until(() => {
      const imgs = all(".player-manual [data-manual-path]");
      return imgs.length > 0 && imgs.every((i) => i.querySelector("canvas") && i.querySelector("canvas").width > 0)
        && all(".milkdown-code-block").length === 2 && all(".cm-line span").length > 3;
    }, 60000);
    const img = one(".player-manual [data-manual-path] canvas");
    out.image = img && { path: img.parentElement.getAttribute("data-manual-path"), width: img.width };
    out.codeBlocks = all(".milkdown-code-block").length;
    out.highlighted = all(".cm-line span").length;
    out.codeSurface = one(".milkdown-code-block") && getComputedStyle(one(".milkdown-code-block")).backgroundColor;
    const p = one(".player-manual p");
    const ps = getComputedStyle(p);
    out.paragraph = { color: ps.color, fontSize: ps.fontSize, letterSpacing: ps.letterSpacing, family: ps.fontFamily,
      marginTop: ps.marginTop };
    out.imgBorder = getComputedStyle(img).borderTopWidth;
    out.buttonBackground = getComputedStyle(one(".player-reader-icon-button")).backgroundColor;
    out.table = all(".player-manual table td").length;
    // Links out of the manual stay inert and say why; a manual link clears the message again.
    const link = (text) => all(".player-manual a").find((a) => a.textContent === text);
    const alertText = () => { const a = one(".player-reader > [role=alert] p"); return a && a.textContent; };
    out.links = [];
    for (const text of ["Run a script", "Inline page"]) {
      link(text).click();
      out.links.push(await harness.until(alertText, 120000));
      link("Top").click();
      await harness.until(() => !alertText(), 120000);
    }
    out.linkRan = "linkRan" in window;
    out.address = location.pathname + location.search;
  } else if (step === "editor-fails") {
    // Every state the reader commits: L loading line, E error line, R the rendered document.
    const seen = [];
    new MutationObserver(() => {
      const state = (one(".player-reader-note[role=status]") ? "L" : "") +
        (one(".player-reader > [role=alert]") ? "E" : "") + (one(".player-manual[data-rendered]") ? "R" : "");
      if (seen[seen.length - 1] !== state) seen.push(state);
    }).observe(shadow, { subtree: true, childList: true, attributes: true });
    // The editor part's script fails to load, once.
    const make = URL.createObjectURL;
    URL.createObjectURL = () => {
      URL.createObjectURL = make;
      return "blob:" + location.origin + "/gone";
    };
    open("docs/reader-check.md");
    out.failure = await harness.until(() => {
      const a = one(".player-reader > [role=alert] p");
      return a && a.textContent;
    }, 120000);
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    await harness.sleep(400);
    await harness.report("failed-" + q.get("lang") + "-" + q.get("theme"), {});
    await harness.until(async () => (await (await fetch("/__shot-taken")).json()).taken, 120000);
    one(".player-reader > [role=alert] button").click();
    await harness.until(() => one(".player-manual[data-rendered]"), 120000);
    out.states = seen;
  } else if (step === "deep") {
    out.deep = [];
    for (const path of ["docs/deep-quotes.md", "docs/deep-list.md"]) {
      open(path);
      await harness.until(() => one(".player-reader > [role=alert]"), 120000);
      out.deep.push(one(".player-reader > [role=alert]").textContent);
      await harness.until(() => one(".player-reader-icon-button"), 60000);
      one(".player-reader-icon-button").click();
      await harness.until(() => all(".player-reader-item").length > 0, 60000);
    }
  } else if (step === "huge") {
    // The page's own timer: its longest gap says how long the main thread was held.
    let last = performance.now();
    let longest = 0;
    const timer = setInterval(() => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
    }, 20);
    open("docs/huge-image.md");
    await harness.until(() => {
      const img = one(".player-manual [data-manual-path] canvas");
      return img && img.width > 1;
    }, 300000);
    clearInterval(timer);
    const img = one(".player-manual [data-manual-path] canvas");
    out.huge = { width: img.width, height: img.height, shownWidth: img.getBoundingClientRect().width,
      longestTimerGapMs: Math.round(longest) };
  } else if (step === "pdf") {
    open("pdf/quick-reference.pdf");
    await harness.until(() => one(".player-pdf-count") && one(".player-pdf-count").textContent !== "/ …", 60000);
    const field = one(".player-pdf-page");
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    setter.call(field, "2");
    field.dispatchEvent(new Event("input", { bubbles: true }));
    await harness.until(() => one("canvas") && one("canvas").getAttribute("aria-label").split(" ").includes("2")
      && !all(".player-pdf [role=status]").some((s) => s.textContent.includes("PDF…")) && all(".player-pdf [role=status]").length === 1, 60000);
    const canvas = one("canvas");
    out.canvas = { label: canvas.getAttribute("aria-label"), width: canvas.width, cssWidth: canvas.style.width };
    out.notes = all(".player-pdf [role=status]").map((s) => s.textContent);
    out.count = one(".player-pdf-count").textContent;
    // The canvas holds the drawn page: its centre is not blank.
    const ctx = canvas.getContext("2d");
    const d = ctx.getImageData(Math.floor(canvas.width / 2), Math.floor(canvas.height / 2), 1, 1).data;
    out.centre = [d[0], d[1], d[2], d[3]];
  }
  out.error = one(".player-reader > [role=alert]") && one(".player-reader > [role=alert]").textContent;
  // Let the window paint what was checked before the test takes its screenshot.
  await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  await harness.sleep(400);
  out.leakBefore = before;
  out.leakAfter = leakStyle();
  await harness.report(step + "-" + q.get("lang") + "-" + q.get("theme"), out);
})().catch((e) => harness.report("failure", String(e && e.stack || e)));
</script></body></html>"""


def huge_png(side=20000):
    """A grey-striped square PNG of side x side pixels; small on disk, 1.6 GB decoded."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    pack = zlib.compressobj(6)
    rows = [b"\x00" + bytes([shade]) * side for shade in (40, 200)]
    data = b"".join(pack.compress(rows[(y // 1000) % 2]) for y in range(side)) + pack.flush()
    head = struct.pack(">IIBBBBB", side, side, 8, 0, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", data) + chunk(b"IEND", b"")


class PeakMemory:
    """The web processes' largest resident size while a with-block runs, in KiB over the size at its start."""

    def __init__(self, pid):
        self.pid, self.peak, self.done = pid, 0, threading.Event()

    def __enter__(self):
        self.start = web_process_rss(self.pid)
        self.thread = threading.Thread(target=self.watch)
        self.thread.start()
        return self

    def watch(self):
        while not self.done.wait(0.05):
            self.peak = max(self.peak, web_process_rss(self.pid) - self.start)

    def __exit__(self, *failure):
        self.done.set()
        self.thread.join()


def main():
    os.makedirs(SHOTS, exist_ok=True)
    fixture = run_bundle("reader-fixture")
    files = demo_manual.manual_files()
    files["docs/reader-check.md"] = READER_CHECK.encode("utf-8")
    files["docs/deep-quotes.md"] = ("> " * 10_000 + "x\n").encode("utf-8")
    files["docs/deep-list.md"] = ("- " * 10_000 + "x\n\n" + "".join("  " * i + "- y\n" for i in range(100))).encode()
    files["docs/huge-image.md"] = b"# Huge image\n\n![Huge](../images/huge.png)\n\nAfter the image.\n"
    files["images/huge.png"] = huge_png()
    version, archive = demo_manual.pack(files)
    with Harness(PLAYER, deployment_key=DEPLOYMENT_KEY) as h:
        page = PAGE.replace("@CSS@", HOSTILE_CSS).replace("@KEY@", json.dumps(h.deployment_key))
        h.route("/pages/check", page)
        h.route("/reader-fixture.js", fixture, "text/javascript")
        h.route_manual(version, archive)
        taken = {"taken": False}
        h.routes["/__shot-taken"] = lambda: (200, json.dumps(taken), "application/json", {})
        first = True
        for lang, theme in PAIRS:
            for step in ("list", "markdown", "pdf", "editor-fails"):
                name = f"{step}-{lang}-{theme}"
                path = f"/pages/check?step={step}&lang={lang}&theme={theme}"
                if first:
                    h.route("/", f'<script>location.replace("{path}")</script>')
                    h.start(theme=theme, language=lang)
                    first = False
                else:
                    h.navigate(path)
                if step == "editor-fails":
                    taken["taken"] = False
                    # The error line before Retry is what this step shows.
                    if h.wait(f"failed-{lang}-{theme}", 120) is not None:
                        h.window_png(os.path.join(SHOTS, f"reader-{name}.png"))
                    taken["taken"] = True
                report = h.wait(name, 120)
                failure = h.results.get("failure")
                if not check(f"{name}: the page reported", report is not None, failure):
                    return
                if step != "editor-fails":
                    h.window_png(os.path.join(SHOTS, f"reader-{name}.png"))
                check_step(step, lang, report, version)
        if OVERSIZED:
            check_oversized(h)


def check_oversized(h):
    with PeakMemory(h.player.pid) as memory:
        h.navigate("/pages/check?step=deep&lang=en&theme=light")
        report = h.wait("deep-en-light", 300)
    if not check("deep: the page reported", report is not None, h.results.get("failure")):
        return
    refused = "Unable to load document: This document nests quotes, lists or HTML elements more than 32 levels"
    check("deep: each deep document fails with the reader's error", len(report["deep"]) == 2
          and all(e.startswith(refused) for e in report["deep"]), report["deep"])
    check("deep: the web processes grew by less than 200 MB", memory.peak < 200 * 1024, f"{memory.peak} KiB")
    h.navigate("/pages/check?step=huge&lang=en&theme=light")
    report = h.wait("huge-en-light", 400)
    if not check("huge: the page reported", report is not None, h.results.get("failure")):
        return
    huge = report["huge"]
    print(f"huge image: the page's timer's longest gap while it loaded: {huge['longestTimerGapMs']} ms", flush=True)
    h.window_png(os.path.join(SHOTS, "reader-huge-image.png"))
    check("huge: shown scaled down to about 2.5 megapixels", huge["width"] == huge["height"]
          and 1000 < huge["width"] < 2000 and 0 < huge["shownWidth"] <= 620, huge)
    check("huge: no error", report["error"] is None, report["error"])


def check_step(step, lang, r, version):
    name = f"{step}-{lang}"
    synced = "已与 Runtime 同步" if lang == "zh" else "Synced with Runtime"
    check(f"{name}: status line", r["status"] == f"{synced} · {version[:12]}", r["status"])
    check(f"{name}: no error", r["error"] is None, r["error"])
    check(f"{name}: the page's styles are unchanged by the reader", r["leakBefore"] == r["leakAfter"],
          (r["leakBefore"], r["leakAfter"]))
    if step == "list":
        docs = r["documents"]
        check(f"{name}: documents only, sorted by code units", docs == sorted(docs) and "docs/reader-check.md" in docs
              and "pdf/quick-reference.pdf" in docs and not any(d.endswith((".png", ".svg", ".sqlite")) for d in docs),
              docs)
    elif step == "markdown":
        check(f"{name}: the image came from the cache", r["image"] is not None
              and r["image"]["path"] == "images/panel.png" and r["image"]["width"] == 280, r["image"])
        check(f"{name}: code blocks highlighted", r["codeBlocks"] == 2 and r["highlighted"] > 3,
              (r["codeBlocks"], r["highlighted"]))
        check(f"{name}: code blocks keep the dark scheme", r["codeSurface"] == "rgb(40, 44, 52)", r["codeSurface"])
        p = r["paragraph"]
        check(f"{name}: the page's styles do not reach the document",
              p["fontSize"] == "15px" and p["letterSpacing"] in ("normal", "0px") and "Serif" not in p["family"]
              and p["color"] != "rgb(204, 0, 0)" and r["imgBorder"] == "0px"
              and r["buttonBackground"] != "rgb(255, 255, 0)", (p, r["imgBorder"], r["buttonBackground"]))
        check(f"{name}: the table is rendered", r["table"] == 2, r["table"])
        check(f"{name}: javascript: and data: links stay inert and say why",
              len(r["links"]) == 2 and all(t and t.endswith("Error: Only manual links are supported.") for t in r["links"])
              and not r["linkRan"] and r["address"].startswith("/pages/check?step=markdown"),
              (r["links"], r["linkRan"], r["address"]))
    elif step == "editor-fails":
        prefix = "文档加载失败：" if lang == "zh" else "Unable to load document: "
        check(f"{name}: an editor that failed to load says so",
              r["failure"] == prefix + "Error: The assistant part markdown-editor could not be compiled.", r["failure"])
        check(f"{name}: the error line shows alone, and Retry the loading line alone until the document",
              r["states"] == ["L", "E", "L", "R"], r["states"])
    else:
        note = "此页没有可提取文字，需要 OCR 才能搜索正文。" if lang == "zh" else \
            "This page has no extractable text. OCR is required to search it."
        check(f"{name}: the scanned page shows the no-text note", r["notes"] == [note], r["notes"])
        check(f"{name}: page 2 of 2 drawn", r["count"] == "/ 2" and r["canvas"]["width"] > 0
              and r["centre"][3] == 255, (r["count"], r["canvas"], r["centre"]))


if __name__ == "__main__":
    main()
    sys.exit(summary())
