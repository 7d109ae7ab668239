#!/bin/sh
# The in-page agent's own time per turn (send -> request at the bridge, last chunk -> saved)
# and the IndexedDB save of a 200-message conversation, in Chromium.
set -e
cd "$(dirname "$0")/../../web"
npx vitest run --config test/assistant/agent-bench.config.ts --silent=false 2>&1 | grep '\[bench\]'
