// The tempo's tools: the panel (BPM, beats a bar, the changes, the
// markers listed, renamed, deleted), the suggestion shown before it is
// taken, the buttons that stay pressed (the click, the ruler in bars), the
// panel that fits keys to the grid, and the click itself.
import { $ } from "../page.js";
import { subscribe, state } from "../store.js";
import { tempoOf, barBeat, lines } from "../grid.js";
import { setBpm, setBeatsPerBar, describe, renameMarker, removeMarker, loopMarker } from "../actions/tempo.js";
import { openFit, refreshFit } from "../actions/fit.js";
import { scrubTo } from "../actions/transport.js";
import { say } from "../actions/status.js";

function showTempo(s) {
  const t = s.production.tempo;
  for (const [id, value] of [["bpm", t ? t.bpm : ""], ["beats-per-bar", t ? t.beats_per_bar : ""]]) {
    const box = $(id);
    if (document.activeElement !== box) box.value = value;
  }
  $("bpm").placeholder = "none";
  $("tempo-changes").textContent = s.production.tempoProblem ? s.production.tempoProblem :
    !t ? "No tempo: type a BPM, tap it (T) or suggest one from the music." :
    `Bar 1 at ${+t.first_beat.toFixed(4)} s (drag its handle on the ruler)` +
    t.changes.map(c => `; from bar ${c.bar}: ${c.bpm} BPM` + (c.beats_per_bar !== t.beats_per_bar ? `, ${c.beats_per_bar} a bar` : "")).join("");
  $("tempo-changes").className = s.production.tempoProblem ? "warning" : "";
}

let listed = null;
function showMarkers(s) {
  const what = JSON.stringify([s.production.markers, s.production.tempo]);
  if (what === listed) return;
  listed = what;
  const box = $("marker-list");
  if (!s.production.markers.length) { box.textContent = "No markers: M adds one at the play head."; return; }
  const list = document.createElement("ul");
  list.setAttribute("aria-label", "Markers");
  for (const m of s.production.markers) {
    const item = document.createElement("li");
    item.dataset.markerRow = m.name;
    const name = document.createElement("input");
    name.value = m.name;
    name.setAttribute("aria-label", `name of the marker at ${+m.time.toFixed(3)} s (Enter renames it)`);
    const rename = () => renameMarker(m.name, name.value);
    name.addEventListener("keydown", e => { if (e.key === "Enter") { e.preventDefault(); rename(); } });
    name.addEventListener("change", rename);
    const when = document.createElement("span");
    when.className = "marker-time";
    when.textContent = `${+m.time.toFixed(3)} s` + (tempoOf(s) ? ` · ${barBeat(m.time)}` : "");
    const button = (text, label, act) => {
      const b = document.createElement("button");
      b.textContent = text;
      b.setAttribute("aria-label", label);
      b.onclick = act;
      return b;
    };
    item.append(name, when, button("Go", `play head to ${m.name}`, () => scrubTo(m.time)),
                button("Loop", `loop from ${m.name} to the next marker`, () => loopMarker(m.name)),
                button("Delete", `delete the marker ${m.name}`, () => removeMarker(m.name)));
    list.appendChild(item);
  }
  box.replaceChildren(list);
}

function showButtons(s) {
  $("click").setAttribute("aria-pressed", s.tempoView.click ? "true" : "false");
  $("bars-ruler").setAttribute("aria-pressed", s.tempoView.barsRuler ? "true" : "false");
  const found = s.tempoView.suggestion;
  $("tempo-suggestion").hidden = !found;
  if (found) $("suggestion-text").textContent = `Suggested: ${describe(found.tempo)}`;
  $("tempo-suggest").textContent = s.tempoView.suggesting ? "Listening…" : "Suggest tempo";
}

function showFit(s) {
  const fit = s.tempoView.fit;
  $("fit-panel").hidden = !fit;
  if (!fit) return;
  const splines = s.curves ? s.curves.splines : [];
  const names = splines.map(sp => sp.file).join();
  const pick = $("fit-spline");
  if (pick.dataset.names !== names) {
    pick.dataset.names = names;
    pick.replaceChildren(...splines.map((sp, i) => new Option(sp.file, String(i))));
  }
  pick.value = String(fit.spline);
  $("fit-unit").value = fit.unit;
  $("fit-text").textContent = fit.problem || fit.summary;
  $("fit-text").className = fit.problem ? "problem" : "";
}

// The click: a short tone on every beat of the grid while the engine plays
// (higher on a bar's first), scheduled a little ahead on the engine's
// clock as last reported.
let audio = null, anchor = null;
const scheduled = new Set();
function clickAhead() {
  const s = state(), tempo = tempoOf(s);
  if (!s.tempoView.click || !tempo || !anchor || !anchor.playing || !audio) return;
  const now = performance.now() / 1000;
  const engine = anchor.engine + (now - anchor.at);
  for (const line of lines(engine, engine + 0.25, 1e6, tempo)) {
    if (line.kind === "part" || line.t < engine) continue;
    const id = line.t.toFixed(4);
    if (scheduled.has(id)) continue;
    scheduled.add(id);
    if (scheduled.size > 64) scheduled.delete(scheduled.values().next().value);
    const at = audio.currentTime + (line.t - engine);
    const tone = audio.createOscillator(), gain = audio.createGain();
    tone.frequency.value = line.kind === "bar" ? 1760 : 1100;
    gain.gain.setValueAtTime(0.25, at);
    gain.gain.exponentialRampToValueAtTime(0.001, at + 0.05);
    tone.connect(gain).connect(audio.destination);
    tone.start(at);
    tone.stop(at + 0.06);
  }
}

export function mount() {
  subscribe((s, changed) => {
    if (changed.has("production") || changed.has("tempoView")) { showTempo(s); showMarkers(s); showButtons(s); }
    if (changed.has("tempoView") || changed.has("curves")) showFit(s);
    if (changed.has("production") || changed.has("curves")) {
      if (s.tempoView.fit) queueMicrotask(refreshFit);
    }
    if (changed.has("transport") && s.transport.reported !== undefined) {
      anchor = { engine: s.transport.reported, at: performance.now() / 1000, playing: s.transport.state === 2 };
    }
    if (changed.has("tempoView") && s.tempoView.click && !audio) {
      try {
        audio = new AudioContext();
      } catch (err) {
        say("no sound for the click here: " + err.message, true);
      }
    }
    if (audio && changed.has("tempoView")) {
      if (s.tempoView.click) audio.resume().catch(() => {}); else audio.suspend().catch(() => {});
    }
  });
  setInterval(clickAhead, 50);
  const number = (id, set) => $(id).addEventListener("keydown", e => {
    if (e.key !== "Enter") return;
    e.preventDefault();
    const v = Number($(id).value);
    if (!$(id).value.trim() || !isFinite(v)) { say("a number, please", true); return; }
    set(v);
  });
  number("bpm", setBpm);
  number("beats-per-bar", setBeatsPerBar);
  $("fit-spline").addEventListener("change", () => openFit(Number($("fit-spline").value), $("fit-unit").value));
  $("fit-unit").addEventListener("change", () => openFit(Number($("fit-spline").value), $("fit-unit").value));
}
