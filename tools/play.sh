#!/usr/bin/env bash
# Installs what is missing, builds the engine and plays the sample production:
# in a window when a display is set, otherwise rendered offline into a video
# file with its soundtrack, build/demo.mp4.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSERA_TESTS=OFF
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"

demo=build/demo
if [ -n "${DISPLAY:-}" ]; then
  exec build/src/tessera "$demo"
fi

echo "play: no display set; rendering the production to build/demo.mp4 (H.264 and AAC)"
# The engine starts its own virtual display and mixes the soundtrack offline.
exec build/src/tessera --render build/demo.mp4 "$demo"
