// What hands do on the timeline: dragging bars, the rubber band, and
// every key and button of the tools.
import { $, canvas, barsBox, stretchBand } from "./page.js";
import { sections, selected, select, selection, key, edit, editOps, queued, queueOps } from "./production.js";
import { layers, pxPerSecond, ROW, layOut, zoomBy, fit } from "./timeline.js";
import { snapTime, free, beatLength, frameLength } from "./music.js";
import { applyText, revertText } from "./inspector.js";
import { transport, playPause, setLoop, loopSelection, restartEngine } from "./transport.js";
import { togglePreview } from "./preview.js";
import { addSection } from "./palette.js";

// ---- Dragging bars: the middle moves every selected bar in time and
// across rows, an edge moves one start or end. Alt turns snapping off.
canvas.addEventListener("pointerdown", e => {
  if (e.target.closest("#ruler, #waveband")) return;
  layOut();
  const bar = e.target.closest(".bar");
  if (!bar) return rubberBand(e);
  e.preventDefault();
  const s = sections.find(x => key(x) === bar.dataset.key);
  const additive = e.ctrlKey || e.metaKey || e.shiftKey;
  if (additive) {
    if (selected.has(key(s))) { selected.delete(key(s)); select([], true); } else select([key(s)], true);
    bar.focus();
    return;
  }
  if (!selected.has(key(s))) select([key(s)], false);
  bar.focus();
  const rect = bar.getBoundingClientRect();
  const mode = e.clientX - rect.left < 6 ? "start" : rect.right - e.clientX < 6 ? "end" : "move";
  const moving = mode === "move" ? selection() : [s];
  const bars = moving.map(m => barsBox.querySelector(`.bar[data-key="${CSS.escape(key(m))}"]`));
  const x0 = e.clientX, y0 = e.clientY;
  let next = null;
  bar.setPointerCapture(e.pointerId);
  bars.forEach(b => b.classList.add("dragging"));
  const move = m => {
    const dt = (m.clientX - x0) / pxPerSecond;
    const snap = t => m.altKey ? free(t) : snapTime(t);
    if (mode === "move") {
      // The dragged bar's start snaps, or its end when that lands closer.
      let start = snap(s.start + dt), end = snap(s.end + dt);
      let shift = Math.abs(start - (s.start + dt)) <= Math.abs(end - (s.end + dt)) ? start - s.start : end - s.end;
      shift = Math.max(shift, -Math.min(...moving.map(x => x.start)));
      const rows = Math.round((m.clientY - y0) / ROW);
      next = moving.map(x => {
        const at = Math.min(layers.length - 1, Math.max(0, layers.indexOf(x.layer) + rows));
        return { s: x, start: +(x.start + shift).toFixed(6), end: +(x.end + shift).toFixed(6), layer: layers[at],
                 rows: at - layers.indexOf(x.layer) };
      });
    } else if (mode === "start") {
      next = [{ s, start: Math.min(s.end, Math.max(0, snap(s.start + dt))), end: s.end, layer: s.layer, rows: 0 }];
    } else {
      next = [{ s, start: s.start, end: Math.max(s.start, snap(s.end + dt)), layer: s.layer, rows: 0 }];
    }
    next.forEach((n, i) => {
      bars[i].style.setProperty("--start", n.start);
      bars[i].style.setProperty("--length", n.end - n.start);
      bars[i].style.transform = `translateY(${n.rows * ROW}px)`;
    });
  };
  const drop = () => {
    bar.removeEventListener("pointermove", move);
    bars.forEach(b => b.classList.remove("dragging"));
    const ops = [];
    for (const n of next || []) {
      const set = {};
      for (const k of ["start", "end", "layer"]) if (n[k] !== n.s[k]) set[k] = n[k];
      if (Object.keys(set).length) ops.push({ op: "set", script: n.s.script, index: n.s.index, set });
    }
    if (ops.length) {
      queued(() => editOps(ops));
    } else {
      bars.forEach((b, i) => {
        b.style.setProperty("--start", moving[i].start);
        b.style.setProperty("--length", moving[i].end - moving[i].start);
        b.style.transform = "";
      });
    }
  };
  bar.addEventListener("pointermove", move);
  bar.addEventListener("pointerup", drop, { once: true });
});

// A rubber band from empty space selects the bars it touches (with Ctrl or
// Shift, adds them).
function rubberBand(e) {
  if (e.button !== 0) return;
  e.preventDefault();
  const additive = e.ctrlKey || e.metaKey || e.shiftKey;
  const origin = canvas.getBoundingClientRect();
  const x0 = e.clientX - origin.left, y0 = e.clientY - origin.top;
  const band = document.createElement("div");
  band.id = "band";
  canvas.appendChild(band);
  const before = new Set(selected);
  canvas.setPointerCapture(e.pointerId);
  const move = m => {
    const o = canvas.getBoundingClientRect();
    const { l, r, t, b } = stretchBand(band, x0, y0, m.clientX - o.left, m.clientY - o.top);
    const hit = [];
    for (const bar of barsBox.querySelectorAll(".bar")) {
      const br = bar.getBoundingClientRect();
      const bl = br.left - o.left, bt = br.top - o.top;
      if (bl < r && bl + br.width > l && bt < b && bt + br.height > t) hit.push(bar.dataset.key);
    }
    select(additive ? [...before, ...hit] : hit, false);
  };
  move(e);
  canvas.addEventListener("pointermove", move);
  canvas.addEventListener("pointerup", () => {
    canvas.removeEventListener("pointermove", move);
    band.remove();
  }, { once: true });
}

// ---- Keys.
const moveSelection = (dt, rows) => queueOps(() => {
  const ops = [];
  const shift = Math.max(dt, -Math.min(...selection().map(s => s.start)));
  for (const s of selection()) {
    const set = {};
    if (shift) { set.start = +(s.start + shift).toFixed(6); set.end = +(s.end + shift).toFixed(6); }
    if (rows) {
      const at = Math.min(layers.length - 1, Math.max(0, layers.indexOf(s.layer) + rows));
      if (layers[at] !== s.layer) set.layer = layers[at];
    }
    if (Object.keys(set).length) ops.push({ op: "set", script: s.script, index: s.index, set });
  }
  return ops;
});
const removeSelection = () => queueOps(() => selection().map(s => ({ op: "delete", script: s.script, index: s.index })));
const duplicateSelection = () => queueOps(() => selection().map(s => ({ op: "duplicate", script: s.script, index: s.index })));
const undoRedo = redo => queued(() => edit(redo ? "/api/redo" : "/api/undo", {}));

document.addEventListener("keydown", e => {
  const inText = e.target === $("text");
  // A shader source takes its own keys (Ctrl+S saves it, Ctrl+Z undoes typing).
  if (e.target.classList && e.target.classList.contains("source-text")) return;
  const inForm = inText || e.target.tagName === "SELECT" || e.target.tagName === "INPUT";
  const ctrl = e.ctrlKey || e.metaKey;
  if (inText) {
    if (ctrl && e.key === "Enter") { e.preventDefault(); applyText(); }
    else if (e.key === "Escape") { e.preventDefault(); revertText(); $("text").blur(); }
    return;
  }
  if (ctrl && (e.key === "z" || e.key === "Z")) {
    e.preventDefault();
    undoRedo(e.shiftKey);
  } else if (ctrl && (e.key === "y" || e.key === "Y")) {
    e.preventDefault();
    undoRedo(true);
  } else if (ctrl && (e.key === "d" || e.key === "D")) {
    e.preventDefault();
    duplicateSelection();
  } else if (ctrl && (e.key === "a" || e.key === "A") && !inForm) {
    e.preventDefault();
    select(sections.map(key), false);
  } else if (inForm) {
    if (e.target === $("palette") && e.key === "Enter") { e.preventDefault(); addSection(); }
    return;
  } else if (ctrl) {
    return;
  } else if (e.key === "Delete" || e.key === "Backspace") {
    e.preventDefault();
    removeSelection();
  } else if (e.key === "Escape") {
    select([], false);
  } else if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
    if (!selected.size) return;
    e.preventDefault();
    const step = e.shiftKey ? frameLength() : beatLength();
    moveSelection(e.key === "ArrowLeft" ? -step : step, 0);
  } else if ((e.key === "ArrowUp" || e.key === "ArrowDown") && selected.size) {
    e.preventDefault();
    moveSelection(0, e.key === "ArrowUp" ? -1 : 1);
  } else if (e.key === "Enter" && selected.size === 1) {
    e.preventDefault();
    $("text").focus();
  } else if (e.key === "f" || e.key === "F") {
    fit();
  } else if (e.key === "+" || e.key === "=") {
    zoomBy(1.25);
  } else if (e.key === "-") {
    zoomBy(0.8);
  } else if (e.key === " ") {
    e.preventDefault();
    playPause();
  } else if (e.key === "Home") {
    e.preventDefault();
    transport({ op: "restart" });
  } else if (e.key === "l" || e.key === "L") {
    if (e.shiftKey) setLoop(null); else loopSelection();
  } else if (e.key === "n" || e.key === "N") {
    e.preventDefault();
    $("palette").focus();
  } else if (e.key === "R" && e.shiftKey) {
    restartEngine();
  } else if (e.key === "p" || e.key === "P") {
    togglePreview();
  }
});

$("undo").onclick = () => undoRedo(false);
$("redo").onclick = () => undoRedo(true);
$("duplicate").onclick = duplicateSelection;
$("delete").onclick = removeSelection;
$("fit").onclick = fit;
$("play").onclick = () => playPause();
$("rewind").onclick = () => transport({ op: "restart" });
$("loop-set").onclick = () => loopSelection();
$("loop-clear").onclick = () => setLoop(null);
$("add").onclick = () => addSection();
