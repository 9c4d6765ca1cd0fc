// Key presses: each finds its row in the actions table by where it is
// pressed (the section's text, a form field, the palette, the page) and
// runs it when the row can act; a key that names no row, or whose row
// cannot act now, keeps its usual meaning. (Shader sources take their own
// keys; key points of the curves go to the curve rows first.)
import { $ } from "../page.js";
import { subscribe } from "../store.js";
import { actions, rowFor, keyName, run, keysLabel } from "../actions/table.js";
import { showKeys } from "../actions/view.js";

export function mount() {
  mountKeyList();
  document.addEventListener("keydown", e => {
    const t = e.target;
    if (t.classList && t.classList.contains("source-text")) return;
    const name = keyName(e);
    // A button or link takes Enter and Space itself.
    if ((t.tagName === "BUTTON" || t.tagName === "A") && (name === "Enter" || name === "Space")) return;
    let scopes, ctx = null;
    if (t === $("text")) scopes = ["text"];
    else if (t.closest && t.closest("dialog")) scopes = ["forms"];   // (the timeline is behind it)
    else if (t.classList && t.classList.contains("bar")) { scopes = ["bar", "forms", "page"]; ctx = { key: t.dataset.key }; }
    else if (t === $("palette")) scopes = ["palette", "forms"];
    else if (t.tagName === "SELECT" || t.tagName === "INPUT") scopes = ["forms"];
    else scopes = ["forms", "page"];
    const row = rowFor(name, scopes, ctx);
    if (!row) return;
    e.preventDefault();
    run(row, ctx);
  });
}

// Every key, from the actions table, by where it acts (? or the Keys
// button).
const PLACES = [["page", "On the timeline"], ["forms", "Everywhere"], ["bar", "On a focused bar"],
                ["text", "In the section's text"], ["palette", "In the palette"], ["curve", "On a focused key of the curves"]];

function fillKeys() {
  const parts = [];
  for (const [scope, title] of PLACES) {
    const rows = actions.filter(a => (a.scope || "page") === scope && a.keys.length);
    if (!rows.length) continue;
    const head = document.createElement("h3");
    head.textContent = title;
    const list = document.createElement("dl");
    for (const a of rows) {
      const keys = document.createElement("dt");
      const kbd = document.createElement("kbd");
      kbd.textContent = keysLabel(a);
      keys.appendChild(kbd);
      const name = document.createElement("dd");
      name.textContent = a.name;
      list.append(keys, name);
    }
    const part = document.createElement("div");
    part.append(head, list);
    parts.push(part);
  }
  $("keys-list").replaceChildren(...parts);
}

export function mountKeyList() {
  const dialog = $("keys-dialog");
  fillKeys();
  subscribe((s, changed) => {
    if (!changed.has("keysOpen")) return;
    if (s.keysOpen && !dialog.open) dialog.showModal();
    else if (!s.keysOpen && dialog.open) dialog.close();
  });
  dialog.addEventListener("cancel", () => showKeys(false));
  dialog.addEventListener("close", () => { if (!dialog.open) showKeys(false); });
  $("keys-close").onclick = () => showKeys(false);
}
