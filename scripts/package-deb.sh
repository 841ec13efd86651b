#!/bin/sh
# Builds the Debian package and tries it: unpacks it into a scratch root and
# runs the installed CLI from there. Usage: scripts/package-deb.sh [BUILD_DIR]
# (default build-release). Install the result with `sudo apt install ./FILE.deb`,
# which also brings in the Qt libraries it depends on.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-release}
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVANE_WERROR=ON -DORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target orvane-flash orvane-flash-cli -j2
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/orvane-flash_*.deb | head -n 1)
echo "package: $deb"
dpkg-deb --field "$deb" Package Version Depends

root=$(mktemp -d "${TMPDIR:-/tmp}/orvane-deb-XXXXXX")
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
for path in usr/bin/orvane-flash usr/bin/orvane-flash-cli usr/share/applications/orvane-flash.desktop \
            usr/share/icons/hicolor/scalable/apps/orvane-flash.svg usr/share/icons/hicolor/48x48/apps/orvane-flash.png \
            usr/share/man/man1/orvane-flash.1.gz usr/share/man/man1/orvane-flash-cli.1.gz \
            usr/share/doc/orvane-flash/copyright; do
  test -e "$root/$path" || { echo "package-deb: $path is missing" >&2; exit 1; }
done
"$root/usr/bin/orvane-flash-cli" --help | head -n 1
# The window program starts from the package (offscreen, in the scratch root,
# where it may leave its update.ini) and is still running two seconds later.
status=0
(cd "$root" && QT_QPA_PLATFORM=offscreen timeout 2 "$root/usr/bin/orvane-flash") || status=$?
[ "$status" = 124 ] || { echo "package-deb: orvane-flash ended with status $status at start" >&2; exit 1; }
echo "package-deb: ok"
