// The tempo grid: bars and beats from the production's tempo (its BPM, the
// time bar 1 starts, beats a bar and the changes from a bar on), as times
// on the timeline and back, the lines a zoom shows and the times gestures
// snap to. Pure functions of the store's state.
import { state } from "./store.js";

// The tempo the grid follows: a suggestion being looked at, or the first
// beat being dragged, before the production's own.
export function tempoOf(s = state()) {
  const t = s.tempoView.suggestion ? s.tempoView.suggestion.tempo : s.production.tempo;
  if (!t) return null;
  return s.tempoView.firstBeat === null ? t : { ...t, first_beat: s.tempoView.firstBeat };
}

// Stretches of one tempo: each from its first bar on (the first one also
// reaches back before bar 1), with the time that bar starts.
let segmentsOf = null, segmentsCache = [];
export function segments(tempo = tempoOf()) {
  if (!tempo) return [];
  if (segmentsOf === tempo) return segmentsCache;
  const out = [{ bar: 1, time: tempo.first_beat, bpm: tempo.bpm, beats: tempo.beats_per_bar, beat: 60 / tempo.bpm }];
  for (const c of tempo.changes || []) {
    const last = out[out.length - 1];
    const beats = c.beats_per_bar || last.beats;
    out.push({ bar: c.bar, time: last.time + (c.bar - last.bar) * last.beats * last.beat, bpm: c.bpm, beats,
               beat: 60 / c.bpm });
  }
  segmentsOf = tempo;
  segmentsCache = out;
  return out;
}

// The stretch a time falls in.
function segmentAt(segs, t) {
  let i = 0;
  while (i + 1 < segs.length && segs[i + 1].time <= t + 1e-9) i++;
  return segs[i];
}

// A time as bar and beat (both from 1; the beat with its fraction).
export function position(t, tempo = tempoOf()) {
  const segs = segments(tempo);
  if (!segs.length) return null;
  const g = segmentAt(segs, t);
  const beats = (t - g.time) / g.beat;
  const bar = g.bar + Math.floor(beats / g.beats + 1e-9);
  return { bar, beat: beats - (bar - g.bar) * g.beats + 1 };
}

// "17.3" on a beat, "17.3+0.5" between beats (the fraction of a beat).
export function barBeat(t, tempo = tempoOf()) {
  const p = position(t, tempo);
  if (!p) return "";
  let whole = Math.floor(p.beat + 1e-6);
  let part = p.beat - whole;
  if (part < 0.005 || part > 0.995) { whole = Math.round(p.beat); part = 0; }
  return `${p.bar}.${whole}` + (part ? `+${+part.toFixed(2)}` : "");
}

// The finest step the zoom shows, in beats (a quarter, a half, a beat) or
// in bars (1, 2, 4, … bars): at least 10 pixels apart.
export function unitAt(pps, tempo = tempoOf()) {
  const segs = segments(tempo);
  if (!segs.length) return null;
  const beatPx = Math.min(...segs.map(g => g.beat)) * pps;
  for (const part of [0.25, 0.5, 1]) if (part * beatPx >= 10) return { beats: part, bars: 0 };
  const barPx = Math.min(...segs.map(g => g.beat * g.beats)) * pps;
  for (let bars = 1; ; bars *= 2) if (bars * barPx >= 10 || bars >= 4096) return { beats: 0, bars };
}

// The grid's lines between two times at a zoom: {t, kind: "bar" | "beat" |
// "part", bar, beat}. Bars, beats and parts of beats as the zoom allows.
export function lines(t0, t1, pps, tempo = tempoOf()) {
  const segs = segments(tempo), unit = unitAt(pps, tempo);
  const out = [];
  if (!unit) return out;
  segs.forEach((g, i) => {
    const from = i === 0 ? -Infinity : g.time, to = i + 1 < segs.length ? segs[i + 1].time : Infinity;
    const a = Math.max(t0, from), b = Math.min(t1, to);
    if (a > b) return;
    if (unit.bars) {
      const barLen = g.beat * g.beats;
      // Every `bars` bars counted from bar 1.
      let n = Math.ceil(((a - g.time) / barLen + (g.bar - 1)) / unit.bars) * unit.bars - (g.bar - 1);
      for (let t = g.time + n * barLen; t <= b + 1e-9; n += unit.bars, t = g.time + n * barLen)
        if (t < to - 1e-9) out.push({ t, kind: "bar", bar: g.bar + n, beat: 1 });
      return;
    }
    let n = Math.ceil((a - g.time) / g.beat / unit.beats - 1e-9);
    for (let u = n * unit.beats; g.time + u * g.beat <= b + 1e-9; n++, u = n * unit.beats) {
      const t = g.time + u * g.beat;
      if (t >= to - 1e-9) break;
      const whole = Math.abs(u - Math.round(u)) < 1e-6;
      const beatNo = Math.round(u);
      const onBar = whole && ((beatNo % g.beats) + g.beats) % g.beats === 0;
      const bar = g.bar + Math.floor((whole ? beatNo : u) / g.beats + 1e-9);
      out.push({ t, kind: onBar ? "bar" : whole ? "beat" : "part", bar, beat: whole ? beatNo - (bar - g.bar) * g.beats + 1 : 0 });
    }
  });
  return out;
}

// The grid's nearest line to a time at a zoom (the finest step shown), to
// the microsecond; null without a tempo.
export function snap(t, pps, tempo = tempoOf()) {
  const segs = segments(tempo), unit = unitAt(pps, tempo);
  if (!unit) return null;
  let best = null;
  const consider = x => { if (best === null || Math.abs(x - t) < Math.abs(best - t)) best = x; };
  segs.forEach((g, i) => {
    const from = i === 0 ? -Infinity : g.time, to = i + 1 < segs.length ? segs[i + 1].time : Infinity;
    const step = unit.bars ? unit.bars * g.beats * g.beat : unit.beats * g.beat;
    const origin = unit.bars ? g.time - ((g.bar - 1) % unit.bars) * g.beats * g.beat : g.time;
    const inside = Math.min(Math.max(t, from), to);
    const n = Math.round((inside - origin) / step);
    for (const k of [n - 1, n, n + 1]) {
      const x = origin + k * step;
      if (x >= from - 1e-9 && x <= to + 1e-9) consider(x);
    }
    if (isFinite(from)) consider(from);
  });
  return best === null ? null : +best.toFixed(6);
}

// The length of the beat a time falls in (seconds); null without a tempo.
export function beatAt(t, tempo = tempoOf()) {
  const segs = segments(tempo);
  return segs.length ? segmentAt(segs, t).beat : null;
}

// The next whole beat after a time (direction 1) or before it (-1).
export function nextBeat(t, direction, tempo = tempoOf()) {
  const segs = segments(tempo);
  if (!segs.length) return null;
  const g = segmentAt(segs, t), i = segs.indexOf(g);
  const u = (t - g.time) / g.beat;
  const n = direction > 0 ? Math.floor(u + 1e-6) + 1 : Math.ceil(u - 1e-6) - 1;
  let x = g.time + n * g.beat;
  // Across a change of tempo: its first beat.
  if (direction > 0 && i + 1 < segs.length && x > segs[i + 1].time) x = segs[i + 1].time;
  if (direction < 0 && i > 0 && x < g.time - 1e-9) return nextBeat(g.time - 1e-9, -1, tempo) ?? g.time;
  return +x.toFixed(6);
}
