#!/bin/sh
# The page tool's snapshot benchmark: WebKitGTK through the real Player, then Chromium beside
# Playwright's ARIA snapshot of the same pages. Run by ./dev bench, which sets BUILD.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build="${BUILD:-$here/../../build}"
xvfb-run -a -s "-screen 0 1280x800x24" /usr/bin/python3 "$here/bench_page_snapshot.py" "$build/app/quinlet-player"
cd "$here/../../web" && node test/assistant/fixtures/page/bench-chromium.mjs
