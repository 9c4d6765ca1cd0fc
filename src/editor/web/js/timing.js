// The times that gestures snap to (beats, whole seconds) or step by (a
// beat, a frame), from the music as the store has it.
import { state } from "./store.js";

export const beatLength = () => {
  const sound = state().sound;
  if (!sound || sound.beats.length < 2) return 0.5;
  const gaps = sound.beats.slice(1).map((b, i) => b - sound.beats[i]).sort((a, b) => a - b);
  return gaps[gaps.length >> 1];
};
export const frameLength = () => {
  const sound = state().sound;
  return 1 / (sound && sound.fps ? sound.fps : 25);
};

// Snapping: to the nearest beat or whole second within 8 pixels.
export function snapTime(t) {
  const { sound, zoom } = state();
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
export const free = t => Math.round(t * 1000) / 1000;
