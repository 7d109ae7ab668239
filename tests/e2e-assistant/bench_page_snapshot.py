"""The page tool's snapshot walk and text form in WebKitGTK through the real Player, on generated
pages of 1,000, 10,000 and 50,000 elements (web/test/assistant/fixtures/page/bench-page.js).
Prints one JSON object; run by bench_page_snapshot.sh.

Usage: bench_page_snapshot.py PLAYER
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from assistant_harness import ROOT, Harness, build_bundle  # noqa: E402

PLAYER = sys.argv[1]
FIXTURES = os.path.join(ROOT, "web", "test", "assistant", "fixtures", "page")
SIZES = [int(n) for n in os.environ.get("QUINLET_BENCH_SIZES", "1000,10000,50000").split(",")]

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>bench</title></head><body>
<script src="/__harness.js"></script><script src="/page-tools.js"></script><script src="/bench-page.js"></script>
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
  await harness.report("bench", results);
})();
</script></body></html>"""


def main():
    bundle = build_bundle(os.path.join(FIXTURES, "entry.ts"))
    with open(os.path.join(FIXTURES, "bench-page.js"), encoding="utf-8") as f:
        bench_page = f.read()
    with Harness(PLAYER, model="http://127.0.0.1:9/v1") as h:
        h.route("/pages/check", PAGE.replace("@SIZES@", json.dumps(SIZES)))
        h.route("/page-tools.js", bundle, "text/javascript")
        h.route("/bench-page.js", bench_page, "text/javascript")
        h.start()
        results = h.wait("bench", 600)
    print(json.dumps({"engine": "webkitgtk", "results": results}, indent=1))
    return 0 if results and not any("error" in r for r in results) else 1


if __name__ == "__main__":
    sys.exit(main())
