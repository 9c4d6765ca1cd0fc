// The inspector's text: a draft of the selected section's text, applied as
// a whole. The engine checks it first; a refusal leaves everything as it
// was and points at the line the message is about.
import { $, api } from "../page.js";
import { state, update, key, single } from "../store.js";
import { received, select } from "./production.js";

let applying = false;
const fresh = (s, problem = "") =>
  ({ key: key(s), id: s.id, base: s.text, text: s.text, where: `${s.script}, line ${s.line}`, problem, stale: false,
     mark: null });

// The draft after a new reading or selection: a text being typed stays
// (told when the section changed elsewhere meanwhile), else it is the
// section's text.
export function followDraft() {
  const s = single(), d = state().draft;
  if (!s) { if (d) update({ draft: null }); return; }
  const same = d && (d.key === key(s) || (s.id && s.id === d.id));
  if (same && d.text !== d.base) {
    // (Our own apply may be told of by its event before its answer comes.)
    const stale = d.stale || (s.text !== d.base && !applying);
    update({ draft: { ...d, key: key(s), base: s.text, where: `${s.script}, line ${s.line}`, stale } });
    return;
  }
  if (same && d.base === s.text && d.where === `${s.script}, line ${s.line}` && d.key === key(s)) return;
  update({ draft: fresh(s, same ? d.problem : "") });
}

export function typeDraft(text) {
  const d = state().draft;
  if (d && d.text !== text) update({ draft: { ...d, text } });
}

const draftSection = () => {
  const d = state().draft;
  return d ? state().production.sections.find(s => key(s) === d.key) : null;
};

export function revertText() {
  const s = draftSection();
  if (s) update({ draft: fresh(s) });
  else if (state().draft) update({ draft: { ...state().draft, problem: "", stale: false } });
}
export const editText = () => $("text").focus();

// The line a message is about: the one naming the file it names, or the
// kind of line it counts, or the header.
function problemLine(message, text) {
  const lines = text.split("\n");
  const said = message.match(/line (\d+)/);
  if (said) return +said[1];
  const quoted = [...message.matchAll(/'([^']+)'/g)].map(m => m[1]);
  for (const q of quoted) {
    const at = lines.findIndex(l => l.includes(q));
    if (at >= 0) return at + 1;
  }
  const kinds = [[/param|float/i, /^\s*(param|f[A-Z])/], [/string/i, /^\s*(string|s[A-Z])/], [/spline/i, /^\s*c[A-Z]/]];
  for (const [word, line] of kinds)
    if (word.test(message)) {
      const at = lines.findIndex(l => line.test(l));
      if (at >= 0) return at + 1;
    }
  return 1;
}

export async function applyText() {
  const s = draftSection(), d = state().draft;
  if (!s || !d) return;
  const text = d.text;
  update({ draft: { ...d, problem: "", stale: false, mark: null } });
  try {
    applying = true;
    const p = await api("/api/edit", { ops: [{ op: "text", script: s.script, index: s.index, text }] })
      .finally(() => { applying = false; });
    // The text is the section's now: shown afresh, nothing pending.
    const id = (text.match(/^\s*id\s+(\S+)/m) || [])[1];
    update({ draft: null });
    received(p);
    const sections = state().production.sections;
    const now = sections.find(x => x.script === s.script && x.index === s.index) || sections.find(x => x.id === id);
    if (now) select([key(now)], false);
  } catch (err) {
    const line = problemLine(err.message, text);
    const lines = text.split("\n");
    const from = lines.slice(0, line - 1).join("\n").length + (line > 1 ? 1 : 0);
    const now = state().draft;
    if (now)
      update({ draft: { ...now, problem: `Line ${line}: ${err.message}\nNothing was changed: not the file, not the engine.`,
                        stale: false, mark: { from, to: from + (lines[line - 1] || "").length } } });
  }
}
