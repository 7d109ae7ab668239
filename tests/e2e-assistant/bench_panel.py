"""Benchmark of the assistant panel in the real Player (WebKitGTK): a 20,000-token Markdown answer
with code blocks streamed into the open panel (web/test/assistant/panel-fixture.tsx, scripted model
in the page). Measured in the page from the send to the end of the run: the gaps between animation
frames (dropped frames, gaps over 50 ms counted as long tasks, the longest gap) and the time per
chunk beyond the stream's own pacing. Prints "[bench] ..." lines. Argument: the player.
"""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from assistant_harness import ROOT, Harness, build_bundle  # noqa: E402

PLAYER = sys.argv[1]
TOKENS = 20_000

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Panel bench</title></head><body>
<h1>Panel benchmark</h1><script src="/__harness.js"></script><script src="/panel-fixture.js"></script>
<script>
(async () => {
  let out;
  try { out = await window.panelFixture.benchStream(@TOKENS@); }
  catch (e) { out = { error: String(e && e.stack || e) }; }
  await harness.report("bench", out);
})();
</script></body></html>"""


def main():
    fixture = build_bundle(os.path.join(ROOT, "web", "test", "assistant", "panel-fixture.tsx"))
    with Harness(PLAYER) as h:
        h.route("/pages/check", PAGE.replace("@TOKENS@", str(TOKENS)))
        h.route("/panel-fixture.js", fixture, "text/javascript; charset=utf-8")
        h.start()
        report = h.wait("bench", 600)
    if report is None or "error" in report:
        print(f"[bench] panel streaming failed: {json.dumps(report)}", flush=True)
        sys.exit(1)
    for key, value in report.items():
        print(f"[bench] panel streaming {TOKENS} tokens: {key} = {value}", flush=True)


main()
