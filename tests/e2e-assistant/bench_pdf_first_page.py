"""The first page of a 300-page PDF in WebKitGTK through the real Player: the PDF engine's worker half
in the page, as the assistant runs it (no page policy can refuse it), beside the same engine with a
real worker (what a policy without workers from object URLs refuses). Medians of warm rounds: time to
the page painted at 600 pixels wide, and the page thread's longest pause meanwhile.

Usage: bench_pdf_first_page.py PLAYER [ROUNDS]   (under xvfb-run)
"""
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from assistant_harness import STEP_SECONDS, Harness, build_bundle, demo_manual  # noqa: E402

PLAYER = sys.argv[1]
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 7
PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>PDF bench</title></head>
<body><script src="/__harness.js"></script><script src="/pdf-first-page.js"></script></body></html>"""


def main():
    with Harness(PLAYER) as h:
        h.route("/long.pdf", demo_manual.many_page_pdf(300), "application/pdf")
        h.route("/pdf-first-page.js", build_bundle("bundles/pdf-first-page.ts"), "text/javascript")
        h.route("/pages/check", PAGE.replace("/pdf-first-page.js", f"/pdf-first-page.js?rounds={ROUNDS}"))
        h.route("/", f'<script>location.replace("/pages/check?rounds={ROUNDS}")</script>')
        h.start()
        out = h.wait("pdf", STEP_SECONDS * 5)
    if not out or "error" in out:
        print(f"no figures: {out}")
        return 1
    print(f"300-page PDF, first page at 600 px wide, WebKitGTK through the Player, medians of {ROUNDS} warm rounds:")
    for kind, label in (("inPage", "worker half in the page"), ("inWorker", "real worker (object URL)")):
        ms = statistics.median(r["ms"] for r in out[kind])
        gap = statistics.median(r["longestGapMs"] for r in out[kind])
        print(f"  {label:28} {ms:7.1f} ms   longest page-thread pause {gap:6.1f} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
