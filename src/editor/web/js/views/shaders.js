// The shader sources of a selected shader binding: each in an editor with
// line numbers, saved with Ctrl+S as a step of the history, with what the
// driver says of it at its lines. A text being typed is this view's own
// until it is saved.
import { $ } from "../page.js";
import { subscribe } from "../store.js";
import { saveSource, sourceNote } from "../actions/sources.js";

const panel = $("shaders"), box = $("shader-sources");
let shown = null;           // {script, index}
const editors = new Map();  // file -> {file, area, gutter, errors, saved, lines, problems}

function numberLines(ed) {
  const count = ed.area.value.split("\n").length;
  if (count === ed.lines) return;
  ed.lines = count;
  const spans = [];
  for (let i = 1; i <= count; i++) {
    const s = document.createElement("span");
    s.textContent = i;
    s.dataset.line = i;
    spans.push(s, "\n");
  }
  ed.gutter.replaceChildren(...spans);
  markLines(ed);
}

function markLines(ed) {
  const bad = new Set(ed.problems.map(p => p.line));
  for (const s of ed.gutter.querySelectorAll("span"))
    s.classList.toggle("bad", bad.has(+s.dataset.line));
}

function showProblems(ed, problems) {
  if (ed.problems === problems) return;
  ed.problems = problems;
  markLines(ed);
  ed.errors.replaceChildren(...problems.map(p => {
    const li = document.createElement("li");
    if (p.line > 0) {
      const go = document.createElement("button");
      go.textContent = `line ${p.line}`;
      go.title = "Go to the line";
      go.onclick = () => goTo(ed, p.line, p.column);
      li.append(go, " ");
    }
    li.append(p.text);
    return li;
  }));
  // The first complaint in sight (the list may sit below the window's edge).
  if (problems.length) ed.errors.firstChild.scrollIntoView({ block: "nearest" });
}

function goTo(ed, line, column) {
  const lines = ed.area.value.split("\n");
  let at = 0;
  for (let i = 0; i < line - 1 && i < lines.length; i++) at += lines[i].length + 1;
  at += Math.max(0, Math.min((column || 1) - 1, (lines[line - 1] || "").length));
  ed.area.focus();
  ed.area.setSelectionRange(at, at);
}

async function save(ed) {
  const text = ed.area.value;
  if (!ed.area.readOnly) ed.state.textContent = "saving…";
  const written = await saveSource(ed.file, text);
  ed.state.textContent = "";
  if (written) ed.saved = text;
}

function makeEditor(src) {
  const wrap = document.createElement("div");
  wrap.className = "source";
  const head = document.createElement("div");
  head.className = "source-head";
  const name = document.createElement("h3");
  name.textContent = `${src.role}: ${src.file}`;
  const state = document.createElement("span");
  state.className = "source-state";
  const saveButton = document.createElement("button");
  saveButton.textContent = "Save";
  saveButton.title = "Save the source (Ctrl+S in it)";
  head.append(name, state, saveButton);
  const note = document.createElement("div");
  note.className = "source-note";
  const body = document.createElement("div");
  body.className = "source-body";
  const gutter = document.createElement("pre");
  gutter.className = "gutter";
  gutter.setAttribute("aria-hidden", "true");
  const area = document.createElement("textarea");
  area.className = "source-text";
  area.spellcheck = false;
  area.dataset.file = src.file;
  area.setAttribute("aria-label", `${src.role} shader ${src.file}`);
  body.append(gutter, area);
  const errors = document.createElement("ul");
  errors.className = "source-errors";
  errors.setAttribute("aria-label", `What the driver says of ${src.file}`);
  errors.setAttribute("aria-live", "polite");
  wrap.append(head, note, body, errors);
  const ed = { file: src.file, wrap, area, gutter, errors, state, note, saveButton, saved: null, lines: 0, problems: [] };
  area.addEventListener("input", () => { numberLines(ed); state.textContent = area.value === ed.saved ? "" : "not saved"; });
  area.addEventListener("scroll", () => { gutter.scrollTop = area.scrollTop; });
  area.addEventListener("keydown", e => {
    if ((e.ctrlKey || e.metaKey) && (e.key === "s" || e.key === "S")) { e.preventDefault(); save(ed); }
  });
  saveButton.onclick = () => save(ed);
  return ed;
}

function fill(ed, src) {
  const dirty = ed.saved !== null && ed.area.value !== ed.saved;
  if (!dirty) {
    ed.area.value = src.text;
    ed.state.textContent = "";
  } else if (src.text !== ed.saved) {
    ed.state.textContent = "changed on disk meanwhile; saving yours replaces it";
  }
  ed.saved = src.text;
  ed.area.readOnly = src.read_only;
  ed.saveButton.disabled = src.read_only;
  ed.note.textContent = sourceNote(src);
  ed.note.classList.toggle("problem", !!src.problem);
  numberLines(ed);
}

function close() {
  shown = null;
  editors.clear();
  box.replaceChildren();
  panel.hidden = true;
}

export function mount() {
  subscribe((s, changed) => {
    if (changed.has("sources")) {
      const now = s.sources;
      if (!now) { close(); return; }
      const same = shown && shown.script === now.script && shown.index === now.index;
      if (!same) { editors.clear(); box.replaceChildren(); }
      shown = { script: now.script, index: now.index };
      const files = now.sources.map(x => x.file);
      for (const [file, ed] of editors) if (!files.includes(file)) { ed.wrap.remove(); editors.delete(file); }
      for (const src of now.sources) {
        if (!editors.has(src.file)) {
          const ed = makeEditor(src);
          editors.set(src.file, ed);
          box.appendChild(ed.wrap);
        }
        fill(editors.get(src.file), src);
      }
      panel.hidden = false;
    }
    if (changed.has("sources") || changed.has("sourceProblems"))
      for (const ed of editors.values()) showProblems(ed, s.sourceProblems[ed.file] || []);
  });
}
