#!/bin/sh
# Runs a test program with a throw-away Secret Service, or with no session bus at all, so
# the keychain tests need nothing started by hand and never touch the user's keyring.
#   with_keyring.sh keyring PROGRAM [ARGS...]  private D-Bus session, keyring unlocked
#   with_keyring.sh locked  PROGRAM [ARGS...]  the same, for the suite that locks it
#   with_keyring.sh session PROGRAM [ARGS...]  keyring unlocked, every test of PROGRAM
#   with_keyring.sh no-bus  PROGRAM [ARGS...]  no session bus reachable
set -u
mode=$1
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
mkdir -p "$tmp/home/.local/share" "$tmp/home/.config" "$tmp/home/.cache" "$tmp/run"
chmod 700 "$tmp/run"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share" XDG_CONFIG_HOME="$tmp/home/.config"
export XDG_CACHE_HOME="$tmp/home/.cache" XDG_RUNTIME_DIR="$tmp/run"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
export QN_KEYRING_TEST=$mode

case $mode in
  keyring) filter='Keyring.*' ;;
  locked) filter='LockedKeyring.*' ;;
  session) filter='*' ;;
esac
case $mode in
  keyring | locked | session)
    command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null || {
      echo "with_keyring.sh: dbus-run-session and gnome-keyring-daemon are required" >&2
      exit 1
    }
    # The keyring's password is a throw-away; the daemon reads it on standard input.
    dbus-run-session -- sh -c '
      printf "%s" "qn-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
      exec "$@"' sh "$@" --gtest_filter="$filter"
    status=$?
    ;;
  no-bus)
    "$@" --gtest_filter='NoSessionBus.*'
    status=$?
    ;;
  *)
    echo "with_keyring.sh: unknown mode $mode" >&2
    status=2
    ;;
esac
exit $status
