// The header and the tools: the status line, and every button that stands
// for an action (data-action): it runs that action's row, is enabled when
// the row can act, and its title names the row's keys.
import { $ } from "../page.js";
import { subscribe } from "../store.js";
import { action, enabled, run, keysLabel } from "../actions/table.js";
import { newProduction } from "../actions/production.js";

const keysText = a => a.keys.length ? ` (${keysLabel(a)})` : "";

export function mount() {
  const buttons = [...document.querySelectorAll("[data-action]")].map(el => {
    const a = action(el.dataset.action);
    el.title = a.name + keysText(a) + (el.dataset.hint ? "; " + el.dataset.hint : "");
    el.addEventListener("click", () => run(a));
    return [el, a];
  });
  $("new-production").onclick = newProduction;
  subscribe((s, changed) => {
    for (const [el, a] of buttons) {
      const off = !enabled(a, s);
      if (el.disabled !== off) el.disabled = off;
    }
    if (changed.has("status")) {
      const status = $("status");
      status.textContent = status.title = s.status.message;
      status.className = s.status.warn ? "warn" : "";
    }
    // A folder without a script: the page offers to start a production.
    if (changed.has("production")) $("start-production").hidden = s.production.version < 0 || s.production.scripts.length > 0;
  });
}
