// The palette (every type, by family) and the script new sections go to.
import { $ } from "../page.js";
import { subscribe } from "../store.js";

const NAMES = { image: "Images", "3d": "3D", effect: "Effects", particles: "Particles", sound: "Sound",
                camera: "Camera and light", shader: "Shaders" };

export function mount() {
  subscribe((s, changed) => {
    if (changed.has("templates") && s.templates.length) {
      const groups = {};
      for (const t of s.templates) (groups[t.family] ||= []).push(t);
      const made = Object.entries(groups).map(([family, types]) => {
        const group = document.createElement("optgroup");
        group.label = NAMES[family] || family;
        for (const t of types) {
          const option = new Option(t.type + (t.needs ? " *" : ""), t.type);
          option.title = t.needs ? "Needs " + t.needs : t.text;
          group.appendChild(option);
        }
        return group;
      });
      $("palette").replaceChildren(...made);
      $("palette").value = "image2D";
    }
    if (changed.has("production")) {
      const target = $("target"), chosen = target.value, scripts = s.production.scripts;
      if ([...target.options].map(o => o.value).join("\n") !== scripts.join("\n")) {
        target.replaceChildren(...scripts.map(x => new Option(x, x)));
        if (scripts.includes(chosen)) target.value = chosen;
      }
    }
  });
}
