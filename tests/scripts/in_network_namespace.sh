#!/usr/bin/env bash
# Runs a command inside a network namespace of its own (unshare -rn: as root,
# or as a user where user namespaces are allowed), with the loopback up as
# its one interface and a route for the limited broadcast (255.255.255.255)
# on it, so that broadcasts reach this host's own sockets and nothing leaves
# the host.
#
# Exit code 77 (a skip) where no namespace can be made, unless
# QX_REQUIRE_TOOLS is set (as scripts/test.sh does): then it fails.
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 <command> [argument...]" >&2
  exit 2
fi
if ! command -v unshare > /dev/null || ! command -v ip > /dev/null || ! unshare -rn true 2> /dev/null; then
  echo "no network namespace here (unshare -rn, ip)"
  [ -n "${QX_REQUIRE_TOOLS:-}" ] && exit 1
  exit 77
fi
exec unshare -rn sh -c '
  ip link set lo up &&
  ip route add broadcast 255.255.255.255 dev lo table local scope link src 127.0.0.1 &&
  exec "$@"' sh "$@"
