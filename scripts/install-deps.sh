#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (as root, or through sudo).
set -euo pipefail
# desktop-file-utils and man-db: the install check validates the desktop entry
# and reads the manual pages.
packages=(build-essential cmake pkg-config qt6-base-dev libfmt-dev libgtest-dev libgmock-dev
          xvfb xauth iproute2 clang libclang-rt-14-dev binutils srecord clang-format
          desktop-file-utils man-db)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
