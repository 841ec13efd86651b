#!/usr/bin/env bash
# Makes the network namespace NAME and joins it to the current namespace with
# a veth pair on a private /30 from 10.231.0.0/16. A program run inside (for
# example the radio simulator) then has a port space of its own, so it can use
# the same UDP port number as the program talking to it from outside.
#
# Usage: up.sh NAME [SUBNET]
#   NAME    namespace name: letters, digits, '.', '_', '-'
#   SUBNET  network address of the /30, e.g. 10.231.7.4 (last number a
#           multiple of 4); a free one is picked at random when omitted
#
# Prints shell assignments for eval:
#   NETNS_NAME, NETNS_HOST_IF, NETNS_HOST_ADDR (this side, .1 of the /30),
#   NETNS_INSIDE_IF, NETNS_INSIDE_ADDR (inside, .2 of the /30)
# Example:
#   eval "$(scripts/netns/up.sh radio)"
#   ip netns exec "$NETNS_NAME" radio-sim ... &
#   ...
#   scripts/netns/down.sh radio
#
# Needs root (CAP_SYS_ADMIN, CAP_NET_ADMIN) and iproute2. On failure nothing
# is left behind. Interface names derive from NAME, so down.sh finds them.
set -euo pipefail

usage() { echo "usage: $0 NAME [SUBNET]" >&2; exit 2; }
[ $# -ge 1 ] && [ $# -le 2 ] || usage
name=$1
[[ $name =~ ^[A-Za-z0-9_.-]+$ && $name != . && $name != .. ]] || { echo "$0: bad namespace name '$name'" >&2; exit 2; }
command -v ip >/dev/null || { echo "$0: the ip command (iproute2) is not installed" >&2; exit 1; }

tag=$(printf '%s' "$name" | md5sum | cut -c1-8)
host_if="ovh$tag"
inside_if="ovi$tag"

subnet_free() { [ -z "$(ip -4 -o addr show to "$1/30")" ]; }

if [ $# -eq 2 ]; then
    subnet=$2
    IFS=. read -r a b c d <<<"$subnet"
    for n in "$a" "$b" "$c" "$d"; do
        [[ $n =~ ^[0-9]+$ ]] && [ "$n" -le 255 ] || { echo "$0: bad subnet '$subnet'" >&2; exit 2; }
    done
    [ $((d % 4)) -eq 0 ] || { echo "$0: subnet '$subnet' is not the start of a /30" >&2; exit 2; }
    subnet_free "$subnet" || { echo "$0: $subnet/30 is in use here" >&2; exit 1; }
else
    subnet=""
    for _ in $(seq 16); do
        n=$((RANDOM % 16384 * 4))
        candidate="10.231.$((n / 256)).$((n % 256))"
        if subnet_free "$candidate"; then subnet=$candidate; break; fi
    done
    [ -n "$subnet" ] || { echo "$0: found no free /30 in 10.231.0.0/16" >&2; exit 1; }
    IFS=. read -r a b c d <<<"$subnet"
fi
host_addr="$a.$b.$c.$((d + 1))"
inside_addr="$a.$b.$c.$((d + 2))"

ip netns add "$name"
cleanup() {
    ip link del "$host_if" 2>/dev/null || true
    ip netns del "$name" 2>/dev/null || true
}
trap 'cleanup; echo "$0: could not set up namespace $name" >&2' ERR
ip link add "$host_if" type veth peer name "$inside_if" netns "$name"
ip addr add "$host_addr/30" dev "$host_if"
ip link set "$host_if" up
ip -n "$name" addr add "$inside_addr/30" dev "$inside_if"
ip -n "$name" link set "$inside_if" up
ip -n "$name" link set lo up
trap - ERR

cat <<VARS
NETNS_NAME=$name
NETNS_HOST_IF=$host_if
NETNS_HOST_ADDR=$host_addr
NETNS_INSIDE_IF=$inside_if
NETNS_INSIDE_ADDR=$inside_addr
VARS
