#!/usr/bin/env bash
# Installs the build into a throw-away prefix and checks the tree: the
# program, its help pages, the desktop entry (accepted by
# desktop-file-validate) and the icon at every size.
# Usage: install_tree_test.sh BUILD_DIR
set -euo pipefail
BUILD="$1"
PREFIX="$(mktemp -d /tmp/kestrel-install-test.XXXXXX)"
trap 'rm -rf "$PREFIX"' EXIT
fail() { echo "install_tree_test: $*" >&2; exit 1; }

cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null

[ -x "$PREFIX/bin/kestrel" ] || fail "bin/kestrel missing or not executable"
for page in index keyboard commands procedures buttons usinghelp; do
  [ -s "$PREFIX/share/kestrel/help/$page.html" ] || fail "help page $page.html missing"
done

entry="$PREFIX/share/applications/kestrel.desktop"
[ -f "$entry" ] || fail "desktop entry missing"
desktop-file-validate "$entry" || fail "desktop-file-validate refused the entry"
grep -qx 'Exec=kestrel' "$entry" || fail "the entry does not start the installed program"
grep -qx 'Icon=kestrel' "$entry" || fail "the entry does not name the icon"

svg="$PREFIX/share/icons/hicolor/scalable/apps/kestrel.svg"
grep -q '<svg' "$svg" 2>/dev/null || fail "scalable icon missing"
for size in 16 22 24 32 48 64 128 256; do
  png="$PREFIX/share/icons/hicolor/${size}x${size}/apps/kestrel.png"
  [ -f "$png" ] || fail "icon $png missing"
  got="$(/usr/bin/python3 - "$png" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read(24)
assert data[:8] == b'\x89PNG\r\n\x1a\n', 'not a PNG'
w, h = struct.unpack('>II', data[16:24])
print(f'{w}x{h}')
PY
)" || fail "$png is not a PNG"
  [ "$got" = "${size}x${size}" ] || fail "$png is $got, not ${size}x${size}"
done
echo "install_tree_test: the install tree is complete"
