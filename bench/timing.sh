# Wall-clock timing for the shell benchmarks, sourced by them. The caller
# sets `bench_name` (for messages) and `work` (a scratch directory). A run
# that fails prints its last lines and no figure, and the call fails.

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
