// Transport: the play head, scrubbing and drawing the loop on the ruler,
// and the engine's state (or why it is not there, with a way to start it
// again).
import { $, ruler, playhead } from "../page.js";
import { subscribe } from "../store.js";
import { xOf, timeAt } from "../geometry.js";
import { snapTime, snapHead, free } from "../timing.js";
import { scrubTo, loopDrawn, setLoop } from "../actions/transport.js";

const stateNames = { 2: "playing", 4: "paused" };

function placePlayhead(s) {
  const t = s.transport.time;
  playhead.hidden = t === null;
  if (t !== null) playhead.style.left = xOf(t) + "px";
}
function placeLoop(s) {
  const box = $("loop");
  box.hidden = !s.loop;
  if (s.loop) {
    box.style.left = xOf(s.loop[0]) + "px";
    box.style.width = xOf(s.loop[1]) - xOf(s.loop[0]) + "px";
  }
}
function showEngine(s) {
  const e = s.transport, label = $("engine");
  if (!e.reachable) {
    label.className = "down";
    label.textContent = "the editor does not answer";
    return;
  }
  if (!e.linked) {
    label.textContent = "";
  } else if (e.running) {
    label.className = "";
    label.textContent = `engine ${stateNames[e.state] || "state " + e.state} at ${e.reported.toFixed(2)} s, ` +
                        `${e.fps.toFixed(0)} fps`;
  } else {
    label.className = "down";
    label.textContent = e.message;
  }
  $("restart").hidden = !e.linked || e.running || !e.started || e.message === "the engine is starting";
  $("preview-box").parentElement.querySelector("h2").hidden = !e.linked;
}

export function mount() {
  subscribe((s, changed) => {
    const placed = changed.has("zoom") || changed.has("production");
    if (placed || changed.has("transport")) placePlayhead(s);
    if (placed || changed.has("loop")) placeLoop(s);
    if (changed.has("transport")) showEngine(s);
  });
  ruler.addEventListener("pointerdown", e => {
    ruler.setPointerCapture(e.pointerId);
    if (e.shiftKey) {
      // Shift+drag draws the loop.
      const from = e.altKey ? free(timeAt(e.clientX)) : snapTime(timeAt(e.clientX));
      let span = [from, from];
      loopDrawn(span);
      const move = m => {
        const to = m.altKey ? free(timeAt(m.clientX)) : snapTime(timeAt(m.clientX));
        span = [Math.min(from, to), Math.max(from, to)];
        loopDrawn(span);
      };
      ruler.addEventListener("pointermove", move);
      ruler.addEventListener("pointerup", () => { ruler.removeEventListener("pointermove", move); setLoop(span); }, { once: true });
      return;
    }
    // The play head snaps to the grid (Alt: free).
    const at = m => (m.altKey ? timeAt(m.clientX) : snapHead(timeAt(m.clientX)));
    scrubTo(at(e));
    const move = m => scrubTo(at(m));
    ruler.addEventListener("pointermove", move);
    ruler.addEventListener("pointerup", () => ruler.removeEventListener("pointermove", move), { once: true });
  });
}
