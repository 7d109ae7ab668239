#!/bin/sh
# lintian on the package: errors and warnings fail (a warning stays only as an override that says why), and so
# does a hardening tag at any level, informational or overridden ones included.
deb="$1"
out=$(lintian -I --pedantic --show-overrides --fail-on error,warning "$deb")
status=$?
printf '%s\n' "$out"
if printf '%s\n' "$out" | grep -q ': hardening-'; then
  echo "the program is not built with every hardening flag (tags above)" >&2
  exit 1
fi
exit $status
