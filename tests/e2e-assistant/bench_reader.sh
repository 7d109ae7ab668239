#!/bin/sh
# The document reader in the real Player (WebKitGTK): first render of a long Markdown document and
# of a PDF page, cold and warm, and the memory with a 300-page PDF open.
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-"$here/../../build"}
PATH="$(dirname "$(command -v node)"):$PATH" xvfb-run -a -s "-screen 0 1280x800x24" \
  /usr/bin/python3 "$here/bench_reader.py" "$build/app/quinlet-player" "$@"
