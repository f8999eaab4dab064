#!/bin/sh
# The journey suite in a private session bus with an unlocked throw-away keyring, on its own X
# server; then every secret it used is looked for in what the run left: its output (the
# stand-ins' included), the app's data folder (database, logs, settings) and its screenshots.
#   test_journey.sh PROGRAM ARTIFACTS_DIR (test-artifacts/, where the suite puts its screenshots)
set -u
program=$1
artifacts=$2
here=$(dirname "$0")
tmp=$(mktemp -d)
# The drive's tokens, as the suite read them from its stand-in: kept apart from what is searched.
issued=$(mktemp)
trap 'rm -rf "$tmp" "$issued"' EXIT INT TERM
random() { od -An -N12 -tx1 /dev/urandom | tr -d ' \n'; }
QN_JOURNEY_GEMINI_KEY="AIzaJourney$(random)"
QN_JOURNEY_PASSPHRASE="lantern harbor $(random)"
QN_JOURNEY_KEEP="$tmp/data"
QN_JOURNEY_ISSUED=$issued
export QN_JOURNEY_GEMINI_KEY QN_JOURNEY_PASSPHRASE QN_JOURNEY_KEEP QN_JOURNEY_ISSUED

"$here/with_keyring.sh" session "$here/with_xvfb.sh" "$program" >"$tmp/output.log" 2>&1
status=$?
cat "$tmp/output.log"

# Every secret of the run: the key and the passphrase the suite was given, and the access and
# refresh tokens the drive handed out.
if [ ! -s "$issued" ]; then
  echo "test_journey.sh: the suite named no drive tokens to look for" >&2
  status=1
fi
tokens=$(cat "$issued")
for secret in "$QN_JOURNEY_GEMINI_KEY" "$QN_JOURNEY_PASSPHRASE" $tokens; do
  if grep -rlF -- "$secret" "$tmp" "$artifacts" 2>/dev/null; then
    echo "test_journey.sh: a secret of the run appears in the files above" >&2
    status=1
  fi
done
[ -d "$QN_JOURNEY_KEEP" ] || { echo "test_journey.sh: the suite left no data folder to search" >&2; status=1; }
exit $status
