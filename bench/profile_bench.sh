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
# Figures on the two-core development machine (llvmpipe, 640x480, 751 frames):
#   (measured with the whole production; see the closing lines of a run)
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
