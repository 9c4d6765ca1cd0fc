// The shader sources of a selected glslshaderbind: each in an editor with
// line numbers, saved with Ctrl+S as a step of the history. The engine
// compiles a saved source at once; what the driver says of it is shown at
// its lines, and the engine keeps drawing with the last program that
// compiled.
import { $, api, say } from "./page.js";
import { show } from "./production.js";

const panel = $("shaders"), box = $("shader-sources");
let shown = null;           // {script, index}
const editors = new Map();  // file -> {file, area, gutter, errors, saved, lines}

// The driver's complaints about `file` in an engine message: every
// "0:LINE(COL): ..." line of its log (Mesa's form), or the message itself
// when it names the file but no line (a link error).
export function complaints(message, file) {
  const out = [];
  const at = message.indexOf(`'${file}'`);
  if (at < 0) return out;
  // The log of one shader runs to the next shader the message names.
  let log = message.slice(at + file.length + 2);
  const next = log.search(/(Vertex|Fragment) Shader '/);
  if (next >= 0) log = log.slice(0, next);
  // Each "0:LINE(COL): ..." up to the next (a log may come on one line).
  log = log.replace(/; the last good version stays\s*$/, "");
  const one = /(\d+):(\d+)\((\d+)\):\s*([\s\S]*?)(?=\s*\d+:\d+\(\d+\):|$)/g;
  for (const m of log.matchAll(one)) out.push({ line: +m[2], column: +m[3], text: m[4].trim() });
  if (!out.length) out.push({ line: 0, column: 0, text: message.replace(/^saved; /, "").trim() });
  return out;
}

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
}

function goTo(ed, line, column) {
  const lines = ed.area.value.split("\n");
  let at = 0;
  for (let i = 0; i < line - 1 && i < lines.length; i++) at += lines[i].length + 1;
  at += Math.max(0, Math.min((column || 1) - 1, (lines[line - 1] || "").length));
  ed.area.focus();
  ed.area.setSelectionRange(at, at);
}

// A message from the engine (a save's answer, or a reload it did itself):
// each source it speaks of shows what it says, or that it compiled.
export function engineSaid(message) {
  for (const ed of editors.values()) {
    if (message.includes(`'${ed.file}'`)) {
      // The engine's own reload tells the first line of a log the save's
      // answer gave whole: a part of what is shown changes nothing.
      const said = complaints(message, ed.file);
      if (!said.every(c => ed.problems.some(p => p.line === c.line && p.text === c.text))) showProblems(ed, said);
    } else if (message.includes(`reloaded ${ed.file}`)) {
      showProblems(ed, []);
    }
  }
}

async function save(ed) {
  if (ed.area.readOnly) {
    showProblems(ed, [{ line: 0, column: 0, text: `${ed.note.textContent} (nothing was written)` }]);
    return;
  }
  const text = ed.area.value;
  ed.state.textContent = "saving…";
  try {
    const p = await api("/api/edit", { ops: [{ op: "source", script: ed.file, text }] });
    ed.saved = text;
    ed.state.textContent = "";
    const note = p.note || "";
    showProblems(ed, note.includes(`'${ed.file}'`) ? complaints(note, ed.file) : []);
    show(p);
  } catch (err) {
    ed.state.textContent = "";
    showProblems(ed, [{ line: 0, column: 0, text: err.message + " (nothing was written)" }]);
    say(err.message, true);
  }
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
  // A text box holds "\n" alone; the server puts the file's own endings back.
  src = { ...src, text: src.text.replace(/\r\n?/g, "\n") };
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
  const others = src.sections.length > 1 ? `Saving it changes ${src.sections.length} sections: ${src.sections.join(", ")}.` : "";
  ed.note.textContent = [src.problem, others].filter(Boolean).join(" ");
  ed.note.classList.toggle("problem", !!src.problem);
  numberLines(ed);
}

export async function showSources(section) {
  if (!section || section.type.toLowerCase() !== "glslshaderbind") { close(); return; }
  const same = shown && shown.script === section.script && shown.index === section.index;
  let answer;
  try {
    answer = await api(`/api/sources?script=${encodeURIComponent(section.script)}&index=${section.index}`);
  } catch (err) {
    close();
    return;
  }
  if (!same) { editors.clear(); box.replaceChildren(); }
  shown = { script: section.script, index: section.index };
  const files = answer.sources.map(s => s.file);
  for (const [file, ed] of editors) if (!files.includes(file)) { ed.wrap.remove(); editors.delete(file); }
  for (const src of answer.sources) {
    if (!editors.has(src.file)) {
      const ed = makeEditor(src);
      editors.set(src.file, ed);
      box.appendChild(ed.wrap);
    }
    fill(editors.get(src.file), src);
  }
  panel.hidden = false;
}

function close() {
  shown = null;
  editors.clear();
  box.replaceChildren();
  panel.hidden = true;
}
