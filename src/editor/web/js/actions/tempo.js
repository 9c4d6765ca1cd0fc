// The tempo and the markers: written to the production's tempo file as one
// edit each (undone like every edit), a tempo suggested from the music and
// shown before it is taken, tap tempo, the click and the ruler in bars.
import { api } from "../page.js";
import { state, update } from "../store.js";
import { tempoOf, barBeat } from "../grid.js";
import { snapHead } from "../timing.js";
import { say } from "./status.js";
import { queueOps } from "./production.js";
import { scrubTo, setLoop } from "./transport.js";
import { length } from "../geometry.js";

const view = () => state().tempoView;
const setView = changes => update({ tempoView: { ...view(), ...changes } });

// The whole tempo and the whole list of markers, as wanted; each worked out
// when its turn comes, from the production as the edit before left it.
function write(change) {
  return queueOps(() => {
    const p = state().production;
    if (p.tempoProblem) { say(p.tempoProblem + ": mend the file first", true); return []; }
    const now = change({ tempo: p.tempo, markers: p.markers });
    if (!now) return [];
    return [{ op: "tempo", tempo: now.tempo, markers: now.markers }];
  });
}
const withTempo = (f) => write(({ tempo, markers }) => ({ tempo: f(tempo), markers }));
const fresh = () => ({ bpm: 120, first_beat: 0, beats_per_bar: 4, changes: [] });

export function setBpm(bpm) {
  if (!(bpm > 0 && bpm <= 1000)) { say("a BPM is a number above 0 and at most 1000", true); return; }
  return withTempo(t => ({ ...(t || fresh()), bpm: +bpm.toFixed(3) }));
}
export function setBeatsPerBar(n) {
  if (!(Number.isInteger(n) && n >= 1 && n <= 32)) { say("a bar holds 1 to 32 beats", true); return; }
  return withTempo(t => ({ ...(t || fresh()), beats_per_bar: n }));
}
export const clearTempo = () => withTempo(() => null);

// Bar 1's place: followed while dragged, written when dropped.
export const dragFirstBeat = t => setView({ firstBeat: Math.max(0, t) });
export function setFirstBeat(t) {
  setView({ firstBeat: null });
  if (t === null || !(t >= 0)) return;
  return withTempo(tempo => (tempo ? { ...tempo, first_beat: +t.toFixed(4) } : null));
}

// A suggestion from the music: drawn as the grid until it is taken or not.
export async function suggest() {
  if (view().suggesting) return;
  setView({ suggesting: true, suggestion: null });
  say("listening to the music for its tempo…");
  try {
    const found = await api("/api/tempo/suggest", {});
    setView({ suggesting: false, suggestion: found });
    say(`suggested from ${found.file}: ${describe(found.tempo)} (${found.beats} beats within ${found.fit_ms} ms); ` +
        `take it or not`);
  } catch (err) {
    setView({ suggesting: false, suggestion: null });
    say(err.message, true);
  }
}
export function describe(t) {
  const changes = (t.changes || []).map(c => `, ${c.bpm} BPM from bar ${c.bar}` +
                                             (c.beats_per_bar !== t.beats_per_bar ? ` (${c.beats_per_bar} a bar)` : ""));
  return `${t.bpm} BPM, bar 1 at ${+t.first_beat.toFixed(4)} s, ${t.beats_per_bar} beats a bar${changes.join("")}`;
}
export function takeSuggestion() {
  const found = view().suggestion;
  if (!found) return;
  setView({ suggestion: null });
  return withTempo(() => found.tempo);
}
export const dropSuggestion = () => setView({ suggestion: null });

// Tap tempo: four taps or more give a BPM (their mean spacing, fitted);
// it is written once the taps stop for two seconds. A pause of two seconds
// starts over.
let tapTimer = null;
export function tap() {
  const now = performance.now() / 1000;
  const taps = view().taps.length && now - view().taps[view().taps.length - 1] < 2 ? [...view().taps, now] : [now];
  setView({ taps });
  clearTimeout(tapTimer);
  if (taps.length < 4) { say(`tap: ${taps.length} of at least 4`); return; }
  const bpm = tappedBpm(taps);
  say(`tap: ${taps.length} taps, ${bpm} BPM (written when you stop tapping)`);
  tapTimer = setTimeout(() => { setView({ taps: [] }); setBpm(bpm); }, 2000);
}
// The least-squares spacing of the taps, as beats a minute to a tenth.
export function tappedBpm(taps) {
  const n = taps.length, mean = (n - 1) / 2;
  const meanT = taps.reduce((a, b) => a + b, 0) / n;
  let kk = 0, kt = 0;
  taps.forEach((t, k) => { kk += (k - mean) ** 2; kt += (k - mean) * (t - meanT); });
  return +(60 / (kt / kk)).toFixed(1);
}

export const toggleClick = () => setView({ click: !view().click });
export const toggleBarsRuler = () => setView({ barsRuler: !view().barsRuler });

// ---- Markers.
const sorted = markers => markers.slice().sort((a, b) => a.time - b.time);

export function addMarker() {
  const at = Math.max(0, snapHead(state().transport.time ?? 0));
  const taken = new Set(state().production.markers.map(m => m.name));
  let n = 1;
  while (taken.has(`marker ${n}`)) n++;
  const name = `marker ${n}`;
  say(`marker "${name}" at ${+at.toFixed(3)} s` + (tempoOf() ? ` (bar ${barBeat(at)})` : ""));
  return write(({ tempo, markers }) => ({ tempo, markers: sorted([...markers, { name, time: at }]) }));
}
export function renameMarker(name, to) {
  to = to.trim();
  if (!to || to === name) return;
  if (state().production.markers.some(m => m.name === to)) { say(`a marker is already named "${to}"`, true); return; }
  return write(({ tempo, markers }) => ({ tempo, markers: markers.map(m => (m.name === name ? { ...m, name: to } : m)) }));
}
export const removeMarker = name =>
  write(({ tempo, markers }) => ({ tempo, markers: markers.filter(m => m.name !== name) }));

// The play head (and the engine) to the marker before or after it.
export function goMarker(direction) {
  const t = state().transport.time ?? 0;
  const markers = sorted(state().production.markers);
  const m = direction > 0 ? markers.find(x => x.time > t + 0.001) : markers.reverse().find(x => x.time < t - 0.001);
  if (!m) { say(`no marker ${direction > 0 ? "after" : "before"} the play head`); return; }
  return scrubTo(m.time);
}
// A marker's span: from it to the next marker (or the production's end).
export function markerSpan(name, s = state()) {
  const markers = sorted(s.production.markers);
  const i = markers.findIndex(m => m.name === name);
  if (i < 0) return null;
  return [markers[i].time, i + 1 < markers.length ? markers[i + 1].time : length(s)];
}
export function loopMarker(name) {
  const span = markerSpan(name);
  if (span && span[1] > span[0]) return setLoop(span);
}
// The marker at or before the play head (the one a span starts from).
export function markerHere(s = state()) {
  const t = s.transport.time ?? 0;
  return sorted(s.production.markers).filter(m => m.time <= t + 0.001).pop() || null;
}
