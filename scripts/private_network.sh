#!/usr/bin/env bash
# Runs a test program in a network namespace of its own, so that every test
# that starts the service has its own loopback and its own UDP port 3069:
# such tests run side by side, and none of them reaches the machine's
# network. CTest runs the integration and peer tests through this.
#
#   private_network.sh [--second-address] PROGRAM [ARGUMENTS...]
#
# --second-address gives the namespace a second local address (10.99.0.1 on
# the loopback device), as a machine with a network card has: with one
# address the service listens on every address at once, so the members that
# a test places on 127.0.0.x could not have port 3069 of their own. Tests of
# broadcasts need the one address: a socket bound to one address does not
# receive them.
set -euo pipefail
if [ "${QV_PRIVATE_NETWORK:-}" != "1" ]; then
  export QV_PRIVATE_NETWORK=1
  if [ "$(id -u)" -eq 0 ]; then
    exec unshare --net -- "$0" "$@"
  fi
  # Without root, a user namespace maps this user to root inside it.
  exec unshare --net --map-root-user -- "$0" "$@"
fi
ip link set lo up
if [ "${1:-}" = "--second-address" ]; then
  shift
  ip addr add 10.99.0.1/32 dev lo
fi
exec "$@"
