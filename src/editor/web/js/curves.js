// The curve view: the splines of the selected section under the timeline,
// on its time axis, drawn as the engine evaluates them. Keys are dragged
// (Shift: finer), typed, moved with the arrows, added after the selected
// one, removed, copied and pasted; each gesture is one step of the undo
// history, and the engine shows every change as it happens.
import { $, api, say, timeline, stretchBand } from "./page.js";
import { show, queued } from "./production.js";
import { xOf, stretching } from "./timeline.js";

const panel = $("curves"), plot = $("curve-plot"), layer = $("curve-layer"), dotsBox = $("curve-keys"), legend = $("curve-legend"), valueBox = $("curve-value");
const HEIGHT = 200, PAD = 12;
const SVG = "http://www.w3.org/2000/svg";
const COLOURS = ["#ff6b6b", "#6bd66b", "#6b9bff", "#ffd34d", "#d58cff", "#4de0e0", "#ff9f4d", "#b0b6c4",
                 "#ff8fc8", "#9be36b", "#8fa8ff", "#e0c080", "#c0ff80", "#80c0ff", "#ffb0b0", "#ffffff"];

let shown = null;          // {script, index, type, splines} as /api/curves gives it, plus `start`
let hiddenChannels = new Set();   // "file#channel"
let picked = [];           // [{s, k, c}]: spline, key, channel
let range = null;          // [low, high] of the value axis
let held = false;          // a drag holds the axis still
let clipboard = null;      // [{c, value}] in key order
let gestures = 0;

// ---- The engine's evaluation, in the engine's float arithmetic.
const f = Math.fround;

// The time of each key: spread evenly over the duration.
export function keyTimes(count, duration) {
  const d = f(duration);
  return Array.from({ length: count }, (_, j) => count > 1 ? f(f(j * d) / (count - 1)) : 0);
}

// The values of every channel at time t (seconds from the section's start).
export function evaluate(keys, duration, t, times = keyTimes(keys.length, duration)) {
  const n = keys.length;
  if (n === 0) return [];
  const channels = keys[0].length;
  if (n === 1) return keys[0].slice();
  if (!(times[n - 1] > times[0])) return keys[n - 1].slice();
  t = f(t);
  // The first key span that reaches t (as the engine walks them).
  let k = 0, high = n - 1;
  while (k < high) {
    const mid = (k + high) >> 1;
    if (t <= times[mid + 1]) high = mid; else k = mid + 1;
  }
  if (k === n - 1) { k = n - 2; t = times[n - 1]; }
  const dt = f(times[k + 1] - times[k]);
  const s = f(f(t - times[k]) / dt);
  const s2 = f(s * s), s3 = f(s2 * s);
  const h01 = f(f(3 * s2) - f(2 * s3));
  const h00 = f(1 - h01);
  const h10 = f(f(s3 - f(2 * s2)) + s);
  const h11 = f(s3 - s2);
  // Keys read from a file have no tension, continuity or bias: every
  // tangent factor is 1.
  const first = k === 0, last = k + 1 === n - 1;
  const ratio0 = first ? 0 : f(dt / f(times[k + 1] - times[k - 1]));
  const ratio1 = last ? 0 : f(dt / f(times[k + 2] - times[k]));
  const out = [];
  for (let c = 0; c < channels; c++) {
    const p0 = keys[k][c], p1 = keys[k + 1][c];
    const t0 = first ? 0.5 * 2 * (p1 - p0) : ((p0 - keys[k - 1][c]) + (p1 - p0)) * ratio0;
    const t1 = last ? 0.5 * 2 * (p1 - p0) : ((p1 - p0) + (keys[k + 2][c] - p1)) * ratio1;
    out.push(f(h00 * p0 + h01 * p1 + h10 * t0 + h11 * t1));
  }
  return out;
}

// ---- Opening and drawing.
let headTime = null;
export function placeHead(t = headTime) {
  headTime = t;
  const head = $("curve-head");
  head.hidden = t === null;
  if (t !== null) head.style.left = xOf(t) - timeline.scrollLeft + "px";
}

export async function showCurves(section) {
  const same = section && shown && shown.script === section.script && shown.index === section.index;
  if (!section) { close(); return; }
  if (same && held) return;   // a drag's own answers: its values are ahead
  try {
    const c = await api(`/api/curves?script=${encodeURIComponent(section.script)}&index=${section.index}`);
    if (!c.splines.length) { close(); return; }
    c.start = section.start;
    if (!same) { picked = []; range = null; }
    const layout = sp => sp.file + "/" + sp.keys.length + "/" + sp.channels;
    if (!same || !shown || c.splines.map(layout).join() !== shown.splines.map(layout).join()) forget();
    shown = c;
    panel.hidden = false;
    if (!held) range = null;
    draw();
  } catch (err) {
    say(err.message, true);
  }
}

// Points are kept by spline, key and channel: a reading that may have
// added or removed keys makes them afresh.
function forget() {
  for (const dot of dots.values()) dot.remove();
  dots.clear();
  layout = null;
  linesDrawn = null;
}

function close() {
  forget();
  shown = null;
  picked = [];
  panel.hidden = true;
}

const visible = (s, c) => !hiddenChannels.has(shown.splines[s].file + "#" + c);
const isPicked = (s, k, c) => picked.some(p => p.s === s && p.k === k && p.c === c);

function fitRange() {
  let low = Infinity, high = -Infinity;
  shown.splines.forEach((sp, s) => sp.keys.forEach(values => values.forEach((v, c) => {
    if (visible(s, c)) { low = Math.min(low, v); high = Math.max(high, v); }
  })));
  if (!isFinite(low)) { low = 0; high = 1; }
  if (high - low < 1e-6) { low -= 0.5; high += 0.5; }
  const margin = (high - low) * 0.1;
  return [low - margin, high + margin];
}

const yOf = v => PAD + (range[1] - v) / (range[1] - range[0]) * (HEIGHT - 2 * PAD);
const valueOfY = y => range[1] - (y - PAD) / (HEIGHT - 2 * PAD) * (range[1] - range[0]);

// Drawn at most once a frame: scrolling and zooming ask often.
let drawQueued = false;
export function draw() {
  if (drawQueued || !shown) return;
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
let fitted = null;         // the reading of the keys the value axis was fitted to
let linesDrawn = null, linesOf = null;   // what the curves on the layer were drawn from
let moves = 0;             // key values changed here (a drag), not yet read back

function drawNow() {
  if (!shown) return;
  // The value axis fits what is shown, once for each reading of the keys
  // (not every frame: that walks every key), and holds still while a key
  // is dragged.
  if (!range || (!held && fitted !== shown)) { range = fitRange(); fitted = shown; }
  const width = timeline.clientWidth;
  const left = timeline.scrollLeft, right = left + width;
  // Where the layer was placed against where the timeline is now.
  const x0 = xOf(0), pps = xOf(1) - x0;
  const key = [range[0], range[1], shown.start, width].join();
  let k = layout ? pps / layout.pps : 1;
  const inLayout = x => layout.x0 + (x - x0) / k;
  // (While the wheel turns, a layer placed again is only as wide as the
  // view: it lives for a few frames.)
  const wheel = stretching();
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
  const lines = [layout.x0, layout.pps, layout.origin, key, moves, [...hiddenChannels].join()].join();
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
      if (!visible(s, c)) continue;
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
  placeHead();
  drawLegend();
}

let legendShown = null;
function drawLegend() {
  // Made again only when what it lists changes (a redraw keeps its focus;
  // a box ticked keeps its own state, so hiding a channel rebuilds nothing).
  const what = JSON.stringify(shown.splines.map(sp => [sp.file, sp.names, sp.problem, sp.sections]));
  if (what === legendShown) { showValue(); return; }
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
      box.checked = visible(s, c);
      box.setAttribute("aria-label", `show ${sp.names[c]} of ${sp.file}`);
      box.onchange = () => {
        const id = sp.file + "#" + c;
        if (box.checked) hiddenChannels.delete(id); else hiddenChannels.add(id);
        range = null;
        draw();
      };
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
      all.onclick = () => { picked = sp.keys.map((_, k) => ({ s, k, c })); draw(); showValue(); };
      label.appendChild(all);
      row.appendChild(label);
    }
    rows.push(row);
  });
  legend.replaceChildren(...rows);
  showValue();
}

function showValue() {
  const one = picked.length === 1 ? picked[0] : null;
  valueBox.disabled = !one;
  valueBox.value = one ? +shown.splines[one.s].keys[one.k][one.c].toPrecision(7) : "";
  $("curve-add").disabled = !one;
  $("curve-scale").disabled = picked.length < 2;
  $("curve-remove").disabled = !picked.length;
}

// ---- Edits. Values are sent as the file will hold them (six decimals).
const rounded = v => Math.round(v * 1e6) / 1e6;

function keysEdit(file, op, gesture) {
  const body = { ops: [{ op: "keys", script: file, ...op }] };
  if (gesture) body.gesture = gesture;
  return queued(async () => {
    try {
      show(await api("/api/edit", body));
      return true;
    } catch (err) {
      say(err.message, true);
      return false;
    }
  });
}

// New values for the picked keys, a request for each file.
function setPicked(valueOf, gesture) {
  const byFile = new Map();
  for (const p of picked) {
    const sp = shown.splines[p.s];
    if (sp.read_only) continue;
    const v = rounded(valueOf(p, sp.keys[p.k][p.c]));
    sp.keys[p.k][p.c] = f(v);
    if (!byFile.has(sp.file)) byFile.set(sp.file, []);
    byFile.get(sp.file).push([p.k, p.c, v]);
  }
  moves++;
  draw();
  return Promise.all([...byFile].map(([file, set]) => keysEdit(file, { set }, gesture)));
}

function pick(s, k, c, additive) {
  if (!additive) picked = [];
  if (isPicked(s, k, c)) picked = picked.filter(p => !(p.s === s && p.k === k && p.c === c));
  else picked.push({ s, k, c });
  draw();
}

// A band dragged around keys selects them (with Ctrl or Shift, adds them).
function band(e) {
  const view = $("curve-view"), origin = view.getBoundingClientRect();
  const x0 = e.clientX - origin.left, y0 = e.clientY - origin.top;
  const box = document.createElement("div");
  box.id = "curve-band";
  view.appendChild(box);
  const before = e.ctrlKey || e.metaKey || e.shiftKey ? picked.slice() : [];
  plot.setPointerCapture(e.pointerId);
  const move = m => {
    const { l, r, t, b } = stretchBand(box, x0, y0, m.clientX - origin.left, m.clientY - origin.top);
    const hit = [];
    for (const dot of plot.querySelectorAll(".key")) {
      const d = dot.getBoundingClientRect();
      const cx = d.left + d.width / 2 - origin.left, cy = d.top + d.height / 2 - origin.top;
      if (cx >= l && cx <= r && cy >= t && cy <= b) hit.push({ s: +dot.dataset.s, k: +dot.dataset.key, c: +dot.dataset.channel });
    }
    picked = before.concat(hit.filter(h => !before.some(p => p.s === h.s && p.k === h.k && p.c === h.c)));
    for (const dot of plot.querySelectorAll(".key")) {
      const on = isPicked(+dot.dataset.s, +dot.dataset.key, +dot.dataset.channel);
      dot.classList.toggle("picked", on);
      dot.setAttribute("aria-pressed", on ? "true" : "false");
    }
    showValue();
  };
  plot.addEventListener("pointermove", move);
  plot.addEventListener("pointerup", () => {
    plot.removeEventListener("pointermove", move);
    box.remove();
    draw();
  }, { once: true });
}

plot.addEventListener("pointerdown", e => {
  if (!shown) return;
  const dot = e.target.closest(".key");
  if (!dot) { if (e.button === 0) { e.preventDefault(); band(e); } return; }
  e.preventDefault();
  const s = +dot.dataset.s, k = +dot.dataset.key, c = +dot.dataset.channel;
  const additive = e.ctrlKey || e.metaKey || e.shiftKey;
  if (!isPicked(s, k, c) || additive) pick(s, k, c, additive);
  const start = picked.map(p => shown.splines[p.s].keys[p.k][p.c]);
  const y0 = e.clientY;
  const gesture = "drag-" + ++gestures + "-" + Date.now();
  held = true;
  plot.setPointerCapture(e.pointerId);
  let last = 0, pending = null;
  let delta = 0;
  const send = () => { pending = null; last = performance.now(); setPicked(p => start[picked.indexOf(p)] + delta, gesture); };
  const move = m => {
    const perPixel = (range[1] - range[0]) / (HEIGHT - 2 * PAD) * (m.shiftKey ? 0.1 : 1);
    delta = (y0 - m.clientY) * perPixel;
    picked.forEach((p, i) => { shown.splines[p.s].keys[p.k][p.c] = f(rounded(start[i] + delta)); });
    moves++;
    draw();
    // The engine follows while the key moves, fifteen times a second.
    if (performance.now() - last > 66) send();
    else if (!pending) pending = setTimeout(send, 66);
  };
  const drop = () => {
    plot.removeEventListener("pointermove", move);
    clearTimeout(pending);
    held = false;
    range = null;
    if (delta !== 0) send();
    else if (!additive && picked.length > 1) picked = [{ s, k, c }];   // a click without a drag: this key alone
    draw();
  };
  plot.addEventListener("pointermove", move);
  plot.addEventListener("pointerup", drop, { once: true });
});

plot.addEventListener("keydown", e => {
  const dot = e.target.closest(".key");
  if (!dot || !shown) return;
  const s = +dot.dataset.s, k = +dot.dataset.key, c = +dot.dataset.channel;
  const ctrl = e.ctrlKey || e.metaKey;
  if (e.key === "Enter" || e.key === " ") {
    e.preventDefault();
    pick(s, k, c, e.shiftKey || ctrl);
  } else if ((e.key === "ArrowUp" || e.key === "ArrowDown") && !ctrl) {
    e.preventDefault();
    if (!isPicked(s, k, c)) pick(s, k, c, false);
    const step = (range[1] - range[0]) / (e.shiftKey ? 1000 : 100) * (e.key === "ArrowUp" ? 1 : -1);
    setPicked((p, v) => v + step);
  } else if (e.key === "Delete" || e.key === "Backspace") {
    e.preventDefault();
    removeKeys();
  } else if (ctrl && (e.key === "c" || e.key === "C")) {
    e.preventDefault();
    clipboard = picked.slice().sort((a, b) => a.k - b.k).map(p => ({ c: p.c, value: shown.splines[p.s].keys[p.k][p.c] }));
    say(`${clipboard.length} key value${clipboard.length === 1 ? "" : "s"} copied`);
  } else if (ctrl && (e.key === "v" || e.key === "V")) {
    e.preventDefault();
    paste(s, k);
  } else if (e.key === "i" || e.key === "I") {
    e.preventDefault();
    addKey();
  } else {
    return;
  }
  e.stopPropagation();
});

// Pasted values land on the keys from this one on, one key each, in the
// channels they were copied from.
function paste(s, k) {
  if (!clipboard || !clipboard.length) return;
  const sp = shown.splines[s];
  const set = clipboard.map((item, i) => [k + i, item.c, rounded(item.value)])
    .filter(([at, c]) => at < sp.keys.length && c < sp.channels);
  if (set.length) keysEdit(sp.file, { set });
}

// A key after the picked one, where the curve is halfway to the next: the
// keys then spread evenly again (the page shows it before it is written).
async function addKey() {
  if (picked.length !== 1) return;
  const { s, k } = picked[0];
  const sp = shown.splines[s];
  if (sp.read_only) return;
  const times = keyTimes(sp.keys.length, sp.duration);
  const t = k + 1 < times.length ? (times[k] + times[k + 1]) / 2 : times[k];
  const values = evaluate(sp.keys, sp.duration, t).map(rounded);
  const preview = sp.keys.slice(0, k + 1).concat([values], sp.keys.slice(k + 1));
  const moved = keyTimes(preview.length, sp.duration);
  say(`a key after key ${k}: the ${preview.length} keys then sit at ` +
      moved.slice(0, 8).map(x => (shown.start + x).toFixed(2) + " s").join(", ") + (moved.length > 8 ? ", …" : ""));
  if (await keysEdit(sp.file, { add_after: k, add: values })) picked = [{ s, k: k + 1, c: picked[0].c }];
}

async function removeKeys() {
  const byFile = new Map();
  for (const p of picked) {
    const sp = shown.splines[p.s];
    if (sp.read_only) continue;
    if (!byFile.has(sp.file)) byFile.set(sp.file, new Set());
    byFile.get(sp.file).add(p.k);
  }
  picked = [];
  for (const [file, keys] of byFile) await keysEdit(file, { remove: [...keys] });
}

valueBox.addEventListener("keydown", e => {
  if (e.key !== "Enter") return;
  e.preventDefault();
  const v = Number(valueBox.value);
  if (!valueBox.value.trim() || !isFinite(v)) { say("a key's value is a number", true); return; }
  setPicked(() => v);
});
// The picked values scaled about their middle: one step.
$("curve-scale").addEventListener("keydown", e => {
  if (e.key !== "Enter") return;
  e.preventDefault();
  const factor = Number($("curve-scale").value);
  if (!$("curve-scale").value.trim() || !isFinite(factor)) { say("a scale is a number", true); return; }
  const values = picked.map(p => shown.splines[p.s].keys[p.k][p.c]);
  const middle = (Math.min(...values) + Math.max(...values)) / 2;
  setPicked((p, v) => middle + (v - middle) * factor);
});
$("curve-add").onclick = addKey;
$("curve-remove").onclick = removeKeys;
timeline.addEventListener("scroll", draw);

