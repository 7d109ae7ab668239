#!/bin/sh
# The assistant script's benchmark in the real Player (see bench_assistant.py). Run by ./dev bench,
# which sets BUILD; prints one JSON object.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build="${BUILD:-$here/../../build}"
transport="$build/tests/player/ai/bench_ai_transport"
[ -x "$transport" ] || transport=""
exec xvfb-run -a -s "-screen 0 1280x800x24" /usr/bin/python3 "$here/bench_assistant.py" \
  "$build/app/quinlet-player" "$build/web/dist/runtime-ai/player-ai.js" $transport
