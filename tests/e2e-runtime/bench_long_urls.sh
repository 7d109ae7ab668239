#!/bin/sh
# The Player's memory under a flood of long document URLs (see bench_long_urls.py).
here=$(dirname "$0")
exec /usr/bin/python3 "$here/bench_long_urls.py" "${BUILD:-$here/../../build}/app/quinlet-player-e2e"
