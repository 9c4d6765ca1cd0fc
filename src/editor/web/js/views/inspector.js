// The inspector: the selected section's text as the store's draft has it,
// where it is, and what the engine said of it.
import { $ } from "../page.js";
import { subscribe } from "../store.js";
import { typeDraft } from "../actions/inspector.js";

const STALE = "This section was changed elsewhere meanwhile; applying your text replaces that change " +
              "(the later save wins). Revert shows it.";

let marked = null;
export function mount() {
  const text = $("text");
  subscribe((s, changed) => {
    if (!changed.has("draft") && !changed.has("selection")) return;
    const d = s.draft;
    if (!d) {
      text.value = "";
      text.disabled = true;
      $("where").textContent = s.selection.size > 1 ? `${s.selection.size} sections selected` : "Select a section to see its text.";
      $("problem").className = "";
      $("problem").textContent = "";
      return;
    }
    if (text.value !== d.text) text.value = d.text;
    text.disabled = false;
    $("where").textContent = d.where;
    $("problem").className = d.stale ? "stale" : "";
    $("problem").textContent = d.stale ? STALE : d.problem;
    // A refusal points at its line.
    if (d.mark && d.mark !== marked) {
      marked = d.mark;
      text.focus();
      text.setSelectionRange(d.mark.from, d.mark.to);
    }
  });
  text.addEventListener("input", () => typeDraft(text.value));
}
