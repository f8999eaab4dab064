#!/usr/bin/env bash
# The desktop entry and metainfo pass their validators, and scripts/install puts the program
# with its page process module, the entry (absolute Exec, the link scheme), the metainfo and the
# icons under a scratch prefix, registers the scheme handler, and --uninstall takes them away
# again.
set -euo pipefail
binary=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qn-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

desktop-file-validate "$root/packaging/linux/com.quillnook.app.desktop" || fail "desktop entry invalid"
appstreamcli validate --no-net --pedantic "$root/packaging/linux/com.quillnook.app.metainfo.xml" >/dev/null ||
  fail "metainfo invalid"

prefix="$scratch/with space/prefix"
export PREFIX=$prefix XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data HOME=$scratch/home
mkdir -p "$HOME"
QN_INSTALL_BINARY=$binary bash "$root/scripts/install" >/dev/null

entry="$prefix/share/applications/com.quillnook.app.desktop"
desktop-file-validate "$entry" || fail "installed desktop entry invalid"
grep -qx "Exec=\"$prefix/bin/quillnook\" %u" "$entry" || fail "Exec is not the installed program: $(grep Exec "$entry")"
grep -qx 'StartupWMClass=quillnook' "$entry" || fail "StartupWMClass"
grep -q 'MimeType=x-scheme-handler/quillnook;' "$entry" || fail "link scheme"
cmp -s "$binary" "$prefix/bin/quillnook" || fail "program not installed"
[ -x "$prefix/bin/quillnook" ] || fail "program not executable"
cmp -s "$(dirname "$binary")/web-extensions/quillnook-web-process.so" \
  "$prefix/lib/quillnook/web-extensions/quillnook-web-process.so" || fail "page process module not installed"
[ -f "$prefix/share/metainfo/com.quillnook.app.metainfo.xml" ] || fail "metainfo not installed"
[ -f "$prefix/share/icons/hicolor/scalable/apps/com.quillnook.app.svg" ] || fail "scalable icon"
for s in 48 128 256; do
  icon="$prefix/share/icons/hicolor/${s}x${s}/apps/com.quillnook.app.png"
  [ "$(vipsheader -f width "$icon")x$(vipsheader -f height "$icon")" = "${s}x${s}" ] || fail "icon ${s}px"
done
grep -qx 'x-scheme-handler/quillnook=com.quillnook.app.desktop' "$XDG_CONFIG_HOME/mimeapps.list" ||
  fail "scheme handler not registered"

bash "$root/scripts/install" --uninstall >/dev/null
left=$(find "$prefix" -type f ! -name mimeinfo.cache)
[ -z "$left" ] || fail "left after uninstall: $left"
echo "packaging ok"
