// What hands do on the timeline: dragging bars (the middle moves every
// selected bar in time and across rows, an edge moves one start or end;
// Alt turns snapping off) and the rubber band. The bars follow the pointer
// here; the drop is one edit.
import { canvas, barsBox, stretchBand } from "../page.js";
import { state, key, selection } from "../store.js";
import { ROW, layers, layerAfter } from "../geometry.js";
import { snapTime, free, frameLength } from "../timing.js";
import { select, deselect, placeSections } from "../actions/production.js";
import { settleZoom } from "../actions/view.js";

function drag(e, bar) {
  const s = state().production.sections.find(x => key(x) === bar.dataset.key);
  if (!s) return;
  const additive = e.ctrlKey || e.metaKey || e.shiftKey;
  if (additive) {
    if (state().selection.has(key(s))) deselect(key(s)); else select([key(s)], true);
    bar.focus();
    return;
  }
  if (!state().selection.has(key(s))) select([key(s)], false);
  bar.focus();
  const rect = bar.getBoundingClientRect();
  const mode = e.clientX - rect.left < 6 ? "start" : rect.right - e.clientX < 6 ? "end" : "move";
  const moving = mode === "move" ? selection() : [s];
  const bars = moving.map(m => barsBox.querySelector(`.bar[data-key="${CSS.escape(key(m))}"]`));
  const rowsOf = layers(), pps = state().zoom.pps;
  const x0 = e.clientX, y0 = e.clientY;
  let next = null;
  bar.setPointerCapture(e.pointerId);
  bars.forEach(b => b.classList.add("dragging"));
  const move = m => {
    const dt = (m.clientX - x0) / pps;
    const snap = t => m.altKey ? free(t) : snapTime(t);
    if (mode === "move") {
      // The dragged bar's start snaps, or its end when that lands closer.
      let start = snap(s.start + dt), end = snap(s.end + dt);
      let shift = Math.abs(start - (s.start + dt)) <= Math.abs(end - (s.end + dt)) ? start - s.start : end - s.end;
      shift = Math.max(shift, -Math.min(...moving.map(x => x.start)));
      const rows = Math.round((m.clientY - y0) / ROW);
      next = moving.map(x => {
        const at = Math.max(0, rowsOf.indexOf(x.layer) + rows);
        return { s: x, start: +(x.start + shift).toFixed(6), end: +(x.end + shift).toFixed(6), layer: layerAfter(x.layer, rows),
                 rows: at - rowsOf.indexOf(x.layer) };
      });
    } else if (mode === "start") {
      // (A section lasts a frame at the least: the script's reader refuses less.)
      const latest = +(s.end - frameLength()).toFixed(6);
      next = [{ s, start: Math.max(0, Math.min(latest, snap(s.start + dt))), end: s.end, layer: s.layer, rows: 0 }];
    } else {
      next = [{ s, start: s.start, end: Math.max(+(s.start + frameLength()).toFixed(6), snap(s.end + dt)), layer: s.layer,
                rows: 0 }];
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
    if (!placeSections(next || [])) {
      bars.forEach((b, i) => {
        b.style.setProperty("--start", moving[i].start);
        b.style.setProperty("--length", moving[i].end - moving[i].start);
        b.style.transform = "";
      });
    }
  };
  bar.addEventListener("pointermove", move);
  bar.addEventListener("pointerup", drop, { once: true });
}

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
  const before = [...state().selection];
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

export function mount() {
  canvas.addEventListener("pointerdown", e => {
    if (e.target.closest("#ruler, #waveband")) return;
    settleZoom();
    const bar = e.target.closest(".bar");
    if (!bar) return rubberBand(e);
    e.preventDefault();
    drag(e, bar);
  });
}
