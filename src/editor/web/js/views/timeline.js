// The timeline: rows of layers, a bar for every section, and the ruler's
// ticks, at the store's scale and scroll.
import { $, timeline, canvas, rowsBox, playhead, barsBox } from "../page.js";
import { subscribe, key } from "../store.js";
import { NAMES, ROW, TOP, length, layers, lanes } from "../geometry.js";
import { zoomBy, scrolled } from "../actions/view.js";
import { barBeat } from "../grid.js";

// Rows and bars are made when the production changes; zooming changes one
// number (--pps) that every bar's place is computed from.
function drawBars(s) {
  // The bar that has the focus keeps it through the redraw.
  const focused = document.activeElement && document.activeElement.classList.contains("bar") ?
    { id: document.activeElement.dataset.sectionId, key: document.activeElement.dataset.key } : null;
  const rowsOf = layers(s), place = lanes(s);
  canvas.style.height = TOP + place.height + "px";
  playhead.style.height = canvas.style.height;
  const rows = rowsOf.map(layer => {
    const row = document.createElement("div");
    row.className = "row";
    row.style.top = TOP + place.top.get(layer) + "px";
    row.style.height = place.count.get(layer) * ROW + "px";
    row.dataset.layer = layer;
    const name = document.createElement("div");
    name.className = "row-name";
    name.textContent = "layer " + layer;
    row.appendChild(name);
    return row;
  });
  const bars = [];
  // In the order Tab walks them: by layer (as the rows stand), then by time.
  const order = s.production.sections.slice().sort((a, b) => a.layer - b.layer || a.start - b.start || a.end - b.end);
  for (const x of order) {
    const bar = document.createElement("div");
    const on = s.selection.has(key(x));
    bar.className = "bar " + (x.family === "3d" ? "f3d" : x.family) + (x.enabled ? "" : " disabled") + (on ? " selected" : "");
    bar.style.setProperty("--start", x.start);
    bar.style.setProperty("--length", x.end - x.start);
    bar.dataset.sectionId = x.id;
    bar.dataset.key = key(x);
    bar.tabIndex = 0;
    bar.setAttribute("role", "button");
    // With a tempo, the times as bar.beat too.
    const at = t => (s.production.tempo ? `${t} (bar ${barBeat(t, s.production.tempo)})` : `${t}`);
    bar.setAttribute("aria-label", `${x.type} ${x.id || "(no id)"}, start ${at(x.start)}, end ${at(x.end)}, layer ${x.layer}` +
                                   (x.enabled ? "" : ", disabled"));
    bar.setAttribute("aria-pressed", on ? "true" : "false");
    const label = x.type + (x.id ? " · " + x.id : "");
    bar.title = `${label}\n${x.script}:${x.line}\n${x.text}`;
    // The label keeps to the view's left edge while the bar's start is
    // scrolled out of it.
    const name = document.createElement("span");
    name.className = "bar-label";
    name.textContent = label;
    bar.appendChild(name);
    bar.style.top = place.top.get(x.layer) + place.lane.get(key(x)) * ROW + 3 + "px";
    bars.push(bar);
  }
  rowsBox.replaceChildren(...rows);
  barsBox.replaceChildren(...bars);
  barsBox.style.height = place.height + "px";
  if (focused) {
    const again = (focused.id && barsBox.querySelector(`.bar[data-section-id="${CSS.escape(focused.id)}"]`)) ||
                  barsBox.querySelector(`.bar[data-key="${CSS.escape(focused.key)}"]`);
    if (again) again.focus({ preventScroll: true });
  }
}

function markSelected(s) {
  for (const bar of barsBox.querySelectorAll(".bar")) {
    const on = s.selection.has(bar.dataset.key);
    bar.classList.toggle("selected", on);
    bar.setAttribute("aria-pressed", on ? "true" : "false");
  }
}

// What depends on the scale: the canvas's width and the bars' places. While
// the wheel turns, the bars and ticks are only stretched (one transform, no
// layout).
let laidOut = null;   // [pixels a second, length] the bars were laid out at
function layOut(s) {
  const { pps, stretch } = s.zoom;
  if (stretch) {
    barsBox.style.transform = $("ticks").style.transform = `translateX(${stretch.tx}px) scaleX(${stretch.k})`;
    return;
  }
  const width = NAMES + length(s) * pps + 40;
  canvas.style.width = width + "px";
  for (const row of rowsBox.children) row.style.width = width + "px";
  if (!laidOut || laidOut[0] !== pps || laidOut[1] !== width) {
    laidOut = [pps, width];
    barsBox.style.setProperty("--pps", pps);
    barsBox.style.width = width + "px";
  }
  barsBox.style.transform = $("ticks").style.transform = "";
  drawTicks(s);
}

// The ruler's ticks for what is in view (and a screen either side): a long
// production zoomed in would otherwise be thousands of them. A tick keeps
// its element while it stays in that range, so a pan only places (and
// letters) the few that come into it.
let ticksQueued = false, latest = null;
const ticksShown = new Map();   // tick number -> element
const tickPool = [];            // elements not in use
let ticksScale = null;
function drawTicks(s) {
  latest = s;
  if (ticksQueued) return;
  ticksQueued = true;
  requestAnimationFrame(() => {
    ticksQueued = false;
    const pps = latest.zoom.pps;
    const every = [0.1, 0.25, 0.5, 1, 2, 5, 10, 30, 60].find(n => n * pps >= 48) || 120;
    const scale = every + "/" + pps;
    if (scale !== ticksScale) {
      for (const tick of ticksShown.values()) tickPool.push(tick);
      ticksShown.clear();
      ticksScale = scale;
    }
    const view = timeline.clientWidth;
    const from = Math.ceil(Math.max(0, (timeline.scrollLeft - view - NAMES) / pps) / every);
    const to = Math.min(length(latest), (timeline.scrollLeft + 2 * view) / pps);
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
      tick.style.left = NAMES + t * pps + "px";
      tick.textContent = +t.toFixed(2) + " s";
      ticksShown.set(i, tick);
    }
    for (const tick of tickPool) tick.hidden = true;
  });
}

export function mount() {
  subscribe((s, changed) => {
    if (changed.has("production")) drawBars(s);
    else if (changed.has("selection")) markSelected(s);
    if (changed.has("production") || changed.has("zoom")) layOut(s);
    // A scroll the store asks for (the wheel's rest keeps what was seen
    // where it was): set once the canvas has its new width.
    if (changed.has("scroll") && Math.abs(timeline.scrollLeft - s.scroll) >= 1) timeline.scrollLeft = s.scroll;
    if (changed.has("scroll") && !s.zoom.stretch) drawTicks(s);
  });
  timeline.addEventListener("scroll", () => scrolled(timeline.scrollLeft));
  timeline.addEventListener("wheel", e => {
    if (!e.ctrlKey && !e.metaKey) return;
    e.preventDefault();
    zoomBy(e.deltaY < 0 ? 1.25 : 0.8, e.clientX);
  }, { passive: false });
}
