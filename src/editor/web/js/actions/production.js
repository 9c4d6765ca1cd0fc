// The production as the page knows it: each reading the server gives, the
// requests that change it (one after the other), and the selection, which
// follows the sections by id across readings.
import { api } from "../page.js";
import { state, update, key, selection } from "../store.js";
import { layerAfter } from "../geometry.js";
import { say } from "./status.js";
import { settleZoom, fit } from "./view.js";

function summary(p) {
  return `${p.sections.length} section${p.sections.length === 1 ? "" : "s"} in ` +
         `${p.scripts.length} script${p.scripts.length === 1 ? "" : "s"}`;
}

// Notes that tell of something done, not of a problem: a new production,
// and files the engine loaded again without a word against them.
const news = note => note.startsWith("a new production") || /^the engine: reloaded [^;]*$/.test(note.trim());

// A new reading of the production.
export function received(p) {
  const s = state();
  // Each reading is taken once: an edit's answer and the event that tells
  // of it carry the same version. A reading older than the one shown (an
  // event's request answered before an edit's, arriving after it) is
  // dropped: edits worked out from it would name the wrong sections.
  if (p.version < s.production.version || (p.version === s.production.version && !p.note)) return;
  // Bars are laid out again at the scale the wheel left.
  if (s.zoom.stretch) settleZoom();
  const keepIds = new Set(selection(s).filter(x => x.id).map(x => x.id));
  const chosen = new Set([...s.selection].filter(k => p.sections.some(x => key(x) === k && !x.id)));
  for (const x of p.sections) if (x.id && keepIds.has(x.id)) chosen.add(key(x));
  update({
    production: { sections: p.sections, scripts: p.scripts, version: p.version, undo: !!p.undo, redo: !!p.redo,
                  note: p.note || "", settings: p.settings || s.production.settings, tempo: p.tempo || null,
                  markers: p.markers || [], tempoProblem: p.tempo_problem || "" },
    selection: chosen,
    status: p.tempo_problem && !p.note ? { message: p.tempo_problem + " (the grid and the markers wait for it)", warn: true }
                                       : { message: (p.note ? p.note : summary(p)).trim(), warn: !!p.note && !news(p.note) },
  });
  loadSound();
}

export async function edit(path, body) {
  try {
    received(await api(path, body));
    return true;
  } catch (err) {
    say(err.message, true);
    // Whatever a gesture drew ahead of the answer goes back.
    update({ production: { ...state().production } });
    return false;
  }
}
export const editOps = ops => edit("/api/edit", { ops });
// Edits run one after the other, each worked out from the production as the
// one before left it (keys pressed quickly never act on an old reading).
let editQueue = Promise.resolve(), inFlight = 0;
export const queued = work => {
  inFlight++;
  const done = () => { inFlight--; };
  return (editQueue = editQueue.then(work, work).finally(done));
};
// Whether edits are on their way: an undo or redo pressed meanwhile follows
// them (a redo whose answer has not come yet makes the next undo possible).
export const editing = () => inFlight > 0;
export const queueOps = makeOps => queued(() => { const ops = makeOps(); return ops.length ? editOps(ops) : null; });

export const undo = () => queued(() => (state().production.undo ? edit("/api/undo", {}) : null));
export const redo = () => queued(() => (state().production.redo ? edit("/api/redo", {}) : null));

// The selected sections moved in time (seconds) and across rows.
export const moveSelection = (dt, rows) => queueOps(() => {
  const ops = [];
  const chosen = selection();
  const shift = Math.max(dt, -Math.min(...chosen.map(s => s.start)));
  for (const s of chosen) {
    const set = {};
    if (shift) { set.start = +(s.start + shift).toFixed(6); set.end = +(s.end + shift).toFixed(6); }
    if (rows) {
      const layer = layerAfter(s.layer, rows);
      if (layer !== s.layer) set.layer = layer;
    }
    if (Object.keys(set).length) ops.push({ op: "set", script: s.script, index: s.index, set });
  }
  return ops;
});
// New places for sections, as a drag leaves them: [{s, start, end, layer}].
export function placeSections(places) {
  const ops = [];
  for (const n of places) {
    const set = {};
    for (const k of ["start", "end", "layer"]) if (n[k] !== n.s[k]) set[k] = n[k];
    if (Object.keys(set).length) ops.push({ op: "set", script: n.s.script, index: n.s.index, set });
  }
  return ops.length ? queued(() => editOps(ops)) : null;
}
export const removeSelection = () => queueOps(() => selection().map(s => ({ op: "delete", script: s.script, index: s.index })));
export const duplicateSelection = () => queueOps(() => selection().map(s => ({ op: "duplicate", script: s.script, index: s.index })));

// ---- Selection.
export function select(keys, additive) {
  const chosen = additive ? new Set(state().selection) : new Set();
  for (const k of keys) chosen.add(k);
  update({ selection: chosen });
}
export function deselect(k) {
  const chosen = new Set(state().selection);
  chosen.delete(k);
  update({ selection: chosen });
}
export const selectAll = () => select(state().production.sections.map(key), false);

// The first production of an empty folder.
let starting = false;
export async function newProduction() {
  if (starting) return;
  starting = true;
  try {
    received(await api("/api/new", {}));
    fit();   // the whole new production in view
  } catch (err) {
    say(err.message, true);
  } finally {
    starting = false;
  }
}

// The music of the production: its waveform and beats, read again when its
// section's text changes.
let soundKey = null;
export async function loadSound() {
  const music = state().production.sections.find(s => s.type.toLowerCase() === "sound" && s.enabled);
  const k = music ? music.text : "";
  if (k === soundKey) return;
  soundKey = k;
  if (!music) { update({ sound: null }); return; }
  try {
    const s = await api("/api/sound");
    if (!s.file) { update({ sound: null }); return; }
    s.beats = s.beats.map(b => b + s.start).filter(b => b <= s.end);
    update({ sound: s });
  } catch (err) {
    update({ sound: null });
    say("the music: " + err.message, true);
  }
}
