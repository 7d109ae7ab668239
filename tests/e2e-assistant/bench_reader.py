"""Benchmark of the document reader in the real Player (WebKitGTK).

The reader fixture (web/test/assistant/reader-fixture.tsx) on an app page of a loopback runtime
whose manual is the demo app's plus a 2,000-line Markdown document with 20 images and a
300-page PDF. Measured in the page, from the click on the document to the first complete render:
  - the Markdown document: rendered and every image shown, cold (the editor part compiled on first
    use) and warm (opened again);
  - page 1 of the 300-page PDF at fit width: drawn with its text checked, cold (the engine compiled
    on first use) and warm;
and the resident memory of the page's web process with the document list and with the PDF open.
Prints "[bench] ..." lines. Argument: the player. Run under xvfb-run.
"""
import hashlib
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from assistant_harness import ROOT, Harness  # noqa: E402
from reader_e2e import build_fixture  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "tools", "demo-runtime"))
import demo_manual  # noqa: E402

PLAYER = sys.argv[1]
DEPLOYMENT_KEY = "9c4d2e6f-3a5b-4c7d-8e9f-1a2b3c4d5e6f"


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


def many_page_pdf(pages):
    """A PDF of `pages` Letter pages, each with a few lines of text."""
    objects = ["<< /Type /Catalog /Pages 2 0 R >>", None, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    kids = []
    for p in range(1, pages + 1):
        ops = "BT /F1 14 Tf 72 720 Td 18 TL " + " ".join(
            f"(Page {p}, line {i}: dose and flow settings for the station.) '" for i in range(30)) + " ET"
        objects.append(f"<< /Length {len(ops)} >>\nstream\n{ops}\nendstream")
        content = len(objects)
        objects.append(f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                       f"/Resources << /Font << /F1 3 0 R >> >> /Contents {content} 0 R >>")
        kids.append(len(objects))
    objects[1] = f"<< /Type /Pages /Kids [{' '.join(f'{k} 0 R' for k in kids)}] /Count {len(kids)} >>"
    out, offsets = b"%PDF-1.4\n", []
    for i, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += f"{i} 0 obj\n{body}\nendobj\n".encode("latin-1")
    xref = len(out)
    out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n".encode()
    out += b"".join(f"{o:010d} 00000 n \n".encode() for o in offsets)
    out += f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    return out


PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Reader benchmark</title></head>
<body><script src="/__harness.js"></script><script src="/reader-fixture.js"></script>
<script>
(async () => {
  const shadow = window.readerFixture.mount({ language: "en", currentKey: @KEY@, width: 620, height: 760 });
  const all = (sel) => [...shadow.querySelectorAll(sel)];
  const one = (sel) => shadow.querySelector(sel);
  const frame = () => new Promise((done) => requestAnimationFrame(() => done()));
  async function until(predicate, ms) {
    const end = performance.now() + ms;
    while (!predicate()) {
      if (performance.now() > end) throw new Error("timed out");
      await frame();
    }
  }
  const phase = async (n) => harness.until(async () => (await (await fetch("/phase")).json()).phase === n, 300000);
  const listed = () => all(".player-reader-item").length > 0;
  await until(listed, 120000);
  const back = async () => { one(".player-reader-icon-button").click(); await until(listed, 60000); };
  async function timedOpen(path, ready) {
    const button = all(".player-reader-item").find((b) => b.textContent === path);
    const start = performance.now();
    button.click();
    await until(ready, 300000);
    return Math.round(performance.now() - start);
  }
  const markdownReady = () => {
    const imgs = all(".player-manual img[data-manual-path]");
    return one(".player-manual[data-rendered]") !== null && imgs.length === 20
      && imgs.every((i) => i.src.startsWith("data:image/") && i.complete && i.naturalWidth > 0);
  };
  const pdfReady = () => {
    const c = one(".player-pdf canvas");
    return c !== null && c.width > 0 && one(".player-pdf-count").textContent !== "/ …"
      && all(".player-pdf [role=status]").length === 0;
  };
  const out = {};
  await harness.report("listed", {});
  await phase(2);
  out.pdfCold = await timedOpen("pdf/bench-300.pdf", pdfReady);
  out.pdfPages = one(".player-pdf-count").textContent;
  await harness.report("pdf-open", out);
  await phase(3);
  await back();
  out.pdfWarm = await timedOpen("pdf/bench-300.pdf", pdfReady);
  await back();
  out.markdownCold = await timedOpen("docs/bench-long.md", markdownReady);
  await back();
  out.markdownWarm = await timedOpen("docs/bench-long.md", markdownReady);
  await harness.report("timings", out);
})().catch((e) => harness.report("failure", String((e && e.stack) || e)));
</script></body></html>"""


def web_process_rss(player_pid):
    """The largest resident set (KiB) among the Player's WebKit web processes."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    todo, found = [player_pid], []
    while todo:
        pid = todo.pop()
        for child in children.get(pid, []):
            todo.append(child)
            try:
                with open(f"/proc/{child}/cmdline", "rb") as f:
                    if b"WebKitWebProcess" in f.read():
                        found.append(child)
            except OSError:
                pass
    best = 0
    for pid in found:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    best = max(best, int(line.split()[1]))
    return best


def main():
    fixture = build_fixture()
    files = demo_manual.manual_files()
    files["docs/bench-long.md"] = big_markdown().encode()
    for n in range(1, 21):
        files[f"images/bench-{n:02d}.png"] = demo_manual.panel_png()
    files["pdf/bench-300.pdf"] = many_page_pdf(300)
    version, archive = demo_manual.pack(files)
    digest = hashlib.sha256(archive).hexdigest()
    phase = [1]
    with Harness(PLAYER, deployment_key=DEPLOYMENT_KEY) as h:
        h.route("/pages/bench", PAGE.replace("@KEY@", json.dumps(DEPLOYMENT_KEY)))
        h.route("/", '<script>location.replace("/pages/bench")</script>')
        h.route("/reader-fixture.js", fixture, "text/javascript")
        h.route(demo_manual.MANUAL_PATH, archive, "application/zstd", headers={
            "etag": f'"{version}"', "x-manual-sha256": digest, "x-quinlet-current-key": DEPLOYMENT_KEY})
        h.routes["/phase"] = lambda: (200, json.dumps({"phase": phase[0]}), "application/json", {})
        h.start()

        def wait(name):
            result = h.wait(name, 600)
            if result is None:
                raise SystemExit(f"[bench] reader: no result for {name}: {h.results.get('failure')}")
            return result

        wait("listed")
        before = web_process_rss(h.player.pid)
        phase[0] = 2
        opened = wait("pdf-open")
        after = web_process_rss(h.player.pid)
        phase[0] = 3
        timings = wait("timings")
    print(f"[bench] reader markdown 2000 lines + 20 images, first render: cold {timings['markdownCold']} ms, "
          f"warm {timings['markdownWarm']} ms")
    print(f"[bench] reader PDF page (300 pages) at fit width, first render: cold {timings['pdfCold']} ms, "
          f"warm {timings['pdfWarm']} ms")
    print(f"[bench] reader with the 300-page PDF open ({opened['pdfPages']}): web process RSS "
          f"{before // 1024} MiB with the list, {after // 1024} MiB with the PDF (+{(after - before) // 1024} MiB)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
