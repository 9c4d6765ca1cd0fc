// Transport: the play head, scrubbing on the ruler, the loop, and the
// engine's state four times a second.
import { $, api, say, ruler, playhead } from "./page.js";
import { selection } from "./production.js";
import { xOf, timeAt } from "./timeline.js";
import { snapTime } from "./music.js";
import { placeHead } from "./curves.js";
import { previewOn, pullPreview } from "./preview.js";

export let engineTime = null, engineState = 0, linked = false;
let scrubbing = false, wanted = null;
let loop = null;   // [start, end] seconds
export const loopRegion = () => loop;
export function placePlayhead() {
  playhead.hidden = engineTime === null;
  if (engineTime !== null) playhead.style.left = xOf(engineTime) + "px";
  placeHead(engineTime);
}
export function placeLoop() {
  const box = $("loop");
  box.hidden = !loop;
  if (loop) {
    box.style.left = xOf(loop[0]) + "px";
    box.style.width = xOf(loop[1]) - xOf(loop[0]) + "px";
  }
}
export const transport = body => api("/api/transport", body).catch(err => say(err.message, true));
export const playPause = () => transport({ op: engineState === 2 ? "pause" : "play" });
export async function setLoop(span) {
  loop = span && span[1] > span[0] ? span : null;
  placeLoop();
  if (loop) {
    await transport({ op: "endTime", value: loop[1] });
    await transport({ op: "startTime", value: loop[0] });
    await transport({ op: "currentTime", value: loop[0] });
  } else {
    await transport({ op: "startTime", value: 0 });
    await transport({ op: "endTime", value: -1 });
  }
}
export function loopSelection() {
  const chosen = selection();
  if (chosen.length) setLoop([Math.min(...chosen.map(s => s.start)), Math.max(...chosen.map(s => s.end))]);
}
async function scrubTo(t) {
  wanted = t;
  if (scrubbing) return;
  scrubbing = true;
  while (wanted !== null) {
    const value = wanted;
    wanted = null;
    engineTime = value;
    placePlayhead();
    try {
      await api("/api/transport", { op: "currentTime", value });
    } catch (err) {
      say(err.message, true);
    }
  }
  scrubbing = false;
}
ruler.addEventListener("pointerdown", e => {
  ruler.setPointerCapture(e.pointerId);
  if (e.shiftKey) {
    // Shift+drag draws the loop.
    const from = snapTime(timeAt(e.clientX));
    loop = [from, from];
    const move = m => { const to = snapTime(timeAt(m.clientX)); loop = [Math.min(from, to), Math.max(from, to)]; placeLoop(); };
    ruler.addEventListener("pointermove", move);
    ruler.addEventListener("pointerup", () => { ruler.removeEventListener("pointermove", move); setLoop(loop); }, { once: true });
    return;
  }
  scrubTo(timeAt(e.clientX));
  const move = m => scrubTo(timeAt(m.clientX));
  ruler.addEventListener("pointermove", move);
  ruler.addEventListener("pointerup", () => ruler.removeEventListener("pointermove", move), { once: true });
});

// The engine's state, four times a second: its time, play state and frame
// rate, or why it is not there (with a way to start it again).
const stateNames = { 2: "playing", 4: "paused" };
export async function pollEngine() {
  const label = $("engine"), restart = $("restart");
  try {
    const e = await api("/api/engine");
    linked = e.linked;
    if (!e.linked) {
      label.textContent = "";
    } else if (e.running) {
      engineState = e.state;
      if (!scrubbing) {
        engineTime = Number(e.time);
        placePlayhead();
      }
      label.className = "";
      label.textContent = `engine ${stateNames[e.state] || "state " + e.state} at ${Number(e.time).toFixed(2)} s, ` +
                          `${Number(e.fps).toFixed(0)} fps`;
      pullPreview();
    } else {
      label.className = "down";
      label.textContent = e.message;
    }
    restart.hidden = !e.linked || e.running || !e.started || e.message === "the engine is starting";
    $("preview-box").parentElement.querySelector("h2").hidden = !e.linked;
    $("preview-box").hidden = !e.linked || !previewOn;
  } catch (err) {
    label.className = "down";
    label.textContent = "the editor does not answer";
  }
  setTimeout(pollEngine, 250);
}
export const restartEngine = () => api("/api/engine/restart", {}).catch(err => say(err.message, true));
$("restart").addEventListener("click", restartEngine);
