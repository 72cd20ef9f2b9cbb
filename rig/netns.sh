# shellcheck shell=bash
# Sourced by the scripts that run WebRTC between local processes (tests/e2e/run, tools/demo/run,
# bench/e2e/run). enter_netns re-executes the calling script inside a private network namespace
# (plus a PID namespace when allowed, so everything started ends with it) that has a veth pair and a
# default route: Chromium's WebRTC ignores loopback, and nothing can leave the namespace.
# Returns 1 when no namespace can be made here.
enter_netns() {
  local script=$1
  shift
  if [ "${VISTELO_NETNS:-}" = 1 ]; then
    ip link show veth0 >/dev/null 2>&1 && return 0
    ip link set lo up &&
      ip link add veth0 type veth peer name veth1 &&
      ip addr add 10.99.0.1/24 dev veth0 &&
      ip addr add 10.99.0.2/24 dev veth1 &&
      ip link set veth0 up &&
      ip link set veth1 up &&
      ip route add default via 10.99.0.2 dev veth0
    return
  fi
  local ns
  if [ "$(id -u)" -eq 0 ]; then
    ns=(--net)
  elif unshare -rn true 2>/dev/null; then
    ns=(--map-root-user --net)
  else
    return 1
  fi
  if unshare "${ns[@]}" --pid --fork --mount-proc true 2>/dev/null; then
    ns+=(--pid --fork --kill-child --mount-proc)
  fi
  exec unshare "${ns[@]}" env VISTELO_NETNS=1 bash "$script" "$@"
}
