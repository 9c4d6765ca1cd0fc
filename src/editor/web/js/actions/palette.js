// The palette: every type a new section can have, and adding one at the
// play head on the selected section's layer (or a new top layer).
import { $, api, barsBox } from "../page.js";
import { state, update, key, selection } from "../store.js";
import { layers } from "../geometry.js";
import { snapTime } from "../timing.js";
import { say } from "./status.js";
import { editOps, select } from "./production.js";

export const loadPalette = () => api("/api/templates").then(list => update({ templates: list })).catch(err => say(err.message, true));

// A new section starts where the play head is, snapped as a drag snaps,
// on the selected section's layer (or a new top layer) or, when that layer
// is taken at those times, the first layer above it that is free.
const TEMPLATE_SECONDS = 4;
export async function addSection() {
  const s = state();
  if (!s.production.scripts.length) {
    say("there is no production here yet: Start a production first", true);
    return;
  }
  const type = $("palette").value, script = $("target").value;
  if (!type || !script) return;
  const anchor = selection(s)[0], rows = layers(s);
  const start = Math.max(0, snapTime(s.transport.time ?? 0));
  const taken = l => s.production.sections.some(x => x.layer === l && x.type.toLowerCase() !== "loading" &&
                                                     x.start < start + TEMPLATE_SECONDS && start < x.end);
  let layer = anchor ? anchor.layer : (rows.length ? rows[rows.length - 1] + 1 : 1);
  while (taken(layer)) layer++;
  const before = new Set(s.production.sections.map(x => x.id));
  if (await editOps([{ op: "template", script, type, start, layer }])) {
    const made = state().production.sections.find(x => x.id && !before.has(x.id));
    if (made) {
      select([key(made)], false);
      barsBox.querySelector(`.bar[data-key="${CSS.escape(key(made))}"]`)?.focus();
      if (made.type.toLowerCase() === "sound" && !state().production.settings.sound)
        say(`${made.id} is not heard: the production says "sound 0" (set "sound 1" in its script to hear it, here and in renders)`, true);
    }
  }
}
export const choosePalette = () => $("palette").focus();
