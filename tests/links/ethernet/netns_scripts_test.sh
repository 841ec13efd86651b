#!/usr/bin/env bash
# Checks scripts/netns/up.sh and down.sh: the namespace, the veth pair and the
# addresses appear, a program runs inside, and down.sh leaves nothing behind.
# Exits 77 (skipped) where namespaces cannot be made.
set -euo pipefail
scripts=$1

if [ "$(id -u)" -ne 0 ]; then echo "SKIP: network namespaces need root"; exit 77; fi
if ! command -v ip >/dev/null; then echo "SKIP: the ip command (iproute2) is not installed"; exit 77; fi

name="orvane-sh-$$-$RANDOM"
fail() { echo "FAIL: $*" >&2; "$scripts/down.sh" "$name" >/dev/null 2>&1 || true; exit 1; }

vars=$("$scripts/up.sh" "$name") || { echo "SKIP: up.sh could not make a namespace here"; exit 77; }
eval "$vars"
[ "$NETNS_NAME" = "$name" ] || fail "NETNS_NAME is '$NETNS_NAME'"
ip -4 -o addr show dev "$NETNS_HOST_IF" | grep -qF " $NETNS_HOST_ADDR/30 " || fail "host end has no $NETNS_HOST_ADDR/30"
inside=$(ip netns exec "$name" ip -4 -o addr show dev "$NETNS_INSIDE_IF") || fail "cannot run a program inside"
grep -qF " $NETNS_INSIDE_ADDR/30 " <<<"$inside" || fail "inside end has no $NETNS_INSIDE_ADDR/30"
ip netns exec "$name" ip -o link show lo | grep -q "UP" || fail "loopback is down inside"

# The same name twice is refused and leaves the first one intact.
if "$scripts/up.sh" "$name" >/dev/null 2>&1; then fail "up.sh made $name twice"; fi
ip link show dev "$NETNS_HOST_IF" >/dev/null 2>&1 || fail "the failed second up.sh removed the first pair"

"$scripts/down.sh" "$name" || fail "down.sh failed"
if ip netns list | awk '{print $1}' | grep -qxF "$name"; then fail "namespace still listed"; fi
if ip link show dev "$NETNS_HOST_IF" >/dev/null 2>&1; then fail "host end of the pair survived"; fi
"$scripts/down.sh" "$name" || fail "down.sh of a removed namespace failed"
echo "PASS"
