#!/bin/sh
# The assistant's budgets in the real Player (see bench_assistant_budgets.py): one table. Run by
# ./dev bench, which sets BUILD.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build="${BUILD:-$here/../../build}"
transport="$build/tests/player/ai/bench_ai_transport"
[ -x "$transport" ] || transport=""
PATH="$(dirname "$(command -v node)"):$PATH" exec xvfb-run -a -s "-screen 0 1280x800x24 -r -noreset" \
  /usr/bin/python3 "$here/bench_assistant_budgets.py" "$build/app/quinlet-player" \
  "$build/web/dist/runtime-ai/player-ai.js" $transport
