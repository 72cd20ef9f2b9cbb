#!/bin/sh
# Runs a command inside a private network namespace with a veth pair and a
# default route into it: Chromium's WebRTC needs a non-loopback interface,
# and nothing can leave the namespace. Where no namespace can be made (not
# root), the command runs as it is and the WebRTC tests skip themselves.
set -eu
if ! unshare -n true 2>/dev/null; then
  echo "in-netns: cannot create a network namespace here (needs root); WebRTC tests will be skipped" >&2
  exec "$@"
fi
exec unshare -n sh -c '
  set -e
  ip link set lo up
  ip link add veth0 type veth peer name veth1
  ip addr add 10.99.0.1/24 dev veth0
  ip addr add 10.99.0.2/24 dev veth1
  ip link set veth0 up
  ip link set veth1 up
  ip route add default via 10.99.0.2 dev veth0
  VISTELO_NETNS=1 exec "$@"' in-netns "$@"
