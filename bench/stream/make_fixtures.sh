#!/bin/sh
# Renders screen.html with headless Chromium at 1440x900 and 3840x2160 (a 1920x1080 page at scale 2,
# as a high-density display shows it) and converts each shot to raw BGRX frames for the benchmark.
# usage: make_fixtures.sh OUT_DIR
set -eu
out=${1:?usage: make_fixtures.sh OUT_DIR}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
browser=$(command -v chromium || command -v chromium-browser)
sandbox=""
[ "$(id -u)" = 0 ] && sandbox="--no-sandbox"

shoot() { # width height scale
  name="screen-$1x$2"
  lw=$(($1 / $3))
  lh=$(($2 / $3))
  profile=$(mktemp -d)
  # shellcheck disable=SC2086
  "$browser" --headless $sandbox --disable-gpu --hide-scrollbars --no-first-run --user-data-dir="$profile" \
    --force-device-scale-factor="$3" --window-size="$lw,$lh" --screenshot="$out/$name.png" \
    "file://$here/screen.html" >/dev/null 2>&1
  rm -rf "$profile"
  convert "$out/$name.png" -depth 8 BGRA:"$out/$name.bgrx"
  size=$(wc -c < "$out/$name.bgrx")
  [ "$size" -eq $(($1 * $2 * 4)) ] || { echo "make_fixtures: $name.bgrx has $size bytes" >&2; exit 1; }
  echo "$out/$name.bgrx"
}

shoot 1440 900 1
shoot 3840 2160 2
