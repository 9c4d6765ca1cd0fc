#!/usr/bin/env bash
# What --profile costs a render: the sample production rendered (H.264, no
# soundtrack) with and without it, best of three runs each, and the
# profile's own summary of where the time goes.
#
#   bench/profile_bench.sh [BUILD_DIR] [--short]      (default: build)
#
# --short: the first two seconds of the production, each run once (the test
# suite runs it so, to see that every figure is still measured).
#
# Needs a display or Xvfb; figures are printed, never asserted.
#
# Figures on the two-core development machine (llvmpipe, 640x480, 750
# frames, 2026-12-18), best of three:
#   render without --profile  22.67 s
#   render with --profile     22.49 s  (-0.8 %, within the runs' noise; goal:
#                                       at most +5 %), 12,338 rows
#   the costliest by median: title_glow (efxRadialGlow) 18.3 ms, spark_buffer
#   (saveBuffer) 16.9, blur_out (efxBoxBlur) 14.7, keep (saveBuffer) 14.1,
#   lightning (ray, all on the CPU) 14.0; by worst frame spark_buffer 66.1 ms
#   at 20.44 s. (On llvmpipe the GPU's time is the CPU's too: its threads
#   draw.)
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}

bench_name=profile_bench
. bench/common.sh
bench_arguments "$@"
tessera=$build/src/tessera
seconds() { bench_best "$bench_runs" "$@"; }

total=$(bench_frames "$tessera" "$demo")
echo "sample production: $total frames"
plain=$(seconds "$tessera" --render "$work/plain.mp4" --audio none --quiet "$demo")
profiled=$(seconds "$tessera" --render "$work/profiled.mp4" --audio none --quiet --profile "$work/p.csv" "$demo")
bench_figures "$plain" "$profiled"
rows=$(($(wc -l < "$work/p.csv") - 1))
printf 'render without --profile %6.2f s\n' "$plain"
printf 'render with --profile    %6.2f s  (%+.1f %%; goal: at most +5 %%), %d rows\n' "$profiled" \
  "$(awk -v a="$plain" -v b="$profiled" 'BEGIN { print (b / a - 1) * 100 }')" "$rows"
"$tessera" --render "$work/again.mp4" --audio none --quiet --profile "$work/q.csv" "$demo" 2>&1 | sed -n '/^profile:/,$p'
