// What the engine's frames cost, asked once a second while it runs, with
// the sections measured nearest the play head.
import { api } from "../page.js";
import { state, update } from "../store.js";

export async function pollCosts() {
  const t = state().transport;
  if (t.linked && t.running) {
    try {
      const at = t.time === null || t.time === undefined ? "" : `?at=${encodeURIComponent(t.time)}`;
      update({ costs: await api("/api/costs" + at) });
    } catch (err) {
      // The next question tries again; the lane keeps what it had.
    }
  }
  setTimeout(pollCosts, 1000);
}
