// The command list (Ctrl+K): every action of the table, found by typing
// words of its name, with its keys; Enter (or a click) runs the chosen one.
import { $ } from "../page.js";
import { subscribe, state } from "../store.js";
import { showCommands } from "../actions/view.js";
import { say } from "../actions/status.js";
import { actions, enabled, run, keysLabel } from "../actions/table.js";

const dialog = $("commands"), find = $("commands-find"), list = $("commands-list");
// Rows that act on a focused key point only, and the list itself, are not
// listed.
const listed = actions.filter(a => !a.needsTarget && a.id !== "commands" && a.id !== "keys");
let shown = [], chosen = 0;

function fill() {
  const words = find.value.toLowerCase().split(/\s+/).filter(Boolean);
  shown = listed.filter(a => {
    const text = (a.name + " " + keysLabel(a)).toLowerCase();
    return words.every(w => text.includes(w));
  });
  chosen = Math.max(0, Math.min(chosen, shown.length - 1));
  const s = state();
  list.replaceChildren(...shown.map((a, i) => {
    const item = document.createElement("li");
    item.id = "command-" + a.id;
    item.setAttribute("role", "option");
    item.setAttribute("aria-selected", i === chosen ? "true" : "false");
    if (!enabled(a, s)) item.setAttribute("aria-disabled", "true");
    const name = document.createElement("span");
    name.textContent = a.name;
    item.appendChild(name);
    if (a.keys.length) {
      const keys = document.createElement("kbd");
      keys.textContent = keysLabel(a);
      item.appendChild(keys);
    }
    item.addEventListener("click", () => perform(a));
    return item;
  }));
  if (shown.length) find.setAttribute("aria-activedescendant", "command-" + shown[chosen].id);
  else find.removeAttribute("aria-activedescendant");
  list.children[chosen]?.scrollIntoView({ block: "nearest" });
}

// The list closes first, so what the action focuses keeps the focus.
function perform(a) {
  showCommands(false);
  if (!run(a)) say(`"${a.name}" cannot act now`, true);
}

export function mount() {
  subscribe((s, changed) => {
    if (!changed.has("commandsOpen")) return;
    if (s.commandsOpen && !dialog.open) {
      find.value = "";
      chosen = 0;
      fill();
      dialog.showModal();
      find.focus();
    } else if (!s.commandsOpen && dialog.open) {
      dialog.close();
    }
  });
  // Escape closes the dialog itself: the store hears of it at once. A
  // "close" event comes later, after keys pressed meanwhile, and may find
  // the list open again: it counts only while the dialog is closed.
  dialog.addEventListener("cancel", () => showCommands(false));
  dialog.addEventListener("close", () => { if (!dialog.open) showCommands(false); });
  find.addEventListener("input", () => { chosen = 0; fill(); });
  find.addEventListener("keydown", e => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      chosen = (chosen + (e.key === "ArrowDown" ? 1 : -1) + shown.length) % Math.max(1, shown.length);
      fill();
    } else if (e.key === "Enter") {
      if (shown[chosen]) perform(shown[chosen]);
    } else {
      return;
    }
    e.preventDefault();
    e.stopPropagation();
  });
}
