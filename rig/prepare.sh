# shellcheck shell=bash
# Sourced by tests/e2e/run, tools/demo/run and bench/e2e/run: builds what is missing for a session,
# when that is cheap: the node packages of the rig (and of tests/e2e, for its runner), the dev server
# with the viewer, the agent of the given CMake preset (whose build also builds the pages) and the X
# clients of the same build tree.
prepare_parts() {
  local preset=$1
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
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
  # The X clients belong to the same build tree; building just them is cheap when they are up to date.
  (cd "$root" && { [ -f "build/$preset/CMakeCache.txt" ] || cmake --preset "$preset" >/dev/null; } &&
    cmake --build --preset "$preset" --target x-canvas x-type-sink >/dev/null) ||
    { echo "cannot build the X clients (x-canvas, x-type-sink)" >&2; return 1; }
}
