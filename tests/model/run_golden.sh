#!/bin/sh
# Runs json-read over every golden input: NAME.RECORD.json must print NAME.RECORD.out
# (exit 0) or NAME.RECORD.err (exit 1), byte for byte.
set -u
tool="$1"
dir="$2"
failed=0
for input in "$dir"/*.json; do
    base="${input%.json}"
    record="${base##*.}"
    actual=$("$tool" "$record" "$input"; echo "exit $?")
    if [ -f "$base.out" ]; then
        expected=$(cat "$base.out"; echo "exit 0")
    else
        expected=$(cat "$base.err"; echo "exit 1")
    fi
    if [ "$actual" != "$expected" ]; then
        echo "MISMATCH $input"
        echo "--- expected"; echo "$expected"
        echo "--- actual"; echo "$actual"
        failed=1
    fi
done
exit $failed
