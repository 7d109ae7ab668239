#!/bin/sh
# Runs a command inside a private D-Bus session that has a fresh, unlocked GNOME Keyring,
# with HOME and the XDG folders in a temporary folder so no real keyring is touched.
set -eu
exec dbus-run-session -- sh -c '
  set -eu
  base=$(mktemp -d)
  daemon=""
  cleanup() {
    if [ -n "$daemon" ]; then kill "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true; fi
    rm -rf "$base"
  }
  trap cleanup EXIT
  export HOME="$base/home" XDG_DATA_HOME="$base/data" XDG_CONFIG_HOME="$base/config" XDG_RUNTIME_DIR="$base/run"
  mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  unset DISPLAY WAYLAND_DISPLAY
  # In the foreground it stays our child, so it is stopped and reaped here rather than left behind.
  printf %s "quinlet-test-keyring" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
  daemon=$!
  # Wait until it owns the Secret Service name; otherwise the bus would start a second one.
  tries=0
  until gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then echo "gnome-keyring-daemon did not start" >&2; exit 1; fi
    sleep 0.1
  done
  "$@"
' sh "$@"
