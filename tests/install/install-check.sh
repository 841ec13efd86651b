#!/bin/sh
# Installs a built tree into a scratch root and checks that what a desktop
# and a shell need is where they look for it, and that the installed CLI
# runs. Usage: install-check.sh BUILD_DIR SAMPLES_DIR [GUI [VERSION SOURCE_DIR]]
#   GUI: 1 when the desktop program was built (then its entry, icons and
#   manual page count too); VERSION: the project's; SOURCE_DIR: the tree the
#   manual pages come from (both given by ctest)
set -eu
build=$1
samples=$2
gui=${3:-1}
version=${4:-}
source=${5:-$(dirname "$samples")}
root=$(mktemp -d "${TMPDIR:-/tmp}/orvane-install-XXXXXX")
trap 'rm -rf "$root"' EXIT

fail() { echo "install-check: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$root/usr" >/dev/null

test -x "$root/usr/bin/orvane-flash-cli" || fail "bin/orvane-flash-cli missing"

# A manual page is installed gzip-compressed, reproducibly (no name or time
# in the header: the same bytes as compressing the page here), and man reads
# it without a warning.
man_page() {
  page=$1
  installed="$root/usr/share/man/man1/$page.gz"
  test -f "$installed" || fail "the manual page $page.gz is missing"
  test ! -e "$root/usr/share/man/man1/$page" || fail "$page is installed uncompressed too"
  gzip -t "$installed" 2>/dev/null || fail "$page.gz is not gzip-compressed"
  gzip -9n -c "$source/docs/$page" | cmp -s - "$installed" ||
    fail "$page.gz differs from gzip -9n of docs/$page (a name or time in it?)"
  command -v man >/dev/null 2>&1 || fail "man is missing (package man-db; scripts/install-deps.sh installs it)"
  warnings=$(LC_ALL=C MANWIDTH=80 man -l --warnings "$installed" 2>&1 >/dev/null) ||
    fail "man -l cannot read $page.gz"
  [ -z "$warnings" ] || fail "man -l warns about $page.gz: $warnings"
  name=${page%.1}
  LC_ALL=C MANWIDTH=80 man -l "$installed" 2>/dev/null | grep -q "^ *$name  *- " ||
    fail "$page.gz shows no NAME line for $name"
}
man_page orvane-flash-cli.1

# The copyright file, in Debian's machine-readable format.
copyright="$root/usr/share/doc/orvane-flash/copyright"
test -f "$copyright" || fail "share/doc/orvane-flash/copyright is missing"
head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file does not begin with the format's Format line"
for field in 'Upstream-Name: orvane-flash' 'Files: \*' 'Copyright: .*[0-9]\{4\} .*' 'License: .*'; do
  grep -qx "$field" "$copyright" || fail "the copyright file has no line $field"
done
if [ "$gui" = 1 ]; then
  test -x "$root/usr/bin/orvane-flash" || fail "bin/orvane-flash missing"
  desktop="$root/usr/share/applications/orvane-flash.desktop"
  test -f "$desktop" || fail "the desktop entry is missing"
  grep -qx 'Exec=orvane-flash --settings-folder' "$desktop" || fail "the desktop entry does not start orvane-flash with its settings folder"
  grep -qx 'Icon=orvane-flash' "$desktop" || fail "the desktop entry names another icon"
  grep -qx 'Categories=Network;HamRadio;' "$desktop" || fail "the desktop entry is not among the radio programs"
  test -f "$root/usr/share/icons/hicolor/scalable/apps/orvane-flash.svg" || fail "the icon is missing"
  # Each PNG is as large as its folder says (IHDR: width and height, big-endian).
  for n in 16 32 48 64 128 256; do
    png="$root/usr/share/icons/hicolor/${n}x$n/apps/orvane-flash.png"
    test -f "$png" || fail "the ${n}x$n icon is missing"
    size=$(od -An -tu1 -j16 -N8 "$png" | awk '{ print $3 * 256 + $4 "x" $7 * 256 + $8 }')
    [ "$size" = "${n}x$n" ] || fail "the ${n}x$n icon is $size"
  done
  command -v desktop-file-validate >/dev/null 2>&1 ||
    fail "desktop-file-validate is missing (package desktop-file-utils; scripts/install-deps.sh installs it)"
  said=$(desktop-file-validate "$desktop" 2>&1) || fail "the desktop entry is not valid: $said"
  [ -z "$said" ] || fail "desktop-file-validate has something to say about the entry: $said"
  man_page orvane-flash.1
fi

# --version: the project's version on standard output, the same line from
# both programs but for their names; a full standard output is said and
# ends with 1.
cli_version=$("$root/usr/bin/orvane-flash-cli" --version) || fail "orvane-flash-cli --version failed"
case $cli_version in
  "orvane-flash-cli (Halvex Orvane Flash Update Utility) Version $version, built "?*) ;;
  *) fail "orvane-flash-cli --version printed: $cli_version" ;;
esac
programs=orvane-flash-cli
if [ "$gui" = 1 ]; then
  programs="$programs orvane-flash"
  gui_version=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=none "$root/usr/bin/orvane-flash" --version) ||
    fail "orvane-flash --version failed"
  [ "orvane-flash-cli${gui_version#orvane-flash}" = "$cli_version" ] ||
    fail "the two programs' versions differ: $gui_version / $cli_version"
fi
for program in $programs; do
  status=0
  said=$("$root/usr/bin/$program" --version 2>&1 >/dev/full) || status=$?
  [ "$status" = 1 ] || fail "$program --version into a full standard output ended with $status"
  [ "$said" = "$program: standard output: No space left on device" ] ||
    fail "$program --version into a full standard output said: $said"
done

# The installed program, not the build tree's, answers.
help=$("$root/usr/bin/orvane-flash-cli" --help) || fail "orvane-flash-cli --help failed"
echo "$help" | grep -q '^usage: orvane-flash-cli' || fail "--help printed no usage line"
"$root/usr/bin/orvane-flash-cli" check "$samples/740-sample.ruf" | grep -qx 'result: clean' ||
  fail "the installed check does not find 740-sample.ruf clean"
echo "install-check: ok"
