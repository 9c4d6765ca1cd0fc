// Where the time goes: the frame-time lane under the waveform (a bar for
// every measured tenth of a second, with the budgets of 60 and 30 frames a
// second), the section bars shaded by their cost, the selected section's
// cost and the costliest sections at the play head.
import { $, timeline, barsBox } from "../page.js";
import { subscribe, state, single } from "../store.js";
import { NAMES, LANE, xOf } from "../geometry.js";

const FULL_MS = 40;   // the lane's height in milliseconds
const BUDGETS = [1000 / 60, 1000 / 30];
const ms = v => `${v < 10 ? v.toFixed(1) : Math.round(v)} ms`;

const lane = $("cost-lane");
let queued = false;
function drawLane() {
  if (queued) return;
  queued = true;
  requestAnimationFrame(() => {
    queued = false;
    const c = state().costs, w = Math.max(1, timeline.clientWidth);
    if (lane.width !== w) lane.width = w;
    lane.style.width = w + "px";
    const g = lane.getContext("2d");
    g.clearRect(0, 0, w, LANE);
    const y = v => LANE - Math.min(LANE, (v / FULL_MS) * LANE);
    if (c && c.frames.length) {
      const left = timeline.scrollLeft;
      for (const [t, v] of c.frames) {
        const x0 = xOf(t) - left, x1 = xOf(t + c.step) - left;
        if (x1 < NAMES || x0 >= w) continue;
        g.fillStyle = v <= BUDGETS[0] ? "#4caf6e" : v <= BUDGETS[1] ? "#e0b84a" : "#e05a4a";
        const top = y(v);
        g.fillRect(Math.max(NAMES, x0), top, Math.max(1, x1 - Math.max(NAMES, x0) - 0.5), LANE - top);
      }
    }
    g.strokeStyle = "rgba(255,255,255,.45)";
    g.setLineDash([3, 3]);
    for (const b of BUDGETS) {
      g.beginPath();
      g.moveTo(NAMES, Math.round(y(b)) + 0.5);
      g.lineTo(w, Math.round(y(b)) + 0.5);
      g.stroke();
    }
    g.setLineDash([]);
    g.fillStyle = "#8d93a5";
    g.font = "9px sans-serif";
    g.fillText("60", 2, y(BUDGETS[0]) + 3);
    g.fillText("30 fps", 2, y(BUDGETS[1]) + 3);
  });
}

// The five costliest sections told, for the lane's text alternative.
function describe(c) {
  const problem = c && c.profile_problem ? ` (${c.profile_problem})` : "";
  if (!c || !c.frames.length) return "Frame time: not measured yet (play or scrub to measure it)" + problem;
  const from = c.profile ? ` (from ${c.profile} and play)` : "";
  const top = Object.entries(c.sections).sort((a, b) => b[1] - a[1]).slice(0, 5);
  const worst = Math.max(...c.frames.map(f => f[1]));
  return `Frame time over ${c.frames.length} measured tenths of a second${from}, the longest ${ms(worst)}; ` +
         "the costliest sections: " + (top.length ? top.map(([id, v]) => `${id} ${ms(v)}`).join(", ") : "none") + problem;
}

// A bar's shade: its section's cost against the 30-frame budget.
function shadeBars(c) {
  const sections = (c && c.sections) || {};
  for (const bar of barsBox.querySelectorAll(".bar")) {
    const v = sections[bar.dataset.sectionId];
    bar.classList.toggle("costly", v !== undefined);
    if (v === undefined) bar.style.removeProperty("--cost");
    else bar.style.setProperty("--cost", Math.min(1, 0.15 + v / BUDGETS[1]).toFixed(2));
    bar.dataset.cost = v === undefined ? "" : v.toFixed(3);
  }
}

function showSelected(s) {
  const x = single(s), c = s.costs;
  const v = x && c && c.sections ? c.sections[x.id] : undefined;
  $("section-cost").textContent = !x ? "" : v === undefined ? "Cost: not measured yet (play over it)." :
    `Cost: ${ms(v)} a frame (the median of the frames the engine last drew with it).`;
}

function showHere(s) {
  const c = s.costs, t = s.transport.time;
  if (!c || t === null || t === undefined) { $("costs-here").textContent = ""; return; }
  const active = new Set(s.production.sections.filter(x => x.enabled && x.start <= t && t < x.end).map(x => x.id));
  const here = c.here.filter(([id]) => active.has(id)).sort((a, b) => b[1] - a[1]).slice(0, 5);
  $("costs-here").textContent = here.length ?
    "The costliest sections here: " + here.map(([id, v]) => `${id} ${ms(v)}`).join(", ") : "";
}

export function mount() {
  subscribe((s, changed) => {
    if (changed.has("costs") || changed.has("zoom") || changed.has("scroll") || changed.has("production")) drawLane();
    if (changed.has("costs")) {
      lane.setAttribute("aria-label", describe(s.costs));
      lane.title = describe(s.costs);
    }
    if (changed.has("costs") || changed.has("production")) shadeBars(s.costs);
    if (changed.has("costs") || changed.has("selection") || changed.has("production")) showSelected(s);
    if (changed.has("costs") || changed.has("transport") || changed.has("production")) showHere(s);
  });
  window.addEventListener("resize", drawLane);
}
