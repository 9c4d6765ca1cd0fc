// The shader sources of a selected shader binding, saved as steps of the
// history, and what the driver says of each (at its lines). The engine
// compiles a saved source at once and keeps drawing with the last program
// that compiled.
import { api } from "../page.js";
import { state, update } from "../store.js";
import { say } from "./status.js";
import { received } from "./production.js";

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

// What a source's box says above it: why it cannot be saved, or which
// other sections a save changes.
export function sourceNote(src) {
  const others = src.sections.length > 1 ? `Saving it changes ${src.sections.length} sections: ${src.sections.join(", ")}.` : "";
  return [src.problem, others].filter(Boolean).join(" ");
}

const setProblems = (file, problems) => update({ sourceProblems: { ...state().sourceProblems, [file]: problems } });

export async function loadSources(section) {
  const was = state().sources;
  if (!section || section.type.toLowerCase() !== "glslshaderbind") {
    if (was) update({ sources: null, sourceProblems: {} });
    return;
  }
  let answer;
  try {
    answer = await api(`/api/sources?script=${encodeURIComponent(section.script)}&index=${section.index}`);
  } catch (err) {
    update({ sources: null, sourceProblems: {} });
    return;
  }
  const now = state().sources;
  const same = now && now.script === section.script && now.index === section.index;
  // A text box holds "\n" alone; the server puts the file's own endings back.
  const sources = answer.sources.map(src => ({ ...src, text: src.text.replace(/\r\n?/g, "\n") }));
  update({ sources: { script: section.script, index: section.index, sources },
           sourceProblems: same ? state().sourceProblems : {} });
}

// A message from the engine (a save's answer, or a reload it did itself):
// each source it speaks of shows what it says, or that it compiled.
export function engineSaid(message) {
  const shown = state().sources;
  if (!shown) return;
  for (const src of shown.sources) {
    const had = state().sourceProblems[src.file] || [];
    if (message.includes(`'${src.file}'`)) {
      // The engine's own reload tells the first line of a log the save's
      // answer gave whole: a part of what is shown changes nothing.
      const said = complaints(message, src.file);
      if (!said.every(c => had.some(p => p.line === c.line && p.text === c.text))) setProblems(src.file, said);
    } else if (message.includes(`reloaded ${src.file}`)) {
      setProblems(src.file, []);
    }
  }
}

// A source saved; true when it was written.
export async function saveSource(file, text) {
  const src = state().sources && state().sources.sources.find(x => x.file === file);
  if (src && src.read_only) {
    setProblems(file, [{ line: 0, column: 0, text: `${sourceNote(src)} (nothing was written)` }]);
    return false;
  }
  try {
    const p = await api("/api/edit", { ops: [{ op: "source", script: file, text }] });
    const note = p.note || "";
    setProblems(file, note.includes(`'${file}'`) ? complaints(note, file) : []);
    received(p);
    return true;
  } catch (err) {
    setProblems(file, [{ line: 0, column: 0, text: err.message + " (nothing was written)" }]);
    say(err.message, true);
    return false;
  }
}
