#!/usr/bin/env bash
# Installs what is missing, builds the engine twice (optimised, and with
# AddressSanitizer + UBSan) and runs the whole test suite on both builds,
# under a virtual X display.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh --tests

jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSERA_TESTS=ON -DTESSERA_BENCH=ON
cmake --build build -j "$jobs"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSERA_SANITIZE=ON -DTESSERA_TESTS=ON
cmake --build build-asan -j "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}

run_suite() {
  local dir=$1
  echo "== tests: $dir"
  # -noreset: the server does not start again each time its last client
  # leaves (between two tests, between a farm's pieces); a program that
  # connects while it does is refused.
  xvfb-run -a -s "-screen 0 1024x768x24 -noreset" ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

run_suite build
run_suite build-asan
