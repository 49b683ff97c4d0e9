#!/usr/bin/env bash
# Runs a test program with a secret service of its own: a private session
# bus and a gnome-keyring-daemon whose login keyring lives in a throw-away
# home, unlocked with a throw-away password.
# Usage: keyring_session.sh PROGRAM [ARGS...]
set -euo pipefail
WORK="$(mktemp -d /tmp/kestrel-keyring.XXXXXX)"
trap 'rm -rf "$WORK"' EXIT
mkdir -m 700 "$WORK/home" "$WORK/data" "$WORK/runtime"
export HOME="$WORK/home" XDG_DATA_HOME="$WORK/data" XDG_RUNTIME_DIR="$WORK/runtime"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL
# The daemon ends with the session bus, when the program has ended.
dbus-run-session -- bash -c '
  printf "kestrel-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' keyring "$@"
