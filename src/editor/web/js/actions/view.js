// The view's scale and scroll, and whether the live picture is wanted.
import { timeline, canvas } from "../page.js";
import { state, update } from "../store.js";
import { NAMES, length } from "../geometry.js";

// The wheel: the point under the pointer stays put. The drawing is only
// stretched while the wheel turns; it is laid out at the new scale once it
// rests (or before anything needs the bars' exact places).
let settle = null;
export function zoomBy(factor, clientX) {
  const { pps, stretch } = state().zoom;
  const view = timeline.getBoundingClientRect();
  const x = (clientX ?? view.left + timeline.clientWidth / 2) - canvas.getBoundingClientRect().left;
  const next = Math.min(4000, Math.max(0.5, pps * factor));
  const f = next / pps;
  if (f === 1) return;
  const from = stretch || { k: 1, tx: 0, base: pps };
  update({ zoom: { pps: next, stretch: { k: from.k * f, tx: x + f * (from.tx - x), base: from.base } } });
  clearTimeout(settle);
  settle = setTimeout(settleZoom, 150);
}
// The stretched picture becomes the real one, with the scroll that keeps
// every time where it was seen.
export function settleZoom() {
  clearTimeout(settle);
  settle = null;
  const { pps, stretch } = state().zoom;
  if (!stretch) return;
  const scroll = timeline.scrollLeft + NAMES * (1 - stretch.k) - stretch.tx;
  update({ zoom: { pps, stretch: null }, scroll });
}
export function fit() {
  clearTimeout(settle);
  update({ zoom: { pps: Math.max(0.5, (timeline.clientWidth - NAMES - 40) / length()), stretch: null } });
}
export const zoomIn = () => zoomBy(1.25);
export const zoomOut = () => zoomBy(0.8);

export function scrolled(x) {
  if (x !== state().scroll) update({ scroll: x });
}

export const togglePreview = () => update({ preview: !state().preview });

// The command list and the list of keys, open or closed.
export const showCommands = open => { if (state().commandsOpen !== open) update({ commandsOpen: open }); };
export const showKeys = open => { if (state().keysOpen !== open) update({ keysOpen: open }); };
