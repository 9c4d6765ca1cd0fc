// The music: its waveform and beats under the ruler, and the times that
// gestures snap to (beats, whole seconds) or step by (a beat, a frame).
import { $, api, say, timeline } from "./page.js";
import { sections } from "./production.js";
import { xOf, timeOfX, pxPerSecond, NAMES, WAVE } from "./timeline.js";

let sound = null;   // {peaks, peaks_per_second, beats (seconds of the timeline), fps}

// The waveform and beats, drawn for the visible part only.
const wave = $("wave");
let waveQueued = false;
export function drawWave() {
  if (waveQueued) return;
  waveQueued = true;
  requestAnimationFrame(() => {
    waveQueued = false;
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
window.addEventListener("resize", drawWave);

let soundKey = null;
export async function loadSound() {
  const music = sections.find(s => s.type.toLowerCase() === "sound" && s.enabled);
  const k = music ? music.text : "";
  if (k === soundKey) return;
  soundKey = k;
  if (!music) { sound = null; drawWave(); return; }
  try {
    const s = await api("/api/sound");
    if (!s.file) { sound = null; drawWave(); return; }
    s.beats = s.beats.map(b => b + s.start).filter(b => b <= s.end);
    sound = s;
  } catch (err) {
    sound = null;
    say("the music: " + err.message, true);
  }
  drawWave();
}
export const beatLength = () => {
  if (!sound || sound.beats.length < 2) return 0.5;
  const gaps = sound.beats.slice(1).map((b, i) => b - sound.beats[i]).sort((a, b) => a - b);
  return gaps[gaps.length >> 1];
};
export const frameLength = () => 1 / (sound && sound.fps ? sound.fps : 25);

// Snapping: to the nearest beat or whole second within 8 pixels.
export function snapTime(t) {
  const reach = 8 / pxPerSecond;
  let best = Math.round(t), dist = Math.abs(best - t);
  if (sound)
    for (const b of sound.beats) {
      const d = Math.abs(b - t);
      if (d < dist) { best = b; dist = d; }
    }
  if (dist <= reach) return +best.toFixed(6);
  // Far from everything: whole seconds still win, as before beats were drawn.
  return Math.round(t);
}
export const free = t => Math.round(t * 1000) / 1000;

