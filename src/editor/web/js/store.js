// The page's state, all of it in one place. Views subscribe and draw from
// it; only the actions (actions/) change it, each through update(). A
// listener is told which parts changed, so it draws only what depends on
// them.
const listeners = [];
let current = {
  production: { sections: [], scripts: [], version: -1, undo: false, redo: false, note: "",
                settings: { demo_start: 0, demo_end: 20, record_fps: 25, sound: 1 },
                tempo: null,        // {bpm, first_beat, beats_per_bar, changes: [{bar, bpm, beats_per_bar}]}
                markers: [],        // [{name, time}] in time order
                tempoProblem: "" }, // why the tempo file cannot be read
  selection: new Set(),   // "script#index" keys
  // The timeline's scale; while the wheel turns, how the drawing laid out
  // at `stretch.base` pixels a second is stretched (canvas x = tx + k * x).
  zoom: { pps: 40, stretch: null },
  scroll: 0,              // the timeline's scroll, in canvas pixels
  transport: { reachable: true, linked: false, running: false, started: false, state: 0, time: null, fps: 0,
               message: "" },
  loop: null,             // [start, end] seconds
  sound: null,            // {peaks, peaks_per_second, beats (timeline seconds), fps, start, end}
  draft: null,            // the inspector's text: {key, id, base, text, where, problem, stale, mark}
  curves: null,           // the selected section's splines as /api/curves gives them, plus `start`
  curveView: { picked: [], hidden: new Set(), heldRange: null },   // picked: [{s, k, c}]
  sources: null,          // {script, index, sources} of a selected shader binding
  sourceProblems: {},     // file -> [{line, column, text}]
  templates: [],          // the palette's types
  render: { state: "idle", done: 0, total: 0, fps: 0, left: 0, message: "", file: "", farm: false, cores: 0,
            refusal: "" },
  renderOpen: false,
  commandsOpen: false,
  keysOpen: false,
  preview: true,          // the live picture wanted
  // The tempo's tools: a suggestion shown before it is taken, the first
  // beat while it is dragged, the ruler in bars, the click, the taps, and
  // the keys being fitted to the grid ({spline, unit, times, problem}).
  tempoView: { suggestion: null, suggesting: false, firstBeat: null, barsRuler: false, click: false, taps: [],
               fit: null },
  // What the engine's frames cost as it played: {step, frames: [[second,
  // ms]], sections: {id: ms}, here: [[id, ms]] nearest the play head}.
  costs: null,
  status: { message: "loading…", warn: false },
};

export const state = () => current;

export function subscribe(listener) {
  listeners.push(listener);
  listener(current, new Set(Object.keys(current)));
}

// Listeners run at once, in the order they subscribed; an update made while
// they run is told after them, with what it changed.
let pending = null;
export function update(patch) {
  current = { ...current, ...patch };
  if (pending) {
    for (const k of Object.keys(patch)) pending.add(k);
    return;
  }
  pending = new Set(Object.keys(patch));
  try {
    while (pending.size) {
      const changed = pending;
      pending = new Set();
      for (const listener of listeners) listener(current, changed);
    }
  } finally {
    pending = null;
  }
}

export const key = s => s.script + "#" + s.index;
export const selection = (s = current) => s.production.sections.filter(x => s.selection.has(key(x)));
// The one selected section, or null.
export const single = (s = current) => (s.selection.size === 1 ? selection(s)[0] || null : null);
