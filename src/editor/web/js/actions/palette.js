// The palette: every type a new section can have, and adding one at the
// play head on the selected section's layer (or a new top layer).
import { $, api, barsBox } from "../page.js";
import { state, update, key, selection } from "../store.js";
import { layers } from "../geometry.js";
import { say } from "./status.js";
import { editOps, select } from "./production.js";

export const loadPalette = () => api("/api/templates").then(list => update({ templates: list })).catch(err => say(err.message, true));

export async function addSection() {
  const type = $("palette").value, script = $("target").value;
  if (!type || !script) return;
  const anchor = selection()[0], rows = layers();
  const layer = anchor ? anchor.layer : (rows.length ? rows[rows.length - 1] + 1 : 1);
  const start = Math.max(0, +(state().transport.time ?? 0).toFixed(3));
  const before = new Set(state().production.sections.map(s => s.id));
  if (await editOps([{ op: "template", script, type, start, layer }])) {
    const made = state().production.sections.find(s => s.id && !before.has(s.id));
    if (made) {
      select([key(made)], false);
      barsBox.querySelector(`.bar[data-key="${CSS.escape(key(made))}"]`)?.focus();
    }
  }
}
export const choosePalette = () => $("palette").focus();
