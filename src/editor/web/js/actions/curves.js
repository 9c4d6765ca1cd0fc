// The curves of the selected section: which keys are picked, which
// channels are hidden, and the edits of key values. Each gesture is one
// step of the undo history; the engine shows every change as it happens.
import { api } from "../page.js";
import { state, update } from "../store.js";
import { keyTimes, evaluate } from "../spline.js";
import { say } from "./status.js";
import { received, queued } from "./production.js";

const f = Math.fround;
let clipboard = null;   // [{c, value}] in key order
let gestures = 0;

const view = () => state().curveView;
const setView = changes => update({ curveView: { ...view(), ...changes } });
const samePick = (p, s, k, c) => p.s === s && p.k === k && p.c === c;
export const isPicked = (s, k, c) => view().picked.some(p => samePick(p, s, k, c));
export const visible = (st, s, c) => !st.curveView.hidden.has(st.curves.splines[s].file + "#" + c);

// The value axis: what is shown, with a margin, fitted once for each
// reading of the keys and channels shown (not every frame: that walks every
// key); a drag holds it still.
let fittedTo = null, fitted = null;
export function valueRange(st = state()) {
  if (st.curveView.heldRange) return st.curveView.heldRange;
  if (fittedTo && fittedTo[0] === st.curves && fittedTo[1] === st.curveView.hidden) return fitted;
  let low = Infinity, high = -Infinity;
  st.curves.splines.forEach((sp, s) => sp.keys.forEach(values => values.forEach((v, c) => {
    if (visible(st, s, c)) { low = Math.min(low, v); high = Math.max(high, v); }
  })));
  if (!isFinite(low)) { low = 0; high = 1; }
  if (high - low < 1e-6) { low -= 0.5; high += 0.5; }
  const margin = (high - low) * 0.1;
  fittedTo = [st.curves, st.curveView.hidden];
  fitted = [low - margin, high + margin];
  return fitted;
}

// The section's splines, read again with each reading of the production
// (a drag's own answers excepted: its values are ahead of them).
export async function loadCurves(section) {
  const shown = state().curves;
  if (!section) { if (shown) update({ curves: null, curveView: { ...view(), picked: [] } }); return; }
  const same = shown && shown.script === section.script && shown.index === section.index;
  if (same && view().heldRange) return;
  try {
    const c = await api(`/api/curves?script=${encodeURIComponent(section.script)}&index=${section.index}`);
    if (!c.splines.length) { update({ curves: null, curveView: { ...view(), picked: [] } }); return; }
    c.start = section.start;
    const now = state().curves;
    const still = now && now.script === section.script && now.index === section.index;
    update({ curves: c, curveView: still ? view() : { ...view(), picked: [] } });
  } catch (err) {
    say(err.message, true);
  }
}

export function pick(s, k, c, additive) {
  let picked = additive ? view().picked.slice() : [];
  if (picked.some(p => samePick(p, s, k, c))) picked = picked.filter(p => !samePick(p, s, k, c));
  else picked.push({ s, k, c });
  setView({ picked });
}
export const pickKeys = picked => setView({ picked });
// Every key of one channel.
export const pickChannel = (s, c) => setView({ picked: state().curves.splines[s].keys.map((_, k) => ({ s, k, c })) });
export function showChannel(file, c, on) {
  const hidden = new Set(view().hidden);
  if (on) hidden.delete(file + "#" + c); else hidden.add(file + "#" + c);
  setView({ hidden });
}

// ---- Edits. Values are sent as the file will hold them (six decimals).
const rounded = v => Math.round(v * 1e6) / 1e6;

// The shortest decimal that reads back as the same float as v does (what
// the engine holds is a float: 290.16 rather than 290.160004).
export function shortest(v) {
  const x = f(v);
  for (let p = 1; p < 9; p++) {
    const c = Number(x.toPrecision(p));
    if (f(c) === x) return c;
  }
  return x;
}
// The value axis's round step (1, 2 or 5 times a power of ten) for about
// five lines over the range.
export function axisStep(range) {
  const rough = Math.max(1e-12, (range[1] - range[0]) / 5);
  const ten = 10 ** Math.floor(Math.log10(rough));
  return [1, 2, 5, 10].map(m => m * ten).find(step => step >= rough);
}

function keysEdit(file, op, gesture) {
  const body = { ops: [{ op: "keys", script: file, ...op }] };
  if (gesture) body.gesture = gesture;
  return queued(async () => {
    try {
      received(await api("/api/edit", body));
      return true;
    } catch (err) {
      say(err.message, true);
      return false;
    }
  });
}

// The curves with some key values changed here, ahead of the server.
function withValues(changes) {
  const shown = state().curves;
  const splines = shown.splines.slice();
  for (const [s, k, c, v] of changes) {
    if (splines[s] === shown.splines[s]) splines[s] = { ...splines[s], keys: splines[s].keys.slice() };
    const keys = splines[s].keys;
    keys[k] = keys[k].slice();
    keys[k][c] = v;
  }
  update({ curves: { ...shown, splines } });
}

// New values for the picked keys, a request for each file.
function setPicked(valueOf, gesture) {
  const shown = state().curves;
  const byFile = new Map(), changes = [];
  for (const p of view().picked) {
    const sp = shown.splines[p.s];
    if (sp.read_only) continue;
    const v = rounded(valueOf(p, sp.keys[p.k][p.c]));
    changes.push([p.s, p.k, p.c, f(v)]);
    if (!byFile.has(sp.file)) byFile.set(sp.file, []);
    byFile.get(sp.file).push([p.k, p.c, v]);
  }
  withValues(changes);
  return Promise.all([...byFile].map(([file, set]) => keysEdit(file, { set }, gesture)));
}
export const setValue = v => setPicked(() => v);
// The picked values scaled about their middle: one step.
export function scalePicked(factor) {
  const shown = state().curves;
  const values = view().picked.map(p => shown.splines[p.s].keys[p.k][p.c]);
  const middle = (Math.min(...values) + Math.max(...values)) / 2;
  return setPicked((p, v) => middle + (v - middle) * factor);
}
// Up or down by a tenth of the value axis's step (a hundredth: fine), from
// the value as the file shows it, to the shortest text of the float.
export function nudge(direction, fine) {
  const step = axisStep(valueRange()) / (fine ? 100 : 10);
  const decimals = Math.max(0, -Math.floor(Math.log10(step) + 1e-9));
  return setPicked((p, v) => shortest(Number((shortest(v) + direction * step).toFixed(decimals + 6))));
}

// A drag: the axis holds still, the keys follow the pointer here, and the
// engine follows fifteen times a second; the whole drag is one step.
export function dragKeys() {
  const shown = state().curves, range = valueRange();
  const start = view().picked.map(p => shown.splines[p.s].keys[p.k][p.c]);
  const gesture = "drag-" + ++gestures + "-" + Date.now();
  setView({ heldRange: range });
  let last = 0, pending = null, delta = 0;
  const send = () => {
    pending = null;
    last = performance.now();
    const picked = view().picked;
    setPicked(p => start[picked.indexOf(p)] + delta, gesture);
  };
  return {
    range,
    to(d) {
      delta = d;
      withValues(view().picked.map((p, i) => [p.s, p.k, p.c, f(rounded(start[i] + delta))]));
      if (performance.now() - last > 66) send();
      else if (!pending) pending = setTimeout(send, 66);
    },
    drop() {
      clearTimeout(pending);
      setView({ heldRange: null });
      if (delta !== 0) send();
      return delta !== 0;
    },
  };
}

export function copyPicked() {
  const shown = state().curves;
  clipboard = view().picked.slice().sort((a, b) => a.k - b.k).map(p => ({ c: p.c, value: shown.splines[p.s].keys[p.k][p.c] }));
  say(`${clipboard.length} key value${clipboard.length === 1 ? "" : "s"} copied`);
}
// Pasted values land on the keys from this one on, one key each, in the
// channels they were copied from.
export function paste(s, k) {
  if (!clipboard || !clipboard.length) return;
  const sp = state().curves.splines[s];
  const set = clipboard.map((item, i) => [k + i, item.c, rounded(item.value)])
    .filter(([at, c]) => at < sp.keys.length && c < sp.channels);
  if (set.length) keysEdit(sp.file, { set });
}

// A key after the picked one, where the curve is halfway to the next: the
// keys then spread evenly again (the page shows it before it is written).
export async function addKey() {
  const picked = view().picked, shown = state().curves;
  if (picked.length !== 1) return;
  const { s, k, c } = picked[0];
  const sp = shown.splines[s];
  if (sp.read_only) return;
  const times = keyTimes(sp.keys.length, sp.duration);
  const t = k + 1 < times.length ? (times[k] + times[k + 1]) / 2 : times[k];
  const values = evaluate(sp.keys, sp.duration, t).map(rounded);
  const preview = sp.keys.slice(0, k + 1).concat([values], sp.keys.slice(k + 1));
  const moved = keyTimes(preview.length, sp.duration);
  say(`a key after key ${k}: the ${preview.length} keys then sit at ` +
      moved.slice(0, 8).map(x => (shown.start + x).toFixed(2) + " s").join(", ") + (moved.length > 8 ? ", …" : ""));
  if (await keysEdit(sp.file, { add_after: k, add: values })) setView({ picked: [{ s, k: k + 1, c }] });
}

export async function removeKeys() {
  const shown = state().curves, byFile = new Map();
  for (const p of view().picked) {
    const sp = shown.splines[p.s];
    if (sp.read_only) continue;
    if (!byFile.has(sp.file)) byFile.set(sp.file, new Set());
    byFile.get(sp.file).add(p.k);
  }
  setView({ picked: [] });
  for (const [file, keys] of byFile) await keysEdit(file, { remove: [...keys] });
}
