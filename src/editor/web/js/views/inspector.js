// The inspector: the selected section's text as the store's draft has it,
// where it is, and what the engine said of it.
import { $ } from "../page.js";
import { subscribe, key, single } from "../store.js";
import { playing } from "../geometry.js";
import { select } from "../actions/production.js";
import { typeDraft } from "../actions/inspector.js";
import { barBeat } from "../grid.js";

const STALE = "This section was changed elsewhere meanwhile; applying your text replaces that change " +
              "(the later save wins). Revert shows it.";

// With nothing selected: what plays at the play head, each a button that
// selects it.
let playingShown = null;
function showPlaying(s) {
  const t = s.transport.time;
  const now = s.selection.size || t === null ? [] :
    playing(s).filter(x => x.enabled && x.start <= t && t < x.end).sort((a, b) => a.layer - b.layer || a.start - b.start);
  const what = now.map(key).join() + "@" + (now.length ? "" : s.selection.size ? "selected" : t === null ? "" : "none");
  if (what === playingShown) return;
  playingShown = what;
  const box = $("playing");
  if (s.selection.size || t === null) { box.replaceChildren(); return; }
  if (!now.length) { box.textContent = "Nothing plays at the play head."; return; }
  const head = document.createElement("div");
  head.textContent = "Playing at the play head:";
  const list = document.createElement("ul");
  for (const x of now) {
    const item = document.createElement("li");
    const go = document.createElement("button");
    go.textContent = `${x.type} ${x.id || "(no id)"} · layer ${x.layer}`;
    go.onclick = () => select([key(x)], false);
    item.appendChild(go);
    list.appendChild(item);
  }
  box.replaceChildren(head, list);
}

// A word at a section that will not do what it seems to.
function showNote(s) {
  const x = single(s);
  $("section-note").textContent = x && x.type.toLowerCase() === "sound" && !s.production.settings.sound ?
    `Not heard: the production says "sound 0" (here and in renders). Set "sound 1" in its script to hear it.` : "";
}

// Where the section is: its script and line, and with a tempo its start and
// end as bar.beat.
function showWhere(s) {
  const x = single(s), tempo = s.production.tempo;
  $("where").textContent = s.draft.where + (x && tempo ? ` · bar ${barBeat(x.start, tempo)} to ${barBeat(x.end, tempo)}` : "");
}

let marked = null;
export function mount() {
  const text = $("text");
  subscribe((s, changed) => {
    if (changed.has("transport") || changed.has("selection") || changed.has("production")) showPlaying(s);
    if (changed.has("selection") || changed.has("production")) showNote(s);
    if (s.draft && (changed.has("draft") || changed.has("selection") || changed.has("production"))) showWhere(s);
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
    showWhere(s);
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
