// The palette: every type, by family; a new section goes to the play
// head on the selected section's layer (or a new top layer).
import { $, api, say, barsBox } from "./page.js";
import { sections, select, selection, key, editOps } from "./production.js";
import { layers } from "./timeline.js";
import { engineTime } from "./transport.js";

export function loadPalette() {
  return api("/api/templates").then(list => {
    const groups = {};
    for (const t of list) (groups[t.family] ||= []).push(t);
    const names = { image: "Images", "3d": "3D", effect: "Effects", particles: "Particles", sound: "Sound",
                    camera: "Camera and light", shader: "Shaders" };
    for (const [family, types] of Object.entries(groups)) {
      const group = document.createElement("optgroup");
      group.label = names[family] || family;
      for (const t of types) {
        const option = new Option(t.type + (t.needs ? " *" : ""), t.type);
        option.title = t.needs ? "Needs " + t.needs : t.text;
        group.appendChild(option);
      }
      $("palette").appendChild(group);
    }
    $("palette").value = "image2D";
  }).catch(err => say(err.message, true));
}

export async function addSection() {
  const type = $("palette").value, script = $("target").value;
  if (!type || !script) return;
  const anchor = selection()[0];
  const layer = anchor ? anchor.layer : (layers.length ? layers[layers.length - 1] + 1 : 1);
  const start = Math.max(0, +(engineTime ?? 0).toFixed(3));
  const before = new Set(sections.map(s => s.id));
  if (await editOps([{ op: "template", script, type, start, layer }])) {
    const made = sections.find(s => s.id && !before.has(s.id));
    if (made) {
      select([key(made)], false);
      barsBox.querySelector(`.bar[data-key="${CSS.escape(key(made))}"]`)?.focus();
    }
  }
}
