// Key presses: each finds its row in the actions table by where it is
// pressed (the section's text, a form field, the palette, the page) and
// runs it when the row can act; a key that names no row, or whose row
// cannot act now, keeps its usual meaning. (Shader sources take their own
// keys; key points of the curves go to the curve rows first.)
import { $ } from "../page.js";
import { rowFor, keyName, enabled, run } from "../actions/table.js";

export function mount() {
  document.addEventListener("keydown", e => {
    const t = e.target;
    if (t.classList && t.classList.contains("source-text")) return;
    const name = keyName(e);
    let scopes;
    if (t === $("text")) scopes = ["text"];
    else if (t === $("palette")) scopes = ["palette", "forms"];
    else if (t.tagName === "SELECT" || t.tagName === "INPUT") scopes = ["forms"];
    else scopes = ["forms", "page"];
    const row = rowFor(name, scopes);
    if (!row || !enabled(row)) return;
    e.preventDefault();
    run(row);
  });
}
