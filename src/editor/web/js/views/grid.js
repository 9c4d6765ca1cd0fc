// The tempo grid on the ruler and over the rows (bars numbered and strong,
// beats lighter, parts of beats as the zoom allows), the handle of bar 1
// that moves the grid's phase, and the markers on the ruler. Only what is in
// view is drawn, at most once a frame.
import { $, timeline } from "../page.js";
import { subscribe, state } from "../store.js";
import { NAMES, RULER, xOf, timeOfX, timeAt } from "../geometry.js";
import { tempoOf, lines, unitAt, barBeat } from "../grid.js";
import { free } from "../timing.js";
import { scrubTo } from "../actions/transport.js";
import { dragFirstBeat, setFirstBeat } from "../actions/tempo.js";

const over = $("grid-lines"), top = $("ruler-grid");
const STYLE = { bar: "rgba(255, 255, 255, .26)", beat: "rgba(255, 255, 255, .11)", part: "rgba(255, 255, 255, .05)" };

let queued = false;
function draw() {
  if (queued) return;
  queued = true;
  requestAnimationFrame(() => { queued = false; drawNow(); });
}

function fit(c, w, h) {
  if (c.width !== w) c.width = w;
  if (c.height !== h) c.height = h;
  c.style.width = w + "px";
  c.style.height = h + "px";
}

function drawNow() {
  const s = state(), tempo = tempoOf(s);
  const w = Math.max(1, timeline.clientWidth), h = Math.max(1, timeline.clientHeight);
  fit(over, w, h);
  fit(top, w, RULER);
  const g = over.getContext("2d"), r = top.getContext("2d");
  g.clearRect(0, 0, w, h);
  r.clearRect(0, 0, w, RULER);
  $("ticks").hidden = !!(tempo && s.tempoView.barsRuler);
  if (!tempo) return;
  const left = timeline.scrollLeft;
  const pps = xOf(1) - xOf(0);
  const shown = lines(timeOfX(left + NAMES), timeOfX(left + w), pps, tempo);
  // Bar numbers as far apart as they fit.
  const unit = unitAt(pps, tempo);
  const barPx = unit.bars ? unit.bars * 60 / tempo.bpm * tempo.beats_per_bar * pps : 60 / tempo.bpm * tempo.beats_per_bar * pps;
  const every = barPx >= 28 ? 1 : Math.ceil(28 / barPx);
  r.font = "11px system-ui, sans-serif";
  r.textBaseline = "top";
  for (const line of shown) {
    const x = Math.round(xOf(line.t) - left) + 0.5;
    if (x < NAMES) continue;
    g.fillStyle = STYLE[line.kind];
    g.fillRect(x - 0.5, 0, 1, h);
    if (line.kind === "part") continue;
    r.fillStyle = line.kind === "bar" ? "#9aa3ba" : "#5d6478";
    const tall = line.kind === "bar" ? RULER : 7;
    r.fillRect(x - 0.5, RULER - tall, 1, tall);
    if (line.kind === "bar" && (line.bar - 1) % every === 0) {
      r.fillStyle = "#c8cee0";
      r.fillText(String(line.bar), x + 3, s.tempoView.barsRuler ? 4 : 15);
    } else if (line.kind === "beat" && s.tempoView.barsRuler && 60 / tempo.bpm * pps >= 34) {
      r.fillStyle = "#7c849a";
      r.fillText(`${line.bar}.${line.beat}`, x + 3, 14);
    }
  }
}

// The markers along the ruler, each a button that takes the play head there.
let markersShown = null;
function placeMarkers(s) {
  const box = $("markers-ruler");
  const what = JSON.stringify([s.production.markers, !!tempoOf(s), s.production.tempo]);
  if (what !== markersShown) {
    markersShown = what;
    box.replaceChildren(...s.production.markers.map(m => {
      const mark = document.createElement("button");
      mark.className = "marker";
      mark.dataset.marker = m.name;
      mark.dataset.time = m.time;
      mark.textContent = m.name;
      const where = tempoOf(s) ? `, bar ${barBeat(m.time)}` : "";
      mark.setAttribute("aria-label", `marker ${m.name} at ${+m.time.toFixed(3)} s${where}`);
      mark.title = `${m.name}: ${+m.time.toFixed(3)} s${where} (click: the play head goes there)`;
      mark.onclick = e => { e.stopPropagation(); scrubTo(m.time); };
      mark.onpointerdown = e => e.stopPropagation();
      return mark;
    }));
  }
  for (const mark of box.children) mark.style.left = xOf(Number(mark.dataset.time)) + "px";
}

// Bar 1's handle: dragged, the whole grid follows; dropped, the first
// beat is written (to the millisecond; Alt changes nothing here, the phase
// is free).
function placeFirstBeat(s) {
  const handle = $("first-beat"), tempo = tempoOf(s);
  handle.hidden = !tempo;
  if (!tempo) return;
  handle.style.left = xOf(tempo.first_beat) + "px";
  const label = `Bar 1 starts at ${+tempo.first_beat.toFixed(3)} s: drag to move the grid`;
  if (handle.getAttribute("aria-label") !== label) {
    handle.setAttribute("aria-label", label);
    handle.title = label + " (arrows: a millisecond, with Shift ten)";
  }
}

export function mount() {
  subscribe((s, changed) => {
    if (["production", "zoom", "scroll", "tempoView"].some(k => changed.has(k))) draw();
    if (["production", "zoom", "tempoView"].some(k => changed.has(k))) { placeMarkers(s); placeFirstBeat(s); }
  });
  window.addEventListener("resize", draw);
  timeline.addEventListener("scroll", draw);
  const handle = $("first-beat");
  handle.addEventListener("pointerdown", e => {
    e.stopPropagation();
    e.preventDefault();
    handle.setPointerCapture(e.pointerId);
    const move = m => dragFirstBeat(free(timeAt(m.clientX)));
    handle.addEventListener("pointermove", move);
    handle.addEventListener("pointerup", () => {
      handle.removeEventListener("pointermove", move);
      setFirstBeat(state().tempoView.firstBeat);
    }, { once: true });
  });
  handle.addEventListener("keydown", e => {
    if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
    e.preventDefault();
    e.stopPropagation();
    const t = tempoOf();
    if (!t) return;
    const step = (e.shiftKey ? 0.01 : 0.001) * (e.key === "ArrowLeft" ? -1 : 1);
    setFirstBeat(Math.max(0, +(t.first_beat + step).toFixed(4)));
  });
}
