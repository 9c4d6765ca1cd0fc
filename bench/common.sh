# What the shell benchmarks share, sourced by them: wall-clock timing, the
# production's frame count and a copy of it whose every frame is drawn. The
# caller sets `bench_name` (for messages) and `work` (a scratch directory).
# A run that fails prints its last lines and no figure, and the call fails.

bench_arguments() { # [BUILD_DIR] [more...] [--short] : sets build, demo, bench_runs, bench_short, bench_rest
  local a
  bench_short= bench_rest=()
  for a in "$@"; do
    if [ "$a" = --short ]; then bench_short=1; else bench_rest+=("$a"); fi
  done
  build=$(cd "${bench_rest[0]:-build}" && pwd)
  bench_rest=("${bench_rest[@]:1}")
  demo=$build/demo
  bench_runs=3
  if [ -n "$bench_short" ]; then
    # The first two seconds of the production, each run once.
    bench_runs=1
    demo=$work/short
    cp -r "$build/demo" "$demo"
    printf 'demo_end 2\n' > "$demo/zz-short.kvx"
  fi
}

bench_figures() { # figures... : fails, saying which, when one is not above zero (nothing was measured)
  local f
  for f in "$@"; do
    if ! awk -v f="$f" 'BEGIN { exit !(f + 0 > 0) }'; then
      echo "$bench_name: a figure measured nothing ('$f')" >&2
      return 1
    fi
  done
}

bench_once() { # command... : wall seconds of one run
  local start end
  start=$(date +%s.%N)
  if ! "$@" > "$work/run.log" 2>&1; then
    echo "$bench_name: failed: $*" >&2
    tail -n 5 "$work/run.log" >&2
    return 1
  fi
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}

bench_best() { # runs command... : the best of `runs` runs (the machine's speed drifts)
  local runs=$1 best= t
  shift
  for ((r = 0; r < runs; r++)); do
    t=$(bench_once "$@") || return 1
    best=$(awk -v a="${best:-$t}" -v b="$t" 'BEGIN { print (b < a ? b : a) }')
  done
  echo "$best"
}

bench_frames() { # tessera data_dir : the production's frame count (a render past any end says it)
  local n
  n=$("$1" --render "$work/frames.mp4" --frames 1000000000:1000000001 "$2" 2>&1 |
    sed -n 's/.*production.s frames 0:\([0-9]*\).*/\1/p' || true)
  if [ -z "$n" ]; then
    echo "$bench_name: cannot count the production's frames" >&2
    return 1
  fi
  echo "$n"
}

bench_all_drawn() { # data_dir copy : a copy of the production whose render of its last frame draws
  # every frame before it (without reading them back): a motion blur over all of it that blends to
  # nothing (ZERO ONE), at the price of one screen copy a frame
  cp -r "$1" "$2"
  printf '[efxMotionBlur]\nstart 0\nend 100000\nlayer 1000\nblend ZERO ONE\nparam 0 0\n' > "$2/everything.kvx"
}
