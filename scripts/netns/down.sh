#!/usr/bin/env bash
# Removes a namespace made by up.sh, with its veth pair. Stop the programs
# running inside first. Succeeds when nothing is left, also when there was
# nothing to remove.
#
# Usage: down.sh NAME
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 NAME" >&2; exit 2; }
name=$1
command -v ip >/dev/null || { echo "$0: the ip command (iproute2) is not installed" >&2; exit 1; }

tag=$(printf '%s' "$name" | md5sum | cut -c1-8)
# Deleting the host end removes both ends at once; the namespace alone would
# release its end of the pair only some time later.
ip link del "ovh$tag" 2>/dev/null || true
ip netns del "$name" 2>/dev/null || true

if ip netns list | awk '{print $1}' | grep -qxF -- "$name"; then
    echo "$0: namespace $name is still there" >&2
    exit 1
fi
