// Keys on the beat: a spline line's keys are spread evenly over its
// duration, so a duration of N−1 beats (or bars, or half bars) from a start
// on the grid puts every key on the grid. Shown first, then written as the
// script's number after the spline's file (and the start, when it is not
// on the grid yet): one edit.
import { state, update } from "../store.js";
import { tempoOf, segments, barBeat } from "../grid.js";
import { say } from "./status.js";
import { queueOps } from "./production.js";

const UNITS = { beats: "beats", half: "half bars", bars: "bars" };
const setFit = fit => update({ tempoView: { ...state().tempoView, fit } });

// Where the keys of spline `spline` of the shown curves would sit.
export function plan(spline, unit, s = state()) {
  const c = s.curves, tempo = tempoOf(s);
  const section = c && s.production.sections.find(x => x.script === c.script && x.index === c.index);
  const base = { spline, unit, times: [], problem: "", summary: "" };
  if (!section) return { ...base, problem: "select one section with splines" };
  if (!tempo) return { ...base, problem: "there is no tempo yet: set a BPM or suggest one from the music" };
  const sp = c.splines[spline];
  if (!sp) return { ...base, problem: "no such spline" };
  if (sp.read_only || sp.problem) return { ...base, problem: `${sp.file}: ${sp.problem || "cannot be written"}` };
  const n = sp.keys.length;
  if (n < 2) return { ...base, problem: `${sp.file} has one key: there is nothing to spread` };
  const segs = segments(tempo);
  let g = segs[0];
  for (const x of segs) if (x.time <= section.start + 1e-9) g = x;
  const unitBeats = unit === "bars" ? g.beats : unit === "half" ? g.beats / 2 : 1;
  const step = unitBeats * g.beat;
  const start = Math.max(0, +(g.time + Math.round((section.start - g.time) / step) * step).toFixed(6));
  const duration = +((n - 1) * step).toFixed(6);
  const end = start + duration;
  const times = Array.from({ length: n }, (_, i) => start + i * step);
  const plural = (k, what) => `${k} ${k === 1 ? what.replace(/s$/, "") : what}`;
  const span = `${plural(n - 1, UNITS[unit])} (${+duration.toFixed(3)} s)`;
  const crossing = segs.find(x => x.time > start + 1e-6 && x.time < end - 1e-6);
  if (crossing)
    return { ...base, times, problem: `from bar ${barBeat(start, tempo)} the ${n} keys need ${span}, across the change ` +
                                      `of tempo at bar ${crossing.bar}: evenly spread keys cannot all land on the grid there` };
  if (end > section.end + 1e-6)
    return { ...base, times, problem: `the ${n} keys need ${span} from bar ${barBeat(start, tempo)}, but the section ends at ` +
                                      `${+section.end.toFixed(3)} s (bar ${barBeat(section.end, tempo)}): lengthen it, or ` +
                                      `choose a shorter step` };
  const moved = Math.abs(start - section.start) > 1e-6 ? `; its start moves to ${+start.toFixed(4)} s` : "";
  return { ...base, times, start, duration, section,
           summary: `${n} keys on ${UNITS[unit]}: bar ${barBeat(start, tempo)} to ${barBeat(end, tempo)}, ` +
                    `${+step.toFixed(4)} s apart (duration ${+duration.toFixed(4)} s${moved})` };
}

export function openFit(spline = 0, unit = state().tempoView.fit?.unit || "beats") {
  const fit = plan(spline, unit);
  setFit(fit);
  say(fit.problem ? "fit keys to the grid: " + fit.problem : "fit keys to the grid: " + fit.summary + ": Write or Cancel",
      !!fit.problem);
}
export const closeFit = () => setFit(null);
// The plan again after the production or the curves changed.
export function refreshFit() {
  const fit = state().tempoView.fit;
  if (fit) setFit(plan(fit.spline, fit.unit));
}

export function writeFit() {
  const fit = state().tempoView.fit;
  if (!fit || fit.problem) { if (fit) say(fit.problem, true); return; }
  const { section, start, duration, spline } = fit;
  setFit(null);
  return queueOps(() => {
    const ops = [{ op: "duration", script: section.script, index: section.index, spline, seconds: duration }];
    if (Math.abs(start - section.start) > 1e-6)
      ops.push({ op: "set", script: section.script, index: section.index, set: { start } });
    return ops;
  });
}
