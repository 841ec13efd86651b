#!/bin/sh
# Installs a built tree into a scratch root and checks that what a desktop
# and a shell need is where they look for it, and that the installed CLI
# runs. Usage: install-check.sh BUILD_DIR SAMPLES_DIR [GUI]
#   GUI: 1 when the desktop program was built (then its entry and icon count too)
set -eu
build=$1
samples=$2
gui=${3:-1}
root=$(mktemp -d "${TMPDIR:-/tmp}/orvane-install-XXXXXX")
trap 'rm -rf "$root"' EXIT

fail() { echo "install-check: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$root/usr" >/dev/null

test -x "$root/usr/bin/orvane-flash-cli" || fail "bin/orvane-flash-cli missing"
test -f "$root/usr/share/man/man1/orvane-flash-cli.1" || fail "the manual page is missing"
if [ "$gui" = 1 ]; then
  test -x "$root/usr/bin/orvane-flash" || fail "bin/orvane-flash missing"
  desktop="$root/usr/share/applications/orvane-flash.desktop"
  test -f "$desktop" || fail "the desktop entry is missing"
  grep -qx 'Exec=orvane-flash --settings-folder' "$desktop" || fail "the desktop entry does not start orvane-flash with its settings folder"
  grep -qx 'Icon=orvane-flash' "$desktop" || fail "the desktop entry names another icon"
  test -f "$root/usr/share/icons/hicolor/scalable/apps/orvane-flash.svg" || fail "the icon is missing"
  if command -v desktop-file-validate >/dev/null 2>&1; then desktop-file-validate "$desktop"; fi
fi

# The installed program, not the build tree's, answers.
help=$("$root/usr/bin/orvane-flash-cli" --help) || fail "orvane-flash-cli --help failed"
echo "$help" | grep -q '^usage: orvane-flash-cli' || fail "--help printed no usage line"
"$root/usr/bin/orvane-flash-cli" check "$samples/740-sample.ruf" | grep -qx 'result: clean' ||
  fail "the installed check does not find 740-sample.ruf clean"
echo "install-check: ok"
