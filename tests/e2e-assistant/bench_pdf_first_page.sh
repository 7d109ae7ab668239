#!/bin/sh
# The PDF engine's worker half in the page beside a real worker (see bench_pdf_first_page.py). Run by
# ./dev bench, which sets BUILD.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build="${BUILD:-$here/../../build}"
PATH="$(dirname "$(command -v node)"):$PATH" exec xvfb-run -a -s "-screen 0 1280x800x24 -r" \
  dbus-run-session -- /usr/bin/python3 "$here/bench_pdf_first_page.py" "$build/app/quinlet-player"
