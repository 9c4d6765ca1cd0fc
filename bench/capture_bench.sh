#!/usr/bin/env bash
# Frames per second of the sample production drawn with no capture, with
# `record 1` writing uncompressed TGA files, and rendered with --render to
# H.264 and AAC; then the render farm's split into 2 ranges against one full
# render (wall time) and the frames its warm-up draws twice. Start-up and
# loading (timed alone with a one-frame render) are taken off each run; each
# figure is the best of three runs.
#
#   bench/capture_bench.sh [BUILD_DIR]      (default: build)
#
# Needs a display or Xvfb; figures are printed, never asserted.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
tessera=$build/src/tessera
demo=$build/demo
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}

seconds() { # command... : wall seconds, the best of three runs (the machine's speed drifts)
  local best= start end t
  for _ in 1 2 3; do
    start=$(date +%s.%N)
    "$@" > /dev/null 2>&1
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
    best=$(awk -v a="${best:-$t}" -v b="$t" 'BEGIN { print (b < a ? b : a) }')
  done
  echo "$best"
}

total=$("$tessera" --render "$work/x.mp4" --frames 1000000000:1000000001 "$demo" 2>&1 |
  sed -n 's/.*production.s frames 0:\([0-9]*\).*/\1/p' || true)
echo "sample production: $total frames"

startup=$(seconds "$tessera" --render "$work/one.mp4" --frames 0:1 --audio none --quiet "$demo")
# Frames before a range are drawn but never read back: all but the last
# frame, with no capture.
plain=$(seconds "$tessera" --render "$work/last.mp4" --frames $((total - 1)):"$total" --audio none --quiet "$demo")
copy=$work/tga
cp -r "$demo" "$copy"
mkdir -p "$copy/video"
printf 'record 1\ncompress_tga 0\n' > "$copy/headless.kvx"
tga=$(seconds "$tessera" --batch "$copy")
video=$(seconds "$tessera" --render "$work/full.mp4" --quiet "$demo")
fastest=$(seconds "$tessera" --render "$work/fastest.mp4" --preset ultrafast --quiet "$demo")

fps() { awk -v n="$total" -v t="$1" -v s="$startup" 'BEGIN { printf "%.1f", n / (t - s) }'; }
ratio() { awk -v a="$1" -v b="$2" -v s="$startup" 'BEGIN { printf "%.2f", (a - s) / (b - s) }'; }
echo "start-up and loading: $(printf %.2f "$startup") s"
printf '%-32s %8s %8s\n' "" "fps" "ratio"
printf '%-32s %8s %8s\n' "no capture" "$(fps "$plain")" "1.00"
printf '%-32s %8s %8s\n' "record 1 (TGA files)" "$(fps "$tga")" \
  "$(ratio "$plain" "$tga")"
printf '%-32s %8s %8s\n' "--render (H.264 + AAC)" "$(fps "$video")" \
  "$(ratio "$plain" "$video")"
printf '%-32s %8s %8s\n' "--render --preset ultrafast" "$(fps "$fastest")" \
  "$(ratio "$plain" "$fastest")"

farm=$(seconds bash tools/render-farm.sh -n 2 -e "$PWD/$tessera" "$work/farm.mp4" "$demo")
echo "render farm, 2 ranges on $(nproc) cores: $(printf %.1f "$farm") s against $(printf %.1f "$video") s for one" \
  "render; its warm-up draws $((total / 2)) frames twice (plus one soundtrack-only pass)"
