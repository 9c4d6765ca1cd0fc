// The inspector: the section's text, applied as a whole. The engine
// checks it first; a refusal leaves everything as it was and shows the
// engine's message at its line.
import { $, api } from "./page.js";
import { sections, selected, key, select, show } from "./production.js";

let inspectedKey = null, inspectedText = null;
let inspectedId = null;
function inspectedSection() {
  return inspectedKey ? sections.find(s => key(s) === inspectedKey) : null;
}
export function inspect(s) {
  const text = $("text");
  const dirty = inspectedText !== null && text.value !== inspectedText;
  if (!s) {
    inspectedKey = inspectedId = inspectedText = null;
    text.value = "";
    text.disabled = $("apply").disabled = $("revert").disabled = true;
    $("where").textContent = selected.size > 1 ? `${selected.size} sections selected` : "Select a section to see its text.";
    $("problem").textContent = "";
    return;
  }
  const same = inspectedKey === key(s) || (s.id && s.id === inspectedId);
  if (same && dirty) {
    // (Our own apply may be told of by its event before its answer comes.)
    if (s.text !== inspectedText && !applying) {
      $("problem").className = "stale";
      $("problem").textContent = "This section was changed elsewhere meanwhile; applying your text replaces that change " +
                                 "(the later save wins). Revert shows it.";
    }
    inspectedKey = key(s);
    inspectedText = s.text;
    return;
  }
  if (!same) $("problem").textContent = "";
  inspectedKey = key(s);
  inspectedId = s.id;
  inspectedText = s.text;
  text.value = s.text;
  text.disabled = $("apply").disabled = $("revert").disabled = false;
  $("where").textContent = `${s.script}, line ${s.line}`;
}
export function revertText() {
  const s = inspectedSection();
  $("problem").textContent = "";
  if (s) { inspectedText = null; inspect(s); }
}
$("revert").onclick = revertText;
$("apply").onclick = () => applyText();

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
let applying = false;
export async function applyText() {
  const s = inspectedSection();
  const text = $("text");
  if (!s || text.disabled) return;
  $("problem").className = "";
  $("problem").textContent = "";
  try {
    applying = true;
    const p = await api("/api/edit", { ops: [{ op: "text", script: s.script, index: s.index, text: text.value }] })
      .finally(() => { applying = false; });
    // The text is the section's now: shown afresh, nothing pending.
    const id = (text.value.match(/^\s*id\s+(\S+)/m) || [])[1];
    inspectedKey = inspectedText = null;
    show(p);
    const now = sections.find(x => x.script === s.script && x.index === s.index) || sections.find(x => x.id === id);
    if (now) select([key(now)], false);
    $("problem").className = "";
    $("problem").textContent = "";
  } catch (err) {
    const line = problemLine(err.message, text.value);
    $("problem").textContent = `Line ${line}: ${err.message}\nNothing was changed: not the file, not the engine.`;
    const lines = text.value.split("\n");
    const from = lines.slice(0, line - 1).join("\n").length + (line > 1 ? 1 : 0);
    text.focus();
    text.setSelectionRange(from, from + (lines[line - 1] || "").length);
  }
}
