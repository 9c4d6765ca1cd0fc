// A spline's keys as the engine evaluates them, in the engine's float
// arithmetic: the page draws exactly the curve the picture follows.
const f = Math.fround;

// The time of each key: spread evenly over the duration.
export function keyTimes(count, duration) {
  const d = f(duration);
  return Array.from({ length: count }, (_, j) => count > 1 ? f(f(j * d) / (count - 1)) : 0);
}

// The values of every channel at time t (seconds from the section's start).
export function evaluate(keys, duration, t, times = keyTimes(keys.length, duration)) {
  const n = keys.length;
  if (n === 0) return [];
  const channels = keys[0].length;
  if (n === 1) return keys[0].slice();
  if (!(times[n - 1] > times[0])) return keys[n - 1].slice();
  t = f(t);
  // The first key span that reaches t (as the engine walks them).
  let k = 0, high = n - 1;
  while (k < high) {
    const mid = (k + high) >> 1;
    if (t <= times[mid + 1]) high = mid; else k = mid + 1;
  }
  if (k === n - 1) { k = n - 2; t = times[n - 1]; }
  const dt = f(times[k + 1] - times[k]);
  const s = f(f(t - times[k]) / dt);
  const s2 = f(s * s), s3 = f(s2 * s);
  const h01 = f(f(3 * s2) - f(2 * s3));
  const h00 = f(1 - h01);
  const h10 = f(f(s3 - f(2 * s2)) + s);
  const h11 = f(s3 - s2);
  // Keys read from a file have no tension, continuity or bias: every
  // tangent factor is 1.
  const first = k === 0, last = k + 1 === n - 1;
  const ratio0 = first ? 0 : f(dt / f(times[k + 1] - times[k - 1]));
  const ratio1 = last ? 0 : f(dt / f(times[k + 2] - times[k]));
  const out = [];
  for (let c = 0; c < channels; c++) {
    const p0 = keys[k][c], p1 = keys[k + 1][c];
    const t0 = first ? 0.5 * 2 * (p1 - p0) : ((p0 - keys[k - 1][c]) + (p1 - p0)) * ratio0;
    const t1 = last ? 0.5 * 2 * (p1 - p0) : ((p1 - p0) + (keys[k + 2][c] - p1)) * ratio1;
    out.push(f(h00 * p0 + h01 * p1 + h10 * t0 + h11 * t1));
  }
  return out;
}
