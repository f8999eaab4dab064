#!/usr/bin/env bash
# The real executable as a process, under Xvfb, each case in fresh HOME and XDG folders:
#  - a quillnook.db that is not a database stops start-up with the "Failed to setup app" line
#    and a non-zero status;
#  - a reset marker with a database and images left from before: the next start wipes them,
#    removes the marker and comes up with a fresh database at version 25.
set -uo pipefail
APP=$1
if [ -z "${DISPLAY:-}" ]; then exec "$(dirname "$0")/with_xvfb.sh" "$0" "$@"; fi
export MESA_SHADER_CACHE_DISABLE=true

failures=0
check() {  # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then echo "ok: $name"; else echo "FAILED: $name"; failures=$((failures + 1)); fi
}
fresh_home() {
  WORK=$(mktemp -d)
  export HOME=$WORK XDG_DATA_HOME=$WORK/data XDG_CACHE_HOME=$WORK/cache
  DATA=$XDG_DATA_HOME/com.quillnook.app
  mkdir -p "$DATA" "$XDG_CACHE_HOME"
}
wait_for() {  # wait_for SECONDS CONDITION...
  local limit=$(($1 * 10)); shift
  for _ in $(seq 1 "$limit"); do "$@" && return 0; sleep 0.1; done
  return 1
}

# --- a file that is not a database
fresh_home
printf 'this is not a database, only some text that is long enough to be read as a header.%.0s' \
  $(seq 1 20) > "$DATA/quillnook.db"
timeout 120 "$APP" 2>"$WORK/err.log"
status=$?
check "setup failure exits non-zero" test "$status" -ne 0 -a "$status" -ne 124
check "setup failure writes the line" grep -q '^Failed to setup app: error encountered during setup hook: ' "$WORK/err.log"
grep '^Failed to setup app' "$WORK/err.log"
rm -rf "$WORK"

# --- a pending reset
fresh_home
sqlite3 "$DATA/quillnook.db" 'CREATE TABLE left_from_before(x); PRAGMA user_version = 25;'
mkdir -p "$DATA/images/a" "$DATA/thumbnails/a"
echo png > "$DATA/images/a/old.png"
: > "$XDG_DATA_HOME/.quillnook-reset-requested"
"$APP" 2>"$WORK/err.log" &
pid=$!
migrated() {
  [ ! -e "$XDG_DATA_HOME/.quillnook-reset-requested" ] &&
    [ "$(sqlite3 "$DATA/quillnook.db" 'PRAGMA user_version' 2>/dev/null)" = 25 ] &&
    [ -z "$(sqlite3 "$DATA/quillnook.db" "SELECT name FROM sqlite_master WHERE name = 'left_from_before'" 2>/dev/null)" ]
}
check "reset: fresh database at version 25, marker gone" wait_for 60 migrated
check "reset: old images gone" test ! -e "$DATA/images/a/old.png"
check "reset: logged" grep -q '^\[startup\] local data reset completed$' "$WORK/err.log"
# The main window, not GTK's small leader window of the same name.
window_up() { xwininfo -root -tree | grep -q '"quillnook".* [0-9]\{3,\}x[0-9]\{3,\}+'; }
check "reset: the window opens" wait_for 60 window_up
kill -TERM "$pid"
wait "$pid"
check "reset: a termination request ends the program with 0" test $? -eq 0
rm -rf "$WORK"

echo "$failures failed"
[ "$failures" -eq 0 ]
