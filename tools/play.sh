#!/usr/bin/env bash
# Installs what is missing, builds the engine and plays the sample production:
# in a window when a display is set, otherwise under a virtual X display.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"

if [ -n "${DISPLAY:-}" ]; then
  exec build/src/tessera demo
else
  echo "play: no display set; playing under a virtual X display"
  exec xvfb-run -a -s "-screen 0 1024x768x24" build/src/tessera --batch demo
fi
