// The music under the ruler: its waveform and beats, drawn for the visible
// part only, at most once a frame.
import { $, timeline } from "../page.js";
import { subscribe, state } from "../store.js";
import { NAMES, WAVE, xOf, timeOfX } from "../geometry.js";

const wave = $("wave");
let waveQueued = false;
function drawWave() {
  if (waveQueued) return;
  waveQueued = true;
  requestAnimationFrame(() => {
    waveQueued = false;
    const sound = state().sound;
    const w = Math.max(1, timeline.clientWidth);
    if (wave.width !== w) wave.width = w;
    wave.style.width = w + "px";
    const g = wave.getContext("2d");
    g.clearRect(0, 0, w, WAVE);
    if (!sound || !sound.peaks) return;
    const left = timeline.scrollLeft;   // canvas pixels at the view's left edge
    const mid = WAVE / 2, rate = sound.peaks_per_second;
    g.fillStyle = "#4d6b8a";
    for (let x = Math.max(0, xOf(0) - left); x < w; x++) {
      const t0 = timeOfX(left + x) - sound.start, t1 = timeOfX(left + x + 1) - sound.start;
      if (t1 < 0 || t0 > sound.end - sound.start) continue;
      let peak = 0;
      for (let i = Math.floor(t0 * rate); i <= Math.floor(t1 * rate); i++)
        if (i >= 0 && i < sound.peaks.length) peak = Math.max(peak, sound.peaks[i]);
      const h = Math.max(1, peak * (mid - 2));
      g.fillRect(x, mid - h, 1, 2 * h);
    }
    g.fillStyle = "#ffd34d";
    for (const b of sound.beats) {
      const x = xOf(b) - timeline.scrollLeft;
      if (x >= NAMES && x < w) g.fillRect(Math.round(x), 0, 2, WAVE);
    }
  });
}

export function mount() {
  subscribe((s, changed) => {
    if (changed.has("sound") || changed.has("zoom") || changed.has("scroll") || changed.has("production")) drawWave();
  });
  window.addEventListener("resize", drawWave);
}
