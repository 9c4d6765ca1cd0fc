// The curve view: the splines of the selected section under the timeline,
// on its time axis, drawn as the engine evaluates them, with the keys the
// store has picked. Keys are dragged (Shift: finer), typed, moved with the
// arrows (the actions' rows) and banded; the edits are the curve actions.
import { $, timeline, stretchBand } from "../page.js";
import { subscribe, state } from "../store.js";
import { NAMES, xOf, timeOfX } from "../geometry.js";
import { tempoOf, lines as gridLines } from "../grid.js";
import { keyTimes, evaluate } from "../spline.js";
import { say } from "../actions/status.js";
import { isPicked, visible, valueRange, pick, pickKeys, pickChannel, showChannel, setValue, scalePicked,
         dragKeys, axisStep, shortest } from "../actions/curves.js";
import { rowFor, keyName, run } from "../actions/table.js";

const panel = $("curves"), plot = $("curve-plot"), layer = $("curve-layer"), dotsBox = $("curve-keys"),
      legend = $("curve-legend"), valueBox = $("curve-value");
const HEIGHT = 200, PAD = 12;
const SVG = "http://www.w3.org/2000/svg";
const COLOURS = ["#ff6b6b", "#6bd66b", "#6b9bff", "#ffd34d", "#d58cff", "#4de0e0", "#ff9f4d", "#b0b6c4",
                 "#ff8fc8", "#9be36b", "#8fa8ff", "#e0c080", "#c0ff80", "#80c0ff", "#ffb0b0", "#ffffff"];

let shown = null;   // the reading drawn last (the store's `curves`)
let range = null;   // [low, high] of the value axis as drawn last

const yOf = v => PAD + (range[1] - v) / (range[1] - range[0]) * (HEIGHT - 2 * PAD);

// The value axis: a label and a grid line at every round step in view.
let axisDrawn = null;
function drawAxis() {
  const drawn = range.join();
  if (drawn === axisDrawn) return;
  axisDrawn = drawn;
  const step = axisStep(range), labels = [], lines = [];
  for (let i = Math.ceil(range[0] / step); i * step <= range[1]; i++) {
    const v = shortest(i * step), y = yOf(v) + "px";
    const label = document.createElement("span");
    label.textContent = v;
    label.style.top = y;
    labels.push(label);
    const line = document.createElement("div");
    line.style.top = y;
    if (i === 0) line.className = "zero";
    lines.push(line);
  }
  $("curve-axis").replaceChildren(...labels);
  $("curve-grid").replaceChildren(...lines);
}

// The keys' names, as the value box and a drag show them.
const keyTitle = (st, p) => {
  const sp = st.curves.splines[p.s];
  return `key ${p.k} · ${sp.names[p.c]}` + (st.curves.splines.length > 1 ? ` of ${sp.file}` : "");
};

// The tempo grid behind the curves (bars, beats, parts as the zoom shows
// them), and where fitted keys would sit.
const GRID = { bar: "rgba(255, 255, 255, .2)", beat: "rgba(255, 255, 255, .08)", part: "rgba(255, 255, 255, .035)" };
let beatsQueued = false;
function drawBeats() {
  if (beatsQueued) return;
  beatsQueued = true;
  requestAnimationFrame(() => {
    beatsQueued = false;
    const st = state(), c = $("curve-beats"), w = Math.max(1, timeline.clientWidth);
    if (c.width !== w) c.width = w;
    if (c.height !== HEIGHT) c.height = HEIGHT;
    const g = c.getContext("2d");
    g.clearRect(0, 0, w, HEIGHT);
    const tempo = tempoOf(st);
    if (!st.curves || !tempo) return;
    const left = timeline.scrollLeft, pps = xOf(1) - xOf(0);
    for (const line of gridLines(timeOfX(left + NAMES), timeOfX(left + w), pps, tempo)) {
      const x = Math.round(xOf(line.t) - left);
      if (x < NAMES) continue;
      g.fillStyle = GRID[line.kind];
      g.fillRect(x, 0, 1, HEIGHT);
    }
    const fit = st.tempoView.fit;
    if (!fit) return;
    g.strokeStyle = fit.problem ? "#ff8a8a" : "#ff9f4d";
    g.setLineDash([4, 3]);
    g.lineWidth = 1.5;
    for (const t of fit.times) {
      const x = Math.round(xOf(t) - left) + 0.5;
      if (x < NAMES || x > w) continue;
      g.beginPath();
      g.moveTo(x, 0);
      g.lineTo(x, HEIGHT);
      g.stroke();
    }
    g.setLineDash([]);
  });
}

function placeHead(st) {
  const t = st.transport.time, head = $("curve-head");
  head.hidden = t === null;
  if (t !== null) head.style.left = xOf(t) - timeline.scrollLeft + "px";
}

// Points are kept by spline, key and channel: a reading that may have
// added or removed keys makes them afresh.
function forget() {
  for (const dot of dots.values()) dot.remove();
  dots.clear();
  layout = null;
  linesDrawn = null;
}

// Drawn at most once a frame: scrolling and zooming ask often.
let drawQueued = false;
function draw() {
  if (drawQueued || !state().curves) return;
  drawQueued = true;
  requestAnimationFrame(() => { drawQueued = false; drawNow(); });
}

// The curves and the key points sit on a layer three views wide that a
// pan only slides (the compositor moves it; nothing is drawn again) and
// the wheel only stretches (a curve stretched along time is the curve at
// the new scale). The layer is drawn again when the view leaves it, when
// the wheel rests, when the value axis changes or when a key moves; only
// the key points that come into view are made.
const dots = new Map();    // "s:k:c" -> circle
let layout = null;         // {x0, pps, anchor, key, views}: how the layer was placed
let linesDrawn = null, linesOf = null;   // what the curves on the layer were drawn from

function drawNow() {
  const st = state();
  shown = st.curves;
  if (!shown) return;
  range = valueRange(st);
  drawAxis();
  const width = timeline.clientWidth;
  const left = timeline.scrollLeft, right = left + width;
  // Where the layer was placed against where the timeline is now.
  const x0 = xOf(0), pps = xOf(1) - x0;
  const key = [range[0], range[1], shown.start, width].join();
  let k = layout ? pps / layout.pps : 1;
  const inLayout = x => layout.x0 + (x - x0) / k;
  // (While the wheel turns, a layer placed again is only as wide as the
  // view: it lives for a few frames.)
  const wheel = st.zoom.stretch !== null;
  const moved = !layout || layout.key !== key || ((k !== 1 || layout.views !== 3) && !wheel) || k > 2 || k < 0.5 ||
                inLayout(left) < layout.anchor || inLayout(right) > layout.anchor + layout.views * width;
  // A pan past the layer's edge at the same scale slides what is drawn
  // along and draws only the strip that comes in.
  let shift = 0, slid = false;
  if (moved) {
    const views = wheel ? 1 : 3, anchor = wheel ? left : left - width;
    const same = layout && k === 1 && !wheel && layout.views === views && layout.key === key;
    shift = same ? layout.anchor - anchor : 0;
    slid = same;
    layout = { x0, pps, anchor, key, views, origin: same ? layout.origin : anchor };
    k = 1;
    plot.setAttribute("width", views * width);
    plot.setAttribute("height", HEIGHT);
    dotsBox.setAttribute("transform", `translate(${layout.origin - layout.anchor},0)`);
  }
  // Points are placed from the layer's origin (kept while a pan slides
  // the layer along), curves from its left edge.
  const placed = t => layout.x0 + t * layout.pps - layout.origin;
  layer.style.transform = `translateX(${x0 + (layout.anchor - layout.x0) * k - left}px) scaleX(${k})`;
  const lines = [layout.x0, layout.pps, layout.origin, key, [...st.curveView.hidden].join()].join();
  const redraw = linesDrawn !== lines || linesOf !== shown;
  linesDrawn = lines;
  linesOf = shown;
  const canvas = $("curve-lines");
  const g = canvas.getContext("2d");
  const layerWidth = layout.views * width;
  let strip = [0, layerWidth];   // what is drawn now, in layer pixels
  if (redraw) {
    if (canvas.width !== layerWidth) canvas.width = layerWidth;
    if (canvas.height !== HEIGHT) canvas.height = HEIGHT;
  } else if (shift) {
    g.globalCompositeOperation = "copy";
    g.drawImage(canvas, shift, 0);
    g.globalCompositeOperation = "source-over";
    strip = shift > 0 ? [0, Math.min(shift, layerWidth)] : [Math.max(0, layerWidth + shift), layerWidth];
  }
  const drawing = redraw || shift !== 0;
  if (drawing) {
    g.save();
    g.beginPath();
    g.rect(strip[0], 0, strip[1] - strip[0], HEIGHT);
    g.clip();
    g.clearRect(strip[0], 0, strip[1] - strip[0], HEIGHT);
    g.lineWidth = 1;
  }
  let sparse = false;
  const wantLines = new Set(), wantDots = new Set();
  shown.splines.forEach((sp, s) => {
    if (!sp.keys.length) return;   // (a read-only spline is drawn, not edited)
    const start = xOf(shown.start), end = xOf(shown.start + sp.duration);
    const times = keyTimes(sp.keys.length, sp.duration);
    // One sample every three pixels of the layer (the curve is smooth
    // between keys).
    const samples = [];
    if (drawing) {
      const first = layout.x0 + shown.start * layout.pps - layout.anchor;
      const last = first + sp.duration * layout.pps;
      const from = Math.max(first, strip[0] - 6), to = Math.min(last, strip[1] + 6);
      for (let x = from; x <= to + 3; x += 3) {
        const t = Math.min(sp.duration, Math.max(0, (x - first) / Math.max(1e-9, last - first) * sp.duration));
        samples.push([Math.min(x, to), evaluate(sp.keys, sp.duration, t, times)]);
      }
    }
    // Keys closer than twelve pixels (a point and a gap) cannot be told
    // apart or caught: they are drawn
    // (and reachable) once the view is zoomed in far enough.
    const spacing = sp.keys.length > 1 ? (end - start) / (sp.keys.length - 1) : Infinity;
    const editable = spacing >= 12;
    if (!editable) sparse = true;
    // The keys in view: found by time, not by walking all of them.
    const span = end - start || 1;
    const firstKey = editable ? Math.max(0, Math.floor(((left - 10 - start) / span) * (sp.keys.length - 1))) : 0;
    const lastKey = editable ? Math.min(sp.keys.length - 1, Math.ceil(((right + 10 - start) / span) * (sp.keys.length - 1))) : -1;
    for (let c = 0; c < sp.channels; c++) {
      if (!visible(st, s, c)) continue;
      const colour = COLOURS[(s * 5 + c) % COLOURS.length];
      if (drawing) {
        g.strokeStyle = colour;
        g.beginPath();
        samples.forEach(([x, v], i) => (i ? g.lineTo : g.moveTo).call(g, x, yOf(v[c])));
        g.stroke();
      }
      wantLines.add(s + ":" + c);
      for (let k = firstKey; k <= lastKey; k++) {
        const x = xOf(shown.start + times[k]);
        if (x < left - 10 || x > right + 10) continue;
        const key = s + ":" + k + ":" + c;
        wantDots.add(key);
        const value = sp.keys[k][c], on = isPicked(s, k, c);
        let dot = dots.get(key);
        const fresh = !dot;
        if (fresh) {
          dot = document.createElementNS(SVG, "circle");
          dot.setAttribute("r", 5);
          dot.setAttribute("tabindex", "0");
          dot.setAttribute("role", "button");
          dot.dataset.spline = sp.file;
          dot.dataset.key = k;
          dot.dataset.channel = c;
          dot.dataset.s = s;
          dots.set(key, dot);
          dotsBox.appendChild(dot);
        }
        if (fresh || (moved && !slid) || dot._value !== value) {
          dot.setAttribute("cx", placed(shown.start + times[k]));
          dot.setAttribute("cy", yOf(value));
        }
        if (fresh || dot._value !== value || dot._on !== on) {
          dot.setAttribute("fill", colour);
          dot.setAttribute("class", "key" + (on ? " picked" : ""));
          dot.setAttribute("aria-label", `key ${k} of ${sp.file}, ${sp.names[c]} ${+value.toPrecision(6)}`);
          dot.setAttribute("aria-pressed", on ? "true" : "false");
          dot._value = value;
          dot._on = on;
        }
      }
    }
  });
  if (drawing) g.restore();
  plot.dataset.curves = wantLines.size;
  for (const [id, dot] of dots) if (!wantDots.has(id)) { dot.remove(); dots.delete(id); }
  $("curve-zoom").hidden = !sparse;
  placeHead(st);
  drawLegend(st);
}

let legendShown = null;
function drawLegend(st) {
  // Made again only when what it lists changes (a redraw keeps its focus;
  // a box ticked keeps its own state, so hiding a channel rebuilds nothing).
  const what = JSON.stringify(shown.splines.map(sp => [sp.file, sp.names, sp.problem, sp.sections]));
  if (what === legendShown) { showValue(st); return; }
  legendShown = what;
  const rows = [];
  shown.splines.forEach((sp, s) => {
    const row = document.createElement("div");
    row.className = "curve-file";
    const name = document.createElement("span");
    name.textContent = sp.file + (sp.sections.length > 1 ? ` (moves ${sp.sections.join(", ")})` : "");
    row.appendChild(name);
    if (sp.problem) {
      const why = document.createElement("span");
      why.className = "curve-problem";
      why.textContent = sp.problem;
      row.appendChild(why);
    }
    for (let c = 0; c < sp.channels; c++) {
      const label = document.createElement("label");
      const box = document.createElement("input");
      box.type = "checkbox";
      box.checked = visible(st, s, c);
      box.setAttribute("aria-label", `show ${sp.names[c]} of ${sp.file}`);
      box.onchange = () => showChannel(sp.file, c, box.checked);
      label.appendChild(box);
      label.append(" ");
      const swatch = document.createElement("span");
      swatch.style.color = COLOURS[(s * 5 + c) % COLOURS.length];
      swatch.textContent = sp.names[c];
      label.appendChild(swatch);
      const all = document.createElement("button");
      all.textContent = "all";
      all.title = `Select every key of ${sp.names[c]}`;
      all.setAttribute("aria-label", `all keys of ${sp.names[c]} in ${sp.file}`);
      all.onclick = () => pickChannel(s, c);
      label.appendChild(all);
      row.appendChild(label);
    }
    rows.push(row);
  });
  legend.replaceChildren(...rows);
  showValue(st);
}

function showValue(st) {
  const picked = st.curveView.picked;
  const one = picked.length === 1 ? picked[0] : null;
  valueBox.disabled = !one;
  valueBox.value = one ? shortest(st.curves.splines[one.s].keys[one.k][one.c]) : "";
  $("curve-which").textContent = one ? `(${keyTitle(st, one)})` : picked.length ? `(${picked.length} keys)` : "";
  valueBox.setAttribute("aria-label", one ? `The value of ${keyTitle(st, one)} (Enter sets it)` : "The selected key's value (Enter sets it)");
  $("curve-scale").disabled = picked.length < 2;
}

// A band dragged around keys picks them (with Ctrl or Shift, adds them).
function band(e) {
  const view = $("curve-view"), origin = view.getBoundingClientRect();
  const x0 = e.clientX - origin.left, y0 = e.clientY - origin.top;
  const box = document.createElement("div");
  box.id = "curve-band";
  view.appendChild(box);
  const before = e.ctrlKey || e.metaKey || e.shiftKey ? state().curveView.picked.slice() : [];
  plot.setPointerCapture(e.pointerId);
  const move = m => {
    const { l, r, t, b } = stretchBand(box, x0, y0, m.clientX - origin.left, m.clientY - origin.top);
    const hit = [];
    for (const dot of plot.querySelectorAll(".key")) {
      const d = dot.getBoundingClientRect();
      const cx = d.left + d.width / 2 - origin.left, cy = d.top + d.height / 2 - origin.top;
      if (cx >= l && cx <= r && cy >= t && cy <= b) hit.push({ s: +dot.dataset.s, k: +dot.dataset.key, c: +dot.dataset.channel });
    }
    pickKeys(before.concat(hit.filter(h => !before.some(p => p.s === h.s && p.k === h.k && p.c === h.c))));
  };
  plot.addEventListener("pointermove", move);
  plot.addEventListener("pointerup", () => {
    plot.removeEventListener("pointermove", move);
    box.remove();
  }, { once: true });
}

// A key dragged up or down (Shift: a tenth as fast); a click without a
// drag picks that key alone.
// The key point under the pointer: of several drawn on one spot, one picked
// already, else the first shown (by spline, then channel), so that a click
// always takes the same one.
function keyAt(e, dot) {
  const under = document.elementsFromPoint(e.clientX, e.clientY).filter(x => x.classList && x.classList.contains("key"));
  if (under.length < 2) return dot;
  const at = x => [+x.dataset.s, +x.dataset.channel];
  return under.find(x => isPicked(+x.dataset.s, +x.dataset.key, +x.dataset.channel)) ||
         under.sort((a, b) => at(a)[0] - at(b)[0] || at(a)[1] - at(b)[1])[0];
}

function dragKey(e, found) {
  const dot = keyAt(e, found);
  const s = +dot.dataset.s, k = +dot.dataset.key, c = +dot.dataset.channel;
  const additive = e.ctrlKey || e.metaKey || e.shiftKey;
  if (!isPicked(s, k, c) || additive) pick(s, k, c, additive);
  const y0 = e.clientY;
  const drag = dragKeys();
  plot.setPointerCapture(e.pointerId);
  const label = $("curve-drag"), view = $("curve-view").getBoundingClientRect();
  const move = m => {
    const perPixel = (drag.range[1] - drag.range[0]) / (HEIGHT - 2 * PAD) * (m.shiftKey ? 0.1 : 1);
    drag.to((y0 - m.clientY) * perPixel);
    const st = state();
    label.hidden = false;
    label.textContent = `${keyTitle(st, { s, k, c })}: ${shortest(st.curves.splines[s].keys[k][c])}`;
    label.style.left = m.clientX - view.left + 12 + "px";
    label.style.top = m.clientY - view.top - 24 + "px";
  };
  const drop = () => {
    label.hidden = true;
    plot.removeEventListener("pointermove", move);
    if (!drag.drop() && !additive && state().curveView.picked.length > 1) pickKeys([{ s, k, c }]);
  };
  plot.addEventListener("pointermove", move);
  plot.addEventListener("pointerup", drop, { once: true });
}

export function mount() {
  subscribe((st, changed) => {
    if (changed.has("curves")) {
      const c = st.curves;
      if (!c) {
        forget();
        shown = null;
        panel.hidden = true;
        return;
      }
      // A reading of another section, or with other splines or key counts:
      // the points are made afresh.
      const shape = x => x.script + "#" + x.index + ":" +
        x.splines.map(sp => sp.file + "/" + sp.keys.length + "/" + sp.channels).join();
      if (!shown || shape(shown) !== shape(c)) forget();
      panel.hidden = false;
    }
    if (["curves", "curveView", "zoom", "scroll", "production"].some(k => changed.has(k))) draw();
    if (["curves", "zoom", "scroll", "production", "tempoView"].some(k => changed.has(k))) drawBeats();
    else if (changed.has("transport") && st.curves) placeHead(st);
  });
  plot.addEventListener("pointerdown", e => {
    if (!state().curves) return;
    const dot = e.target.closest(".key");
    if (!dot) { if (e.button === 0) { e.preventDefault(); band(e); } return; }
    e.preventDefault();
    dragKey(e, dot);
  });
  // Keys on a focused key point: the curve rows of the actions table.
  plot.addEventListener("keydown", e => {
    const dot = e.target.closest(".key");
    if (!dot || !state().curves) return;
    const ctx = { s: +dot.dataset.s, k: +dot.dataset.key, c: +dot.dataset.channel };
    const row = rowFor(keyName(e), ["curve"], ctx);
    if (!row) return;
    e.preventDefault();
    e.stopPropagation();
    run(row, ctx);
  });
  valueBox.addEventListener("keydown", e => {
    if (e.key !== "Enter") return;
    e.preventDefault();
    const v = Number(valueBox.value);
    if (!valueBox.value.trim() || !isFinite(v)) { say("a key's value is a number", true); return; }
    setValue(v);
  });
  // The picked values scaled about their middle: one step.
  $("curve-scale").addEventListener("keydown", e => {
    if (e.key !== "Enter") return;
    e.preventDefault();
    const factor = Number($("curve-scale").value);
    if (!$("curve-scale").value.trim() || !isFinite(factor)) { say("a scale is a number", true); return; }
    scalePicked(factor);
  });
}
