# Sourced by tests/e2e/run, tools/demo/run and bench/e2e/run: builds what is missing for a session,
# when that is cheap: the X clients, the node packages of the rig (and of tests/e2e, for its runner),
# the dev server with the viewer, and the agent of the given CMake preset (whose build also builds the
# pages).
prepare_parts() {
  local preset=$1
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  local rig="$root/rig"
  mkdir -p "$root/build/e2e-helpers"
  local tool src bin
  for tool in x-canvas x-type-sink; do
    src="$rig/x-clients/$tool.cpp" bin="$root/build/e2e-helpers/$tool"
    if [ ! -x "$bin" ] || [ "$src" -nt "$bin" ]; then
      g++ -std=c++20 -O2 -o "$bin" "$src" -lX11 || { echo "cannot build $tool" >&2; return 1; }
    fi
  done
  local dir
  for dir in rig tests/e2e; do
    if [ -f "$root/$dir/package-lock.json" ] && [ ! -d "$root/$dir/node_modules" ]; then
      (cd "$root/$dir" && npm ci --no-audit --no-fund) || { echo "npm ci failed in $dir" >&2; return 1; }
    fi
  done
  local built="$root/tools/dev-server/dist/src/server.js"
  if [ -f "$root/tools/dev-server/package.json" ] && { [ ! -f "$built" ] ||
    [ -n "$(find "$root/tools/dev-server/src" "$root/tools/viewer/src" "$root/tools/viewer/static" -newer "$built" -type f 2>/dev/null | head -n 1)" ]; }; then
    echo "building the dev server and the viewer" >&2
    (cd "$root/tools/dev-server" && { [ -d node_modules ] || npm ci --no-audit --no-fund; } && npm run build) ||
      { echo "dev server build failed" >&2; return 1; }
  fi
  local agent=${VISTELO_AGENT:-$root/build/$preset/src/app/vistelo-agent}
  if [ ! -x "$agent" ] && [ -d "$root/src/app" ]; then
    echo "building the agent ($preset preset)" >&2
    (cd "$root" && cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$(nproc)") ||
      { echo "agent build failed" >&2; return 1; }
  fi
}
