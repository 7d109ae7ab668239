#!/bin/sh
# Runs a command inside a private D-Bus session that has a fresh GNOME Keyring, with HOME and the
# XDG folders in a temporary folder so no real keyring is touched. The keyring is:
#   (default)          unlocked, its login collection made with a password;
#   --locked PASSWORD  holding a key stored under PASSWORD, the daemon started again since, so
#                      its collection is locked as after a login that did not unlock it;
#   --no-keyring       without any collection yet, as on a fresh account.
# The last two ask through the system prompter, which needs the caller's display.
set -eu
mode=unlocked password=quinlet-test-keyring
case "${1-}" in
  --locked) mode=locked password=$2; shift 2 ;;
  --no-keyring) mode=none; shift ;;
esac
exec dbus-run-session -- sh -c '
  set -eu
  mode=$1 password=$2; shift 2
  base=$(mktemp -d)
  daemon=""
  stop_daemon() {
    if [ -n "$daemon" ]; then kill "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true; fi
    daemon=""
  }
  cleanup() { stop_daemon; rm -rf "$base"; }
  trap cleanup EXIT
  export HOME="$base/home" XDG_DATA_HOME="$base/data" XDG_CONFIG_HOME="$base/config" XDG_RUNTIME_DIR="$base/run"
  mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  [ "$mode" != unlocked ] || unset DISPLAY WAYLAND_DISPLAY
  # In the foreground it stays our child, so it is stopped and reaped here rather than left behind.
  start_daemon() {
    printf %s "$password" | gnome-keyring-daemon --foreground "$@" --components=secrets >/dev/null 2>&1 &
    daemon=$!
    # Wait until it owns the Secret Service name; otherwise the bus would start a second one.
    tries=0
    until gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
          --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true; do
      tries=$((tries + 1))
      if [ "$tries" -gt 300 ]; then echo "gnome-keyring-daemon did not start" >&2; exit 1; fi
      sleep 0.1
    done
  }
  case $mode in
    unlocked) start_daemon --unlock ;;
    none) start_daemon ;;
    locked)
      start_daemon --unlock
      printf %s sk-stored-before | secret-tool store --label=player.openai-api-key.v1.ai.halvo.quinlet.player \
        xdg:schema ai.halvo.quinlet.player.Credential service ai.halvo.quinlet.player account player.openai-api-key.v1
      stop_daemon
      start_daemon ;;
  esac
  "$@"
' sh "$mode" "$password" "$@"
