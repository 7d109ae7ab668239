#!/bin/sh
# The assistant panel in the real Player (WebKitGTK): a 20,000-token Markdown answer streamed into
# the open panel; dropped frames, long main-thread tasks and time per chunk.
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-"$here/../../build"}
PATH="$(dirname "$(command -v node)"):$PATH" xvfb-run -a -s "-screen 0 1280x800x24" \
  /usr/bin/python3 "$here/bench_panel.py" "$build/app/quinlet-player" "$@"
