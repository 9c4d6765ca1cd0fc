// Where things are drawn on the timeline: its fixed sizes, the rows of
// layers, and a time's place along the canvas and back (at the store's
// scale, or stretched while the wheel turns).
import { state } from "./store.js";
import { canvas } from "./page.js";

export const NAMES = 64, ROW = 30, RULER = 28, WAVE = 44, TOP = RULER + WAVE;

// The timeline's length: the latest end of a section that plays (the
// loading screen's times lie after the production on purpose).
export function length(s = state()) {
  return Math.max(10, ...s.production.sections.filter(x => x.type.toLowerCase() !== "loading").map(x => x.end));
}
// The layers that have a section, lowest first: one row each.
let layersOf = null, layersCache = [];
export function layers(s = state()) {
  if (layersOf !== s.production.sections) {
    layersOf = s.production.sections;
    layersCache = [...new Set(layersOf.map(x => x.layer))].sort((a, b) => a - b);
  }
  return layersCache;
}

export function xOf(t) {
  const { pps, stretch } = state().zoom;
  return stretch ? stretch.tx + stretch.k * (NAMES + t * stretch.base) : NAMES + t * pps;
}
export function timeOfX(x) {
  const { pps, stretch } = state().zoom;
  return stretch ? ((x - stretch.tx) / stretch.k - NAMES) / stretch.base : (x - NAMES) / pps;
}
export const timeAt = clientX => Math.max(0, timeOfX(clientX - canvas.getBoundingClientRect().left));
