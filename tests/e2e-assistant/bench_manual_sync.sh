#!/bin/sh
# Manual synchronisation of a 64 MiB manual and PDF page images in the real Player (WebKitGTK).
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-"$here/../../build"}
PATH="$(dirname "$(command -v node)"):$PATH" xvfb-run -a -s "-screen 0 1280x800x24" \
  /usr/bin/python3 "$here/bench_manual_sync.py" "$build/app/quinlet-player" "$@"
