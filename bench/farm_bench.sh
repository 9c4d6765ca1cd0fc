#!/usr/bin/env bash
# The render farm on the sample production: what its pieces draw (from
# --plan), how long each piece takes alone, the speed-up a farm of 2 to 64
# machines would get (one full render's time over the longest piece's), what
# an advanced-only warm-up frame costs against a drawn one, and, given an
# older engine, whether --render itself got slower.
#
#   bench/farm_bench.sh [BUILD_DIR] [OLD_TESSERA] [--short]     (default: build)
#
# --short: the first two seconds of the production, farms of 2 and 4, each
# run once (the test suite runs it so, to see that every figure is measured).
#
# Needs a display or Xvfb; figures are printed, never asserted, and a run
# that fails prints no figure (the script stops with its message).
#
# Figures on the two-core development machine (a virtual machine whose speed
# drifts from run to run by 10-20 %; llvmpipe, 640x480, 750 frames, H.264
# without sound as the farm's pieces are made):
#   8 pieces draw 851 frames for 750 (1.13x; goal <= 1.15x: met)
#   start-up and loading 0.77 s (1.43 s before the loading screen was left
#   undrawn and the encoders started during the loading); full render 23.9 s
#   longest piece and simulated speed-up, pieces of equal length:
#      2: 13.4 s 1.8x   4: 8.5 s 2.8x   8: 5.3 s 4.5x   16: 5.1 s 4.7x
#     32: 4.2 s 5.8x   64: 3.2 s 7.5x
#   8 equal pieces: the longest is 1.76 x full/8 (goal <= 1.3x: not met):
#   the sample's frames cost from 15 to 45 ms (a busy second costs three
#   quiet ones), so equal lengths are unequal work; a run of the 16 pieces
#   one by one gave 1.2 to 3.9 s (the 5.1 s above is one slow run).
#   8 pieces --balance: longest 4.4 s, 5.4x, 1.48 x full/8 (not met), and
#   they draw 779 frames (1.04x); the cut itself 6.3 s.
#   On 2026-12-18, with "together" (the 8 pieces' sum against one full
#   render of 24.1 s): equal pieces longest 1.72 x full/8, together 1.38x;
#   --balance (a timed sample) 1.50 x full/8, together 1.20x, the cut 5.7 s;
#   --balance --profile-from (a profile of a full render) 1.60 x full/8,
#   together 1.27x, the cut 2.1 s (goals 1.3 and 1.15: not met by either).
#   The floor is each piece's start: 0.71 s for a one-frame piece, of which
#   about 0.42 s is the GL driver setting up (before the first file is
#   read) and 0.15 s the production's loading. The full render starts
#   once, the pieces eight times: "together" cannot come under
#   (24.1 + 7 x 0.71) / 24.1 = 1.21x here however the frames are cut, nor
#   the longest piece under 0.71 + 23.4 / 8 = 3.6 s, 1.21 x full/8.
#   an advanced frame 0.56 ms against a drawn one 26.7 ms: 2.1 % (goal < 5 %);
#   with the block evaluator and particles kept as arrays, 0.11 ms against
#   30.3 ms: 0.4 % (the engine of the stop before, measured the same way
#   the same day, 0.14-0.44 ms: start-up noise is of that size)
#   --render before 23.8 s, now 22.3 s (best of three each, alternated)
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}

bench_name=farm_bench
. bench/common.sh
bench_arguments "$@"
old=${bench_rest[0]:-}
tessera=$build/src/tessera

piece() { # engine a b : one piece as the farm renders it
  "$1" --render "$work/piece.mp4" --frames "$2:$3" --audio none --quiet "$demo"
}

total=$(bench_frames "$tessera" "$demo")
echo "sample production: $total frames"

# What the pieces draw, from the plan.
"$tessera" --plan 8 "$demo" > "$work/plan8.txt"
drawn=$(sed -n 's/^drawn in all: \([0-9]*\) frames.*/\1/p' "$work/plan8.txt")
awk -v d="$drawn" -v n="$total" 'BEGIN { r = d / n; printf "8 pieces draw %d frames for %d (%.2fx; goal <= 1.15x: %s)\n",
  d, n, r, r <= 1.15 ? "met" : "not met" }'

startup=$(bench_best "$bench_runs" piece "$tessera" 0 1)
full=$(bench_best "$bench_runs" piece "$tessera" 0 "$total")
bench_figures "$startup" "$full"
echo "start-up and loading $(printf %.2f "$startup") s; full render $(printf %.1f "$full") s"

# Each piece alone, for farms of 2 to 64 machines.
farms="2 4 8 16 32 64"
[ -n "$bench_short" ] && farms="2 4"
for k in $farms; do
  longest=0
  sum=0
  for ((i = 0; i < k; i++)); do
    t=$(bench_once piece "$tessera" $((total * i / k)) $((total * (i + 1) / k)))
    longest=$(awk -v a="$longest" -v b="$t" 'BEGIN { print (b > a ? b : a) }')
    sum=$(awk -v x="$sum" -v y="$t" 'BEGIN { print x + y }')
  done
  bench_figures "$longest"
  line=$(awk -v f="$full" -v l="$longest" -v k="$k" \
    'BEGIN { printf "%2d pieces: longest %.2f s, simulated speed-up %.1fx", k, l, f / l }')
  if [ "$k" -eq 8 ]; then
    line+=$(awk -v f="$full" -v l="$longest" \
      -v s="$sum" 'BEGIN { r = l / (f / 8); printf " (%.2f x full/8; goal <= 1.3x: %s; together %.2f x full)", r, r <= 1.3 ? "met" : "not met", s / f }')
  fi
  echo "$line"
done

# 8 pieces cut where they take alike: by a timed sample (--balance), and by
# a profile of a full render (--balance --profile-from). Each piece alone;
# "together" is the sum of the 8 pieces against one full render (each piece
# starts and loads the production, and draws its warm-up). The cut itself
# is timed apart, as the farm pays it once before the pieces start.
"$tessera" --render "$work/profiled.mp4" --audio none --quiet --profile "$work/profile.csv" "$demo" 2> /dev/null
cut_pieces() { # label, plan options...
  local label=$1 cut longest=0 sum=0 t
  shift
  cut=$(bench_once "$tessera" --plan 8 "$@" "$demo")
  "$tessera" --plan 8 "$@" "$demo" > "$work/plan-cut.txt"
  while read -r a b; do
    t=$(bench_once piece "$tessera" "$a" "$b")
    longest=$(awk -v x="$longest" -v y="$t" 'BEGIN { print (y > x ? y : x) }')
    sum=$(awk -v x="$sum" -v y="$t" 'BEGIN { print x + y }')
  done < <(sed -n 's/^piece [0-9]* of [0-9]*: frames \([0-9]*\):\([0-9]*\),.*/\1 \2/p' "$work/plan-cut.txt")
  awk -v f="$full" -v l="$longest" -v s="$sum" -v c="$cut" -v label="$label" 'BEGIN { r = l / (f / 8); t = s / f
    printf " 8 pieces %s: longest %.2f s, %.2f x full/8 (goal <= 1.3x: %s); together %.2f x full (goal <= 1.15x: %s); the cut %.1f s\n",
      label, l, r, r <= 1.3 ? "met" : "not met", t, t <= 1.15 ? "met" : "not met", c }'
  sed -n 's/^drawn in all: /   they draw /p' "$work/plan-cut.txt"
  bench_figures "$cut" "$longest"
}
cut_pieces "--balance" --balance
cut_pieces "--balance --profile-from" --balance --profile-from "$work/profile.csv"

# An advanced frame against a drawn one. Drawn: the last frame alone of a
# copy that draws every frame. Advanced: the one-frame range whose warm-up
# advances the most frames while drawing at most one, against frame 0's.
drawn_copy=$work/drawn
bench_all_drawn "$demo" "$drawn_copy"
all_drawn=$(bench_best "$bench_runs" "$tessera" --render "$work/last.mp4" --frames $((total - 1)):"$total" --audio none --quiet "$drawn_copy")
"$tessera" --plan "$total" "$demo" > "$work/plan-all.txt"
read -r k advanced warm_drawn < <(sed -n 's/^piece [0-9]* of [0-9]*: frames \([0-9]*\):[0-9]*, warm-up advances \([0-9]*\) frames and draws \([0-9]*\)$/\1 \2 \3/p' "$work/plan-all.txt" |
  awk '$3 <= 1 && $2 > best { best = $2; line = $0 } END { print line }')
ranged=$(bench_best "$bench_runs" piece "$tessera" "$k" $((k + 1)))
awk -v s="$startup" -v d="$all_drawn" -v r="$ranged" -v n="$total" -v a="$advanced" -v w="$warm_drawn" -v k="$k" 'BEGIN {
  drawn = (d - s) / (n - 1); adv = (r - s - w * drawn) / a
  printf "drawn frame %.1f ms, advanced frame %.2f ms (frame %d: %d advanced, %d drawn): %.1f %% (goal < 5 %%: %s)\n",
    drawn * 1000, adv * 1000, k, a, w, 100 * adv / drawn, adv / drawn < 0.05 ? "met" : "not met" }'
bench_figures "$all_drawn" "$ranged"

# --render itself, before and after, alternated.
if [ -n "$old" ]; then
  b_old= b_new=
  for _ in 1 2 3; do
    t=$(bench_once piece "$old" 0 "$total")
    b_old=$(awk -v a="${b_old:-$t}" -v c="$t" 'BEGIN { print (c < a ? c : a) }')
    t=$(bench_once piece "$tessera" 0 "$total")
    b_new=$(awk -v a="${b_new:-$t}" -v c="$t" 'BEGIN { print (c < a ? c : a) }')
  done
  echo "--render before $(printf %.1f "$b_old") s, now $(printf %.1f "$b_new") s (best of three each)"
fi
