// The engine's picture: one request at a time, each answered by the next
// picture, while the picture is wanted and an engine is linked; the rate
// shown is the pictures this page received in the last second.
import { $, token } from "../page.js";
import { subscribe, state } from "../store.js";

let pulling = false, previewSeq = 0, previewUrl = null;
const arrivals = [];
const wanted = () => state().preview && state().transport.linked;

async function pull() {
  if (pulling) return;
  pulling = true;
  const img = $("preview");
  while (wanted()) {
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
  pulling = false;
}

export function mount() {
  subscribe((s, changed) => {
    if (!changed.has("preview") && !changed.has("transport")) return;
    $("preview-box").hidden = !s.preview || !s.transport.linked;
    if (s.preview && s.transport.linked && s.transport.running) pull();
  });
}
