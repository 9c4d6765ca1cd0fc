// Where things are drawn on the timeline: its fixed sizes, the rows of
// layers, and a time's place along the canvas and back (at the store's
// scale, or stretched while the wheel turns).
import { state } from "./store.js";
import { canvas } from "./page.js";

export const NAMES = 64, ROW = 30, RULER = 28, WAVE = 44, LANE = 18, TOP = RULER + WAVE + LANE;

// The timeline's length: the production's end (demo_end) or the latest end
// of a section that plays, whichever is later (the loading screen's times
// lie after the production on purpose).
export function length(s = state()) {
  return Math.max(10, s.production.settings.demo_end, ...playing(s).map(x => x.end));
}
export const playing = (s = state()) => s.production.sections.filter(x => x.type.toLowerCase() !== "loading");

// What the render of the whole production holds: demo_start to demo_end (or
// to the last section's end when there is no end), a frame each 1/fps.
export function wholeProduction(fps, s = state()) {
  const { demo_start, demo_end } = s.production.settings;
  const end = demo_end > 0 ? demo_end : Math.max(0, ...playing(s).map(x => x.end));
  const seconds = Math.max(0, end - demo_start);
  return { seconds, frames: Math.floor(seconds * fps + 1e-6) + 1 };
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

// A layer `rows` rows from this one: past the last row, the next layers
// (a new one each row); not above the first.
export function layerAfter(layer, rows, s = state()) {
  const rowsOf = layers(s), last = rowsOf.length - 1;
  const at = Math.max(0, rowsOf.indexOf(layer) + rows);
  return at <= last ? rowsOf[at] : rowsOf[last] + (at - last);
}

// Bars of one layer that overlap in time go in lanes of their row, one
// under the other, so that every bar stays in sight: each section's lane,
// and each row's top and number of lanes.
let lanesOf = null, lanesCache = null;
export function lanes(s = state()) {
  if (lanesOf === s.production.sections) return lanesCache;
  const lane = new Map(), count = new Map(), top = new Map();
  const byLayer = new Map();
  for (const x of s.production.sections) (byLayer.get(x.layer) || byLayer.set(x.layer, []).get(x.layer)).push(x);
  let y = 0;
  for (const layer of layers(s)) {
    const ends = [];   // each lane's latest end
    for (const x of byLayer.get(layer).slice().sort((a, b) => a.start - b.start || a.end - b.end)) {
      let at = ends.findIndex(end => end <= x.start);
      if (at < 0) { at = ends.length; ends.push(x.end); } else ends[at] = Math.max(ends[at], x.end);
      lane.set(x.script + "#" + x.index, at);
    }
    count.set(layer, Math.max(1, ends.length));
    top.set(layer, y);
    y += Math.max(1, ends.length) * ROW;
  }
  lanesOf = s.production.sections;
  lanesCache = { lane, count, top, height: y };
  return lanesCache;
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
