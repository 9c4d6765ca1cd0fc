// The times that gestures snap to or step by: the tempo grid when the
// production has a tempo (the finest step the zoom shows), else the beats
// the engine's detector found in the music and whole seconds; a beat or a
// frame to step by.
import { state } from "./store.js";
import { snap, beatAt, tempoOf } from "./grid.js";

export const beatLength = (t = state().transport.time ?? 0) => {
  const onGrid = beatAt(t);
  if (onGrid) return onGrid;
  const sound = state().sound;
  if (!sound || sound.beats.length < 2) return 0.5;
  const gaps = sound.beats.slice(1).map((b, i) => b - sound.beats[i]).sort((a, b) => a - b);
  return gaps[gaps.length >> 1];
};
export const frameLength = () => {
  const sound = state().sound;
  return 1 / (sound && sound.fps ? sound.fps : 25);
};

// Snapping: to the grid; without a tempo, to the nearest beat or whole
// second within 8 pixels.
export function snapTime(t) {
  const { sound, zoom } = state();
  const onGrid = snap(t, zoom.pps);
  if (onGrid !== null) return Math.max(0, onGrid);
  const reach = 8 / zoom.pps;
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
// The play head snaps only to a grid (the detected beats are too sparse to
// scrub by).
export const snapHead = t => (tempoOf() ? snapTime(t) : t);
export const free = t => Math.round(t * 1000) / 1000;
