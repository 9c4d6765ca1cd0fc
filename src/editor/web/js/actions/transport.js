// Transport: play and pause, the play head (scrubbing), the loop, and the
// engine's state four times a second.
import { api } from "../page.js";
import { state, update, selection } from "../store.js";
import { say } from "./status.js";

export const transport = body => api("/api/transport", body).catch(err => say(err.message, true));
export const playPause = () => transport({ op: state().transport.state === 2 ? "pause" : "play" });
export const rewind = () => transport({ op: "restart" });

// The loop: drawn as it is dragged (`loopDrawn`), then given to the engine.
export const loopDrawn = span => update({ loop: span });
export async function setLoop(span) {
  const loop = span && span[1] > span[0] ? span : null;
  update({ loop });
  if (loop) {
    await transport({ op: "endTime", value: loop[1] });
    await transport({ op: "startTime", value: loop[0] });
    await transport({ op: "currentTime", value: loop[0] });
  } else {
    await transport({ op: "startTime", value: 0 });
    await transport({ op: "endTime", value: -1 });
  }
}
export const clearLoop = () => setLoop(null);
export function loopSelection() {
  const chosen = selection();
  if (chosen.length) setLoop([Math.min(...chosen.map(s => s.start)), Math.max(...chosen.map(s => s.end))]);
}

// The play head follows the pointer at once; the engine is sent the latest
// time each time it answers the one before.
let scrubbing = false, wanted = null;
export async function scrubTo(t) {
  wanted = t;
  if (scrubbing) return;
  scrubbing = true;
  while (wanted !== null) {
    const value = wanted;
    wanted = null;
    update({ transport: { ...state().transport, time: value } });
    try {
      await api("/api/transport", { op: "currentTime", value });
    } catch (err) {
      say(err.message, true);
    }
  }
  scrubbing = false;
}

// The play head a step on or back (seconds), from where it is.
export const stepPlayhead = dt => scrubTo(Math.max(0, +((state().transport.time ?? 0) + dt).toFixed(6)));

// The engine's state, four times a second: its time, play state and frame
// rate, or why it is not there.
export async function pollEngine() {
  const was = state().transport;
  try {
    const e = await api("/api/engine");
    const now = { ...was, reachable: true, linked: !!e.linked, running: !!e.running, started: !!e.started,
                  message: e.message || "" };
    if (e.linked && e.running) {
      now.state = e.state;
      now.fps = Number(e.fps);
      now.reported = Number(e.time);
      if (!scrubbing) now.time = Number(e.time);
    }
    update({ transport: now });
  } catch (err) {
    update({ transport: { ...was, reachable: false } });
  }
  setTimeout(pollEngine, 250);
}
export const restartEngine = () => api("/api/engine/restart", {}).catch(err => say(err.message, true));
