#!/usr/bin/env bash
# Installs what is missing, builds the engine and plays the sample production:
# in a window when a display is set, otherwise under a virtual X display,
# recording its frames into build/demo/video.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"

demo=build/demo
# Configuration only: read before main.kvx, whose own settings still win.
recording=$demo/headless.kvx
if [ -n "${DISPLAY:-}" ]; then
  rm -f "$recording"
  exec build/src/tessera "$demo"
fi

echo "play: no display set; playing under a virtual X display and recording frames"
# Without a display there is rarely a sound device: play silently through
# SDL's dummy driver instead of letting the sound library probe for one.
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
mkdir -p "$demo/video"
rm -f "$demo"/video/*.tga
printf '; written by tools/play.sh for a run without a display\nrecord 1\ncompress_tga 1\n' > "$recording"
status=0
xvfb-run -a -s "-screen 0 1024x768x24" build/src/tessera --batch "$demo" || status=$?
rm -f "$recording"
count=$(find "$demo/video" -name '*.tga' | wc -l)
echo "play: $count frames written to $(cd "$demo/video" && pwd) (run-length encoded TGA)"
exit $status
