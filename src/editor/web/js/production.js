// The production as the page knows it (its scripts and sections, the
// selection), the requests that read and change it, and the status line.
import { $, api, say, barsBox } from "./page.js";
import { draw } from "./timeline.js";
import { inspect } from "./inspector.js";
import { loadSound } from "./music.js";
import { showCurves } from "./curves.js";
import { showSources, engineSaid } from "./shaders.js";

export let sections = [], scripts = [], version = -1;
export let selected = new Set();      // "script#index" keys
export const key = s => s.script + "#" + s.index;

function summary() {
  return `${sections.length} section${sections.length === 1 ? "" : "s"} in ` +
         `${scripts.length} script${scripts.length === 1 ? "" : "s"}`;
}

// A new reading of the production: the selection follows the sections by
// id where they have one, the inspector is told when its section changed.
export function show(p) {
  // Each reading is drawn once: an edit's answer and the event that tells
  // of it carry the same version.
  if (p.version === version && !p.note) return;
  const keepIds = new Set(sections.filter(s => selected.has(key(s)) && s.id).map(s => s.id));
  sections = p.sections;
  scripts = p.scripts;
  version = p.version;
  selected = new Set([...selected].filter(k => sections.some(s => key(s) === k && !s.id)));
  for (const s of sections) if (s.id && keepIds.has(s.id)) selected.add(key(s));
  $("undo").disabled = !p.undo;
  $("redo").disabled = !p.redo;
  const target = $("target"), chosen = target.value;
  target.replaceChildren(...scripts.map(s => new Option(s, s)));
  if (scripts.includes(chosen)) target.value = chosen;
  say(p.note ? p.note : summary(), !!p.note && !p.note.startsWith("a new production"));
  // A folder without a script: the page offers to start a production.
  $("start-production").hidden = scripts.length > 0;
  draw();
  inspect(selected.size === 1 ? selection()[0] : null);
  showCurves(selected.size === 1 ? selection()[0] : null);
  showSources(selected.size === 1 ? selection()[0] : null);
  if (p.note) engineSaid(p.note);
  loadSound();
}

export async function edit(path, body) {
  try {
    show(await api(path, body));
    return true;
  } catch (err) {
    say(err.message, true);
    draw();
    return false;
  }
}
export const editOps = ops => edit("/api/edit", { ops });
// Edits run one after the other, each worked out from the production as the
// one before left it (keys pressed quickly never act on an old reading).
let editQueue = Promise.resolve();
export const queued = work => (editQueue = editQueue.then(work, work));
export const queueOps = makeOps => queued(() => { const ops = makeOps(); return ops.length ? editOps(ops) : null; });

// ---- Selection.
export function select(keys, additive) {
  if (!additive) selected = new Set();
  for (const k of keys) selected.add(k);
  for (const bar of barsBox.querySelectorAll(".bar")) {
    const on = selected.has(bar.dataset.key);
    bar.classList.toggle("selected", on);
    bar.setAttribute("aria-pressed", on ? "true" : "false");
  }
  inspect(selected.size === 1 ? sections.find(s => selected.has(key(s))) : null);
  showCurves(selected.size === 1 ? sections.find(s => selected.has(key(s))) : null);
  showSources(selected.size === 1 ? sections.find(s => selected.has(key(s))) : null);
}
export const selection = () => sections.filter(s => selected.has(key(s)));

// The first production of an empty folder.
$("new-production").onclick = async () => {
  $("new-production").disabled = true;
  try {
    show(await api("/api/new", {}));
  } catch (err) {
    say(err.message, true);
  } finally {
    $("new-production").disabled = false;
  }
};
