#!/usr/bin/env bash
# Runs a command on an X server of its own (Xvfb, 1280x1024 unless QN_XVFB_SCREEN says otherwise)
# and ends the server after it. Xvfb picks a free display number itself and reports it
# (-displayfd), so suites started in the same instant, by one test run or by two, never share a
# display: xvfb-run -a looks for a free lock file first and starts the server after, and two starts
# in between picked the same number.
# Unless with_keyring.sh has given it one already, the command also gets a home, data, cache,
# config and runtime folder and a session bus of its own, so suites that run side by side share
# nothing the desktop would keep per user (GLib's and WebKit's folders, font and shader caches,
# the accessibility and settings services on the bus).
set -uo pipefail
work=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 "${QN_XVFB_SCREEN:-1280x1024x24}" -nolisten tcp 3>"$work/display" \
  >"$work/xvfb.log" 2>&1 &
xvfb=$!
number=
read -r number <"$work/display" || true
if [ -z "$number" ]; then
  echo "with_xvfb: Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=:$number
unset XAUTHORITY
# No accessibility bridge: nothing here reads it, and each suite would start its bus and
# registry for nothing.
export NO_AT_BRIDGE=1
if [ -n "${QN_KEYRING_TEST:-}" ]; then
  "$@"
  exit
fi
mkdir -p "$work/home/.local/share" "$work/home/.config" "$work/home/.cache" "$work/run"
chmod 700 "$work/run"
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
export XDG_RUNTIME_DIR="$work/run"
unset WAYLAND_DISPLAY
# Never the desktop's bus either: a program already running there would be handed every launch
# of the program under test (one instance per session).
if command -v dbus-run-session >/dev/null; then
  dbus-run-session -- "$@"
else
  "$@"
fi
