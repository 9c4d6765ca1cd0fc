// The page's elements that every part draws in, and its requests to the
// editor's server (each with this run's token).
export const token = new URLSearchParams(location.search).get("token") || "";
export const $ = id => document.getElementById(id);
export const timeline = $("timeline"), canvas = $("canvas"), ruler = $("ruler"), rowsBox = $("rows");
export const playhead = $("playhead"), barsBox = $("bars");

export async function api(path, body) {
  const init = { headers: { "X-Tessera-Token": token } };
  if (body !== undefined) {
    init.method = "POST";
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  const res = await fetch(path, init);
  if (!res.ok) {
    const err = new Error((await res.text()).trim());
    err.status = res.status;
    throw err;
  }
  return res.status === 204 ? null : res.json();
}

// A rubber band's box from where the drag began to where it is, both in
// the band's parent's pixels; the box is drawn and returned.
export function stretchBand(band, x0, y0, x1, y1) {
  const l = Math.min(x0, x1), r = Math.max(x0, x1), t = Math.min(y0, y1), b = Math.max(y0, y1);
  Object.assign(band.style, { left: l + "px", top: t + "px", width: r - l + "px", height: b - t + "px" });
  return { l, r, t, b };
}
