// The timeline: rows of layers, a bar for every section, the ruler's
// ticks, and the scale (pixels a second) with its zooming.
import { $, timeline, canvas, rowsBox, playhead, barsBox } from "./page.js";
import { sections, selected, key } from "./production.js";
import { drawWave } from "./music.js";
import { placePlayhead, placeLoop } from "./transport.js";
import { draw as drawCurves } from "./curves.js";

export const NAMES = 64, ROW = 30, RULER = 28, WAVE = 44, TOP = RULER + WAVE;
export let pxPerSecond = 40;
export let layers = [];

// The timeline's length: the latest end of a section that plays (the
// loading screen's times lie after the production on purpose).
export function length() {
  return Math.max(10, ...sections.filter(s => s.type.toLowerCase() !== "loading").map(s => s.end));
}
// Where a time is drawn along the canvas, and back. While the wheel turns
// the drawing is stretched from how it was laid out (see zoomBy).
let gesture = null;   // {k, tx}: canvas x = tx + k * (x as laid out)
export const xOf = t => gesture ? gesture.tx + gesture.k * (NAMES + t * laidOutPps) : NAMES + t * pxPerSecond;
export const stretching = () => gesture !== null;
export const timeOfX = x => gesture ? ((x - gesture.tx) / gesture.k - NAMES) / laidOutPps : (x - NAMES) / pxPerSecond;
export const timeAt = clientX => Math.max(0, timeOfX(clientX - canvas.getBoundingClientRect().left));

// Rows and bars are made when the production changes; zooming changes one
// number (--pps) that every bar's place is computed from.
export function draw() {
  if (gesture) layOut();
  // The bar that has the focus keeps it through the redraw.
  const focused = document.activeElement && document.activeElement.classList.contains("bar") ?
    { id: document.activeElement.dataset.sectionId, key: document.activeElement.dataset.key } : null;
  layers = [...new Set(sections.map(s => s.layer))].sort((a, b) => a - b);
  canvas.style.height = TOP + layers.length * ROW + "px";
  playhead.style.height = canvas.style.height;
  const rows = layers.map((layer, i) => {
    const row = document.createElement("div");
    row.className = "row";
    row.style.top = TOP + i * ROW + "px";
    row.dataset.layer = layer;
    const name = document.createElement("div");
    name.className = "row-name";
    name.textContent = "layer " + layer;
    row.appendChild(name);
    return row;
  });
  const bars = [];
  for (const s of sections) {
    const bar = document.createElement("div");
    bar.className = "bar " + (s.family === "3d" ? "f3d" : s.family) + (s.enabled ? "" : " disabled");
    bar.style.setProperty("--start", s.start);
    bar.style.setProperty("--length", s.end - s.start);
    bar.dataset.sectionId = s.id;
    bar.dataset.key = key(s);
    bar.tabIndex = 0;
    bar.setAttribute("role", "button");
    bar.setAttribute("aria-label", `${s.type} ${s.id || "(no id)"}, start ${s.start}, end ${s.end}, layer ${s.layer}` +
                                   (s.enabled ? "" : ", disabled"));
    bar.setAttribute("aria-pressed", selected.has(key(s)) ? "true" : "false");
    bar.title = `${s.script}:${s.line}\n${s.text}`;
    bar.textContent = s.type + (s.id ? " · " + s.id : "");
    if (selected.has(key(s))) bar.classList.add("selected");
    bar.style.top = layers.indexOf(s.layer) * ROW + 3 + "px";
    bars.push(bar);
  }
  rowsBox.replaceChildren(...rows);
  barsBox.replaceChildren(...bars);
  barsBox.style.height = layers.length * ROW + "px";
  zoomed();
  if (focused) {
    const again = (focused.id && barsBox.querySelector(`.bar[data-section-id="${CSS.escape(focused.id)}"]`)) ||
                  barsBox.querySelector(`.bar[data-key="${CSS.escape(focused.key)}"]`);
    if (again) again.focus({ preventScroll: true });
  }
}

// What depends on the scale: the canvas's width, the bars, the ruler, the
// play head, the loop and the waveform. While the wheel turns, the bars are
// only stretched (one transform, no layout); they are laid out again at the
// new scale once it rests, or before anything needs their exact places.
let laidOutPps = null, settle = null;
export function layOut() {
  clearTimeout(settle);
  settle = null;
  if (gesture) {
    // The stretched picture becomes the real one, with the scroll that
    // keeps every time where it was seen.
    const scroll = timeline.scrollLeft + NAMES * (1 - gesture.k) - gesture.tx;
    gesture = null;
    zoomed();
    timeline.scrollLeft = scroll;
    return;
  }
  if (laidOutPps === pxPerSecond) return;
  laidOutPps = pxPerSecond;
  barsBox.style.setProperty("--pps", pxPerSecond);
  barsBox.style.width = NAMES + length() * pxPerSecond + 40 + "px";
  barsBox.style.transform = "";
}
export function zoomed() {
  const width = NAMES + length() * pxPerSecond + 40;
  canvas.style.width = width + "px";
  for (const row of rowsBox.children) row.style.width = width + "px";
  laidOutPps = null;
  layOut();
  barsBox.style.transform = $("ticks").style.transform = "";
  placePlayhead();
  placeLoop();
  drawWave();
  drawTicks();
  drawCurves();
}

// Stretched: bars and ticks by one transform each, play head, loop and
// waveform drawn again; nothing is laid out until the wheel rests.
function stretched() {
  const t = `translateX(${gesture.tx}px) scaleX(${gesture.k})`;
  barsBox.style.transform = $("ticks").style.transform = t;
  placePlayhead();
  placeLoop();
  drawWave();
  drawCurves();
  clearTimeout(settle);
  settle = setTimeout(layOut, 150);
}

// The ruler's ticks for what is in view (and a screen either side): a long
// production zoomed in would otherwise be thousands of them. A tick keeps
// its element while it stays in that range, so a pan only places (and
// letters) the few that come into it.
let ticksQueued = false;
const ticksShown = new Map();   // tick number -> element
let ticksScale = null;
export function drawTicks() {
  if (ticksQueued) return;
  ticksQueued = true;
  requestAnimationFrame(() => {
    ticksQueued = false;
    const every = [0.1, 0.25, 0.5, 1, 2, 5, 10, 30, 60].find(n => n * pxPerSecond >= 48) || 120;
    const scale = every + "/" + pxPerSecond;
    if (scale !== ticksScale) {
      for (const tick of ticksShown.values()) tickPool.push(tick);
      ticksShown.clear();
      ticksScale = scale;
    }
    const view = timeline.clientWidth;
    const from = Math.ceil(Math.max(0, (timeline.scrollLeft - view - NAMES) / pxPerSecond) / every);
    const to = Math.min(length(), (timeline.scrollLeft + 2 * view) / pxPerSecond);
    for (const [i, tick] of ticksShown)
      if (i < from || i * every > to) { ticksShown.delete(i); tickPool.push(tick); }
    for (let i = from; i * every <= to; i++) {
      if (ticksShown.has(i)) continue;
      let tick = tickPool.pop();
      if (!tick) {
        tick = document.createElement("div");
        tick.className = "tick";
        $("ticks").appendChild(tick);
      }
      const t = i * every;
      tick.hidden = false;
      tick.style.left = NAMES + t * pxPerSecond + "px";
      tick.textContent = +t.toFixed(2) + " s";
      ticksShown.set(i, tick);
    }
    for (const tick of tickPool) tick.hidden = true;
  });
}
const tickPool = [];   // elements not in use

timeline.addEventListener("scroll", () => { drawWave(); drawTicks(); });

// The wheel: the point under the pointer stays put.
export const zoomBy = (factor, clientX) => {
  const view = timeline.getBoundingClientRect();
  const x = (clientX ?? view.left + timeline.clientWidth / 2) - canvas.getBoundingClientRect().left;
  const pps = Math.min(4000, Math.max(0.5, pxPerSecond * factor));
  const f = pps / pxPerSecond;
  if (f === 1 || !laidOutPps) return;
  gesture = gesture || { k: 1, tx: 0 };
  gesture = { k: gesture.k * f, tx: x + f * (gesture.tx - x) };
  pxPerSecond = pps;
  stretched();
};
export function fit() {
  gesture = null;
  pxPerSecond = Math.max(0.5, (timeline.clientWidth - NAMES - 40) / length());
  zoomed();
}

timeline.addEventListener("wheel", e => {
  if (!e.ctrlKey && !e.metaKey) return;
  e.preventDefault();
  zoomBy(e.deltaY < 0 ? 1.25 : 0.8, e.clientX);
}, { passive: false });
