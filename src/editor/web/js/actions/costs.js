// What the frames cost (the profile file in the data directory, and what
// the engine measured as it played), asked once a second, with the
// sections measured nearest the play head.
import { api } from "../page.js";
import { state, update } from "../store.js";

export async function pollCosts() {
  const t = state().transport;
  if (t.reachable) {
    try {
      const at = t.time === null || t.time === undefined ? "" : `?at=${encodeURIComponent(t.time)}`;
      update({ costs: await api("/api/costs" + at) });
    } catch (err) {
      // The next question tries again; the lane keeps what it had.
    }
  }
  setTimeout(pollCosts, 1000);
}
