// The engine's picture: one request at a time, each answered by the
// next picture; the rate shown is the pictures this page received in the
// last second.
import { $, token } from "./page.js";
import { linked } from "./transport.js";

export let previewOn = true;
let previewStarted = false, previewSeq = 0, previewUrl = null;
const arrivals = [];
export async function pullPreview() {
  if (previewStarted) return;
  previewStarted = true;
  const img = $("preview");
  while (previewOn && linked) {
    try {
      const res = await fetch(`/api/preview?after=${previewSeq}`, { headers: { "X-Tessera-Token": token } });
      if (res.status === 200) {
        previewSeq = Number(res.headers.get("X-Preview-Seq"));
        const url = URL.createObjectURL(await res.blob());
        await new Promise(done => { img.onload = img.onerror = done; img.src = url; });
        if (previewUrl) URL.revokeObjectURL(previewUrl);
        previewUrl = url;
        const now = performance.now();
        arrivals.push(now);
        while (arrivals.length && now - arrivals[0] > 1000) arrivals.shift();
        img.dataset.time = res.headers.get("X-Preview-Time");
        $("preview-rate").textContent = `${arrivals.length} pictures a second · ${img.naturalWidth}×${img.naturalHeight} · ` +
                                        `${Number(img.dataset.time).toFixed(2)} s`;
      } else if (!res.ok) {
        break;
      }
    } catch (err) {
      break;
    }
  }
  previewStarted = false;
}

export function togglePreview() {
  previewOn = !previewOn;
  $("preview-box").hidden = !previewOn || !linked;
  if (previewOn) pullPreview();
}
