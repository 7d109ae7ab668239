#!/bin/sh
# The page tool's snapshot walk in Chromium beside Playwright's ARIA snapshot of the same generated
# pages. The walk in WebKitGTK through the Player is a row of bench_assistant_budgets.sh.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/../../web" && node test/assistant/fixtures/page/bench-chromium.mjs
