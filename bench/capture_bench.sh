#!/usr/bin/env bash
# Frames per second of the sample production drawn with no capture, with
# `record 1` writing uncompressed TGA files, and rendered with --render to
# H.264 and AAC; then the render farm's split into 2 ranges against one full
# render (wall time) and what its second range's warm-up does. Start-up and
# loading (timed alone with a one-frame render) are taken off each run; each
# figure is the best of three runs.
#
#   bench/capture_bench.sh [BUILD_DIR] [--short]      (default: build)
#
# --short: the first two seconds of the production, each run once (the
# test suite runs it so, to see that every figure is still measured).
#
# Needs a display or Xvfb; figures are printed, never asserted, and a figure
# whose run failed is not printed at all (the script stops with its message).
#
# Figures on the two-core development machine (llvmpipe, 640x480, 750
# frames), three rounds of plain / old / new runs, medians (best of three):
#   no capture                      22.0 s (20.9 s)
#   --render before (AAC after the frames, encoder at the engine's priority)
#                                   28.1 s (26.1 s)   0.77x (0.79x)
#   --render now (AAC encoded beside the frames, encoders at nice 10)
#                                   24.8 s (24.4 s)   0.88x (0.85x)
#   start-up and loading 1.4 s, taken off each run for the ratios.
# After ranges began to advance the frames before them instead of drawing
# them (no capture now draws every frame through a motion blur that blends
# to nothing, one screen copy a frame more), one run:
#   no capture 37.0 fps; record 1 35.2 (0.95x); --render 32.1 (0.87x);
#   ultrafast 31.5 (0.85x); start-up and loading 0.76 s (was 1.4 s)
#   farm, 2 ranges on 2 cores: 22.5 s against 24.1 s for one render (was
#   31.9 s against 24.6 s); the second range advances 341 frames, draws 34.
# The engine alone keeps 1.5 of the 2 cores busy (33 CPU-s in 21.6 s); a
# render adds about 11 CPU-s (x264 5.3, the read-back's wait and copy 1.3,
# colour conversion 0.8, pipes and copies, AAC), a little more than the 10
# CPU-s the engine leaves idle. On this machine 0.9x needs the encoders to
# fill nearly every idle moment of the GL's threads, which some runs do and
# most do not; with a third core the encoders no longer compete.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}

bench_name=capture_bench
. bench/common.sh
bench_arguments "$@"
tessera=$build/src/tessera
seconds() { bench_best "$bench_runs" "$@"; }

total=$(bench_frames "$tessera" "$demo")
echo "sample production: $total frames"

startup=$(seconds "$tessera" --render "$work/one.mp4" --frames 0:1 --audio none --quiet "$demo")
# No capture: the last frame alone of a copy that draws every frame.
drawn=$work/drawn
bench_all_drawn "$demo" "$drawn"
plain=$(seconds "$tessera" --render "$work/last.mp4" --frames $((total - 1)):"$total" --audio none --quiet "$drawn")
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

farm=$(seconds bash tools/render-farm.sh -n 2 -e "$tessera" "$work/farm.mp4" "$demo")
warm=$("$tessera" --plan 2 "$demo" | sed -n 's/^piece 2 of 2: .*warm-up advances \([0-9]*\) frames and draws \([0-9]*\)/\1 frames and draws \2/p')
echo "render farm, 2 ranges on $(nproc) cores: $(printf %.1f "$farm") s against $(printf %.1f "$video") s for one" \
  "render; the second range's warm-up advances $warm (plus one soundtrack-only pass)"
bench_figures "$startup" "$plain" "$tga" "$video" "$fastest" "$farm"
